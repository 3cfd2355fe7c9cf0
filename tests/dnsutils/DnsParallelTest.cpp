// Parallel requests on the shared "DnsQuery" pool: one result per query,
// the deadline, late answers and the limit of three lookups at once.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "DnsFixture.h"
#include "TestSupport.h"
#include "draxellogger/DraxelLogger.h"

using namespace draxel::dns;
using Clock = std::chrono::steady_clock;

using DnsParallelTest = DnsServerTest;

namespace {

// Waits until the resolver has dropped the answer for `name` that arrived
// after its deadline.
bool lateAnswerDropped(const draxellogger::LogCapture& capture, const std::string& name) {
    // The drop leaves no trace in the response, so the log is the only place to see it. The text
    // is matched literally and has to change together with the resolver's message. The capture
    // must already exist when the answer arrives; 60 seconds is just the upper limit of the wait.
    return zarviktest::waitFor(
        [&] { return capture.contains("DnsQueryResolverImpl::onDnsQueryResultReceived: timeout for " + name); },
        std::chrono::seconds(60));
}

}  // namespace

// Mixes four record types and six names in one request. Results are stored by name and type
// together, so the name that does not exist gets its own NAME_ERROR and leaves the others alone.
TEST_F(DnsParallelTest, OneResultPerQuery) {
    auto srv = DnsQuery::createDnsQuery({"_sip._tcp.test.lan", "_xmpp._tcp.test.lan"}, DnsQueryType::SRV);
    auto a = DnsQuery::createDnsQuery({"a.test.lan", "nx.test.lan"}, DnsQueryType::A);
    auto txt = DnsQuery::createDnsQuery({"t.test.lan"}, DnsQueryType::TXT);
    auto ptr = DnsQuery::createDnsQuery({"192.0.2.10"}, DnsQueryType::PTR);
    auto response = DnsUtils::excuteDnsQueriesInParallel(DnsRequest::createDnsRequest({srv, a, txt, ptr}), 30000);

    EXPECT_FALSE(response->isTimeouted());
    EXPECT_EQ(response->getDnsResultCodeForRequest("_sip._tcp.test.lan", DnsQueryType::SRV), DnsQueryResult::SUCCESS);
    EXPECT_EQ(response->getDnsResultCodeForRequest("_xmpp._tcp.test.lan", DnsQueryType::SRV), DnsQueryResult::SUCCESS);
    EXPECT_EQ(response->getDnsResultCodeForRequest("a.test.lan", DnsQueryType::A), DnsQueryResult::SUCCESS);
    EXPECT_EQ(response->getDnsResultCodeForRequest("nx.test.lan", DnsQueryType::A), DnsQueryResult::NAME_ERROR);
    EXPECT_EQ(response->getDnsResultCodeForRequest("t.test.lan", DnsQueryType::TXT), DnsQueryResult::SUCCESS);
    EXPECT_EQ(response->getDnsResultCodeForRequest("192.0.2.10", DnsQueryType::PTR), DnsQueryResult::SUCCESS);

    EXPECT_EQ(response->getDnsResponsesForRequest("_sip._tcp.test.lan", DnsQueryType::SRV).size(), 2u);
    const auto xmpp = response->getDnsResponsesForRequest("_xmpp._tcp.test.lan", DnsQueryType::SRV);
    ASSERT_EQ(xmpp.size(), 1u);
    // Responses are held through a common base type. The cast gives null for any other record
    // type, which the next check catches before the pointer is used.
    auto record = std::dynamic_pointer_cast<ServiceResourceRecord>(xmpp[0]);
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, ServiceResourceRecord(5, 0, 5222, "xmpp.test.lan"));
    EXPECT_TRUE(response->getDnsResponsesForRequest("nx.test.lan", DnsQueryType::A).empty());

    // Records by type gather every name's records; each is the same object
    // as in the per-name list.
    const auto allSrv = response->getDnsResponsesOfType(DnsQueryType::SRV);
    // Two records of the _sip name and one of the _xmpp name.
    EXPECT_EQ(allSrv.size(), 3u);
    // This compares shared pointers, so it finds the same object; an equal copy would not match.
    EXPECT_NE(std::find(allSrv.begin(), allSrv.end(), xmpp[0]), allSrv.end());
    const auto allA = response->getDnsResponsesOfType(DnsQueryType::A);
    // Two names were asked for type A, but nx.test.lan adds nothing to the list.
    ASSERT_EQ(allA.size(), 1u);
    EXPECT_EQ(std::dynamic_pointer_cast<ARecord>(allA[0])->getIP4Address(), "192.0.2.10");
    const auto allPtr = response->getDnsResponsesOfType(DnsQueryType::PTR);
    ASSERT_EQ(allPtr.size(), 1u);
    EXPECT_EQ(std::dynamic_pointer_cast<PointerRecord>(allPtr[0])->getHostName(), "a.test.lan");

    // Never asked.
    EXPECT_EQ(static_cast<int>(response->getDnsResultCodeForRequest("a.test.lan", DnsQueryType::AAAA)), 8);
    EXPECT_TRUE(response->getDnsResponsesForRequest("other", DnsQueryType::A).empty());
    EXPECT_TRUE(response->getDnsResponsesOfType(DnsQueryType::AAAA).empty());
}

