#pragma once
// What the SDP benchmarks share: a heap-allocation counter and a peer's
// typical five-section offer (audio, main video, presentation video, BFCP,
// one more stream, with crypto lines and ICE candidates).
//
// The counter replaces the global operator new and delete, so include this
// header from exactly one source file of a benchmark executable.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

namespace zarvikbench {

inline std::atomic<long> gAllocations{0};

}  // namespace zarvikbench

void* operator new(std::size_t size) {
    zarvikbench::gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace zarvikbench {

// Runs `operation` once per iteration and reports its heap allocations per
// iteration as the counter "allocs".
template <typename Operation>
void measureAllocations(benchmark::State& state, Operation operation) {
    long allocations = 0;
    for (auto _ : state) {
        const long before = gAllocations.load(std::memory_order_relaxed);
        operation();
        allocations += gAllocations.load(std::memory_order_relaxed) - before;
    }
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

inline std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

inline const std::string& peerOffer() {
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

}  // namespace zarvikbench
