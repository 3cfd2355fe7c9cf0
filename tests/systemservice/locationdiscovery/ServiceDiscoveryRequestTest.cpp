/*
 * Tests when a discovery request asks DNS, when it reuses its last answer and when it turns to the
 * edge gateway. Requests run against a local DNS server with fixed SRV records, and the debug log
 * shows whether a query was really sent. A session inside the request remembers the network state,
 * the domain and the last result, and decides on each call. Its rules are then tested alone,
 * without DNS, where the order of the calls matters because a check also updates the session.
 */
#include "locationdiscovery/dns/ServiceDiscoveryRequest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "LoopbackDns.h"
#include "dnsutils/DnsUtils.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelplatform/InterfaceAvailability.h"
#include "locationdiscovery/ServiceDiscoveryExcludedServicesManager.h"
#include "locationdiscovery/dns/EdgeServiceLocator.h"
#include "locationdiscovery/dns/ServiceLocator.h"

namespace {

using namespace DraxelUnified;
using Code = ServiceDiscoveryHandlerResultCode;
using draxel::dns::DnsUtils;

// One server process serves the whole suite, while the settings that point the code at it are made
// and undone around each test. Those settings are global to the process, so one left behind would
// reach into later tests.
class ServiceDiscoveryRequestTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The domain both has two SRV records, other has one and none has no records. The local
        // entry makes the server answer for none.test.lan itself instead of passing the query on.
        server_ = new zarviktest::Dnsmasq(
            {
                "--srv-host=_morvane-yelt._tcp.both.test.lan,cm1.both.test.lan,8443,0,10",
                "--srv-host=_lorviklogin._tcp.both.test.lan,imp.both.test.lan,5222,0,10",
                "--srv-host=_morvane-yelt._tcp.other.test.lan,cm1.other.test.lan,8443,0,10",
                "--local=/none.test.lan/",
                "--host-record=probe.test.lan,192.0.2.1",
            },
            "probe.test.lan");
    }
    static void TearDownTestSuite() { delete server_; }
    void SetUp() override {
        // Makes the outcome independent of the network interfaces of the machine that runs the
        // test.
        draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::ForceAvailable);
        DnsUtils::setCustomNameServerAddress(server_->address());
    }
    void TearDown() override {
        // Also needed for tests that set no detection result themselves, since a forced result
        // would replace their DNS query.
        EdgeDetectionDnsService::resetTestEdgeDetectionDnsServiceResult();
        DnsUtils::setCustomNameServerAddress("");
        draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::Detect);
    }

    // An edge locator over no global edge state: never in edge mode, and its
    // gateway answers FAILED_EDGE_CONNECTION.
    static std::shared_ptr<EdgeServiceLocatorImpl> edgeLocator() {
        return std::make_shared<EdgeServiceLocatorImpl>(nullptr, nullptr, nullptr, nullptr);
    }
    static std::shared_ptr<ServiceLocatorWrapper> locator() {
        return std::make_shared<ServiceLocatorWrapperImpl>(1500);
    }

    // Owned by the suite: created before its first test and deleted after its last.
    static inline zarviktest::Dnsmasq* server_ = nullptr;
};

ServiceInformation yelt(const std::string& host) {
    return ServiceInformation(ServiceRecord::CORVIX,
                              {ConnectionInformation(8443, host, "_morvane-yelt", "INNER", "tcp")});
}