// A null request still gives a response object, so callers need no null check on the result; a
// warning in the log is the only sign.
TEST_F(DnsParallelTest, EmptyRequests) {
    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    auto response = DnsUtils::excuteDnsQueriesInParallel(nullptr, 1000);
    ASSERT_TRUE(response);
    EXPECT_FALSE(response->isTimeouted());
    EXPECT_TRUE(capture.contains("DnsRequest is empty"));

    // A query without names leaves nothing to wait for. It is therefore complete even with a
    // timeout of 0, which would otherwise expire at once.
    response = DnsUtils::excuteDnsQueriesInParallel(
        DnsRequest::createDnsRequest({DnsQuery::createDnsQuery({}, DnsQueryType::A)}), 0);
    EXPECT_FALSE(response->isTimeouted());
    EXPECT_TRUE(response->getDnsResponsesOfType(DnsQueryType::A).empty());
}

// One name answers in time and the other after 4000 ms, with the deadline at 1500 ms. The response
// is marked as timed out as a whole, yet it keeps the answer that did arrive.
TEST_F(DnsParallelTest, DeadlinePassesAndLateAnswerChangesNothing) {
    dnstest::DelayingRelay relay(server().port());
    relay.setDelay("slow.test.lan", std::chrono::milliseconds(4000));
    DnsUtilsScopedSetCustomServerAddress scoped(relay.address());
    draxellogger::LogCapture capture(draxellogger::Level::Info);

    // The resolver is kept alive, so the late answer does reach it.
    auto resolver = DnsQueryResolverImpl::create();
    auto query = DnsQuery::createDnsQuery({"a.test.lan", "slow.test.lan"}, DnsQueryType::A);
    const auto start = Clock::now();
    auto response = resolver->executeDnsQueriesInParallel(DnsRequest::createDnsRequest({query}), 1500);
    // Only the lower bound is checked: with one answer outstanding, the call must not return
    // before the deadline. An upper bound would depend on how busy the machine is.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1500));

    EXPECT_TRUE(response->isTimeouted());
    EXPECT_TRUE(capture.contains("Timeout has been reached"));
    EXPECT_EQ(response->getDnsResultCodeForRequest("a.test.lan", DnsQueryType::A), DnsQueryResult::SUCCESS);
    EXPECT_EQ(response->getDnsResponsesForRequest("a.test.lan", DnsQueryType::A).size(), 1u);
    EXPECT_EQ(response->getDnsResultCodeForRequest("slow.test.lan", DnsQueryType::A), DnsQueryResult::TIMED_OUT);

    ASSERT_TRUE(lateAnswerDropped(capture, "slow.test.lan"));
    // The same questions as before the late answer. The caller already holds this response, so it
    // must not change under its hands: not the code, not the records, not the timeout flag.
    EXPECT_EQ(response->getDnsResultCodeForRequest("slow.test.lan", DnsQueryType::A), DnsQueryResult::TIMED_OUT);
    EXPECT_TRUE(response->getDnsResponsesForRequest("slow.test.lan", DnsQueryType::A).empty());
    EXPECT_EQ(response->getDnsResponsesOfType(DnsQueryType::A).size(), 1u);
    EXPECT_TRUE(response->isTimeouted());
}

