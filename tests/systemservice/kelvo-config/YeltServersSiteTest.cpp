// The Yelt servers query against the call-control site (domain completion
// inside the enterprise against dnsmasq, short names over the edge, both
// answer forms, status codes with their diagnostics record) and the Yelt
// helpers: transform, shuffle, versions, masking, split and URL lists.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <set>
#include <sstream>
#include <thread>

#include "CallControlTestSupport.h"
#include "NullGlobalEdgeState.h"
#include "draxeldiagnostics/Diagnostics.h"
#include "kelvo-config/yelt/YeltServersQuery.h"
#include "kelvo-config/yelt/YeltUtilities.h"

namespace {

using draxel::kelvo90::HttpUtils;
using draxel::kelvo90::YeltServersQuery;
using draxel::kelvo90::YeltServersResponse;
using draxel::kelvo90::YeltServersResult;
using draxel::kelvo90::YeltUtilities;
using zarviktest::CallControlSite;
using zarviktest::SiteRoute;
using zarviktest::SiteServerKind;
using zarviktest::SiteServerSetup;

// Runs the servers query end to end against a local call-control site, then checks the answer
// parser and the list, version and URL helpers directly. In the fixture tests answer() sets the
// reply, fetch() runs a new query over a new client, and the names come back in the caller's
// vector. Parsing also depends on a resolver and an edge state held statically by
// YeltServersResponse, so a test that installs another edge state resets the held one before the
// next fetch. The helper tests need no site and feed tables of inputs to static functions.
const char kCucm[] = "cucm1.cc.lan";
const char kServersPath[] = "/corvix-yelt/servers";

class YeltServersTest : public calltest::CallControlTest {
protected:
    void SetUp() override {
        calltest::CallControlTest::SetUp();
        zarviktest::SiteOptions options;
        // The second server is of kind Down; the status code test relies on a query to it ending
        // in YELT_SERVERS_CONNECTION_FAILED_ERROR.
        options.servers = {SiteServerSetup::named(kCucm), SiteServerSetup::named("down.cc.lan", SiteServerKind::Down)};
        // node1 resolves in the cluster's domain, node2 does not.
        options.dnsOptions = {"--host-record=node1.cc.lan,127.0.0.9"};
        // The options have to be complete before this call. The host record for node1 is what lets
        // that short name grow to node1.cc.lan while node2 stays bare.
        startSite(options);
    }
    std::string uri() { return site().url(kCucm, 8443, kServersPath); }
    // The vector is an output that run() replaces: tests pass in old entries, or reuse the same
    // vector over several fetches, and still expect exactly the new list.
    YeltServersResult::Result fetch(std::vector<std::string>& servers) {
        return YeltServersQuery(uri()).run(HttpUtils(newClient()), servers);
    }
    // Can be called again within a test to change the reply, which is how the table-driven tests
    // serve one body or status per row.
    void answer(const std::string& body, int status = 200) {
        site().route(kCucm, kServersPath, SiteRoute::answer(status, body));
    }
};

TEST_F(YeltServersTest, TheDomainIsAppendedOnlyInsideAndOnlyForNamesThatResolve) {
    // The five names cover a short name that resolves, one that does not, a name that already has
    // a domain, an IPv4 address and an IPv6 address. Just the first may change, and the domain it
    // gains is that of the queried host, cucm1.cc.lan.
    answer(CallControlSite::yeltServersAnswer({"node1", "node2", "other.x.lan", "10.1.2.3", "fd00::7"}));
    const std::vector<std::string> inside = {"node1.cc.lan", "node2", "other.x.lan", "10.1.2.3", "fd00::7"};
    const std::vector<std::string> asGiven = {"node1", "node2", "other.x.lan", "10.1.2.3", "fd00::7"};

    // Without an initialised edge state the user does not count as edge-only.
    std::vector<std::string> servers;
    ASSERT_EQ(fetch(servers), YeltServersResult::SUCCESS);
    EXPECT_EQ(servers, inside);

    // Of the pairings tried here, (true, false) is the one that turns completion off, so the first
    // flag stands for the edge and the second for inside.
    installEdgeState(false, true);
    // Each installEdgeState is followed by this reset before the next fetch, so that the parse
    // does not go on with an edge state it already holds.
    YeltServersResponse::resetGlobalEdgeState();
    ASSERT_EQ(fetch(servers), YeltServersResult::SUCCESS);
    EXPECT_EQ(servers, inside);

    installEdgeState(true, false);
    YeltServersResponse::resetGlobalEdgeState();
    ASSERT_EQ(fetch(servers), YeltServersResult::SUCCESS);
    // The host record for node1 is still there, yet the name stays short, so the edge state alone
    // is enough to switch completion off.
    EXPECT_EQ(servers, asGiven);

    // Both connectivities: inside wins.
    installEdgeState(true, true);
    YeltServersResponse::resetGlobalEdgeState();
    ASSERT_EQ(fetch(servers), YeltServersResult::SUCCESS);
    EXPECT_EQ(servers, inside);
}

TEST_F(YeltServersTest, BothAnswerFormsAndBrokenAnswers) {
    struct Case {
        std::string body;
        YeltServersResult::Result result;
        std::vector<std::string> servers;
    };
    // The first two rows carry the same names in the two answer forms and must give the same list.
    // In the third, the empty yeltServer element and the unknown note element are skipped, leaving
    // a.b.lan. The root name picks the error: yeltServers or servers without entries reports that
    // no server was contained, while another root, plain text or an empty body counts as
    // unparsable, even though the other root holds a server element.
    const std::vector<Case> cases = {
        {CallControlSite::yeltServersAnswer({"other.x.lan", "node1"}),
         YeltServersResult::SUCCESS,
         {"other.x.lan", "node1.cc.lan"}},
        {CallControlSite::yeltServersAnswer({"other.x.lan", "node1"}, true),
         YeltServersResult::SUCCESS,
         {"other.x.lan", "node1.cc.lan"}},
        {"<yeltServers><yeltServer></yeltServer><note>x</note><yeltServer>a.b.lan</yeltServer></yeltServers>",
         YeltServersResult::SUCCESS,
         {"a.b.lan"}},
        {"<yeltServers/>", YeltServersResult::NO_SERVER_URI_CONTAINED_IN_XML_RESPONSE_ERROR, {}},
        {"<servers></servers>", YeltServersResult::NO_SERVER_URI_CONTAINED_IN_XML_RESPONSE_ERROR, {}},
        {"<other><server>a</server></other>", YeltServersResult::FAILED_TO_PARSE_RESPONSE_ERROR, {}},
        {"not xml", YeltServersResult::FAILED_TO_PARSE_RESPONSE_ERROR, {}},
        {"", YeltServersResult::FAILED_TO_PARSE_RESPONSE_ERROR, {}},
    };
    for (const Case& c : cases) {
        answer(c.body);
        // The stale entry has to be gone in the failing rows too, so run() empties the vector even
        // when it reports an error.
        std::vector<std::string> servers = {"stale"};
        EXPECT_EQ(fetch(servers), c.result) << c.body;
        EXPECT_EQ(servers, c.servers) << c.body;
    }
}

TEST_F(YeltServersTest, StatusCodesMapAndFailuresLeaveADiagnosticsRecord) {
    // Has to come before the failing queries, because the record they leave is looked for in the
    // diagnostics page further down.
    DraxelDiagnostics::DiagnosticsWrapper::Initialise();
    struct Case {
        int status;
        YeltServersResult::Result result;
    };
    // 404 points at a wrong URI and 401 at a refused user, so each has its own result; 500 and 503
    // share the general query failure.
    const std::vector<Case> cases = {
        {404, YeltServersResult::INVALID_YELT_SERVER_URI_ERROR},
        {401, YeltServersResult::YELT_SERVERS_UNAUTHORISED_ERROR},
        {500, YeltServersResult::YELT_SERVERS_QUERY_FAILED_ERROR},
        {503, YeltServersResult::YELT_SERVERS_QUERY_FAILED_ERROR},
    };
    for (const Case& c : cases) {
        // The body is a valid list in every row, so an empty result shows that the status decides
        // and the body of a failed reply is not used.
        answer(CallControlSite::yeltServersAnswer({"node1"}), c.status);
        std::vector<std::string> servers = {"stale"};
        EXPECT_EQ(fetch(servers), c.result) << c.status;
        EXPECT_TRUE(servers.empty()) << c.status;
    }
    std::vector<std::string> servers;
    EXPECT_EQ(YeltServersQuery(site().url("down.cc.lan", 8443, kServersPath)).run(HttpUtils(newClient()), servers),
              YeltServersResult::YELT_SERVERS_CONNECTION_FAILED_ERROR);
    // An empty URI gives the same result as a 404, although it names no server that could be
    // asked.
    EXPECT_EQ(YeltServersQuery("").run(HttpUtils(newClient()), servers),
              YeltServersResult::INVALID_YELT_SERVER_URI_ERROR);

    // The page is fetched again on each try, because the record need not be in it by the time
    // run() returns. The section title and the full failure text must both appear in the same
    // page.
    EXPECT_TRUE(zarviktest::waitFor([] {
        const std::string page =
            DraxelDiagnostics::DiagnosticsWrapper::GetDiagnosticsHTML(DraxelDiagnostics::DIAGNOSTICS_HTML);
        return page.find("YELT Servers") != std::string::npos &&
               page.find("FAILED. error: YELT_SERVERS_CONNECTION_FAILED_ERROR") != std::string::npos;
    }));
    // Undoes the Initialise above, so that the records made here do not stay behind for later
    // tests.
    DraxelDiagnostics::DiagnosticsWrapper::Reset();
    std::ostringstream printed;
    // A value with a name prints that name. 10 has none, so the stream shows the bare number.
    printed << YeltServersResult::INVALID_HOME_YELT_URI_ERROR << " " << static_cast<YeltServersResult::Result>(10);
    EXPECT_EQ(printed.str(), "INVALID_HOME_YELT_URI_ERROR 10");
}

// Answers every name; counts the questions.
class CountingResolver : public draxel::dns::DnsHostResolver {
public:
    bool isResolvable(const std::string&) override {
        // Two parser threads can ask the same resolver at the same moment, so the count is atomic.
        ++asked;
        return true;
    }
    std::atomic<int> asked{0};
};

// Reports inside connectivity, which keeps name completion, and with it the resolver, in use while
// this state is set.
struct InsideState : NullGlobalEdgeState {
    bool isInternalConnectivityAvailable() override { return true; }
};

TEST(YeltServersShared, ParsesRunWhileTheSharedResolverAndEdgeStateAreReplaced) {
    // A background refetch and a discovery run parse at once while a
    // re-initialisation replaces what they share.
    const std::string body = CallControlSite::yeltServersAnswer({"n1", "n2"});
    std::atomic<bool> stop{false};
    std::atomic<int> parsed{0};
    std::vector<std::thread> parsers;
    for (int t = 0; t < 2; ++t) {
        // The threads capture the locals by reference, so they must be joined before this test
        // returns.
        parsers.emplace_back([&] {
            while (!stop) {
                std::vector<std::string> servers;
                // n1 and n2 carry no domain, so completing them brings in both the shared resolver
                // and the edge state. A parse counts when it succeeds with both names, so a failed
                // or short list does not help to reach the threshold below.
                if (YeltServersResponse(body).parse(servers, "https://h.cc.lan/corvix-yelt/servers") ==
                        YeltServersResult::SUCCESS &&
                    servers.size() == 2) {
                    ++parsed;
                }
            }
        });
    }
    // Keeps each resolver after it has been replaced, so that the questions it was asked can still
    // be added up at the end.
    std::vector<std::shared_ptr<CountingResolver>> resolvers;
    for (int i = 0; i < 200; ++i) {
        resolvers.push_back(std::make_shared<CountingResolver>());
        YeltServersResponse::setDnsHostResolver(resolvers.back());
        YeltServersResponse::setGlobalEdgeState(std::make_shared<InsideState>());
        // Setting and resetting back to back makes the parsers meet both the state set here and
        // the cleared one, as well as the moments of change between them.
        YeltServersResponse::resetGlobalEdgeState();
    }
    // The 200 swaps may be over before the threads have done much, so the test waits for real
    // progress. It has to be an EXPECT: a fatal assertion would return before the joins, and
    // destroying a joinable std::thread ends the process.
    EXPECT_TRUE(zarviktest::waitFor([&] { return parsed.load() > 10; }, std::chrono::seconds(30)));
    stop = true;
    for (auto& thread : parsers) thread.join();
    // Put back after the joins, so that no parser is still running and later tests do not get a
    // resolver that says yes to every name.
    YeltServersResponse::resetDnsHostResolver();
    YeltServersResponse::resetGlobalEdgeState();
    int asked = 0;
    for (const auto& resolver : resolvers) asked += resolver->asked.load();
    // Which resolver was in place when a parse asked is a matter of timing, so the sum over all of
    // them is checked and not any single count.
    EXPECT_GT(asked, 0);
}

TEST(YeltServersHelpers, TransformPutsEachServerIntoTheHomeUrl) {
    struct Case {
        std::string home;
        std::vector<std::string> servers;
        YeltServersResult::Result result;
        std::vector<std::string> urls;
    };
    // The host is swapped while scheme, port and path stay: home.cc.lan:8443 with server a gives
    // a:8443, and a home URL without a port gives none. A home without a path or without a scheme
    // is invalid. With no servers the error is reported, but the list still holds the home URL
    // itself, so the caller has something to try.
    const std::vector<Case> cases = {
        {"https://home.cc.lan:8443/corvix-yelt/user/jo",
         {"a", "b.cc.lan"},
         YeltServersResult::SUCCESS,
         {"https://a:8443/corvix-yelt/user/jo", "https://b.cc.lan:8443/corvix-yelt/user/jo"}},
        {"https://home.cc.lan/corvix-yelt/user/jo",
         {"a"},
         YeltServersResult::SUCCESS,
         {"https://a/corvix-yelt/user/jo"}},
        {"https://home.cc.lan:8443", {"a"}, YeltServersResult::INVALID_HOME_YELT_URI_ERROR, {}},
        {"home.cc.lan:8443/corvix-yelt/user/jo", {"a"}, YeltServersResult::INVALID_HOME_YELT_URI_ERROR, {}},
        {"https://home.cc.lan:8443/u",
         {},
         YeltServersResult::EMPTY_YELT_SERVER_LIST_ERROR,
         {"https://home.cc.lan:8443/u"}},
        {"", {"a"}, YeltServersResult::NO_HOME_YELT_URI_ERROR, {}},
    };
    for (const Case& c : cases) {
        // The stale entry shows that the list is replaced on success and emptied when the home URL
        // is missing or invalid.
        std::vector<std::string> urls = {"stale"};
        EXPECT_EQ(YeltServersQuery::transformYeltServersToYeltHome(urls, c.servers, c.home), c.result) << c.home;
        EXPECT_EQ(urls, c.urls) << c.home;
    }
}

TEST(YeltServersHelpers, ShuffleKeepsEveryEntryAndVaries) {
    const std::vector<std::string> original = {"a", "b", "c", "d", "e"};
    std::set<std::vector<std::string>> orders;
    for (int i = 0; i < 50; ++i) {
        std::vector<std::string> servers = original;
        YeltServersQuery::randomiseYeltServers(servers);
        // The original is already in sorted order, so a sorted copy that equals it proves that the
        // shuffle neither lost, added nor doubled an entry.
        std::vector<std::string> sorted = servers;
        std::sort(sorted.begin(), sorted.end());
        ASSERT_EQ(sorted, original);
        orders.insert(servers);
    }
    // Five entries have 120 possible orders, so 50 fair shuffles yielding five or fewer different
    // ones is practically ruled out.
    EXPECT_GT(orders.size(), 5u);
    // An empty list must pass through unchanged, without any index being drawn from a range of
    // zero.
    std::vector<std::string> empty;
    YeltServersQuery::randomiseYeltServers(empty);
    EXPECT_TRUE(empty.empty());
}

// The shuffle owns no shared generator state: re-seeding the process-wide
// 48-bit generator does not replay its orders, and shuffles on several
// threads at once each keep their entries.
TEST(YeltServersHelpers, ShuffleDrawsFromTheProjectSourceOnAnyThread) {
    std::vector<std::string> original;
    // The twelve letters a to l have about 479 million orders, so five equal shuffles in a row
    // would mean a repeated seed and not chance.
    for (char c = 'a'; c <= 'l'; ++c) original.emplace_back(1, c);
    std::set<std::vector<std::string>> orders;
    for (int i = 0; i < 5; ++i) {
        // If the shuffle drew from the generator seeded here, each round would start from the same
        // state and the set would end up with a single order.
        srand48(90);  // NOLINT(concurrency-mt-unsafe) the same seed every time
        std::vector<std::string> servers = original;
        YeltServersQuery::randomiseYeltServers(servers);
        orders.insert(servers);
    }
    EXPECT_GT(orders.size(), 1u) << "the orders follow the process-wide generator";

    std::vector<std::thread> threads;
    std::atomic<int> kept{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                std::vector<std::string> servers = original;
                YeltServersQuery::randomiseYeltServers(servers);
                std::sort(servers.begin(), servers.end());
                // Each thread sorts its own copy and reads the shared original without changing
                // it. Four threads with 200 rounds each must bring the count to 800.
                if (servers == original) ++kept;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(kept.load(), 800);
}

TEST(YeltUtilitiesHelpers, VersionsAndNumbers) {
    // Legacy ends below 10.5: 10.4.2 is in, 10.5 is out. A bare 9 without a minor part is not
    // legacy although 9.1 is. A part that is not a number does not rule legacy out, as 8.x, x.1
    // and 10.4abc show, while an empty text does.
    const std::vector<std::pair<std::string, bool>> legacy = {
        {"9.1", true}, {"10.0", true}, {"10.4.2", true}, {"10.5", false},        {"11.0", false},   {"9", false},
        {"8.x", true}, {"", false},    {"x.1", true},    {"12.5.1.1000", false}, {"10.4abc", true},
    };
    for (const auto& c : legacy) EXPECT_EQ(YeltUtilities::isLegacyKelvo(c.first), c.second) << c.first;
    // The whole first part has to be a number: 1a.2 gives 0 and not 1. No dot is needed, so 14
    // gives 14, and 0 stands for a version that could not be read.
    const std::vector<std::pair<std::string, unsigned int>> majors = {
        {"11.5.1.10000-1", 11u}, {"", 0u}, {"1a.2", 0u}, {"...", 0u}, {"14", 14u}};
    for (const auto& c : majors) EXPECT_EQ(YeltUtilities::getMajorVersionAsInt(c.first), c.second) << c.first;
    // Leading blanks are accepted, but anything left after the digits, even a blank, yields the
    // fallback given as the second argument. Since -7 converts as well, a caller must pick a
    // fallback that cannot be a real value.
    const std::vector<std::pair<std::string, int>> ints = {{" 42", 42}, {"42 ", -1}, {"4x", -1}, {"", -1}, {"-7", -7}};
    for (const auto& c : ints) EXPECT_EQ(YeltUtilities::toInt(c.first, -1), c.second) << c.first;
}

TEST(YeltUtilitiesHelpers, MaskingAndSplitting) {
    // The name is replaced together with the query behind it, so jo?x=1 becomes MASKED_USERNAME.
    // With nothing after user/, or no user part at all, the URL comes back unchanged.
    const std::vector<std::pair<std::string, std::string>> masks = {
        {"https://h:8443/corvix-yelt/user/jo?x=1", "https://h:8443/corvix-yelt/user/MASKED_USERNAME"},
        {"https://h:8443/corvix-yelt/user/", "https://h:8443/corvix-yelt/user/"},
        {"https://h:8443/corvix-yelt/servers", "https://h:8443/corvix-yelt/servers"},
    };
    for (const auto& c : masks) EXPECT_EQ(YeltUtilities::maskUserNameInYeltLookupUrl(c.first), c.second);
    EXPECT_EQ(YeltUtilities::getMaskedUserNameText(), "MASKED_USERNAME");
    std::vector<std::string> parts = {"kept"};
    // Each character of the last argument separates on its own and empty pieces are dropped. The
    // pieces are appended, so a, b and c follow the entry that was already there.
    YeltUtilities::split("..a.b,,c.", parts, ".,");
    EXPECT_EQ(parts, (std::vector<std::string>{"kept", "a", "b", "c"}));
    // Empty text adds no piece, so the four entries from the call above remain.
    YeltUtilities::split("", parts, ".");
    EXPECT_EQ(parts.size(), 4u);
}

TEST(YeltUtilitiesHelpers, UrlListsTakeSchemeAndPortFromTheFirstUrl) {
    std::vector<std::string> urls = {"stale"};
    // The second URL loses its https and 6972 and takes http and 6970 from the first; just its
    // host survives. The old paths x and y give way to the device name with .cnf.xml added.
    EXPECT_TRUE(YeltUtilities::populateUrlListUsingDeviceName(
        {"http://tftp1.cc.lan:6970/x", "https://tftp2.cc.lan:6972/y"}, "SEPABC", urls));
    EXPECT_EQ(urls, (std::vector<std::string>{"http://tftp1.cc.lan:6970/SEPABC.cnf.xml",
                                              "http://tftp2.cc.lan:6970/SEPABC.cnf.xml"}));
    // An entry without a scheme, such as b, is taken as a host. The first URL has no port, so none
    // appears in the results, and the entries of the previous call are replaced.
    EXPECT_TRUE(YeltUtilities::populateUrlListUsingFileName({"https://a.cc.lan/x", "b"}, "f.xml", urls));
    EXPECT_EQ(urls, (std::vector<std::string>{"https://a.cc.lan/f.xml", "https://b/f.xml"}));
    // An empty device name, an empty URL list and an empty file name are each refused, and a
    // refused call leaves the output as it was, unlike a successful one, which replaces it.
    std::vector<std::string> untouched = {"kept"};
    EXPECT_FALSE(YeltUtilities::populateUrlListUsingDeviceName({"http://a"}, "", untouched));
    EXPECT_FALSE(YeltUtilities::populateUrlListUsingFileName({}, "f", untouched));
    EXPECT_FALSE(YeltUtilities::populateUrlListUsingFileName({"http://a"}, "", untouched));
    EXPECT_EQ(untouched, (std::vector<std::string>{"kept"}));
}

}  // namespace
