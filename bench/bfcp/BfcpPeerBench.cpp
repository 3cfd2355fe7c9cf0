// The same two messages as the codec's cases, encoded by the peer library
// into one reused buffer: version 1, conference 15, user 15, floor 2.

#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" {
#include <re.h>
}

#include "BfcpPeer.h"

namespace {

const uint32_t kConfId = 15;
const uint16_t kUserId = 15;
const uint16_t kFloorId = 2;
const uint16_t kFloorRequestId = 5;
const uint16_t kRequestedById = 15;

// A floor request carrying its FLOOR-ID.
int encodeFloorRequest(mbuf* mb) {
    return bfcp_msg_encode(mb, BFCP_VER1, false, BFCP_FLOOR_REQUEST, kConfId, 1, kUserId, 1, BFCP_FLOOR_ID, 0,
                           &kFloorId);
}

// A floor status from the responder: FLOOR-ID, then FLOOR-REQUEST-INFORMATION
// grouping OVERALL-REQUEST-STATUS (with REQUEST-STATUS), FLOOR-REQUEST-STATUS
// and REQUESTED-BY-INFORMATION.
int encodeFloorStatus(mbuf* mb, uint16_t transId) {
    const bfcp_reqstatus status{BFCP_GRANTED, 0};
    return bfcp_msg_encode(mb, BFCP_VER1, true, BFCP_FLOOR_STATUS, kConfId, transId, kUserId, 2, BFCP_FLOOR_ID, 0,
                           &kFloorId, BFCP_FLOOR_REQ_INFO, 3, &kFloorRequestId, BFCP_OVERALL_REQ_STATUS, 1,
                           &kFloorRequestId, BFCP_REQUEST_STATUS, 0, &status, BFCP_FLOOR_REQ_STATUS, 0, &kFloorId,
                           BFCP_REQUESTED_BY_INFO, 0, &kRequestedById);
}

std::vector<uint8_t> bytesOf(int err, const mbuf* mb) {
    if (err != 0) {
        return {};
    }
    return std::vector<uint8_t>(mb->buf, mb->buf + mb->end);
}

// Encodes one message per iteration into a reused buffer, rewound each time.
template <typename Encode>
void encodeEach(benchmark::State& state, Encode encode) {
    mbuf* mb = mbuf_alloc(512);
    for (auto _ : state) {
        mbuf_rewind(mb);
        if (encode(mb) != 0) {
            state.SkipWithError("peer encoding failed");
            break;
        }
        benchmark::DoNotOptimize(mb->buf);
        benchmark::ClobberMemory();
    }
    mem_deref(mb);
    state.SetItemsProcessed(state.iterations());
}

void BM_BfcpPeerEncodeFloorRequest(benchmark::State& state) {
    encodeEach(state, [](mbuf* mb) { return encodeFloorRequest(mb); });
}

void BM_BfcpPeerEncodeFloorStatus(benchmark::State& state) {
    uint16_t trans = 0;
    encodeEach(state, [&trans](mbuf* mb) { return encodeFloorStatus(mb, ++trans); });
}

}  // namespace

namespace bfcpbench {

std::vector<uint8_t> peerFloorRequest() {
    mbuf* mb = mbuf_alloc(512);
    std::vector<uint8_t> bytes = bytesOf(encodeFloorRequest(mb), mb);
    mem_deref(mb);
    return bytes;
}

std::vector<uint8_t> peerFloorStatus(uint16_t transId) {
    mbuf* mb = mbuf_alloc(512);
    std::vector<uint8_t> bytes = bytesOf(encodeFloorStatus(mb, transId), mb);
    mem_deref(mb);
    return bytes;
}

}  // namespace bfcpbench

BENCHMARK(BM_BfcpPeerEncodeFloorRequest);
BENCHMARK(BM_BfcpPeerEncodeFloorStatus);