// A timeout of 0 means no waiting at all, not waiting without limit. The unanswered name is
// already marked TIMED_OUT when the call returns.
TEST_F(DnsParallelTest, ZeroTimeoutReturnsAtOnce) {
    dnstest::DelayingRelay relay(server().port());
    relay.setDelay("slow.test.lan", std::chrono::milliseconds(1000));
    DnsUtilsScopedSetCustomServerAddress scoped(relay.address());
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    // Resolver and query are kept alive, so the late answer reaches the resolver.
    auto resolver = DnsQueryResolverImpl::create();
    auto query = DnsQuery::createDnsQuery({"slow.test.lan"}, DnsQueryType::A);
    auto response = resolver->executeDnsQueriesInParallel(DnsRequest::createDnsRequest({query}), 0);
    // The answer is held back for a second: a call that waited for it would
    // have reported success.
    EXPECT_TRUE(response->isTimeouted());
    EXPECT_EQ(response->getDnsResultCodeForRequest("slow.test.lan", DnsQueryType::A), DnsQueryResult::TIMED_OUT);

    // The lookup still runs on the pool: it must end while the relay is the
    // configured server, and its late answer is dropped.
    ASSERT_TRUE(lateAnswerDropped(capture, "slow.test.lan"));
    // By now the real answer has arrived, and it must not replace the code given at the deadline.
    EXPECT_EQ(response->getDnsResultCodeForRequest("slow.test.lan", DnsQueryType::A), DnsQueryResult::TIMED_OUT);
}

