// Single lookups against a real dnsmasq: records, result codes, name-server
// choice, the interface check and PTR lookups.

#include <fstream>
#include <string>
#include <vector>

#include "DnsFixture.h"
#include "TestSupport.h"
#include "dnsutils/DnsHostResolver.h"
#include "dnsutils/android/AndroidDnsServers.h"
#include "dnsutils/android/androidDnsParser.h"
#include "draxellogger/DraxelLogger.h"

using namespace draxel::dns;

namespace {

// Gives the code under test a device network report that the test fixes in advance. The bool and
// the text are independent, so a test can pair a failure report with a filled list, as with false
// and "ignored", and see which of the two the caller goes by.
class FixedNetworkUtils : public draxelplatform::NetworkUtils {
public:
    FixedNetworkUtils(bool reported, std::string servers) : reported_(reported), servers_(std::move(servers)) {}
    // The out parameter is overwritten even when the return value is false, so a caller that
    // skipped the return value would pick up the list.
    bool getDNSServerIpAddresses(std::string& servers) override {
        servers = servers_;
        return reported_;
    }

private:
    bool reported_;
    std::string servers_;
};

// Replaces an earlier resolv.conf in the same directory. The stream is a temporary, so it is
// flushed and closed at the end of its statement, before the caller hands the returned path to the
// resolver code.
std::string writeResolverConfig(const zarviktest::TempDir& dir, const std::string& text) {
    const std::string path = dir.path() + "/resolv.conf";
    std::ofstream(path) << text;
    return path;
}

}  // namespace

using DnsLookupTest = DnsServerTest;

// One block per record type. Result code and count are asserted before any element is read,
// because a failed ASSERT leaves the test, while indexing an empty vector would be undefined
// behaviour.
TEST_F(DnsLookupTest, RecordsOfEachType) {
    std::vector<ARecord> a;
    ASSERT_EQ(DnsUtils::executeARecordQuery("a.test.lan", a), DnsQueryResult::SUCCESS);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].getName(), "a.test.lan");
    EXPECT_EQ(a[0].getIP4Address(), "192.0.2.10");
    EXPECT_GE(a[0].getTtl(), 0u);

    std::vector<AAAARecord> aaaa;
    ASSERT_EQ(DnsUtils::executeAAAARecordQuery("v6only.test.lan", aaaa), DnsQueryResult::SUCCESS);
    ASSERT_EQ(aaaa.size(), 1u);
    EXPECT_EQ(aaaa[0].getName(), "v6only.test.lan");
    EXPECT_EQ(aaaa[0].getIP6Address(), "2001:db8::1");

    std::vector<ServiceResourceRecord> srv;
    ASSERT_EQ(DnsUtils::executeSRVRecordQuery("_sip._tcp.test.lan", srv), DnsQueryResult::SUCCESS);
    ASSERT_EQ(srv.size(), 2u);
    // DNS promises no order among the records of one answer, so they are sorted before being
    // compared by index. The record with 10 as its first number then comes before the one with 20.
    std::sort(srv.begin(), srv.end());
    EXPECT_EQ(srv[0], ServiceResourceRecord(10, 60, 5060, "sip1.test.lan"));
    EXPECT_EQ(srv[1], ServiceResourceRecord(20, 40, 5061, "sip2.test.lan"));

    std::vector<TXTRecord> txt;
    ASSERT_EQ(DnsUtils::executeTXTRecordQuery("t.test.lan", txt), DnsQueryResult::SUCCESS);
    ASSERT_EQ(txt.size(), 1u);
    EXPECT_EQ(txt[0].getText(), "hello world");

    // Lookups append to the vector they are given. Without this the record of t.test.lan would
    // stay in front and the count below would be 3, not 2.
    txt.clear();
    ASSERT_EQ(DnsUtils::executeTXTRecordQuery("multi.test.lan", txt), DnsQueryResult::SUCCESS);
    // The two texts can arrive in either order, so only their number is checked.
    ASSERT_EQ(txt.size(), 2u);
}

