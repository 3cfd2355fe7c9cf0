// BFCP messages encoded by the codec: the floor request the floor control
// handler sends most, and a floor status with its grouped attributes.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "commonmedia/BfcpCodec.h"

#ifdef ZARVIK_BFCP_PEER
#include "BfcpPeer.h"
#endif

namespace {

// False, and the case skipped, when the peer library writes other octets for
// the same message: the ratio would then compare different work.
bool sameAsPeer(benchmark::State& state, const Ruzz_BINPACKET& bin, const std::vector<uint8_t>& peer) {
    const std::vector<uint8_t> ours(bin.data, bin.data + bin.length);
    if (ours != peer) {
        state.SkipWithError("the peer library encodes other octets");
        return false;
    }
    return true;
}

void BM_BfcpEncodeFloorRequest(benchmark::State& state) {
    Ruzz_BFCPPACKET msg;
    Ruzz_BFCPLIB_create_bfcp_message(&msg, BFCP_FLOOR_REQUEST, 15, 1, 15, 2, 0, 0, 0, 15, false);
    Ruzz_BINPACKET bin;
    Ruzz_BFCPLIB_clearBinPacket(&bin);
#ifdef ZARVIK_BFCP_PEER
    Ruzz_BFCPLIB_encode(&bin, &msg);
    if (!sameAsPeer(state, bin, bfcpbench::peerFloorRequest())) {
        return;
    }
#endif
    for (auto _ : state) {
        benchmark::DoNotOptimize(Ruzz_BFCPLIB_encode(&bin, &msg));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_BfcpEncodeFloorStatus(benchmark::State& state) {
    Ruzz_BINPACKET bin;
    Ruzz_BFCPLIB_clearBinPacket(&bin);
    uint16_t trans = 0;
#ifdef ZARVIK_BFCP_PEER
    Ruzz_BFCPLIB_encode_floor_status(&bin, 15, 2, 15, BFCP_GRANTED, 7, static_cast<uint16_t>(15));
    if (!sameAsPeer(state, bin, bfcpbench::peerFloorStatus(7))) {
        return;
    }
#endif
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            Ruzz_BFCPLIB_encode_floor_status(&bin, 15, 2, 15, BFCP_GRANTED, ++trans, static_cast<uint16_t>(15)));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_BfcpEncodeFloorRequest);
BENCHMARK(BM_BfcpEncodeFloorStatus);
