/*
 * Runs service lookups against a local DNS server and checks the numeric result code together with
 * the services found. The suite starts one Dnsmasq that holds records for the test domains and
 * forwards chosen names to a UDP socket that stays silent, which turns those queries into
 * time-outs. Before each fixture test DnsUtils is pointed at that server and the network interface
 * is forced to count as available, and both settings are put back afterwards. The last two tests
 * need no server and check how codes combine and how the query table is built.
 */
#include "locationdiscovery/dns/ServiceLocator.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "LoopbackDns.h"
#include "dnsutils/DnsUtils.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelplatform/InterfaceAvailability.h"
#include "locationdiscovery/ServiceDiscoveryExcludedServicesManager.h"

namespace {

using namespace DraxelUnified;
using draxel::dns::DnsUtils;

// A UDP socket that receives queries and never answers them.
class SilentUdp {
public:
    // Port 0 lets the system pick a free port, which port() then reports. The socket has to stay
    // open, because a query to a closed port can fail at once instead of timing out.
    SilentUdp() : fd_(zarviktest::bindLoopback(SOCK_DGRAM, 0)) {}
    ~SilentUdp() {
        if (fd_ >= 0) ::close(fd_);
    }
    std::uint16_t port() const { return zarviktest::boundPort(fd_); }

private:
    int fd_;
};

// The short lookup limit of these tests; the default stays 5000 ms.
constexpr int kTimeoutMs = 1500;

class ServiceLocatorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The socket comes first because its port is part of the options that Dnsmasq is started
        // with.
        silent_ = new SilentUdp();
        const std::string silent = "127.0.0.1#" + std::to_string(silent_->port());
        // An srv-host entry lists target, port, priority and weight. In yelt and lost the
        // _lorviklogin name goes to the silent socket, while the local entry makes dnsmasq answer
        // for the lost _morvane-yelt name itself, so that query fails quickly with no such name.
        server_ = new zarviktest::Dnsmasq(
            {
                "--srv-host=_morvane-yelt._tcp.yelt.test.lan,cm1.yelt.test.lan,8443,0,10",
                "--server=/_lorviklogin._tcp.yelt.test.lan/" + silent,
                "--srv-host=_morvane-yelt._tcp.both.test.lan,cm1.both.test.lan,8443,0,10",
                "--srv-host=_morvane-yelt._tcp.both.test.lan,cm2.both.test.lan,8444,5,10",
                "--srv-host=_lorviklogin._tcp.both.test.lan,imp.both.test.lan,5222,0,10",
                "--local=/_morvane-yelt._tcp.lost.test.lan/",
                "--server=/_lorviklogin._tcp.lost.test.lan/" + silent,
                "--host-record=probe.test.lan,192.0.2.1",
            },
            "probe.test.lan");
    }
    static void TearDownTestSuite() {
        // The server goes before the socket that it forwards queries to.
        delete server_;
        delete silent_;
    }
    void SetUp() override {
        draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::ForceAvailable);
        DnsUtils::setCustomNameServerAddress(server_->address());
    }
    void TearDown() override {
        DnsUtils::setCustomNameServerAddress("");
        draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::Detect);
    }

    static std::shared_ptr<ServiceDiscoveryExcludedServicesManager> excluding(const std::string& list) {
        return std::make_shared<ServiceDiscoveryExcludedServicesManager>(list);
    }

    // Created once for the whole suite and owned through these raw pointers until
    // TearDownTestSuite deletes them, so the tests share one server process.
    static inline zarviktest::Dnsmasq* server_ = nullptr;
    static inline SilentUdp* silent_ = nullptr;
};

std::vector<std::string> hostsOf(const ServiceInformation& service) {
    std::vector<std::string> hosts;
    for (const auto& c : service.getConnectionInformation()) hosts.push_back(c.getServiceAddress());
    return hosts;
}