// The vector starts with one unrelated record. The lookup has to leave it at index 0 and put its
// own record behind it, so a caller can gather several lookups in one vector.
TEST_F(DnsLookupTest, AnswersAreAppendedToTheCallersVector) {
    std::vector<ARecord> a{ARecord("earlier", "198.51.100.1", 5)};
    ASSERT_EQ(DnsUtils::executeARecordQuery("a.test.lan", a), DnsQueryResult::SUCCESS);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].getName(), "earlier");
    EXPECT_EQ(a[1].getIP4Address(), "192.0.2.10");
}

// Runs a table of failing lookups. A name that does not exist gives NAME_ERROR for whatever type
// is asked. A name that exists without a record of the asked type gives NO_ANSWER: a.test.lan has
// an address but no TXT, SRV or AAAA record.
TEST_F(DnsLookupTest, FailuresMapToResultCodesAndLeaveTheVector) {
    struct Case {
        const char* name;
        DnsQueryType type;
        DnsQueryResult::Result expected;
    };
    // libunbound reports a refusing upstream as SERVFAIL without an answer
    // packet, at once: a name server is there and failed (a silent one
    // times out, below).
    const Case cases[] = {
        {"nx.test.lan", DnsQueryType::A, DnsQueryResult::NAME_ERROR},
        {"nx.test.lan", DnsQueryType::SRV, DnsQueryResult::NAME_ERROR},
        {"a.test.lan", DnsQueryType::TXT, DnsQueryResult::NO_ANSWER},
        {"a.test.lan", DnsQueryType::SRV, DnsQueryResult::NO_ANSWER},
        {"a.test.lan", DnsQueryType::AAAA, DnsQueryResult::NO_ANSWER},
        {"v6only.test.lan", DnsQueryType::A, DnsQueryResult::NO_ANSWER},
        {"refused.example", DnsQueryType::A, DnsQueryResult::SERVER_FAIL},
        {"refused.example", DnsQueryType::TXT, DnsQueryResult::SERVER_FAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " type " + std::to_string(static_cast<int>(c.type)));
        // Each record type has its own vector type and lookup function, so the table cannot be run
        // by one common call. There is no default label, which lets a compiler that warns about
        // unhandled enumerators report a new query type here.
        switch (c.type) {
            case DnsQueryType::A: {
                // A size of 1 afterwards rules out two mistakes at once: clearing the caller's
                // records on failure (0) and adding a record despite the failure (2).
                std::vector<ARecord> v{ARecord("keep", "198.51.100.1", 1)};
                EXPECT_EQ(DnsUtils::executeARecordQuery(c.name, v), c.expected);
                EXPECT_EQ(v.size(), 1u);
                break;
            }
            case DnsQueryType::AAAA: {
                std::vector<AAAARecord> v;
                EXPECT_EQ(DnsUtils::executeAAAARecordQuery(c.name, v), c.expected);
                EXPECT_TRUE(v.empty());
                break;
            }
            case DnsQueryType::TXT: {
                // Starts with a record for the same reason as the A case. The AAAA and SRV cases
                // start empty and so show only that nothing is added.
                std::vector<TXTRecord> v{TXTRecord("keep")};
                EXPECT_EQ(DnsUtils::executeTXTRecordQuery(c.name, v), c.expected);
                EXPECT_EQ(v.size(), 1u);
                break;
            }
            case DnsQueryType::SRV: {
                std::vector<ServiceResourceRecord> v;
                EXPECT_EQ(DnsUtils::executeSRVRecordQuery(c.name, v), c.expected);
                EXPECT_TRUE(v.empty());
                break;
            }
            // No table row uses PTR; the label only completes the switch. Pointer lookups take an
            // address and treat the vector differently, as PointerRecords shows.
            case DnsQueryType::PTR:
                break;
        }
    }
}

