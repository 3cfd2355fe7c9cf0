// SRV ordering, reverse names, address families and the record types.

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <sstream>

#include "dnsutils/DnsUtils.h"
#include "dnsutils/ServiceResourceRecordSorter.h"
#include "draxellogger/DraxelLogger.h"

using namespace draxel::dns;

namespace {

// Reduces a sorted list to its target names, so that a whole order can be compared or printed in
// one step.
std::vector<std::string> targets(const std::vector<ServiceResourceRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.getTarget());
    return out;
}

// Gives `count` zero nibbles, each followed by its dot: zeros(3) is "0.0.0.". The next label can
// be appended directly.
std::string zeros(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += "0.";
    return out;
}

}  // namespace

TEST(SrvSortingTest, AscendingPriority) {
    std::vector<ServiceResourceRecord> records = {
        {20, 1, 1, "p20"}, {10, 5, 1, "p10a"}, {10, 5, 1, "p10b"}, {30, 0, 1, "p30"}};
    // The sorter is built once and sorts this very vector in place, so every run after the first
    // starts from input that is already sorted.
    ServiceResourceRecordSorter sorter(records);
    for (int run = 0; run < 200; ++run) {
        sorter.sortRecords();
        ASSERT_EQ(records.size(), 4u);
        // Only the priority is checked for the first two places: p10a and p10b share priority 10
        // and weight 5, so either may come first.
        EXPECT_EQ(records[0].getPriority(), 10u);
        EXPECT_EQ(records[1].getPriority(), 10u);
        EXPECT_EQ(records[2].getTarget(), "p20");
        EXPECT_EQ(records[3].getTarget(), "p30");
    }
}

TEST(SrvSortingTest, WeightedOrderWithZeroWeightsLast) {
    const std::vector<ServiceResourceRecord> input = {
        {10, 0, 1, "zeroA"}, {10, 0, 1, "zeroB"}, {10, 60, 1, "w60"}, {10, 40, 1, "w40"}};
    std::vector<ServiceResourceRecord> records = input;
    ServiceResourceRecordSorter sorter(records);
    const int runs = 4000;
    int sixtyFirst = 0;
    int zeroAFirstOfZeros = 0;
    for (int run = 0; run < runs; ++run) {
        // Assigning refills the vector the sorter was built on. A new sorter for each run would
        // not do: sorters built within one second give the same order (see
        // SortersOfOneSecondAgree), so the runs would repeat a few draws instead of making 4000.
        records = input;
        sorter.sortRecords();
        const auto order = targets(records);
        ASSERT_EQ(order.size(), 4u);
        // Both weighted records must precede both zero-weight ones in every run; only the order
        // inside each pair is left to chance.
        ASSERT_TRUE((order[0] == "w60" && order[1] == "w40") || (order[0] == "w40" && order[1] == "w60"));
        ASSERT_TRUE(order[2].rfind("zero", 0) == 0 && order[3].rfind("zero", 0) == 0);
        if (order[0] == "w60") ++sixtyFirst;
        if (order[2] == "zeroA") ++zeroAFirstOfZeros;
    }
    // 60 % and 50 %, with wide margins (many standard deviations).
    EXPECT_GT(sixtyFirst, runs * 52 / 100);
    // w60 should come first in 60 / (60 + 40) of the runs, 2400 of 4000. The bounds are 2080 and
    // 2720, and the standard deviation is about 31.
    EXPECT_LT(sixtyFirst, runs * 68 / 100);
    EXPECT_GT(zeroAFirstOfZeros, runs * 42 / 100);
    // The two zero-weight records are equally likely to lead: 2000 of 4000 expected, with bounds
    // 1680 and 2320.
    EXPECT_LT(zeroAFirstOfZeros, runs * 58 / 100);
}

