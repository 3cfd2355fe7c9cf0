// Feeds arbitrary datagrams to the BFCP decoder: every message of the
// datagram is decoded in turn, as a receiver would.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "commonmedia/BfcpCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Ruzz_BINPACKET bin;
    Ruzz_BFCPLIB_clearBinPacket(&bin);
    const size_t n = size > RUZZ_BINPACKET_MAX ? RUZZ_BINPACKET_MAX : size;
    if (n > 0) {
        std::memcpy(bin.data, data, n);
    }
    bin.length = static_cast<int32_t>(n);
    // Each further message starts at least 12 octets later, so this ends.
    for (int i = 0; i < RUZZ_BINPACKET_MAX / 12 + 1; ++i) {
        Ruzz_BFCPPACKET msg;
        bool more = false;
        if (Ruzz_BFCPLIB_decodePacket(&msg, &more, &bin) != 1 || !more) {
            break;
        }
    }
    (void)Ruzz_BFCPLIB_bfcppacket(data, static_cast<int>(n));
    (void)Ruzz_BFCPLIB_get_transid(&bin);
    return 0;
}
