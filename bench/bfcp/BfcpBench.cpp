// BFCP messages encoded by the codec: the floor request the floor control
// handler sends most, and a floor status with its grouped attributes.

#include <benchmark/benchmark.h>

#include "commonmedia/BfcpCodec.h"

namespace {

void BM_BfcpEncodeFloorRequest(benchmark::State& state) {
    Ruzz_BFCPPACKET msg;
    Ruzz_BFCPLIB_create_bfcp_message(&msg, BFCP_FLOOR_REQUEST, 15, 1, 15, 2, 0, 0, 0, 15, false);
    Ruzz_BINPACKET bin;
    Ruzz_BFCPLIB_clearBinPacket(&bin);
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