// Checks the limit in two independent ways: by counting the pool's threads from inside the process
// and by counting the names that reach the server before it answers. Six names held for 700 ms
// each, three at a time, take two rounds or about 1400 ms, far below the deadline of 60000 ms.
TEST_F(DnsParallelTest, AtMostThreeLookupsAtOnce) {
    dnstest::DelayingRelay relay(server().port());
    std::vector<std::string> names;
    for (int i = 1; i <= 6; ++i) {
        names.push_back("slow" + std::to_string(i) + ".test.lan");
        relay.setDelay(names.back(), std::chrono::milliseconds(700));
    }
    DnsUtilsScopedSetCustomServerAddress scoped(relay.address());

    std::atomic<bool> done{false};
    // A plain variable is enough: only the sampler touches it while that thread runs, and the test
    // reads it after the join.
    std::size_t maxThreads = 0;
    // The request blocks the test's own thread, so the counting needs another one. At one sample
    // every 20 ms, a lookup held for 700 ms is seen about 35 times.
    std::thread sampler([&] {
        while (!done.load()) {
            maxThreads = std::max(maxThreads, zarviktest::countThreadsNamed("DnsQuery"));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    auto response = DnsUtils::excuteDnsQueriesInParallel(
        DnsRequest::createDnsRequest({DnsQuery::createDnsQuery(names, DnsQueryType::A)}), 60000);
    done.store(true);
    sampler.join();

    EXPECT_FALSE(response->isTimeouted());
    for (const auto& name : names) {
        EXPECT_EQ(response->getDnsResultCodeForRequest(name, DnsQueryType::A), DnsQueryResult::SUCCESS) << name;
    }
    EXPECT_EQ(response->getDnsResponsesOfType(DnsQueryType::A).size(), names.size());
    EXPECT_LE(maxThreads, 3u);
    // Without a lower bound, a sampler that found no thread of that name would report 0 and pass.
    EXPECT_GE(maxThreads, 1u);

    // Until the first answer came back, the server had seen at most three names.
    ASSERT_TRUE(relay.anyAnswerRelayed());
    const auto firstAnswer = relay.firstAnswerRelayed();
    std::size_t before = 0;
    for (const auto& seen : relay.firstSeen()) {
        // A fourth lookup can start only when one of the first three has ended, and that takes an
        // answer. Names first seen before the first answer are therefore the ones that were in
        // progress together.
        if (seen.second < firstAnswer) ++before;
    }
    EXPECT_GE(before, 1u);
    EXPECT_LE(before, 3u);
}

namespace {

// Counts how often a query reports, whatever the result. The counter is atomic because the test
// reads it while lookups may still be reporting from pool threads.
class CountingListener : public DnsQueryListener {
public:
    void onDnsQueryResultReceived(const std::string&, DnsQueryType, DnsQueryResult::Result,
                                  const QueryResponses&) override {
        calls.fetch_add(1);
    }
    std::atomic<int> calls{0};
};

}  // namespace

// Adding the same listener twice must count once, and the query must not keep a listener alive.
// With two names, a listener stored twice would reach 4 calls instead of 2.
TEST_F(DnsParallelTest, ListenersHeldOnceAndWeakly) {
    auto once = std::make_shared<CountingListener>();
    auto gone = std::make_shared<CountingListener>();
    auto query = DnsQuery::createDnsQuery({"a.test.lan", "t.test.lan"}, DnsQueryType::A);
    query->addListener(once);
    query->addListener(once);
    query->addListener(gone);
    // Taken before the reset, while there is still an owner to observe. It expires only if
    // addListener kept no owning pointer.
    std::weak_ptr<CountingListener> goneWeak = gone;
    gone.reset();
    EXPECT_TRUE(goneWeak.expired());

    // A resolver added last sees both answers arrive; by then `once` has been
    // told about each of them exactly once.
    auto resolver = DnsQueryResolverImpl::create();
    auto response = resolver->executeDnsQueriesInParallel(DnsRequest::createDnsRequest({query}), 30000);
    EXPECT_FALSE(response->isTimeouted());
    ASSERT_TRUE(zarviktest::waitFor([&] { return once->calls.load() >= 2; }));
    // The wait above ends at the second call, so a surplus call could still be on its way. The
    // pause gives it time to arrive before the exact count is checked. The second name has no A
    // record, yet its failed lookup is reported like any other.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(once->calls.load(), 2);
}

// The cancel comes before the execute, so the runner is queued for a query that is already
// cancelled. Its listener must hear neither an answer nor an error.
TEST_F(DnsParallelTest, CancelledQueryTellsNobody) {
    auto listener = std::make_shared<CountingListener>();
    auto cancelled = DnsQuery::createDnsQuery({"a.test.lan"}, DnsQueryType::A);
    cancelled->addListener(listener);
    cancelled->cancel();
    cancelled->execute();
    // A later query through the same pool answers; with at most three
    // threads and the cancelled runner queued first, give it time to finish.
    auto response = DnsUtils::excuteDnsQueriesInParallel(
        DnsRequest::createDnsRequest({DnsQuery::createDnsQuery({"t.test.lan"}, DnsQueryType::TXT)}), 30000);
    EXPECT_EQ(response->getDnsResultCodeForRequest("t.test.lan", DnsQueryType::TXT), DnsQueryResult::SUCCESS);
    // A call that must not happen cannot be waited for, so the test allows a fixed time before it
    // looks at the counter.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(listener->calls.load(), 0);
}

TEST_F(DnsParallelTest, SynchronousLookupsOnManyThreadsAtOnce) {
    // Ten threads start together with the first lookups of this process, so
    // libunbound's first-time set-up and every lookup's own context creation
    // and deletion overlap.
    constexpr int kThreads = 10;
    constexpr int kRounds = 8;
    // Start gate: each thread counts it down and then spins until it reaches zero, so no lookup
    // begins before all ten threads are running.
    std::atomic<int> waiting{kThreads};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing it. Everything
        // else is captured by reference and stays valid because the threads are joined before the
        // test ends.
        threads.emplace_back([&, t] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                bool ok = false;
                // Shifts the record type by thread and round. In round 0 the ten threads split 3,
                // 3, 2 and 2 over the four types, and over eight rounds each thread runs every
                // type twice.
                switch ((t + round) % 4) {
                    case 0: {
                        std::vector<ARecord> a;
                        // The order of the conditions matters: the size is checked before the
                        // first element is read.
                        ok = DnsUtils::executeARecordQuery("a.test.lan", a) == DnsQueryResult::SUCCESS &&
                             a.size() == 1 && a[0].getIP4Address() == "192.0.2.10";
                        break;
                    }
                    case 1: {
                        std::vector<AAAARecord> aaaa;
                        ok = DnsUtils::executeAAAARecordQuery("v6only.test.lan", aaaa) == DnsQueryResult::SUCCESS &&
                             aaaa.size() == 1 && aaaa[0].getIP6Address() == "2001:db8::1";
                        break;
                    }
                    case 2: {
                        std::vector<ServiceResourceRecord> srv;
                        ok = DnsUtils::executeSRVRecordQuery("_sip._tcp.test.lan", srv) == DnsQueryResult::SUCCESS &&
                             srv.size() == 2;
                        break;
                    }
                    default: {
                        std::vector<TXTRecord> txt;
                        ok = DnsUtils::executeTXTRecordQuery("t.test.lan", txt) == DnsQueryResult::SUCCESS &&
                             txt.size() == 1 && txt[0].getText() == "hello world";
                        break;
                    }
                }
                if (!ok) failures.fetch_add(1);
            }
        });
    }
    // All threads have to finish before the counter is read. It covers 10 * 8 = 80 lookups.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}
