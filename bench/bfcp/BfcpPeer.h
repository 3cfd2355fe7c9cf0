#pragma once
// The peer library's encodings of the two benchmark messages. They live in a
// unit of their own because its enumerators share names with the codec's.

#include <cstdint>
#include <vector>

namespace bfcpbench {

// The octets of one peer encoding; empty when the peer failed.
std::vector<uint8_t> peerFloorRequest();
std::vector<uint8_t> peerFloorStatus(uint16_t transId);

}  // namespace bfcpbench
