/*
 * Tests how the answer of an edge gateway is translated into a discovery result, how the locator
 * behaves with no global edge state, and how two service lists are merged and ranked. The mapping
 * is a static function, so the tests hand it ready-made gateway results and need no gateway. In
 * the ranking test the order of record names comes from the real service locator, so a change to
 * that list can alter the expected order.
 */
#include "locationdiscovery/dns/EdgeServiceLocator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/netutils/GlobalEdgeStateController.h"
#include "locationdiscovery/dns/ServiceLocator.h"

namespace {

using namespace DraxelUnified;
using Code = ServiceDiscoveryHandlerResultCode;
using EdgeResult = draxel::edge::GlobalEdgeState::GetEdgeConfigurationResult;

// Builds one gateway entry from a name, an error and address and port pairs, keeping the order of
// the pairs.
draxel::edge::OnPremService onPrem(const std::string& name, int error,
                                   std::vector<std::pair<std::string, unsigned>> locations) {
    draxel::edge::OnPremService service;
    service.name = name;
    service.error = error;
    for (const auto& l : locations) {
        draxel::edge::OnPremServiceLocation location;
        location.address = l.first;
        location.port = l.second;
        service.locations.push_back(location);
    }
    return service;
}

// The merger test tells services apart by label and host, so the kind and the port are the same
// throughout.
ServiceInformation named(const std::string& name, const std::string& host) {
    return ServiceInformation(ServiceRecord::ADHOC, {ConnectionInformation(1, host, name, "INNER", "tcp")});
}

TEST(EdgeServiceLocator, GatewayServicesBecomeDiscoveryServices) {
    using S = draxel::edge::OnPremService;
    // Four entries go in and two services come out. The entry with NAME_ERROR is logged and
    // dropped, and tftpServer adds no service although it has no error. The entry _unknown stays,
    // with no connections.
    draxel::edge::EdgeConfig config;
    config.addOnPremService(onPrem("tftpServer", S::NO_ERROR, {{"tftp.inner", 69}}));
    config.addOnPremService(onPrem("_lorviklogin", S::NAME_ERROR, {}));
    config.addOnPremService(onPrem("_morvane-yelt", S::NO_ERROR, {{"cm2.inner", 8443}, {"cm1.inner", 9443}}));
    config.addOnPremService(onPrem("_unknown", S::NO_ERROR, {}));

    draxellogger::LogCapture capture(draxellogger::Level::Info);
    const auto r = EdgeServiceLocatorImpl::mapEdgeResult(EdgeResult(config, EdgeResult::SUCCESS));
    EXPECT_EQ(r.code, Code::SUCCESS);
    EXPECT_TRUE(capture.contains("The Service _lorviklogin returned a NAME ERROR"));
    // Has to be an assertion that stops the test, because the lines below index both elements.
    ASSERT_EQ(r.services.size(), 2u);
    const std::vector<ConnectionInformation> expected = {
        ConnectionInformation(8443, "cm2.inner", "_morvane-yelt", "INNER", "tcp"),
        ConnectionInformation(9443, "cm1.inner", "_morvane-yelt", "INNER", "tcp")};
    // The gateway's order is kept: cm2 stays ahead of cm1, with no sorting by name or port.
    EXPECT_EQ(r.services[0], ServiceInformation(ServiceRecord::CORVIX, expected));
    // A label without a known kind gets the value 9, the same one that the failed label lookup of
    // AuthenticatorMap writes.
    EXPECT_EQ(static_cast<int>(r.services[1].getServiceRecordType()), 9);
    EXPECT_TRUE(r.services[1].getConnectionInformation().empty());
}

TEST(EdgeServiceLocator, GatewayResultMapping) {
    // Several gateway results share one code, so the log text is what tells them apart: missing
    // parameters, an internal error and too many requests are all FAILED_EDGE_CONNECTION. Results
    // without a row of their own in the mapping, such as the made-up 77, end as FAILED_DISCOVERY
    // with the result number in the log.
    const struct {
        EdgeResult::Result result;
        Code::Code code;
        const char* log;
    } cases[] = {
        {EdgeResult::EDGE_CONNECTIVITY_UNAVAILABLE, Code::FAILED_NO_SRV_RECORDS_FOUND, "Cannot find the edge server."},
        {EdgeResult::EDGE_SERVER_CONNECTION_PARAMS_UNAVAILABLE, Code::FAILED_EDGE_CONNECTION, "edge params"},
        {EdgeResult::EDGE_AUTHENTICATION_FAILED, Code::FAILED_EDGE_AUTHENTICATION, "Edge Authentication has Failed"},
        {EdgeResult::EDGE_SERVER_CERTIFICATE_VALIDATION_ERROR, Code::FAILED_UNTRUSTED_CERT, "not trusted"},
        {EdgeResult::INTERNAL_ERROR, Code::FAILED_EDGE_CONNECTION, "Edge is not available."},
        {EdgeResult::CREDENTIALS_NOT_SET, Code::FAILED_EDGE_CREDENTIALS_NOT_SET, "were not set or are null"},
        {EdgeResult::TOO_MANY_REQUESTS, Code::FAILED_EDGE_CONNECTION, "Too Many Requests."},
        {EdgeResult::SERVICE_NAME_UNAVAILABLE, Code::FAILED_DISCOVERY, "Edge Login Result Number"},
        {EdgeResult::SSL_CONNECTION_ERROR, Code::FAILED_DISCOVERY, "Edge Login Result Number"},
        {static_cast<EdgeResult::Result>(77), Code::FAILED_DISCOVERY, "Edge Login Result Number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        draxellogger::LogCapture capture(draxellogger::Level::Warning);
        const auto r = EdgeServiceLocatorImpl::mapEdgeResult(EdgeResult(c.result));
        EXPECT_EQ(r.code, c.code);
        EXPECT_TRUE(r.services.empty());
        EXPECT_TRUE(capture.contains(c.log));
    }
}

TEST(EdgeServiceLocator, WithoutGlobalEdgeStateNothingIsInitialised) {
    // With nothing but null pointers the locator must still answer: queries return false or a
    // failure code and do not crash.
    auto locator = std::make_shared<EdgeServiceLocatorImpl>(nullptr, nullptr, nullptr, nullptr);
    const auto r = locator->getServiceInformationFromEdge({"_morvane-yelt"});
    EXPECT_EQ(r.code, Code::FAILED_EDGE_CONNECTION);
    EXPECT_TRUE(r.services.empty());
    EXPECT_FALSE(locator->isInEdgeMode());
    EXPECT_FALSE(locator->isInternalConnectivityAvailable());
    EXPECT_FALSE(locator->isEdgeInSSOMode());

    // No domain: 1, and the controller stays uninitialised.
    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    EXPECT_EQ(locator->initEdge(std::make_shared<EdgeConfiguration>(nullptr, nullptr), false), 1);
    EXPECT_TRUE(capture.contains("Unable to initialise Edge: empty domain."));
    EXPECT_FALSE(draxel::netutils::GlobalEdgeStateController::isInitialized());
    // Registered only with an edge state, so without one there is nothing to
    // unregister: no wait for an edge state, no error, no exception.
    locator->unregisterGlobalEdgeStateObserver();
    EXPECT_FALSE(capture.contains("GlobalEdgeStateController not initialized"));
    EXPECT_FALSE(capture.contains("not unregistering"));

    // The list starts with one entry to show that finding no records also empties the caller's
    // list.
    std::vector<ServiceInformation> out = {named("_x", "h")};
    EXPECT_EQ(EdgeDetectionDnsService::getInternalRecordsFromDnsQuery(out),
              EdgeDetectionDnsService::EdgeDetectionDnsServiceResult::NO_RECORDS_FOUND);
    EXPECT_TRUE(out.empty());
}

TEST(ServiceInformationVectorMerger, RanksByRecordNameRank) {
    ServiceLocatorWrapperImpl locator;
    const auto presence = named("_lorviklogin", "imp");
    const auto yelt1 = named("_morvane-yelt", "cm1");
    const auto yelt2 = named("_morvane-yelt", "cm2");
    const auto other = named("_other", "x");
    // Option 1 joins both lists before ranking, while option 0 ranks the first list and ignores
    // the second, so cm2 is missing in the third row. Traced for the second row, the ranks are
    // 9999, 1, 3 and 1, which gives cm1, cm2, the presence service and then _other. Equal ranks
    // keep their input order there.
    const struct {
        int option;
        std::vector<ServiceInformation> first, second, expected;
    } cases[] = {
        {1, {presence, other}, {yelt1}, {yelt1, presence, other}},
        {1, {other, yelt1, presence, yelt2}, {}, {yelt1, yelt2, presence, other}},
        {0, {other, yelt1, presence}, {yelt2}, {yelt1, presence, other}},
        {0, {}, {}, {}},
    };
    for (const auto& c : cases) {
        ServiceInformationVectorMerger merger(locator.getAllServiceRecordNames(), c.option);
        EXPECT_EQ(merger.mergeAndRank(c.first, c.second), c.expected) << "option " << c.option;
    }
    // The lower number goes first. A name that is not in the list gets 9999 and sorts last, and so
    // does a known name in other letter case, because the comparison is exact.
    SortByRank rank(locator.getAllServiceRecordNames());
    EXPECT_EQ(rank.getRankFromName("_morvane-yelt"), 1u);
    EXPECT_EQ(rank.getRankFromName("_lorviklogin"), 3u);
    EXPECT_EQ(rank.getRankFromName("_MORVANE-YELT"), 9999u);
}

}  // namespace
