// Cost of one offer/answer exchange on the media task thread: parsing a
// typical five-section offer of a peer (audio, main video, presentation
// video, BFCP, one more stream, with crypto lines and ICE candidates) and
// writing the answer. "allocs" counts heap allocations per operation.

#include <benchmark/benchmark.h>

#include <string>

#include "SdpBenchPeer.h"
#include "commonmedia/SDPHandler.h"

namespace {

using zarvikbench::measureAllocations;
using zarvikbench::peerOffer;

LocalSDP facadeLocal() {
    LocalSDP local;
    local.strDefaultLocalIPAddr = "192.0.2.10";
    local.iAudioRTPPort = 16384;
    local.eAudioCodec = PAYLOAD_OPUS | PAYLOAD_G722 | PAYLOAD_G7221 | PAYLOAD_PCMU | PAYLOAD_G729;
    local.audioCodecOrder = {PAYLOAD_OPUS, PAYLOAD_G722, PAYLOAD_G7221, PAYLOAD_PCMU, PAYLOAD_G729};
    local.iH264Mode0Payload = 97;
    local.iH264Mode1Payload = 126;
    local.iMaxBandwidth = 2048000;
    local.iVideoPresoControlPort = 5070;
    for (VideoParms* video : {&local.mainVideo, &local.presoVideo}) {
        video->eVideoCodec = PAYLOAD_H264_MODE1 | PAYLOAD_H264_MODE0;
        video->strVideoLevel = "3.1";
        video->iFmtpMaxBitRate = 1920;
        video->iFmtpMaxFrameSize = 3600;
        video->iFmtpMaxMbps = 108000;
    }
    local.mainVideo.iVideoRTPPort = 24576;
    local.presoVideo.iVideoRTPPort = 28672;
    unsigned char bytes[30] = {};
    for (int line = 0; line < 3; ++line) {
        local.setSRTPKey(line, bytes);
        local.setSRTPSalt(line, bytes + 16);
        local.eSRTPSuite[line] = SRTP_AES_CM_128_HMAC_SHA1_32;
    }
    return local;
}

void BM_ParseOffer(benchmark::State& state) {
    SDPHandler handler(1);
    handler.InitializeLocalSDP(facadeLocal());
    RemoteSDP remote;
    measureAllocations(state, [&] { benchmark::DoNotOptimize(handler.ParseTheSDP(peerOffer(), remote)); });
}
BENCHMARK(BM_ParseOffer);

void BM_WriteAnswer(benchmark::State& state) {
    SDPHandler handler(1);
    handler.fUseSRTP = true;
    handler.fPresentation = true;
    handler.iAnsweredMediaCount = 4;
    handler.InitializeLocalSDP(facadeLocal());
    RemoteSDP remote;
    (void)handler.ParseTheSDP(peerOffer(), remote);
    measureAllocations(state, [&] { benchmark::DoNotOptimize(handler.GetLocalSDP()); });
}
BENCHMARK(BM_WriteAnswer);

// What the media facade does per exchange: hand over the local record,
// parse the peer's offer and write the answer.
void BM_OfferAnswerPair(benchmark::State& state) {
    SDPHandler handler(1);
    handler.fUseSRTP = true;
    handler.fPresentation = true;
    handler.iAnsweredMediaCount = 4;
    const LocalSDP local = facadeLocal();
    RemoteSDP remote;
    measureAllocations(state, [&] {
        handler.InitializeLocalSDP(local);
        (void)handler.ParseTheSDP(peerOffer(), remote);
        benchmark::DoNotOptimize(handler.GetLocalSDP());
    });
}
BENCHMARK(BM_OfferAnswerPair);

}  // namespace