// The answers look the same whether or not they come from a cache, so the test counts the queries
// that pass through a relay placed in front of the server.
TEST_F(DnsLookupTest, ReusedContextsAskTheServerEveryTime) {
    // An answer with a long TTL: a context that cached it would not ask again.
    dnstest::Dnsmasq cachingServer({"--host-record=a.test.lan,192.0.2.10", "--host-record=long.test.lan,192.0.2.77,600",
                                    "--cname=alias.test.lan,long.test.lan,600"});
    // Locals are destroyed in reverse order: the custom address is given up first, then the relay
    // goes, then the server it forwards to. Keep the three declarations in this order.
    dnstest::DelayingRelay relay(cachingServer.port());
    DnsUtilsScopedSetCustomServerAddress scoped(relay.address());
    // Only the growth from here on counts, so queries the relay received earlier cannot make up
    // for a missing one.
    const std::size_t before = relay.queriesReceived();
    for (int i = 0; i < 3; ++i) {
        std::vector<ARecord> a;
        ASSERT_EQ(DnsUtils::executeARecordQuery("long.test.lan", a), DnsQueryResult::SUCCESS);
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(a[0].getIP4Address(), "192.0.2.77");
    }
    // Three lookups need at least three queries. The bound is not exact, because one lookup may
    // send more than one query, for example when it retries.
    EXPECT_GE(relay.queriesReceived() - before, 3u);

    // An alias too: its CNAME record is asked again with its target.
    const std::size_t beforeAlias = relay.queriesReceived();
    for (int i = 0; i < 3; ++i) {
        std::vector<ARecord> a;
        ASSERT_EQ(DnsUtils::executeARecordQuery("alias.test.lan", a), DnsQueryResult::SUCCESS);
        // The answer holds a CNAME and an address record, but only the address record reaches the
        // caller.
        ASSERT_EQ(a.size(), 1u);
    }
    EXPECT_GE(relay.queriesReceived() - beforeAlias, 3u) << "every lookup asks, none is answered from a cache";

    // A change of the network or of the custom server moves the generation on.
    const std::uint64_t generation = DnsUtils::nameServerGeneration();
    DnsUtils::dropReusedContexts();
    EXPECT_GT(DnsUtils::nameServerGeneration(), generation);
    const std::uint64_t dropped = DnsUtils::nameServerGeneration();
    // This address is already the custom server at this point. Setting it again still has to raise
    // the generation, so the setter must not skip a value that has not changed.
    DnsUtils::setCustomNameServerAddress(relay.address());
    EXPECT_GT(DnsUtils::nameServerGeneration(), dropped);
}

// Compares exact values, so both a capped and an aged TTL would fail. A week is 7 * 86400 = 604800
// seconds; a limit of one day would turn it into 86400.
TEST_F(DnsLookupTest, RecordsCarryTheServersTimeToLive) {
    // What `dig` shows for these names, answered fresh every time; a week is
    // beyond the one day that libunbound keeps by default.
    dnstest::Dnsmasq server({"--host-record=a.test.lan,192.0.2.10", "--host-record=ttl.test.lan,192.0.2.30,300",
                             "--host-record=ttl6.test.lan,2001:db8::30,300",
                             "--host-record=week.test.lan,192.0.2.31,2001:db8::31,604800"});
    DnsUtilsScopedSetCustomServerAddress scoped(server.address());
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"ttl.test.lan", 300}, {"ttl6.test.lan", 300}, {"week.test.lan", 604800}};
    // The second round repeats the same names. A record kept from the first round would have a TTL
    // that has been counting down, for example 299 instead of 300 after one second.
    for (int round = 0; round < 2; ++round) {
        for (const auto& [name, ttl] : cases) {
            SCOPED_TRACE(std::string(name) + ", lookup " + std::to_string(round + 1));
            std::vector<ARecord> a;
            std::vector<AAAARecord> aaaa;
            // ttl6.test.lan has only an IPv6 address and ttl.test.lan only an IPv4 one, so each
            // skips the lookup that would end in NO_ANSWER. week.test.lan has both and goes
            // through both branches.
            if (std::string(name) != "ttl6.test.lan") {
                ASSERT_EQ(DnsUtils::executeARecordQuery(name, a), DnsQueryResult::SUCCESS);
                ASSERT_EQ(a.size(), 1u);
                EXPECT_EQ(a[0].getTtl(), ttl);
            }
            if (std::string(name) != "ttl.test.lan") {
                ASSERT_EQ(DnsUtils::executeAAAARecordQuery(name, aaaa), DnsQueryResult::SUCCESS);
                ASSERT_EQ(aaaa.size(), 1u);
                EXPECT_EQ(aaaa[0].getTtl(), ttl);
            }
        }
    }
    // The parallel path (the DNS query pool's threads) reads the same.
    auto response = DnsUtils::excuteDnsQueriesInParallel(
        DnsRequest::createDnsRequest({DnsQuery::createDnsQuery({"ttl.test.lan"}, DnsQueryType::A)}), 30000);
    const QueryResponses found = response->getDnsResponsesForRequest("ttl.test.lan", DnsQueryType::A);
    ASSERT_EQ(found.size(), 1u);
    // The downcast is not checked at run time. It relies on responses listed under type A being
    // ARecord objects.
    EXPECT_EQ(std::static_pointer_cast<ARecord>(found[0])->getTtl(), 300u);
}

