// What manual discovery reads and writes through the real configuration
// service: the central Yelt server's host and port, and the presence server
// list of the user's local configuration file, rewritten only while the
// current presence server comes from that file.

#include <gtest/gtest.h>

#include "ManualTestSupport.h"
#include "configservice/InMemoryConfigStore.h"
#include "draxellogger/DraxelLogger.h"
#include "systemservice/kelvo90configretriever/ManualDiscoveryConfig.h"
#include "zarvikcoreutils/StringUtils.h"

using DraxelUnified::HostPortPair;
using DraxelUnified::ManualDiscoveryConfigImpl;

namespace {

// Adds the name of the answering store to each value looked up, since several stores can hold the
// same key and the tests depend on which one wins.
class ManualDiscoveryConfigTest : public manualtest::ConfigServiceFixture {
protected:
    // "<value> from <store>", or "<undefined>".
    std::string lookup(const std::wstring& key) {
        std::wstring value;
        std::wstring store;
        bool legacy = false;
        // A false return means that no store answered for the key, which differs from a key
        // holding blank text.
        if (!featureSet()->getConfig(key, value, store, legacy, false)) return "<undefined>";
        return ZarvikCoreUtils::toString(value) + " from " + ZarvikCoreUtils::toString(store);
    }
    static std::shared_ptr<std::vector<std::string>> list(std::vector<std::string> servers) {
        return std::make_shared<std::vector<std::string>>(std::move(servers));
    }
};

}  // namespace

TEST(CentralYeltServer, HostAndPortOfEachForm) {
    struct Case {
        const char* text;
        const char* host;
        unsigned port;
    };
    // Port 8443 is used when no port text follows the host, even after a trailing colon. Port text
    // that is present is read as leading digits, so "94x" gives 94 and "port" gives 0, not the
    // default. Brackets are removed from an IPv6 address, and the colons inside them do not start
    // a port.
    const Case cases[] = {
        {"yelt.cc.lan", "yelt.cc.lan", 8443},
        {"yelt.cc.lan:9443", "yelt.cc.lan", 9443},
        {"yelt.cc.lan:", "yelt.cc.lan", 8443},
        {"yelt.cc.lan:port", "yelt.cc.lan", 0},
        {"yelt.cc.lan:94x", "yelt.cc.lan", 94},
        {"[2001:db8::5]", "2001:db8::5", 8443},
        {"[2001:db8::5]:8443", "2001:db8::5", 8443},
        {"[2001:db8::5]:9443", "2001:db8::5", 9443},
        {"[2001:db8::5]:", "2001:db8::5", 8443},
        {"192.0.2.9:7443", "192.0.2.9", 7443},
        {"", "", 8443},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ManualDiscoveryConfigImpl::extractCentralYeltServerHostAndPort(c.text), HostPortPair(c.host, c.port))
            << c.text;
    }
}

TEST_F(ManualDiscoveryConfigTest, ValuesComeFromConfigurationAndNothingWithoutIt) {
    ManualDiscoveryConfigImpl manual(factory);
    set(L"CentralYelt1", L"yelt.cc.lan:9443");
    set(L"PresenceServerAddress", L"imp.cc.lan");
    set(L"KelvoServiceProfileActive", L"true");
    EXPECT_EQ(manual.getCentralYeltServer(), HostPortPair("yelt.cc.lan", 9443));
    EXPECT_EQ(manual.getPresenceServerAddress(), "imp.cc.lan");
    manual.resetKelvoServiceProfileActive();
    // The reset is looked up only after the dispatcher has run, so that queued work is finished.
    pump();
    EXPECT_EQ(lookup(L"KelvoServiceProfileActive"), "<undefined>");

    // Without a factory there is no configuration to ask. Reads then give the same result as blank
    // text, an empty host with port 8443, and updates return false without touching anything.
    ManualDiscoveryConfigImpl orphan(nullptr);
    draxellogger::LogCapture capture;
    EXPECT_EQ(orphan.getCentralYeltServer(), HostPortPair("", 8443));
    EXPECT_EQ(orphan.getPresenceServerAddress(), "");
    EXPECT_FALSE(orphan.updatePresenceServerAddressList(list({"a.cc.lan"})));
    orphan.removeValueFromConfig("CentralYelt1");
    EXPECT_TRUE(capture.contains("Failed to get ConfigFeatureSet."));
}

TEST_F(ManualDiscoveryConfigTest, TheUsersPresenceListIsRewrittenOnlyWhileTheFileAnswers) {
    ManualDiscoveryConfigImpl manual(factory);
    // A null list and an empty one are both refused, so a failed discovery cannot wipe the servers
    // that are already configured.
    EXPECT_FALSE(manual.updatePresenceServerAddressList(nullptr));
    EXPECT_FALSE(manual.updatePresenceServerAddressList(list({})));

    // A presence server that a server store supplies is never overwritten.
    auto server = std::make_shared<DraxelUnified::InMemoryConfigStore>("PresenceConfigStore", 20);
    server->storeValue(L"PresenceServerAddress", L"cloud.cc.lan");
    featureSet()->addConfigStore(server);
    pump();
    EXPECT_FALSE(manual.updatePresenceServerAddressList(list({"c.cc.lan"})));
    pump();
    EXPECT_EQ(lookup(L"PresenceServerAddress"), "cloud.cc.lan from PresenceConfigStore");
    // The numbered keys must stay absent too. Otherwise the refused list would have been written
    // in part.
    EXPECT_EQ(lookup(L"PresenceServerAddress1"), "<undefined>");

    // Written by the user (the file answers before server stores): three
    // old entries go, the new list is written.
    set(L"PresenceServerAddress", L"old.cc.lan");
    set(L"PresenceServerAddress1", L"old1.cc.lan");
    set(L"PresenceServerAddress2", L"old2.cc.lan");
    set(L"PresenceServerAddress3", L"old3.cc.lan");
    // Fatal because the rest depends on it: the rewrite is allowed only if the user's file is the
    // store that answers, ahead of the server store added above.
    ASSERT_EQ(lookup(L"PresenceServerAddress3"), "old3.cc.lan from LocalFileConfigStore");
    // The first server is written twice, to the plain key and to the one ending in 1, and the
    // second goes to the one ending in 2. The old third entry has no successor in the shorter list
    // and must be removed, or old3.cc.lan would remain in use beside the new servers.
    EXPECT_TRUE(manual.updatePresenceServerAddressList(list({"a.cc.lan", "b.cc.lan"})));
    pump();
    EXPECT_EQ(lookup(L"PresenceServerAddress"), "a.cc.lan from LocalFileConfigStore");
    EXPECT_EQ(lookup(L"PresenceServerAddress1"), "a.cc.lan from LocalFileConfigStore");
    EXPECT_EQ(lookup(L"PresenceServerAddress2"), "b.cc.lan from LocalFileConfigStore");
    EXPECT_EQ(lookup(L"PresenceServerAddress3"), "<undefined>");
}