TEST_F(ServiceLocatorTest, AnswersFromRealRecords) {
    ServiceLocatorWrapperImpl locator(kTimeoutMs);

    // Only the call-control name is asked: 1, one CORVIX service; a trailing
    // dot is not doubled (a doubled one would make the name invalid).
    for (const std::string domain : {"yelt.test.lan", "yelt.test.lan."}) {
        SCOPED_TRACE(domain);
        const auto r = locator.locateNetworkServices(domain, excluding("lorvik"));
        EXPECT_EQ(r.getResultCode(), 1);
        ASSERT_EQ(r.getOtherServicesInfo().size(), 1u);
        const auto service = r.getPrimaryServiceInfo();
        EXPECT_EQ(service.getServiceRecordType(), ServiceRecord::CORVIX);
        ASSERT_EQ(service.getConnectionInformation().size(), 1u);
        const auto c = service.getConnectionInformation()[0];
        EXPECT_EQ(c.getServiceAddress(), "cm1.yelt.test.lan");
        EXPECT_EQ(c.getPort(), 8443u);
        EXPECT_EQ(c.getServiceName(), "_morvane-yelt");
        EXPECT_EQ(c.getScope(), "UNKNOWN");
        EXPECT_EQ(c.getProtocol(), "_tcp");
    }

    // Yelt answers, the presence name times out: 2, Yelt only.
    auto r = locator.locateNetworkServices("yelt.test.lan", nullptr);
    EXPECT_EQ(r.getResultCode(), 2);
    ASSERT_EQ(r.getOtherServicesInfo().size(), 1u);
    EXPECT_EQ(r.getOtherServicesInfo()[0].getServiceRecordType(), ServiceRecord::CORVIX);

    // Both answer: rank order, records by priority; the next run for another
    // domain carries nothing of the previous one.
    r = locator.locateNetworkServices("both.test.lan", nullptr);
    EXPECT_EQ(r.getResultCode(), 1);
    ASSERT_EQ(r.getOtherServicesInfo().size(), 2u);
    EXPECT_EQ(r.getOtherServicesInfo()[0].getServiceRecordType(), ServiceRecord::CORVIX);
    // cm1 has priority 0 and cm2 has 5. The lower number comes first, whatever order the server
    // sends the records in.
    EXPECT_EQ(hostsOf(r.getOtherServicesInfo()[0]),
              (std::vector<std::string>{"cm1.both.test.lan", "cm2.both.test.lan"}));
    EXPECT_EQ(r.getOtherServicesInfo()[1].getServiceRecordType(), ServiceRecord::LORVIK);
    EXPECT_EQ(hostsOf(r.getOtherServicesInfo()[1]), (std::vector<std::string>{"imp.both.test.lan"}));
    EXPECT_EQ(r.getPrimaryServiceInfo(), r.getOtherServicesInfo()[0]);

    // No such name plus a time-out: 6, nothing found.
    r = locator.locateNetworkServices("lost.test.lan", nullptr);
    EXPECT_EQ(r.getResultCode(), 6);
    EXPECT_TRUE(r.getOtherServicesInfo().empty());
    // When nothing is found the primary service is a default-constructed value, so callers have to
    // look at the result code or the list.
    EXPECT_EQ(r.getPrimaryServiceInfo(), ServiceInformation());
}

TEST_F(ServiceLocatorTest, EmptyDomainAndNothingWantedAskNoDns) {
    ServiceLocatorWrapperImpl locator(kTimeoutMs);
    // Captured from Debug upwards, so that a missing query message below means no query and not a
    // filtered log level.
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    const auto empty = locator.locateNetworkServices("", nullptr);
    EXPECT_EQ(empty.getResultCode(), 8);
    EXPECT_TRUE(empty.getOtherServicesInfo().empty());
    // These are the only two types this locator asks about, so excluding both leaves nothing to
    // query and gives 9, a different code from the 8 of an empty domain.
    const auto none = locator.locateNetworkServices("both.test.lan", excluding("corvix,lorvik"));
    EXPECT_EQ(none.getResultCode(), 9);
    EXPECT_TRUE(none.getOtherServicesInfo().empty());
    EXPECT_TRUE(capture.contains("CORVIX service has been removed from the list of services to discover."));
    EXPECT_TRUE(capture.contains("LORVIK service has been removed from the list of services to discover."));
    EXPECT_FALSE(capture.contains("Starting dns query"));
}

// Without an interface every query ends in INTERFACE_UNAVAILABLE: no
// records, and no empty service that would hide the failure.
TEST_F(ServiceLocatorTest, UnavailableInterfaceCountsAsNoRecords) {
    draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::ForceUnavailable);
    ServiceLocatorWrapperImpl locator(kTimeoutMs);
    const auto r = locator.locateNetworkServices("both.test.lan", nullptr);
    EXPECT_EQ(r.getResultCode(), 5);
    EXPECT_TRUE(r.getOtherServicesInfo().empty());
    EXPECT_EQ(r.getPrimaryServiceInfo().getServiceName(), "");
}

