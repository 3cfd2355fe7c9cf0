// The discovery source's authorize URLs over the real store, the real system
// service and the real global edge state (inside, edge-only with or without
// an SSO-enabled edge entry).

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "SsoAuthorizeSupport.h"
#include "configservice/ConfigService.h"
#include "draxellogger/DraxelLogger.h"
#include "sso/EdgeAuthorizeUrlTransform.h"
#include "sso/SSODiscoverySource.h"
#include "system/SingleSignOnClientSettings.h"
#include "systemservice/records/ConfigurationServiceProviderImpl.h"
#include "systemservice/records/SingleSignOnAuthenticationInfoStoreImpl.h"
#include "systemservice/service/SystemServiceImpl.h"

namespace ssoauthorize {

using namespace DraxelUnified;

namespace {

// Checks which authorize URLs a discovery source hands out per service id, which ids it lists, its
// embedded-browser answer and its observer calls. Each test fixes the edge state, fills the
// fixture's store and asks a source built on that same store. URLs are compared partly as raw text
// and partly as split by readUrls(), because the raw form shows the escaping and the split form
// shows the meaning. Store and edge state are read at call time, so a test may change either one
// after the source exists.
const char* const kEdgeLogin = "https://edge1.example.com:8443/idp/authorize?response_type=code&realm=local";
const char* const kCallControl = "https://cc.corp.example:8443/ssosp/oauth/authorize";
const char* const kVoicemail = "https://vm.corp.example:8443/vmws/oauth/authorize";
const char* const kMessenger = "https://messenger.example/login";

// Keeps each id in order of arrival, repeats included, so a double notification shows up as a
// second entry.
class CountingObserver : public SSODiscoverySourceObserver {
public:
    void onAuthenticatorUpdated(unsigned int id) override { ids.push_back(id); }
    std::vector<unsigned int> ids;
};

}  // namespace

class SSODiscoverySourceTest : public SsoAuthorizeTest {
protected:
    // A new source shares store_, so entries added before or after this call are both visible to
    // it. It must not be called before SetUp() has filled store_ and system_.
    std::shared_ptr<SSODiscoverySource> newSource() {
        return std::make_shared<SSODiscoverySource>(
            store_, std::make_shared<EdgeAuthorizeUrlTransform>(std::make_shared<EdgeUtilsAdapter>(), system_, nullptr),
            std::make_shared<EdgeUtilsAdapter>(), std::make_shared<ConfigurationServiceProviderImpl>());
    }
    // Refills the store from empty, so nothing of an earlier table row survives. The flags passed
    // on are SSO enabled, token reuse and embedded browser allowed, in that order.
    void entries(bool reuse, bool edgeEntry) {
        store_->clear();
        // This entry alone separates an SSO-enabled edge from one without SSO; the edge readings
        // are the same in both modes.
        if (edgeEntry) store_->addSSOEnabledServicesInfo(1001, true, reuse, false, {kEdgeLogin});
        store_->addSSOEnabledServicesInfo(1000, true, reuse, false, {kCallControl});
        store_->addSSOEnabledServicesInfo(1404, true, reuse, false, {kVoicemail});
        store_->addSSOEnabledServicesInfo(1201, true, reuse, false, {kMessenger});
        // No address is stored here, so a URL for 1800 has to come from the client settings.
        store_->addSSOEnabledServicesInfo(1800, true, reuse, false, {});
    }
};

// Runs one row per combination of reuse, edge mode and service id, each with a refilled store and
// a new source.
TEST_F(SSODiscoverySourceTest, EveryRowOfBothTables) {
    setUser("jdoe", "jane@corp.example");
    const std::string client = SingleSignOnClientSettings::onPremClientId();
    // Inside keeps the 1001 entry too, so a row that expects nothing for 1001 there proves that
    // the mode decides and not the missing entry.
    enum Mode { Inside, SsoEdge, EdgeWithoutSso };
    struct Case {
        const char* name;
        Mode mode;
        bool reuse;
        unsigned int id;
        // Expected: "" none; "edge+state"/"edge": edge login URL with the user
        // parameters; "code"/"token": on-premises flows; "as is"; "voicemail";
        // "cloud".
        const char* expected;
    };
    // Example: with reuse, 1000 gives the edge login with a state through an SSO edge, but its own
    // address with response_type=code inside. Without reuse, and with an edge that has no SSO
    // entry, it gives no URL.
    const Case cases[] = {
        {"reuse, messenger", SsoEdge, true, 1201, ""},
        {"reuse, voicemail", SsoEdge, true, 1404, ""},
        {"reuse, cloud", Inside, true, 1800, ""},
        {"reuse, edge through SSO edge", SsoEdge, true, 1001, "edge+state"},
        {"reuse, edge inside", Inside, true, 1001, ""},
        {"reuse, edge without edge SSO", EdgeWithoutSso, true, 1001, ""},
        {"reuse, call control through SSO edge", SsoEdge, true, 1000, "edge+state"},
        {"reuse, call control inside", Inside, true, 1000, "code"},
        {"reuse, call control edge without SSO", EdgeWithoutSso, true, 1000, "code"},
        {"no reuse, voicemail through SSO edge", SsoEdge, false, 1404, "voicemail"},
        {"no reuse, voicemail inside", Inside, false, 1404, "token"},
        {"no reuse, voicemail edge without SSO", EdgeWithoutSso, false, 1404, ""},
        {"no reuse, messenger", SsoEdge, false, 1201, "as is"},
        {"no reuse, edge through SSO edge", SsoEdge, false, 1001, "edge"},
        {"no reuse, edge inside", Inside, false, 1001, ""},
        {"no reuse, cloud", SsoEdge, false, 1800, "cloud"},
        {"no reuse, call control through SSO edge", SsoEdge, false, 1000, "edge"},
        {"no reuse, call control inside", Inside, false, 1000, "token"},
        {"no reuse, call control edge without SSO", EdgeWithoutSso, false, 1000, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Inside becomes (false, true); both edge modes become (true, false).
        installEdgeState(c.mode != Inside, c.mode == Inside);
        entries(c.reuse, c.mode != EdgeWithoutSso);
        // Taken after the refill and before the URLs are built; the comparisons below rely on the
        // number staying the same in between.
        const unsigned int state = store_->getSsoStateInfo();
        const auto urls = newSource()->getAllAuthenticatorSSOUrls(c.id);
        const std::string expected = c.expected;
        // Leaves early, as there is nothing to split and no need to start python for this row.
        if (expected.empty()) {
            EXPECT_TRUE(urls.empty());
            continue;
        }
        // A fatal failure ends the whole test, so later rows do not run; it also protects the
        // indexing below.
        ASSERT_FALSE(urls.empty());
        const auto read = readUrls(urls);
        if (expected == "edge+state" || expected == "edge") {
            // One edge base times two user parameters: the first URL carries the user name, the
            // second the e-mail address.
            ASSERT_EQ(urls.size(), 2u);
            for (std::size_t i = 0; i < urls.size(); ++i) {
                // rfind with position 0 is a prefix test. The base already has a query, so the new
                // parameters have to follow it unchanged.
                EXPECT_EQ(urls[i].rfind(kEdgeLogin, 0), 0u) << urls[i];
                EXPECT_EQ(read[i].value(i == 0 ? "username" : "email"), i == 0 ? "jdoe" : "jane@corp.example");
                // Without reuse the key must be absent or blank, since value() gives an empty
                // string for both.
                EXPECT_EQ(read[i].value("state"), expected == "edge" ? "" : std::to_string(state));
            }
        } else if (expected == "code") {
            ASSERT_EQ(urls.size(), 1u);
            // Compared as a whole, so parameter order and the unescaped colon in the scope count
            // as well. The state closes the URL in decimal.
            EXPECT_EQ(urls[0], std::string(kCallControl) +
                                   "?scope=ZizodudEdavirivovorud:readwrite&response_type=code&client_id=" + client +
                                   "&state=" + std::to_string(state));
        } else if (expected == "token") {
            ASSERT_EQ(urls.size(), 1u);
            // The token form is the same for voicemail and call control; only the base differs,
            // and it carries no state.
            const std::string base = c.id == 1404 ? kVoicemail : kCallControl;
            EXPECT_EQ(urls[0], base + "?scope=ZizodudEdavirivovorud:readwrite&response_type=token&client_id=" + client);
            EXPECT_EQ(read[0].value("scope"), "ZizodudEdavirivovorud:readwrite");
        } else if (expected == "as is") {
            // The stored address comes back with nothing appended, even though this row runs in
            // SSO edge mode.
            EXPECT_EQ(urls, std::vector<std::string>{kMessenger});
        } else if (expected == "voicemail") {
            // The first transformed URL for the one base URL.
            ASSERT_EQ(urls.size(), 1u);
            // The realm comes from the edge login's query, while the path is neither that of the
            // edge login nor that of the voicemail address.
            EXPECT_EQ(read[0].value("realm"), "local");
            EXPECT_EQ(read[0].value("username"), "jdoe");
            EXPECT_EQ(read[0].path, "/ZXhhbXBsZS5jb20/authorize");
        } else if (expected == "cloud") {
            ASSERT_EQ(urls.size(), 1u);
            // The redirect address and the scope are percent-encoded, but the @ of the address
            // stays as it is.
            EXPECT_EQ(urls[0],
                      SingleSignOnClientSettings::production().authorizeUrl +
                          "?response_type=code&client_id=" + SingleSignOnClientSettings::production().clientId +
                          "&redirect_uri=urn%3Aietf%3Awg%3Aoauth%3A2.0%3Aoob&scope=nubra-messenger%3Aget_"
                          "nubratoken%20Identity%3ASCIM%20velmor--media%3Aall&zuqsService=messenger"
                          "&email=jane@corp.example");
            // Reading the values back shows they were escaped exactly once: a second pass would
            // leave %3A in the result.
            EXPECT_EQ(read[0].value("redirect_uri"), "urn:ietf:wg:oauth:2.0:oob");
            EXPECT_EQ(read[0].value("scope"), "nubra-messenger:get_nubratoken Identity:SCIM velmor--media:all");
        }
    }
}

// Follows one source through three situations: an empty store, three stored hosts, and a
// configured user name that takes over from the profile address.
TEST_F(SSODiscoverySourceTest, CloudIdentityClientIdsAndTheAddressSource) {
    installEdgeState(false, true);
    const auto production = SingleSignOnClientSettings::production();
    const auto test = SingleSignOnClientSettings::test();
    auto source = newSource();

    // No entry: the production URL; no address known: no "&email=".
    auto urls = source->getAllAuthenticatorSSOUrls(1800);
    ASSERT_EQ(urls.size(), 1u);
    auto read = readUrls(urls);
    EXPECT_EQ(urls[0].rfind(production.authorizeUrl + "?", 0), 0u);
    EXPECT_EQ(read[0].value("client_id"), production.clientId);
    // values() is used because value() could not tell a missing key from a blank one.
    EXPECT_TRUE(read[0].values("email").empty());

    // Production, test and a third host; the profile address, then the
    // configured user name first (encoded).
    store_->addSSOEnabledServicesInfo(
        1800, true, false, false, {production.authorizeUrl, test.authorizeUrl, "https://idp.other.example/authorize"});
    // The empty first argument leaves the call-control credentials alone, so only the profile
    // address is set.
    setUser("", "jane@corp.example");
    read = readUrls(source->getAllAuthenticatorSSOUrls(1800));
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0].value("client_id"), production.clientId);
    EXPECT_EQ(read[1].value("client_id"), test.clientId);
    // A host that is neither production nor test gets the test client id.
    EXPECT_EQ(read[2].value("client_id"), test.clientId);
    for (const auto& r : read) EXPECT_EQ(r.value("email"), "jane@corp.example");
    EXPECT_EQ(read[2].netloc, "idp.other.example");

