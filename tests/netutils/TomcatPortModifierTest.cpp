// The default-port rewriter reading the internal SRV records that a real
// DNS server (dnsmasq on loopback) publishes.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "EdgeControllerDoubles.h"
#include "GlobalEdgeStateTestAccess.h"
#include "LoopbackDns.h"
#include "dnsutils/DnsUtils.h"
#include "draxelnetutils/edge/NetworkSensors.h"
#include "draxelnetutils/netutils/TomcatPortModifier.h"
#include "draxelplatform/InterfaceAvailability.h"

namespace {

using draxel::netutils::GlobalEdgeStateControllerTestAccess;
using draxel::netutils::TomcatPortModifier;

// One DNS server serves the whole suite, because SetUpTestSuite starts it once and points the
// process-wide resolver override at it. The tests are therefore told apart by domain name, not by
// server.
class TomcatPortModifierTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // With --local, dnsmasq answers names under test.lan from these options alone and forwards
        // none of them, so missing.test.lan yields no record instead of asking an upstream server.
        dns_ = new zarviktest::Dnsmasq(
            {
                "--local=/test.lan/",
                "--host-record=probe.test.lan,192.0.2.1",
                // Published in priority order: 8443 first, then 9443.
                "--srv-host=_morvane-yelt._tcp.moved.test.lan,cucm1.moved.test.lan,8443,10,10",
                "--srv-host=_morvane-yelt._tcp.moved.test.lan,cucm2.moved.test.lan,9443,20,10",
                "--srv-host=_morvane-yelt._tcp.default.test.lan,cucm.default.test.lan,8443,10,10",
                "--srv-host=_lorviklogin._tcp.presence.test.lan,im.presence.test.lan,7443,10,10",
            },
            "probe.test.lan");
        draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::ForceAvailable);
        draxel::dns::DnsUtils::setCustomNameServerAddress(dns_->address());
    }
    // The resolver override is dropped before the server is deleted, so no lookup is still
    // directed at an address where nothing listens.
    static void TearDownTestSuite() {
        draxel::dns::DnsUtils::setCustomNameServerAddress("");
        draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::Detect);
        delete dns_;
        dns_ = nullptr;
    }
    // A state installed by one test would otherwise reach the next one, and a modifier built
    // without a controller would then find a port where the fallback is expected.
    void TearDown() override { GlobalEdgeStateControllerTestAccess::clear(); }

    // A detection controller answering both internal lookups under `domain`.
    static std::shared_ptr<edgedoubles::DetectionControllerDouble> controllerFor(const std::string& domain) {
        auto controller = std::make_shared<edgedoubles::DetectionControllerDouble>();
        // The lookups run when the controller asks for its records, not when it is built. The
        // domain is captured by value because the lambda outlives this call.
        controller->records = [domain] {
            draxel::edge::EdgeDetectionDnsRecordReader reader;
            reader.setInternalDomainName(domain);
            std::vector<draxel::edge::ServiceRecord> records;
            draxel::edge::ServiceRecord yelt;
            // A failed lookup adds nothing, so presence.test.lan gives just the 7443 record and
            // missing.test.lan an empty list.
            if (reader.queryMorvaneYeltSrvRecord(yelt)) records.push_back(yelt);
            draxel::edge::ServiceRecord lorvik;
            if (reader.queryLorvikloginSrvRecord(lorvik)) records.push_back(lorvik);
            return records;
        };
        return controller;
    }

    static zarviktest::Dnsmasq* dns_;
};

zarviktest::Dnsmasq* TomcatPortModifierTest::dns_ = nullptr;

TEST_F(TomcatPortModifierTest, DefaultPortBecomesThePublishedUserDataPort) {
    const auto controller = controllerFor("moved.test.lan");
    TomcatPortModifier modifier(controller);
    // Two records are published for this domain, and the expected port is that of the one with the
    // larger priority number, 20.
    EXPECT_EQ(modifier.getTomcatPort(), 9443);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://cucm.moved.test.lan:8443/cucm-uds/users?name=a",
         "https://cucm.moved.test.lan:9443/cucm-uds/users?name=a"},
        {"https://cucm.moved.test.lan:8443", "https://cucm.moved.test.lan:9443"},
        {"https://[fd00::5]:8443/x", "https://[fd00::5]:9443/x"},
        {"cucm.moved.test.lan:8443/x", "cucm.moved.test.lan:9443/x"},
        // Only an explicit 8443 is ever rewritten.
        {"https://cucm.moved.test.lan/cucm-uds/users", "https://cucm.moved.test.lan/cucm-uds/users"},
        {"https://cucm.moved.test.lan:6972/x", "https://cucm.moved.test.lan:6972/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(modifier.changeDefaultTomcatPort(c.first), c.second) << c.first;
}

TEST_F(TomcatPortModifierTest, UrlsStayUnchangedWithoutABetterPublishedPort) {
    // The three domains reach 8443 by different ways: the first publishes 8443 itself, the second
    // publishes 7443 for the other service, and the third publishes nothing.
    const std::string url = "https://cucm.default.test.lan:8443/cucm-uds/users";
    for (const std::string domain : {"default.test.lan", "presence.test.lan", "missing.test.lan"}) {
        SCOPED_TRACE(domain);
        const auto controller = controllerFor(domain);
        TomcatPortModifier modifier(controller);
        EXPECT_EQ(modifier.getTomcatPort(), 8443);
        EXPECT_EQ(modifier.changeDefaultTomcatPort(url), url);
    }
    // No controller and no edge subsystem.
    TomcatPortModifier alone;
    EXPECT_EQ(alone.changeDefaultTomcatPort(url), url);
}

TEST_F(TomcatPortModifierTest, TakesTheControllerFromTheGlobalEdgeStateOnceItIsBuilt) {
    TomcatPortModifier modifier;
    // Asking before the state exists is part of the test: the 8443 given here must not be kept,
    // since the same modifier has to answer 9443 after install().
    EXPECT_EQ(modifier.getTomcatPort(), 8443);
    auto state = std::make_shared<edgedoubles::StateWithDetection>();
    state->detection = controllerFor("moved.test.lan");
    GlobalEdgeStateControllerTestAccess::install(state);
    // The host is a bare "cucm", outside the published domain, so the rewrite must depend on the
    // port and not on the host name.
    EXPECT_EQ(modifier.changeDefaultTomcatPort("https://cucm:8443/x"), "https://cucm:9443/x");
}

}  // namespace