// From 0 the new code is simply taken over. A success and a failure give 2 in either order: 1 with
// 6 is 2, and 6 with 1 is 2. Between failures 4 wins over 7, 7 over 6 and 6 over 5, again in
// either order. Codes 2 and 3 no longer change, and an unlisted new value leaves any current code
// but 0 as it is.
TEST(ServiceLocatorCodes, CombiningTable) {
    // Rows: current 0..7; columns: new 1, 4, 5, 6, 7, and 3 standing for
    // any other value.
    const int next[] = {1, 4, 5, 6, 7, 3};
    const int table[8][6] = {
        {1, 4, 5, 6, 7, 3}, {1, 2, 2, 2, 2, 1}, {2, 2, 2, 2, 2, 2}, {3, 3, 3, 3, 3, 3},
        {2, 4, 4, 4, 4, 4}, {2, 4, 5, 6, 7, 5}, {2, 4, 6, 6, 7, 6}, {2, 4, 7, 7, 7, 7},
    };
    for (int current = 0; current < 8; ++current) {
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(ServiceLocatorQueryResult::combine(current, next[i]), table[current][i])
                << current << " + " << next[i];
        }
    }
    // The codes for an empty domain and for nothing wanted are final; even a success does not
    // replace them.
    EXPECT_EQ(ServiceLocatorQueryResult::combine(8, 1), 8);
    EXPECT_EQ(ServiceLocatorQueryResult::combine(9, 5), 9);
}

TEST(ServiceLocatorTable, RowsAndRecordNames) {
    ASSERT_EQ(serviceQueryItemList.size(), static_cast<size_t>(countServiceQueryItemList));
    // Ranks are list positions counted from 1 without gaps, so inserting a row means renumbering
    // the ones after it.
    for (int i = 0; i < countServiceQueryItemList; ++i) EXPECT_EQ(serviceQueryItemList[i].rank, i + 1);
    ServiceLocatorExecutor executor;
    const auto rows = executor.getAllServiceRecordsForDomainName("d.test.");
    // The final dot of the domain is kept as given. Row 5 puts "internal" in front of the domain,
    // and rows 11 and 12 bring a fixed domain of their own and ignore the argument.
    EXPECT_EQ(rows[0].getQueryString(), "_morvane-yelt._tcp.d.test.");
    EXPECT_EQ(rows[5].getQueryString(), "_sips._tcp.internal.d.test.");
    EXPECT_EQ(rows[9].getQueryString(), "_pontra-edge._tls.d.test.");
    EXPECT_EQ(rows[11].getQueryString(), "_morvanewtp._tcp.example.com");
    EXPECT_EQ(rows[12].getQueryString(), "_morvanewtp._tcp.example.net");
    EXPECT_EQ(executor.getServiceRecordsByScope(SERVICE_SCOPE_INTERNAL, "d.test.").size(), 4u);

    ServiceLocatorWrapperImpl locator;
    // Both calls give the same two names. Rank 3 for the second one shows that a rank is the place
    // in the full table, not in this shorter list.
    for (const auto& names : {locator.getInternalServiceRecordNames(), locator.getAllServiceRecordNames()}) {
        ASSERT_EQ(names.size(), 2u);
        EXPECT_EQ(names[0].getName(), "_morvane-yelt");
        EXPECT_EQ(names[0].getRank(), 1u);
        EXPECT_EQ(names[1].getName(), "_lorviklogin");
        EXPECT_EQ(names[1].getRank(), 3u);
    }
    // The scope, host and port are the same in both calls, so the different answers must come from
    // the type and the service name.
    EXPECT_TRUE(locator.isServiceInternal(
        ServiceInformation(ServiceRecord::LORVIK, {ConnectionInformation(1, "h", "_lorviklogin", "INNER", "tcp")})));
    EXPECT_FALSE(locator.isServiceInternal(
        ServiceInformation(ServiceRecord::NUBRA, {ConnectionInformation(1, "h", "_xmpp-client", "INNER", "tcp")})));
    EXPECT_EQ(serviceTypeLogName(ServiceRecord::CORVIX_LEGACY), "CORVIX LEGACY");
    EXPECT_EQ(serviceTypeLogName(static_cast<ServiceRecord::Type>(9)), "NONE");
}

}  // namespace