    // The profile address is still set, so the result shows which of the two wins. The name holds
    // + and &, which a query reader would take for a space and a separator if they were not
    // escaped.
    config_->setConfig(L"nubrausername", L"a+b&c@corp.example");
    pump();
    for (const auto& r : readUrls(source->getAllAuthenticatorSSOUrls(1800))) {
        EXPECT_EQ(r.value("email"), "a+b&c@corp.example");
        // Six are response_type, client_id, redirect_uri, scope, zuqsService and email; an address
        // broken at its & could not pass.
        EXPECT_EQ(r.query.size(), 6u);
    }
}

TEST_F(SSODiscoverySourceTest, OneStateInEveryUrlAndTheEdgeListedOnlyInEdgeMode) {
    installEdgeState(true, false);
    setUser("jdoe", "jane@corp.example");
    entries(true, true);
    store_->addSSOEnabledServicesInfo(1001, true, true, false,
                                      {kEdgeLogin, "https://edge2.example.com/idp/authorize?response_type=code"});
    auto source = newSource();
    const auto urls = source->getAllAuthenticatorSSOUrls(1001);
    // Adding 1001 again replaces the entry made by entries(): two bases times two user parameters
    // make four URLs.
    ASSERT_EQ(urls.size(), 4u);
    const std::string state = std::to_string(store_->getSsoStateInfo());
    for (const auto& r : readUrls(urls)) EXPECT_EQ(r.value("state"), state);
    EXPECT_NE(state, "0");

    auto ids = source->getSSOEnabledAuthenticatorIds();
    EXPECT_NE(std::find(ids.begin(), ids.end(), 1001u), ids.end());
    // Only the edge state changes here; the same source must drop 1001 from its list without being
    // rebuilt.
    installEdgeState(false, true);
    ids = source->getSSOEnabledAuthenticatorIds();
    EXPECT_EQ(std::find(ids.begin(), ids.end(), 1001u), ids.end());
    // What remains is 1000, 1404, 1201 and 1800.
    EXPECT_EQ(ids.size(), 4u);
    // This query looks at the stored entry and not at the edge mode, so it stays true although the
    // list above leaves 1001 out.
    EXPECT_TRUE(source->isAuthenticatorSSOEnabled(1001));
    EXPECT_TRUE(source->isAuthenticatorTokenReuseEnabled(1000));
    EXPECT_FALSE(source->isAuthenticatorSSOEnabled(2100));
}

