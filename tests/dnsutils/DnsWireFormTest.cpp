// Answers are read from the records' wire form: TXT strings joined and byte
// for byte, TTLs as unsigned 32-bit values, names and addresses in their
// usual text form.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DnsTestServer.h"
#include "dnsutils/DnsUtils.h"
#include "dnsutils/android/androidDnsParser.h"
#include "draxelplatform/InterfaceAvailability.h"

using namespace draxel::dns;

namespace {

// TTLs at and above 2^31 are where a signed reading goes wrong.
constexpr std::uint32_t kLongTtl = 2147483648u;

// One dnsmasq serves the whole suite, since starting it for each test would be slow; the resolver
// settings are made anew for each test.
class DnsWireFormTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::vector<std::string> records = dnstest::standardRecords();
        // These options join the standard records. --local-ttl puts the long TTL on the answers
        // for all of them. The byte E9 on its own is not valid UTF-8, so the text survives only if
        // it is handled as raw bytes. The --srv-host without a target announces that the service
        // is not available.
        records.insert(records.end(), {
                                          "--local-ttl=" + std::to_string(kLongTtl),
                                          "--txt-record=strings.test.lan,first,second,third",
                                          "--txt-record=quotes.test.lan,say \"hi\" \\ back",
                                          std::string("--txt-record=bytes.test.lan,caf\xE9\tend"),
                                          "--host-record=zeros.test.lan,2001:db8:0:0:1:0:0:1",
                                          "--srv-host=_none._tcp.test.lan",
                                      });
        server_ = new dnstest::Dnsmasq(records);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::ForceAvailable);
        DnsUtils::setCustomNameServerAddress(server_->address());
    }
    void TearDown() override {
        // Both settings belong to the process, not to this object. Left in place, they would send
        // later tests to a server that is gone once the suite ends.
        DnsUtils::setCustomNameServerAddress("");
        draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::Detect);
    }

    // Valid only between SetUpTestSuite() and TearDownTestSuite(); outside them the pointer is
    // null.
    static dnstest::Dnsmasq& server() { return *server_; }

private:
    static inline dnstest::Dnsmasq* server_ = nullptr;
};

}  // namespace

TEST_F(DnsWireFormTest, TxtTextIsTheRecordsBytes) {
    struct Case {
        const char* name;
        // One entry for each TXT record, not for each string in it: the three strings of
        // strings.test.lan are a single record and come out joined, without a separator.
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"t.test.lan", {"hello world"}},
        {"strings.test.lan", {"firstsecondthird"}},
        {"quotes.test.lan", {"say \"hi\" \\ back"}},
        {"bytes.test.lan", {"caf\xE9\tend"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TXTRecord> txt;
        ASSERT_EQ(DnsUtils::executeTXTRecordQuery(c.name, txt), DnsQueryResult::SUCCESS);
        std::vector<std::string> texts;
        for (const auto& record : txt) texts.push_back(record.getText());
        EXPECT_EQ(texts, c.texts);
    }
}

TEST_F(DnsWireFormTest, LongTtlsKeepTheirRecords) {
    // The server's own answer, as a peer other than libunbound (which caps
    // TTLs before it hands the packet on) would deliver it.
    const std::vector<std::uint8_t> aAnswer = zarviktest::askOnce(server().port(), "a.test.lan", 1);
    // Stops here when no reply came, so that a server problem is not reported as a parser error.
    ASSERT_FALSE(aAnswer.empty());
    std::vector<ARecord> a;
    ASSERT_EQ(AndroidDnsRecordParser::parseDnsARecordResults(aAnswer.data(), aAnswer.size(), "a.test.lan", a),
              DnsQueryResult::SUCCESS);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].getIP4Address(), "192.0.2.10");
    // Read as a signed 32-bit number, 2^31 would come out as -2147483648.
    EXPECT_EQ(a[0].getTtl(), kLongTtl);

    // 28 is the DNS type number of AAAA, as 1 above is that of A.
    const std::vector<std::uint8_t> aaaaAnswer = zarviktest::askOnce(server().port(), "v6only.test.lan", 28);
    ASSERT_FALSE(aaaaAnswer.empty());
    std::vector<AAAARecord> aaaa;
    ASSERT_EQ(AndroidDnsRecordParser::parseDnsAAAARecordResults(aaaaAnswer.data(), aaaaAnswer.size(), "v6only.test.lan",
                                                                aaaa),
              DnsQueryResult::SUCCESS);
    ASSERT_EQ(aaaa.size(), 1u);
    EXPECT_EQ(aaaa[0].getIP6Address(), "2001:db8::1");
    EXPECT_EQ(aaaa[0].getTtl(), kLongTtl);

    // Through the lookup and the parallel path the record is there too.
    a.clear();
    // Only the record count is compared on this path, because the resolver caps the TTL on the
    // way.
    ASSERT_EQ(DnsUtils::executeARecordQuery("a.test.lan", a), DnsQueryResult::SUCCESS);
    EXPECT_EQ(a.size(), 1u);
    // both.test.lan has an IPv4 and an IPv6 address; asking for type A alone must bring back just
    // the one.
    auto response = DnsUtils::excuteDnsQueriesInParallel(
        DnsRequest::createDnsRequest({DnsQuery::createDnsQuery({"both.test.lan"}, DnsQueryType::A)}), 30000);
    EXPECT_EQ(response->getDnsResponsesForRequest("both.test.lan", DnsQueryType::A).size(), 1u);
}

TEST_F(DnsWireFormTest, AddressesAndTargetsKeepTheirTextForm) {
    // 2001:db8:0:0:1:0:0:1 has two zero runs of equal length; the first is shortened to "::" and
    // the second is written out. The mapped address keeps its dotted tail.
    const std::pair<const char*, const char*> v6[] = {
        {"v6only.test.lan", "2001:db8::1"},
        {"mapped.test.lan", "::ffff:192.0.2.10"},
        {"zeros.test.lan", "2001:db8::1:0:0:1"},
    };
    for (const auto& c : v6) {
        std::vector<AAAARecord> aaaa;
        ASSERT_EQ(DnsUtils::executeAAAARecordQuery(c.first, aaaa), DnsQueryResult::SUCCESS) << c.first;
        ASSERT_EQ(aaaa.size(), 1u) << c.first;
        EXPECT_EQ(aaaa[0].getIP6Address(), c.second);
        EXPECT_EQ(aaaa[0].getName(), c.first);
    }

    std::vector<ServiceResourceRecord> srv;
    ASSERT_EQ(DnsUtils::executeSRVRecordQuery("_xmpp._tcp.test.lan", srv), DnsQueryResult::SUCCESS);
    ASSERT_EQ(srv.size(), 1u);
    // The constructor takes priority, weight, port and target, while the server's option was
    // "5222,5,0" for port, priority and weight.
    EXPECT_EQ(srv[0], ServiceResourceRecord(5, 0, 5222, "xmpp.test.lan"));
    // "Service not available": the target is the root name.
    srv.clear();
    ASSERT_EQ(DnsUtils::executeSRVRecordQuery("_none._tcp.test.lan", srv), DnsQueryResult::SUCCESS);
    ASSERT_EQ(srv.size(), 1u);
    // The root name has no labels, so without its trailing dot it is an empty text. The record
    // itself must still be delivered.
    EXPECT_EQ(srv[0].getTarget(), "");
}
