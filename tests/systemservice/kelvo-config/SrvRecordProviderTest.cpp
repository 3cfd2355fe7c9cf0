// The SRV record provider against dnsmasq on loopback, reached through the
// library property that names the name server or through the system name
// servers.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "LoopbackDns.h"
#include "TestSupport.h"
#include "dnsutils/DnsUtils.h"
#include "draxelplatform/NetworkUtils.h"
#include "draxelplatform/SystemProperties.h"
#include "kelvo-config/LibraryProperties.h"
#include "kelvo-config/dns/DnsServiceResourceRecordProvider.h"

using draxel::kelvo90::DnsServiceResourceRecordProvider;
using draxel::kelvo90::LibraryProperties;
using draxel::kelvo90::ServiceResourceRecord;

namespace {

// The one name under which the fixture's name server holds SRV records.
const char kService[] = "_morvane-yelt._tcp.corp.lan";

// Starts a name server of its own for each test and puts the provider through a full cycle from
// initialize to deInitialize in `query`.
class SrvRecordProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The numbers after the target are port, priority and weight, so yelt-p has priority 5 and
        // must come first although it is listed last. nosrv has an address but no SRV record. The
        // `--local` option keeps dnsmasq from forwarding names in corp.lan, so an unknown one gets
        // a name error right here.
        dns = std::make_unique<zarviktest::Dnsmasq>(
            std::vector<std::string>{
                "--srv-host=_morvane-yelt._tcp.corp.lan,yelt-a.corp.lan,8443,10,50",
                "--srv-host=_morvane-yelt._tcp.corp.lan,yelt-b.corp.lan,8443,10,50",
                "--srv-host=_morvane-yelt._tcp.corp.lan,yelt-p.corp.lan,8444,5,0",
                "--host-record=nosrv.corp.lan,192.0.2.1",
                "--local=/corp.lan/",
            },
            "nosrv.corp.lan");
    }

    // The provider asked for `name`, after the caller's own entry.
    std::vector<ServiceResourceRecord> query(const std::string& name, int expectedCode) {
        DnsServiceResourceRecordProvider provider;
        EXPECT_EQ(provider.initialize(), 0);
        provider.setFullyQualifiedServiceName(name);
        // A record already in the list shows that the provider appends its results and sorts only
        // those: this entry must still be in front afterwards, also when the lookup fails. It is
        // removed before returning.
        std::vector<ServiceResourceRecord> records{ServiceResourceRecord(1, 2, 3, "callers.entry")};
        EXPECT_EQ(provider.getSortedResourceRecordList(records), expectedCode) << name;
        provider.deInitialize();
        EXPECT_EQ(records.front().getTarget(), "callers.entry");
        records.erase(records.begin());
        return records;
    }

    static void expectYeltRecords(const std::vector<ServiceResourceRecord>& records) {
        // The size is asserted before indexing. On failure this leaves only the helper, and the
        // calling test runs on.
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(records[0].toString(), "yelt-p.corp.lan:8444 [weight: 0, priority: 5]");
        // yelt-a and yelt-b share priority and weight, so either may come first. Their names are
        // sorted before comparing, and the checks below hold for both.
        std::vector<std::string> rest{records[1].getTarget(), records[2].getTarget()};
        std::sort(rest.begin(), rest.end());
        EXPECT_EQ(rest, (std::vector<std::string>{"yelt-a.corp.lan", "yelt-b.corp.lan"}));
        EXPECT_EQ(records[1].getPriority(), 10u);
        EXPECT_EQ(records[2].getWeight(), 50u);
        EXPECT_EQ(records[2].getPort(), 8443u);
    }

    std::unique_ptr<zarviktest::Dnsmasq> dns;
};

}  // namespace

TEST_F(SrvRecordProviderTest, RecordsByPriorityThroughTheNameServerProperty) {
    // The property is set before the provider is initialized, so the lookup goes to this test's
    // server.
    LibraryProperties::setValue(LibraryProperties::CUSTOM_DNS_SERVER_ADDRESS, dns->address());
    expectYeltRecords(query(kService, 0));
    EXPECT_EQ(draxel::dns::DnsUtils::getCustomNameServerAddress(), dns->address());

    // Failures: a name error, and a name that holds no SRV records.
    EXPECT_TRUE(query("_morvane-yelt._tcp.missing.corp.lan", 5).empty());
    // The name exists but has no SRV record, which gives 3, unlike the 5 for a name that doesn't
    // exist.
    EXPECT_TRUE(query("nosrv.corp.lan", 3).empty());
}

TEST_F(SrvRecordProviderTest, WithoutAServiceNameNothingIsAsked) {
    LibraryProperties::setValue(LibraryProperties::CUSTOM_DNS_SERVER_ADDRESS, dns->address());
    DnsServiceResourceRecordProvider provider;
    ASSERT_EQ(provider.initialize(), 0);
    std::vector<ServiceResourceRecord> records;
    // A missing service name gives the same code as a name error, and the list stays empty.
    EXPECT_EQ(provider.getSortedResourceRecordList(records), 5);
    EXPECT_TRUE(records.empty());
}

TEST_F(SrvRecordProviderTest, AnEmptyPropertyLeavesTheSystemNameServers) {
    zarviktest::TempDir dir("resolver");
    const std::string resolver = dir.path() + "/resolv.conf";
    zarviktest::writeFile(resolver, "nameserver " + dns->address() + "\n");
    draxelplatform::setNetworkUtils(nullptr);
    draxelplatform::setResolverConfigPath(resolver);
    // The property is static, so a value set by another test in the same process has to be
    // overwritten here.
    LibraryProperties::setValue(LibraryProperties::CUSTOM_DNS_SERVER_ADDRESS, "");

    expectYeltRecords(query(kService, 0));
    EXPECT_EQ(draxel::dns::DnsUtils::getCustomNameServerAddress(), "");
    // Resets the path, since the file it points to lies in a temporary directory belonging to this
    // test. The line is reached even if the record checks above fail.
    draxelplatform::setResolverConfigPath("");
}