// An entry for 1201 settles the answer alone; without it, one allowing entry among certain other
// ids is enough, and 1404 is not among them.
TEST_F(SSODiscoverySourceTest, EmbeddedBrowserAnswerInOrder) {
    installEdgeState(false, true);
    auto source = newSource();
    struct Case {
        const char* name;
        std::vector<std::pair<unsigned int, bool>> entries;  // id, allow
        bool expected;
    };
    const Case cases[] = {
        {"none", {}, false},
        {"messenger decides, even against others", {{1201, false}, {1000, true}}, false},
        {"messenger allows", {{1201, true}}, true},
        {"any of the four", {{1200, true}, {1001, false}}, true},
        {"call control before 9", {{2100, true}}, true},
        {"none of the four allows", {{1000, false}, {1404, true}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The source is shared by the rows, so its store has to be emptied for each.
        store_->clear();
        for (const auto& e : c.entries)
            store_->addSSOEnabledServicesInfo(e.first, true, false, e.second, {kCallControl});
        // Opened after the store is filled, so it holds only what the question itself logs.
        draxellogger::LogCapture capture(draxellogger::Level::Info);
        EXPECT_EQ(source->getAllowEmbeddedSafariOnIos(), c.expected);
        // front() is not reached for the empty row, because its expected answer is false. The
        // messenger row is left out of the log check.
        if (c.expected && c.entries.front().first != 1201) {
            EXPECT_TRUE(capture.contains("AllowEmbeddedSafariOnIos is true for serviceId:"));
        }
    }
}

TEST_F(SSODiscoverySourceTest, StoreChangesReachObserversAndAReAddedObserverReplacesItsWrapper) {
    installEdgeState(false, true);
    auto source = newSource();
    auto observer = std::make_shared<CountingObserver>();
    source->addObserver(observer);
    store_->addSSOEnabledServicesInfo(1000, true, false, false, {kCallControl});
    // No pump comes before this check, so the notification has to arrive within the add itself.
    EXPECT_EQ(observer->ids, std::vector<unsigned int>{1000});
    source->addObserver(observer);
    store_->addSSOEnabledServicesInfo(1200, true, false, false, {kCallControl});
    EXPECT_EQ(observer->ids, (std::vector<unsigned int>{1000, 1200}));  // once, not twice
    source->removeObserver(observer);
    // Removing an observer that is already gone must be harmless.
    source->removeObserver(observer);
    store_->addSSOEnabledServicesInfo(1404, true, false, false, {kVoicemail});
    EXPECT_EQ(observer->ids.size(), 2u);
    // Clearing through the source empties the store it shares with the fixture, so the entry for
    // 1000 is gone.
    source->clearSSOInfoStore();
    EXPECT_FALSE(source->isAuthenticatorSSOEnabled(1000));
}

}  // namespace ssoauthorize