// Covers two ways in which a reused context could give a stale result: by remembering that a name
// does not exist, and by still talking to the server it was made for.
TEST_F(DnsLookupTest, NegativeAnswersAreAskedAgainAndAServerChangeTakesEffect) {
    dnstest::Dnsmasq server(dnstest::standardRecords());
    dnstest::DelayingRelay relay(server.port());
    DnsUtilsScopedSetCustomServerAddress scoped(relay.address());
    const std::size_t before = relay.queriesReceived();
    for (int i = 0; i < 3; ++i) {
        std::vector<ARecord> a;
        ASSERT_EQ(DnsUtils::executeARecordQuery("nx.test.lan", a), DnsQueryResult::NAME_ERROR);
    }
    EXPECT_GE(relay.queriesReceived() - before, 3u) << "a negative answer is never served from a context";

    // The context made for the former server is not used after a change.
    std::vector<ARecord> a;
    // Goes through the first relay right before the change, so that a context for the former
    // server has just been in use when the address is replaced.
    ASSERT_EQ(DnsUtils::executeARecordQuery("nx.test.lan", a), DnsQueryResult::NAME_ERROR);
    dnstest::DelayingRelay second(server.port());
    DnsUtils::setCustomNameServerAddress(second.address());
    // Both relays forward to the same dnsmasq, so the answer cannot tell which one was asked. The
    // counters can: the second has to rise, while the first has to stay exactly at the value read
    // here.
    const std::size_t firstBefore = relay.queriesReceived();
    ASSERT_EQ(DnsUtils::executeARecordQuery("a.test.lan", a), DnsQueryResult::SUCCESS);
    EXPECT_GE(second.queriesReceived(), 1u);
    EXPECT_EQ(relay.queriesReceived(), firstBefore);
}

// A server that never replies gives TIMED_OUT, in contrast to the SERVER_FAIL of one that refuses.
// The call takes no time limit, so the limit that ends it is the lookup's own.
TEST_F(DnsLookupTest, SilentServerTimesOut) {
    dnstest::SilentServer silent;
    DnsUtilsScopedSetCustomServerAddress scoped(silent.address());
    std::vector<ARecord> a;
    EXPECT_EQ(DnsUtils::executeARecordQuery("a.test.lan", a), DnsQueryResult::TIMED_OUT);
    EXPECT_TRUE(a.empty());
}