TEST(SrvSortingTest, LargeWeightsDrawOverTheirWholeSum) {
    // Sums of 2^31 and more, beyond the range of one generator value.
    struct Case {
        std::uint32_t first;
        std::uint32_t second;
        // Expected share of runs that put `first` in front: first / (first + second).
        double firstShare;
    };
    // The first two sums do not fit in 32 bits: 2^31 + 2^31 would wrap to 0, and 4294967295 +
    // 1431655765 is 5726623060, of which the first weight is 0.75. The third sum, 4000000000, fits
    // unsigned but is beyond 2^31.
    const Case cases[] = {
        {2147483648u, 2147483648u, 0.50},
        {4294967295u, 1431655765u, 0.75},
        {1000000000u, 3000000000u, 0.25},
    };
    const int runs = 4000;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " / " + std::to_string(c.second));
        const std::vector<ServiceResourceRecord> input = {{1, c.first, 1, "first"}, {1, c.second, 1, "second"}};
        std::vector<ServiceResourceRecord> records = input;
        ServiceResourceRecordSorter sorter(records);
        int firstFirst = 0;
        for (int run = 0; run < runs; ++run) {
            records = input;
            sorter.sortRecords();
            if (records[0].getTarget() == "first") ++firstFirst;
        }
        // Wide margins: the standard deviation is below 1 %.
        EXPECT_NEAR(static_cast<double>(firstFirst) / runs, c.firstShare, 0.06);
    }
}

TEST(SrvSortingTest, AllZeroWeightsAreUniform) {
    const std::vector<ServiceResourceRecord> input = {
        {5, 0, 1, "x"}, {5, 0, 1, "y"}, {5, 0, 1, "z"}, {7, 3, 1, "later"}};
    std::vector<ServiceResourceRecord> records = input;
    ServiceResourceRecordSorter sorter(records);
    const int runs = 3000;
    std::map<std::string, int> first;
    for (int run = 0; run < runs; ++run) {
        records = input;
        sorter.sortRecords();
        // "later" is the only record with a weight, yet it stays last: weights count only among
        // records of the same priority, and 7 comes after 5.
        ASSERT_EQ(records[3].getTarget(), "later");
        ++first[records[0].getTarget()];
    }
    // Each name should lead in 1000 of the 3000 runs; the bounds are 750 and 1250. A name that
    // never led is created by operator[] with the count 0 and fails the lower bound.
    for (const char* name : {"x", "y", "z"}) {
        EXPECT_GT(first[name], runs / 4) << name;
        EXPECT_LT(first[name], runs * 5 / 12) << name;
    }
}

TEST(SrvSortingTest, SortersOfOneSecondAgree) {
    const std::vector<ServiceResourceRecord> input = {
        {1, 10, 1, "a"}, {1, 20, 1, "b"}, {1, 30, 1, "c"}, {1, 40, 1, "d"}, {1, 0, 1, "e"}};
    // A second boundary may fall between the two sorters, so the comparison gets up to five
    // attempts.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const time_t before = time(nullptr);
        std::vector<ServiceResourceRecord> one = input;
        std::vector<ServiceResourceRecord> two = input;
        ServiceResourceRecordSorter(one).sortRecords();
        ServiceResourceRecordSorter(two).sortRecords();
        // Only when the clock shows the same second before the first sorter and after the last one
        // were both surely built in it. Otherwise different orders would prove nothing.
        if (time(nullptr) != before) continue;  // crossed a second boundary
        EXPECT_EQ(targets(one), targets(two));
        return;
    }
    FAIL() << "could not build two sorters within one second";
}

