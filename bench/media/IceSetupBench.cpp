// ICE set-up time, from handing over the peers' lines to both concluded
// (candidate gathering and TURN allocations happen before the clock starts):
// - BM_BareLibnicePair: two processes of the bare libnice peer
//   (nice_ice_peer.c: one agent, one stream of one component, host
//   candidates), their descriptions exchanged by this harness;
// - BM_EngineIceMachine: like for like, two ICE machines of our engine with
//   one one-component stream each, host candidates only;
// - BM_TwoConnectionManagers: two connection managers in ICE mode (audio and
//   main video, two components each, host and relay candidates).
// The engine's ICE needs TURN: a coturn on 127.0.0.1 serves both sides.
//
// The program re-runs itself in a new network namespace (unshare -rn) where
// only the loopback interface exists, so no other interface's candidates
// take part; where that is not allowed it runs on the host's loopback.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TurnServer.h"
#include "commonmedia/ConnectionManager.h"
#include "draxellogger/DraxelLogger.h"
#include "mediaengine/Engine.h"

using namespace Draxel::media::rtp;
using Clock = std::chrono::steady_clock;

namespace {

const char kUser[] = "bench";
const char kPassword[] = "bench-pass";

zarviktest::TurnServer& turn() {
    static zarviktest::TurnServer* server = new zarviktest::TurnServer(kUser, kPassword, "zarvik.test", 3000);
    return *server;
}

// A child with its standard input and output on pipes.
struct Peer {
    pid_t pid = -1;
    FILE* in = nullptr;   // the child's standard input
    FILE* out = nullptr;  // the child's standard output

