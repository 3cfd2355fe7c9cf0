// Packets per second through one TURN allocation (one engine offers only its
// relay, the other its host address, ICE concludes over the relay) against
// two engine connections sending straight over loopback UDP; and the time of
// one TURN allocation (a connection group of two components).
//
// Sending is windowed: at most 64 datagrams in flight, so the figures are
// delivered datagrams, not ones dropped by a full socket buffer.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "TurnServer.h"
#include "mediaengine/Engine.h"

using namespace Draxel::media::rtp;

namespace {

const char kUser[] = "bench";
const char kPassword[] = "bench-pass";

class CountingSink : public ConnectionSink {
public:
    // Arrivals are only counted and no other data is read on the strength of the count, so relaxed
    // ordering is enough.
    void receiveData(Connection*, const void*, unsigned) override { received.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<long> received{0};
};

zarviktest::TurnServer& turn() {
    // Started by the first call and shared by the later ones. The object is never deleted, so its
    // destructor does not run at exit.
    static zarviktest::TurnServer* server = new zarviktest::TurnServer(kUser, kPassword, "zarvik.test", 3000);
    return *server;
}

SharedPtr<ConnectionFactory> turnFactory() {
    auto factory = ConnectionFactory::create();
    factory->setLocalAddress("127.0.0.1");
    TURNServer server;
    server.address = "127.0.0.1";
    server.port = turn().port();
    factory->configureTURN(kUser, kPassword, {server}, 21000, 21899);
    return factory;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so one that already holds returns true without
    // sleeping.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Sends from the benchmark thread and learns of arrivals only through the sink's counter, so the
// sink must already be set on the receiving connection.
void pump(benchmark::State& state, Connection& sender, CountingSink& sink) {
    char payload[200] = {};
    long sent = 0;
    const long start = sink.received.load();
    for (auto _ : state) {
        // Datagrams in flight are those sent less those arrived since the start: with 64 sent and
        // none arrived the loop waits, and one arrival brings it to 63 and lets the next go.
        while (sent - (sink.received.load(std::memory_order_relaxed) - start) >= 64) {
            std::this_thread::yield();
        }
        // A refused send uses up an iteration but not a place in the window.
        if (sender.sendData(payload, sizeof payload)) ++sent;
    }
    // Let the last ones land (a few may be lost).
    waitUntil([&] { return sink.received.load() - start >= sent; }, std::chrono::seconds(1));
    // The rate comes from arrivals, not iterations. The wait above follows the timed loop, so it
    // adds nothing to the measured time.
    state.SetItemsProcessed(sink.received.load() - start);
    state.counters["lost"] = static_cast<double>(sent - (sink.received.load() - start));
}

void BM_DatagramsThroughOneTurnAllocation(benchmark::State& state) {
    auto relayed = turnFactory();
    relayed->setHostCandidatesEnabled(false);
    auto direct = turnFactory();
    auto a = relayed->createConnectionGroup(1, 16384, 24575, 1);
    auto b = direct->createConnectionGroup(1, 16384, 24575, 1);
    // The null tests come first because getConnection is called through the group. An empty relay
    // address ends the run here, before any wait for ICE.
    if (!a || !b || a->getConnection(0)->getRelayAddress().empty()) {
        state.SkipWithError("no TURN allocation");
        return;
    }
    auto sink = std::make_shared<CountingSink>();
    b->getConnection(0)->setSink(sink);
    auto iceA = relayed->createIceMachine();
    auto iceB = direct->createIceMachine();
    iceA->addStream(a->getConnection(0), nullptr, 2, 1, 0);
    iceB->addStream(b->getConnection(0), nullptr, 1, 1, 0);
    iceA->start();
    iceB->start();
    // The candidates are read after both machines have their stream and are started. The m= line
    // in front gives the candidate lines a media section to belong to.
    iceB->setRemoteSdp("m=application 9 UDP 0\r\n" + iceA->getLocalCandidates(Media_Audio));
    iceA->setRemoteSdp("m=application 9 UDP 0\r\n" + iceB->getLocalCandidates(Media_Audio));
    if (!waitUntil([&] { return iceA->isConcluded() && iceB->isConcluded(); }, std::chrono::seconds(20))) {
        state.SkipWithError("ICE did not conclude");
        return;
    }
    pump(state, *a->getConnection(0), *sink);
}
BENCHMARK(BM_DatagramsThroughOneTurnAllocation)->UseRealTime()->MinTime(2.0);

void BM_DatagramsStraightOverLoopback(benchmark::State& state) {
    auto factory = ConnectionFactory::create();
    factory->setLocalAddress("127.0.0.1");
    auto a = factory->createConnectionGroup(1, 16384, 24575, 1);
    auto b = factory->createConnectionGroup(1, 16384, 24575, 1);
    auto sink = std::make_shared<CountingSink>();
    b->getConnection(0)->setSink(sink);
    // Only the sending side is given a remote address, as the traffic runs one way and no ICE
    // takes part.
    a->getConnection(0)->bindRemote("127.0.0.1", b->getConnection(0)->getHostPort(), 1);
    pump(state, *a->getConnection(0), *sink);
}
BENCHMARK(BM_DatagramsStraightOverLoopback)->UseRealTime()->MinTime(2.0);

void BM_TurnAllocationOfTwoComponents(benchmark::State& state) {
    auto factory = turnFactory();
    long allocated = 0;
    for (auto _ : state) {
        // The handle goes out of scope within the loop, so any release this causes is timed too.
        auto group = factory->createConnectionGroup(2, 16384, 24575, 1);
        // Counts a group only if both components got a relay address, so 200 iterations without a
        // failure report 200.
        if (group && !group->getConnection(0)->getRelayAddress().empty() &&
            !group->getConnection(1)->getRelayAddress().empty()) {
            ++allocated;
        }
    }
    state.counters["allocated"] = static_cast<double>(allocated);
}
BENCHMARK(BM_TurnAllocationOfTwoComponents)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
