// One offer/answer exchange through the media facade (SetRemoteSdp of a
// peer's five-section offer, then GetLocalSdp for the answer) against npm's
// sdp-transform parsing the same offer and writing the same answer in node.
// "allocs" counts the facade's heap allocations per exchange. The facade
// runs in host mode with SRTP and presentation on; its info log lines are
// turned off (sdp-transform writes none).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "SdpBenchPeer.h"
#include "commonmedia/CommonMedia.h"
#include "draxellogger/DraxelLogger.h"

namespace {

using zarvikbench::peerOffer;

class Monitor : public ICommonMedia::SystemMonitor {
public:
    std::string getLocalAddressToUse() override { return "127.0.0.1"; }
    std::string getLocalAddressToUse(const std::string&) override { return "127.0.0.1"; }
};

class Queue : public ICommonMedia::TaskQueue {
public:
    void addTask(std::shared_ptr<ICommonMedia::Task>) override {}
};

struct FacadeFixture {
    FacadeFixture() {
        draxellogger::getMutableLogger("CommonMedia").setLevel(draxellogger::Level::Warning);
        media = createCommonMedia();
        ok = media->OnInit(&draxellogger::getLogger("CommonMedia"), queue, monitor);
        media->EnableSRTP(true);
        media->EnableScreenShare(true);
        ok = ok && !media->GetLocalSdp().empty();  // the host-mode transport
    }
    ~FacadeFixture() { media->OnTerm(); }
    std::string exchange() {
        media->SetRemoteSdp(peerOffer());
        return media->GetLocalSdp();
    }
    std::shared_ptr<Queue> queue = std::make_shared<Queue>();
    std::shared_ptr<Monitor> monitor = std::make_shared<Monitor>();
    std::shared_ptr<ICommonMedia> media;
    bool ok = false;
};

void BM_FacadeExchange(benchmark::State& state) {
    FacadeFixture facade;
    if (!facade.ok) {
        state.SkipWithError("the facade did not start");
        return;
    }
    zarvikbench::measureAllocations(state, [&] { benchmark::DoNotOptimize(facade.exchange()); });
}
BENCHMARK(BM_FacadeExchange);

// sdp-transform on the same texts: node times its own loop (parse of the
// offer, write of the answer's parsed form) and prints nanoseconds per
// exchange; that figure is the iteration time.
void BM_SdpTransformExchange(benchmark::State& state) {
    std::string answer;
    {
        FacadeFixture facade;
        answer = facade.exchange();
    }
    char dir[] = "/tmp/zarvik-sdp-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const std::string offerPath = std::string(dir) + "/offer.sdp";
    const std::string answerPath = std::string(dir) + "/answer.sdp";
    std::ofstream(offerPath, std::ios::binary) << peerOffer();
    std::ofstream(answerPath, std::ios::binary) << answer;
    const std::string command = "NODE_PATH='" ZARVIK_SDP_NODE_DIR "/node_modules' node '" ZARVIK_SDP_BENCH_SCRIPT
                                "' '" +
                                offerPath + "' '" + answerPath + "' 20000";
    for (auto _ : state) {
        double nanoseconds = 0;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            if (std::fscanf(pipe, "%lf", &nanoseconds) != 1) nanoseconds = 0;
            pclose(pipe);
        }
        if (nanoseconds <= 0) {
            state.SkipWithError("node or sdp-transform missing (npm ci in tests/commonmedia/node)");
            break;
        }
        state.SetIterationTime(nanoseconds / 1e9);
    }
    std::remove(offerPath.c_str());
    std::remove(answerPath.c_str());
    rmdir(dir);
}
BENCHMARK(BM_SdpTransformExchange)->UseManualTime()->Iterations(5);

}  // namespace
