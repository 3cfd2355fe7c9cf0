// One offer/answer exchange through the media facade (SetRemoteSdp of a
// peer's five-section offer, then GetLocalSdp for the answer) against npm's
// sdp-transform parsing the same offer and writing the same answer in node.
// "allocs" counts the facade's heap allocations per exchange. The facade
// runs in host mode with SRTP and presentation on; its info log lines are
// turned off (sdp-transform writes none).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>

#include "commonmedia/CommonMedia.h"
#include "draxellogger/DraxelLogger.h"

namespace {

std::atomic<long> gAllocations{0};

}  // namespace

void* operator new(std::size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

const std::string& peerOffer() {
    static const std::string text = crlf(
        "v=0\n"
        "o=peer 3890844526 3890844526 IN IP4 198.51.100.7\n"
        "s=-\n"
        "c=IN IP4 198.51.100.7\n"
        "b=AS:2048\n"
        "t=0 0\n"
        "m=audio 40000 RTP/SAVP 114 9 0 8 18 101\n"
        "a=crypto:1 AES_CM_128_HMAC_SHA1_32 inline:MjM0NTY3ODk6Ozw9Pj9AQUJDREVGR0hJSktMTU5P|2^31\n"
        "a=rtpmap:114 opus/48000/2\n"
        "a=rtpmap:9 G722/8000\n"
        "a=rtpmap:0 PCMU/8000\n"
        "a=rtpmap:8 PCMA/8000\n"
        "a=rtpmap:18 G729/8000\n"
        "a=fmtp:18 annexb=no\n"
        "a=rtpmap:101 telephone-event/8000\n"
        "a=fmtp:101 0-15\n"
        "a=ice-ufrag:F7gI\n"
        "a=ice-pwd:x9cml/YzichV2+XlhiMu8g\n"
        "a=candidate:1 1 UDP 2130706431 10.0.1.1 40000 typ host\n"
        "a=candidate:2 1 UDP 16777215 203.0.113.5 50000 typ relay raddr 10.0.1.1 rport 40000\n"
        "a=sendrecv\n"
        "m=video 40002 RTP/SAVP 126 97\n"
        "b=TIAS:1920000\n"
        "a=crypto:1 AES_CM_128_HMAC_SHA1_32 inline:lpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKz\n"
        "a=rtpmap:126 H264/90000\n"
        "a=fmtp:126 profile-level-id=42e01f;max-mbps=108000;max-fs=3600;packetization-mode=1\n"
        "a=rtpmap:97 H264/90000\n"
        "a=fmtp:97 profile-level-id=42e01f;max-mbps=108000;max-fs=3600;packetization-mode=0\n"
        "a=content:main\n"
        "a=rtcp-fb:* ccm fir\n"
        "a=rtcp-fb:* nack pli\n"
        "a=candidate:1 1 UDP 2130706431 10.0.1.1 40002 typ host\n"
        "a=sendrecv\n"
        "m=video 40004 RTP/SAVP 126\n"
        "a=crypto:1 AES_CM_128_HMAC_SHA1_32 inline:CgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSYn\n"
        "a=rtpmap:126 H264/90000\n"
        "a=fmtp:126 profile-level-id=42e01f;packetization-mode=1\n"
        "a=content:slides\n"
        "a=sendrecv\n"
        "m=application 40006 UDP/BFCP *\n"
        "a=floorctrl:c-s\n"
        "a=confid:4\n"
        "a=userid:9\n"
        "a=floorid:11 mstrm:3\n"
        "m=text 40008 RTP/AVP 98\n"
        "a=rtpmap:98 t140/1000\n");
    return text;
}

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
    long allocations = 0;
    for (auto _ : state) {
        const long before = gAllocations.load(std::memory_order_relaxed);
        benchmark::DoNotOptimize(facade.exchange());
        allocations += gAllocations.load(std::memory_order_relaxed) - before;
    }
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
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
            state.SkipWithError("node or sdp-transform missing (npm ci in tests/commonmedia_sdp/node)");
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