// Both kinds of request have to follow the same session rules, so the same steps run on each
// through the base class.
TEST_F(ServiceDiscoveryRequestTest, UnchangedNetworkReusesTheAnswerWithoutDns) {
    DnsEdgeServiceDiscoveryRequest edgeRequest(locator(), edgeLocator());
    DnsServiceDiscoveryRequest dnsRequest(locator());
    for (ServiceDiscoveryRequest* request :
         {static_cast<ServiceDiscoveryRequest*>(&edgeRequest), static_cast<ServiceDiscoveryRequest*>(&dnsRequest)}) {
        ServiceDiscoveryHandlerResult first;
        {
            // Has its own scope so that the query of the first call is not in the log when the
            // second call is checked.
            draxellogger::LogCapture capture(draxellogger::Level::Debug);
            // A new session starts in the state Unknown, so the first call always counts as a
            // network change and has to ask DNS.
            first = request->makeDiscoveryRequest("both.test.lan", nullptr);
            EXPECT_TRUE(
                capture.contains("Should DNS request be tried : YES (Has network State Changed : YES "
                                 "(Unknown --> On Prem)), (Is Discovery Session Active : NO) "));
            EXPECT_TRUE(capture.contains("Starting dns query"));
        }
        EXPECT_EQ(first.code, Code::SUCCESS);
        ASSERT_EQ(first.services.size(), 2u);
        EXPECT_EQ(first.services[0].getServiceRecordType(), ServiceRecord::CORVIX);

        draxellogger::LogCapture capture(draxellogger::Level::Debug);
        // Neither the network nor the domain has changed and the first answer was a success, so
        // the stored result comes back as it was.
        EXPECT_EQ(request->makeDiscoveryRequest("both.test.lan", nullptr), first);
        EXPECT_TRUE(
            capture.contains("Should DNS request be tried : NO (Has network State Changed : NO "
                             "(On Prem --> On Prem)), (Is Discovery Session Active : YES) "));
        EXPECT_FALSE(capture.contains("Starting dns query"));
    }

    // After a reset DNS is asked again.
    edgeRequest.resetDnsDiscoverySession();
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    EXPECT_EQ(edgeRequest.makeDiscoveryRequest("both.test.lan", nullptr).code, Code::SUCCESS);
    EXPECT_TRUE(capture.contains("Starting dns query"));
}

// The session's answer belongs to the domain it was asked for: on the same
// network another domain is looked up, and the first domain again after it.
TEST_F(ServiceDiscoveryRequestTest, AnotherDomainOnAnUnchangedNetworkIsLookedUpNotAnsweredFromTheSession) {
    DnsEdgeServiceDiscoveryRequest edgeRequest(locator(), edgeLocator());
    DnsServiceDiscoveryRequest dnsRequest(locator());
    for (ServiceDiscoveryRequest* request :
         {static_cast<ServiceDiscoveryRequest*>(&edgeRequest), static_cast<ServiceDiscoveryRequest*>(&dnsRequest)}) {
        // The hosts of the services found, in order.
        const auto hosts = [](const ServiceDiscoveryHandlerResult& result) {
            std::vector<std::string> out;
            for (const auto& service : result.services) {
                for (const auto& connection : service.getConnectionInformation()) {
                    out.push_back(connection.getServiceAddress());
                }
            }
            return out;
        };
        const auto first = request->makeDiscoveryRequest("both.test.lan", nullptr);
        ASSERT_EQ(first.code, Code::SUCCESS);
        EXPECT_EQ(hosts(first), (std::vector<std::string>{"cm1.both.test.lan", "imp.both.test.lan"}));

        // Capturing starts after the first lookup, so the counts below cover just the later ones.
        draxellogger::LogCapture capture(draxellogger::Level::Debug);
        const auto other = request->makeDiscoveryRequest("OTHER.test.lan", nullptr);
        EXPECT_EQ(other.code, Code::SUCCESS);
        EXPECT_EQ(hosts(other), std::vector<std::string>{"cm1.other.test.lan"});
        EXPECT_EQ(capture.count("Starting dns query"), 1u);
        // The same domain in other letters is the same domain.
        EXPECT_EQ(request->makeDiscoveryRequest("other.test.lan", nullptr), other);
        EXPECT_EQ(capture.count("Starting dns query"), 1u);
        // The session holds the answer of one domain at a time. The lookup of the other domain
        // replaced this one, so it needs a second query.
        EXPECT_EQ(request->makeDiscoveryRequest("both.test.lan", nullptr), first);
        EXPECT_EQ(capture.count("Starting dns query"), 2u);
    }
}

TEST_F(ServiceDiscoveryRequestTest, NoRecordsFallsBackToTheGatewayAndStaysInactive) {
    DnsEdgeServiceDiscoveryRequest request(locator(), edgeLocator());
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    const auto r = request.makeDiscoveryRequest("none.test.lan", nullptr);
    // No global edge state: the gateway cannot be asked.
    EXPECT_EQ(r.code, Code::FAILED_EDGE_CONNECTION);
    EXPECT_TRUE(r.services.empty());
    EXPECT_TRUE(capture.contains("Because of this trying Edge."));
    EXPECT_FALSE(request.session().isSessionActive());
    // A failed answer is not kept, so the same domain on the same network is looked up again and
    // the count goes from 1 to 2.
    EXPECT_EQ(capture.count("Starting dns query"), 1u);
    (void)request.makeDiscoveryRequest("none.test.lan", nullptr);
    EXPECT_EQ(capture.count("Starting dns query"), 2u);
}