// The configured relay leads to a working server, so a lookup that left out the interface check
// would succeed here. The untouched query counter shows that the lookups stop before anything is
// sent.
TEST_F(DnsLookupTest, NoInterfaceMeansNoQuery) {
    dnstest::DelayingRelay relay(server().port());
    DnsUtilsScopedSetCustomServerAddress scoped(relay.address());
    draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::ForceUnavailable);

    std::vector<ARecord> a;
    std::vector<AAAARecord> aaaa;
    std::vector<ServiceResourceRecord> srv;
    std::vector<TXTRecord> txt;
    EXPECT_EQ(DnsUtils::executeARecordQuery("a.test.lan", a), DnsQueryResult::INTERFACE_UNAVAILABLE);
    EXPECT_EQ(DnsUtils::executeAAAARecordQuery("v6only.test.lan", aaaa), DnsQueryResult::INTERFACE_UNAVAILABLE);
    EXPECT_EQ(DnsUtils::executeSRVRecordQuery("_sip._tcp.test.lan", srv), DnsQueryResult::INTERFACE_UNAVAILABLE);
    EXPECT_EQ(DnsUtils::executeTXTRecordQuery("t.test.lan", txt), DnsQueryResult::INTERFACE_UNAVAILABLE);
    EXPECT_TRUE(a.empty() && aaaa.empty() && srv.empty() && txt.empty());
    // The host resolver returns a plain bool, so a missing interface looks the same to its caller
    // as an unknown name.
    EXPECT_FALSE(DnsHostResolver().isResolvable("a.test.lan"));
    EXPECT_EQ(relay.queriesReceived(), 0u);

    // The parallel path answers the same for every name.
    auto request =
        DnsRequest::createDnsRequest({DnsQuery::createDnsQuery({"a.test.lan", "both.test.lan"}, DnsQueryType::A)});
    auto response = DnsUtils::excuteDnsQueriesInParallel(request, 30000);
    // Every query gets its result straight away, so the request counts as complete and does not
    // run into its deadline of 30000 ms.
    EXPECT_FALSE(response->isTimeouted());
    EXPECT_EQ(response->getDnsResultCodeForRequest("a.test.lan", DnsQueryType::A),
              DnsQueryResult::INTERFACE_UNAVAILABLE);
    EXPECT_EQ(response->getDnsResultCodeForRequest("both.test.lan", DnsQueryType::A),
              DnsQueryResult::INTERFACE_UNAVAILABLE);
    EXPECT_EQ(relay.queriesReceived(), 0u);
}

TEST_F(DnsLookupTest, PointerRecords) {
    struct Case {
        const char* address;
        const char* host;
        const char* reverse;
    };
    const Case cases[] = {
        {"192.0.2.10", "a.test.lan", "10.2.0.192.in-addr.arpa"},
        {"192.0.2.77", "ptr-host.test.lan", "77.2.0.192.in-addr.arpa"},
        {"2001:db8::1", "v6only.test.lan", "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // Unlike the other lookups, a successful PTR lookup replaces the vector's contents.
        // Appending would leave two records, with "replaced" at index 0.
        std::vector<PointerRecord> ptr{PointerRecord("replaced", "x")};
        ASSERT_EQ(DnsUtils::executePtrRecordQuery(c.address, ptr), DnsQueryResult::SUCCESS);
        ASSERT_EQ(ptr.size(), 1u);
        EXPECT_EQ(ptr[0].getHostName(), c.host);
        EXPECT_EQ(ptr[0].getIpArpaEntry(), c.reverse);
    }
    // A failed PTR lookup leaves the vector as it was. An address without a record and a text that
    // is no address both end in QUERY_FAILED, so the code does not tell a caller which it was.
    std::vector<PointerRecord> none{PointerRecord("kept", "x")};
    EXPECT_EQ(DnsUtils::executePtrRecordQuery("192.0.2.99", none), DnsQueryResult::QUERY_FAILED);
    EXPECT_EQ(DnsUtils::executePtrRecordQuery("not-an-address", none), DnsQueryResult::QUERY_FAILED);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].getHostName(), "kept");
}