TEST(ReverseNameTest, Conversions) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // The IPv4 conversion only splits at the dots and reverses the parts. It insists on exactly
    // four, but letters and even an empty part pass: "1..3.4" becomes "4.3..1".
    const Case v4[] = {
        {"192.0.2.10", "10.2.0.192.in-addr.arpa"},
        {"a.b.c.d", "d.c.b.a.in-addr.arpa"},
        {"1..3.4", "4.3..1.in-addr.arpa"},
        {"1.2.3", ""},
        {"1.2.3.4.5", ""},
        {"", ""},
    };
    for (const auto& c : v4) EXPECT_EQ(DnsUtils::convertIpV4ToArpaEntry(c.input), c.expected) << c.input;

    // An IPv6 name lists all 32 nibbles, lowest first. 2001:db8::1 gives the 1, then 3 + 20 zeros,
    // then the eight nibbles of 2001:0db8 backwards: 1 + 23 + 8 = 32. Letters keep their case,
    // hence "8.B.D".
    const Case v6[] = {
        {"::", zeros(32) + "ip6.arpa"},
        {"::1", "1." + zeros(31) + "ip6.arpa"},
        {"2001:db8::1", "1." + zeros(3) + zeros(20) + "8.b.d.0.1.0.0.2.ip6.arpa"},
        {"2001:DB8::", zeros(24) + "8.B.D.0.1.0.0.2.ip6.arpa"},
        {"fe80:1:2:3:4:5:6:7", "7.0.0.0.6.0.0.0.5.0.0.0.4.0.0.0.3.0.0.0.2.0.0.0.1.0.0.0.0.8.e.f.ip6.arpa"},
        {"1:2:3:4:5:6:7:8:9", ""},
        {"", ""},
    };
    for (const auto& c : v6) EXPECT_EQ(DnsUtils::convertIpV6ToArpaEntry(c.input), c.expected) << c.input;

    EXPECT_EQ(DnsUtils::convertIpToArpaEntry("192.0.2.10"), "10.2.0.192.in-addr.arpa");
    EXPECT_EQ(DnsUtils::convertIpToArpaEntry("::1"), "1." + zeros(31) + "ip6.arpa");
    // The general conversion is stricter than the IPv4 one, which builds a name from this same
    // text above.
    EXPECT_EQ(DnsUtils::convertIpToArpaEntry("a.b.c.d"), "");
}

TEST(ReverseNameTest, AddressFamily) {
    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    // The values are Linux's: AF_INET is 2 and AF_INET6 is 10. A text that is no address gives 0.
    EXPECT_EQ(DnsUtils::GetIpAddressFamily("10.0.0.1"), 2);
    EXPECT_EQ(DnsUtils::GetIpAddressFamily("fe80::1"), 10);
    EXPECT_EQ(capture.count("getaddrinfo() returned an error"), 0u);
    EXPECT_EQ(DnsUtils::GetIpAddressFamily("host.example"), 0);
    EXPECT_EQ(DnsUtils::GetIpAddressFamily(""), 0);
    // The capture counts from the start of the test, so the total of 2 means one warning for each
    // rejected text and none for the good addresses.
    EXPECT_EQ(capture.count("getaddrinfo() returned an error"), 2u);
}

TEST(DnsRecordTest, ComparisonsAndText) {
    const ServiceResourceRecord a(10, 60, 5060, "sip1");
    EXPECT_TRUE(a == ServiceResourceRecord(10, 60, 5060, "sip1"));
    EXPECT_TRUE(a != ServiceResourceRecord(10, 60, 5060, "sip2"));
    EXPECT_TRUE(a != ServiceResourceRecord(10, 61, 5060, "sip1"));
    EXPECT_TRUE(a < ServiceResourceRecord(11, 0, 0, ""));
    // Ordering looks at the priority alone: 10 is not less than 10, although the weights 60 and 99
    // differ.
    EXPECT_FALSE(a < ServiceResourceRecord(10, 99, 0, ""));
    // Same priority, other fields differ: neither < nor ==, so >.
    EXPECT_TRUE(a > ServiceResourceRecord(10, 99, 0, ""));
    EXPECT_TRUE(ServiceResourceRecord(11, 0, 0, "") > a);
    EXPECT_FALSE(a > a);
    EXPECT_EQ(a.getRecordType(), DnsQueryType::SRV);
    EXPECT_EQ(TXTRecord("t").getRecordType(), DnsQueryType::TXT);
    EXPECT_EQ(PointerRecord("h", "r").getRecordType(), DnsQueryType::PTR);

    std::ostringstream text;
    // 9 is cast in as a result without a name; it must print as its number, while the named
    // results print their names.
    text << a << "|" << TXTRecord("hello") << "|" << DnsQueryResult::INTERFACE_UNAVAILABLE << "|"
         << DnsQueryResult::SUCCESS << "|" << static_cast<DnsQueryResult::Result>(9);
    EXPECT_EQ(text.str(),
              "Target: sip1\tPort: 5060\tPriority: 10\tWeight: 60|Text: hello|"
              "INTERFACE_UNAVAILABLE|SUCCESS|9");
}