TEST_F(ServiceDiscoveryRequestTest, RecordsOfEdgeDetectionAreUsedWithoutAnSrvQuery) {
    // This host is not among the server's records, so finding it in the result proves that the
    // answer came from edge detection.
    const std::vector<ServiceInformation> detected = {yelt("cm9.inner.test.lan")};
    EdgeDetectionDnsService::setTestEdgeDetectionDnsServiceResult(
        EdgeDetectionDnsService::EdgeDetectionDnsServiceResult::RECORDS_FOUND, detected);
    {
        DnsEdgeServiceDiscoveryRequest request(locator(), edgeLocator());
        draxellogger::LogCapture capture(draxellogger::Level::Debug);
        const auto r = request.makeDiscoveryRequest("both.test.lan", nullptr);
        EXPECT_EQ(r.code, Code::SUCCESS);
        EXPECT_EQ(r.services, detected);
        EXPECT_FALSE(capture.contains("Starting dns query"));
    }
    // Excluding every detected service: FAILED_NO_SRV_RECORDS_FOUND, then the
    // gateway is tried.
    DnsEdgeServiceDiscoveryRequest request(locator(), edgeLocator());
    const auto excluded = std::make_shared<ServiceDiscoveryExcludedServicesManager>("corvix");
    // Calls the DNS step directly, because a full request would go on to the gateway and return
    // that code instead. The single detected service is of the excluded kind, which leaves an
    // empty list.
    const auto n = request.getDnsServiceInformationFromNetutils(excluded);
    EXPECT_EQ(n.code, Code::FAILED_NO_SRV_RECORDS_FOUND);
    EXPECT_TRUE(n.services.empty());
}

TEST(ServiceDiscoveryDnsSession, WhichAnswersKeepTheSessionActive) {
    // Missing credentials and failed authentication keep the session active like a success, so the
    // same network and domain are not looked up again. The other failures leave it inactive and
    // the next call tries DNS once more.
    const struct {
        Code::Code code;
        bool active;
    } cases[] = {
        {Code::SUCCESS, true},
        {Code::FAILED_EDGE_CREDENTIALS_NOT_SET, true},
        {Code::FAILED_EDGE_AUTHENTICATION, true},
        {Code::FAILED_DISCOVERY, false},
        {Code::FAILED_NO_SRV_RECORDS_FOUND, false},
        {Code::FAILED_EDGE_CONNECTION, false},
        {Code::FAILED_UNTRUSTED_CERT, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        ServiceDiscoveryDnsSession session;
        // The check itself records the network state and the domain, so it has to come before the
        // update that stores the answer for them.
        EXPECT_TRUE(session.shouldDnsRequestBeTried(true, "a.lan"));
        session.updateDiscoverySession(ServiceDiscoveryHandlerResult(c.code, {yelt("cm1")}));
        EXPECT_EQ(session.shouldDnsRequestBeTried(true, "a.lan"), !c.active);
        // Another domain on the same network asks again.
        EXPECT_TRUE(session.shouldDnsRequestBeTried(true, "b.lan"));
        // Stores an answer for b.lan, so that for the active codes the move off the network is the
        // one reason left to ask again.
        session.updateDiscoverySession(ServiceDiscoveryHandlerResult(c.code, {yelt("cm1")}));
        // A move off the enterprise network asks again.
        EXPECT_TRUE(session.shouldDnsRequestBeTried(false, "b.lan"));
        EXPECT_EQ(session.getPreviousNetworkState(), NetworkFlowState::OFF_PREM);

        // A reset returns the network state to unknown and the code to SUCCESS, but the stored
        // service stays. After FAILED_DISCOVERY the result therefore reads SUCCESS with one
        // service, and it must not be taken for a fresh answer.
        session.resetSession();
        EXPECT_EQ(session.getPreviousNetworkState(), NetworkFlowState::UNKNOWN);
        EXPECT_EQ(session.getPreviousDnsResult().code, Code::SUCCESS);
        EXPECT_EQ(session.getPreviousDnsResult().services.size(), 1u);
        // State and domain are the same as before the reset, yet DNS is tried again.
        EXPECT_TRUE(session.shouldDnsRequestBeTried(false, "b.lan"));
    }
}

}  // namespace