// The device list is split at commas. An empty piece between two commas stays as an empty entry,
// and a suffix such as "@1" is passed on untouched.
TEST_F(DnsLookupTest, DeviceServerListComesFromTheNetworkInformation) {
    draxelplatform::setNetworkUtils(std::make_shared<FixedNetworkUtils>(true, "127.0.0.1@1,,10.0.0.2"));
    EXPECT_EQ(AndroidDnsServers::getDnsServerList(), (std::vector<std::string>{"127.0.0.1@1", "", "10.0.0.2"}));
    draxelplatform::setNetworkUtils(std::make_shared<FixedNetworkUtils>(true, ""));
    // An empty text gives an empty list, not a list with one empty entry.
    EXPECT_TRUE(AndroidDnsServers::getDnsServerList().empty());
    draxelplatform::setNetworkUtils(std::make_shared<FixedNetworkUtils>(false, "ignored"));
    EXPECT_TRUE(AndroidDnsServers::getDnsServerList().empty());

    // The default source reads the resolver configuration file.
    zarviktest::TempDir dir("dns");
    // Without this reset the fixed report set above would still answer, and the file would not be
    // read.
    draxelplatform::setNetworkUtils(nullptr);
    // Only nameserver lines count. The third line keeps its "@53", and the last one shows that
    // leading blanks, a tab as separator and a trailing blank are not part of the address.
    draxelplatform::setResolverConfigPath(
        writeResolverConfig(dir, "# comment\nsearch test.lan\nnameserver 127.0.0.1@53\n  nameserver\t::1 \n"));
    EXPECT_EQ(AndroidDnsServers::getDnsServerList(), (std::vector<std::string>{"127.0.0.1@53", "::1"}));
}

// Goes through the sources of name servers one after the other. A and PTR lookups are both tried
// at each step, so the two have to agree on the choice.
TEST_F(DnsLookupTest, NameServerChoice) {
    // A custom server takes precedence over the device's servers, so one that is still set would
    // hide the steps below.
    DnsUtils::setCustomNameServerAddress("");
    zarviktest::TempDir dir("dns");
    dnstest::SilentServer silent;

    // The device list is used when no custom server is set.
    draxelplatform::setNetworkUtils(std::make_shared<FixedNetworkUtils>(true, server().address()));
    {
        // The capture lives in its own block, so the checks on messages see only what this step
        // has logged.
        draxellogger::LogCapture capture(draxellogger::Level::Info);
        std::vector<ARecord> a;
        EXPECT_EQ(DnsUtils::executeARecordQuery("a.test.lan", a), DnsQueryResult::SUCCESS);
        EXPECT_TRUE(capture.contains("System property retrieved for net.dns: '" + server().address() +
                                     "', setting it in unbound."));
        std::vector<PointerRecord> ptr;
        EXPECT_EQ(DnsUtils::executePtrRecordQuery("192.0.2.10", ptr), DnsQueryResult::SUCCESS);
    }

    // An empty device list falls back to the properties net.dns1 / net.dns2,
    // which this platform reads from the resolver configuration file.
    draxelplatform::setNetworkUtils(std::make_shared<FixedNetworkUtils>(true, ""));
    // The file names a single server. It becomes net.dns1, and net.dns2 is left without a value,
    // which the log must show without the lookup failing.
    draxelplatform::setResolverConfigPath(writeResolverConfig(dir, "nameserver " + server().address() + "\n"));
    {
        draxellogger::LogCapture capture(draxellogger::Level::Info);
        std::vector<ARecord> a;
        EXPECT_EQ(DnsUtils::executeARecordQuery("a.test.lan", a), DnsQueryResult::SUCCESS);
        EXPECT_TRUE(capture.contains("System property retrieved for net.dns1: '" + server().address() +
                                     "', setting it in unbound."));
        EXPECT_TRUE(capture.contains("No system property value available for net.dns2"));
        std::vector<PointerRecord> ptr;
        EXPECT_EQ(DnsUtils::executePtrRecordQuery("192.0.2.10", ptr), DnsQueryResult::SUCCESS);
        EXPECT_TRUE(capture.contains("Setting nameserver: " + server().address()));
    }

    // A custom server is the only one used, whatever the device reports.
    draxelplatform::setNetworkUtils(std::make_shared<FixedNetworkUtils>(true, silent.address()));
    {
        // Leaving the block restores the address that was set before, here the empty one; the last
        // line of the test relies on that.
        DnsUtilsScopedSetCustomServerAddress scoped(server().address());
        draxellogger::LogCapture capture(draxellogger::Level::Info);
        std::vector<ARecord> a;
        EXPECT_EQ(DnsUtils::executeARecordQuery("a.test.lan", a), DnsQueryResult::SUCCESS);
        std::vector<PointerRecord> ptr;
        EXPECT_EQ(DnsUtils::executePtrRecordQuery("192.0.2.10", ptr), DnsQueryResult::SUCCESS);
        // One message comes from the A lookup and one from the PTR lookup.
        EXPECT_EQ(capture.count("Custom Nameserver is set @ " + server().address()), 2u);
        // The device reports the silent server here. Its address must not turn up in the log at
        // all, not even as a second choice.
        EXPECT_FALSE(capture.contains(silent.address()));
    }
    EXPECT_EQ(DnsUtils::getCustomNameServerAddress(), "");
}