    bool start(bool controlling) {
        int toChild[2];
        int fromChild[2];
        // Close-on-exec, so that a later child holds no end of these pipes.
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return false;
        pid = fork();
        if (pid == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            close(toChild[1]);
            close(fromChild[0]);
            execl(ZARVIK_NICE_PEER, ZARVIK_NICE_PEER, controlling ? "1" : "0", "127.0.0.1",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        in = fdopen(toChild[1], "w");
        out = fdopen(fromChild[0], "r");
        return pid > 0 && in != nullptr && out != nullptr;
    }
    // Lines up to "END" (included).
    std::string description() {
        std::string text;
        char line[4096];
        while (std::fgets(line, sizeof line, out) != nullptr) {
            text += line;
            if (std::strcmp(line, "END\n") == 0) break;
        }
        return text;
    }
    bool waitReady() {
        char line[256];
        while (std::fgets(line, sizeof line, out) != nullptr) {
            if (std::strcmp(line, "READY\n") == 0) return true;
        }
        return false;
    }
    void finish() {
        if (in != nullptr) std::fclose(in);
        if (out != nullptr) std::fclose(out);
        int status = 0;
        if (pid > 0) waitpid(pid, &status, 0);
    }
};

void BM_BareLibnicePair(benchmark::State& state) {
    for (auto _ : state) {
        Peer a;
        Peer b;
        if (!a.start(true) || !b.start(false)) {
            state.SkipWithError("nice_ice_peer did not start");
            break;
        }
        const std::string aText = a.description();
        const std::string bText = b.description();
        const auto start = Clock::now();
        std::fputs(bText.c_str(), a.in);
        std::fflush(a.in);
        std::fputs(aText.c_str(), b.in);
        std::fflush(b.in);
        const bool ready = a.waitReady() && b.waitReady();
        const auto elapsed = Clock::now() - start;
        a.finish();
        b.finish();
        if (!ready) {
            state.SkipWithError("the bare peers did not conclude");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
}
BENCHMARK(BM_BareLibnicePair)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

template <class Done>
bool waitUntil(Done done) {
    const auto limit = Clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (Clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

struct EngineSide {
    SharedPtr<ConnectionFactory> factory;
    SharedPtr<ConnectionGroup> group;
    SharedPtr<IceMachine> ice;
    bool make() {
        factory = ConnectionFactory::create();
        factory->setLocalAddress("127.0.0.1");
        TURNServer server;
        server.address = "127.0.0.1";
        server.port = turn().port();
        if (!factory->configureTURN(kUser, kPassword, {server}, 21000, 21899)) return false;
        group = factory->createConnectionGroup(1, 16384, 24575, 1);
        if (!group) return false;
        ice = factory->createIceMachine();
        return ice->addStream(group->getConnection(0), nullptr, 1, 1, 0) && ice->start();
    }
    std::string text() const { return "v=0\r\nm=audio 9 RTP/AVP 0\r\n" + ice->getLocalCandidates(Media_Audio); }
};

void BM_EngineIceMachine(benchmark::State& state) {
    for (auto _ : state) {
        EngineSide a;
        EngineSide b;
        if (!a.make() || !b.make()) {
            state.SkipWithError("engine ICE machines not made");
            break;
        }
        const std::string aText = a.text();
        const std::string bText = b.text();
        const auto start = Clock::now();
        const bool handed = a.ice->setRemoteSdp(bText) && b.ice->setRemoteSdp(aText);
        const bool concluded = handed && waitUntil([&] { return a.ice->isConcluded() && b.ice->isConcluded(); });
        const auto elapsed = Clock::now() - start;
        if (!concluded) {
            state.SkipWithError("the engine ICE machines did not conclude");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
}
BENCHMARK(BM_EngineIceMachine)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

class Monitor : public ICommonMedia::SystemMonitor {
public:
    std::string getLocalAddressToUse() override { return "127.0.0.1"; }
    std::string getLocalAddressToUse(const std::string&) override { return "127.0.0.1"; }
};

std::string managerLines(const ConnectionManager& manager) {
    std::string out = "v=0\r\nm=audio 9 RTP/AVP 0\r\n" + manager.GetLocalIceCandidateList(Media_Audio);
    return out + "m=video 9 RTP/AVP 97\r\n" + manager.GetLocalIceCandidateList(Media_Video);
}

void BM_TwoConnectionManagers(benchmark::State& state) {
    auto monitor = std::make_shared<Monitor>();
    const std::string server = "127.0.0.1:" + std::to_string(turn().port());
    for (auto _ : state) {
        ConnectionManager a;
        ConnectionManager b;
        const bool made = a.InitWithIce(kUser, kPassword, server, "ice", monitor, {}, false) &&
                          b.InitWithIce(kUser, kPassword, server, "ice", monitor, {}, false) && a.fReady && b.fReady;
        if (!made) {
            state.SkipWithError("connection managers not ready");
            break;
        }
        const std::string aText = managerLines(a);
        const std::string bText = managerLines(b);
        const auto start = Clock::now();
        a.SetRemoteCandidates(RemoteSDP(), bText);
        b.SetRemoteCandidates(RemoteSDP(), aText);
        const bool concluded =
            waitUntil([&] { return a.getIceMachine()->isConcluded() && b.getIceMachine()->isConcluded(); });
        const auto elapsed = Clock::now() - start;
        if (!concluded) {
            state.SkipWithError("the connection managers did not conclude");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
}
BENCHMARK(BM_TwoConnectionManagers)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Once, into a network namespace of our own with only loopback up.
    if (std::getenv("ZARVIK_ICE_BENCH_NETNS") == nullptr) {
        setenv("ZARVIK_ICE_BENCH_NETNS", "1", 1);
        std::vector<char*> args = {const_cast<char*>("unshare"), const_cast<char*>("-rn"), const_cast<char*>("sh"),
                                   const_cast<char*>("-c"),
                                   const_cast<char*>("ip link set lo up && exec \"$0\" \"$@\"")};
        for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp("unshare", args.data());
        std::fputs("ice_setup_bench: no network namespace, running on the host's loopback\n", stderr);
    }
    draxellogger::getMutableLogger("CommonMedia").setLevel(draxellogger::Level::Warning);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