// One address of either family is enough: a.test.lan has only IPv4 and v6only.test.lan only IPv6.
// Existing is not enough: t.test.lan has a TXT record but no address, so it counts as not
// resolvable.
TEST_F(DnsLookupTest, HostResolvability) {
    DnsHostResolver resolver;
    EXPECT_TRUE(resolver.isResolvable("a.test.lan"));
    EXPECT_TRUE(resolver.isResolvable("v6only.test.lan"));
    EXPECT_FALSE(resolver.isResolvable("nx.test.lan"));
    EXPECT_FALSE(resolver.isResolvable("t.test.lan"));
}

// Feeds the parser directly, so it needs no server and is not built on the fixture.
TEST(DnsParserTest, BrokenAnswers) {
    // A DNS header takes 12 bytes, so these three end inside it and no parser can reach a record.
    const std::uint8_t garbage[] = {0x12, 0x34, 0x81};
    std::vector<ARecord> a;
    std::vector<AAAARecord> aaaa;
    std::vector<ServiceResourceRecord> srv;
    std::vector<TXTRecord> txt;
    EXPECT_EQ(AndroidDnsRecordParser::parseDnsARecordResults(nullptr, 0, "n", a), DnsQueryResult::QUERY_FAILED);
    EXPECT_EQ(AndroidDnsRecordParser::parseDnsAAAARecordResults(nullptr, 0, "n", aaaa), DnsQueryResult::QUERY_FAILED);
    EXPECT_EQ(AndroidDnsRecordParser::parseDnsSrvRecordResults(nullptr, 0, srv), DnsQueryResult::QUERY_FAILED);
    // TXT differs from the other three: a missing packet is PARSE_FAILED here, not QUERY_FAILED.
    EXPECT_EQ(AndroidDnsRecordParser::parseDnsTXTRecordResults(nullptr, 0, txt), DnsQueryResult::PARSE_FAILED);
    EXPECT_EQ(AndroidDnsRecordParser::parseDnsARecordResults(garbage, sizeof(garbage), "n", a),
              DnsQueryResult::PARSE_FAILED);
    EXPECT_EQ(AndroidDnsRecordParser::parseDnsSrvRecordResults(garbage, sizeof(garbage), srv),
              DnsQueryResult::PARSE_FAILED);
    EXPECT_EQ(AndroidDnsRecordParser::parseDnsTXTRecordResults(garbage, sizeof(garbage), txt),
              DnsQueryResult::PARSE_FAILED);
    EXPECT_TRUE(a.empty() && aaaa.empty() && srv.empty() && txt.empty());
}
