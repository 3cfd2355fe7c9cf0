// A receiving session's packet handling: the datagrams a peer sends, as
// plain RTP, as SRTP under the session's key (protected here by a sender of
// the same key, so authenticated packets reach the parser), or as SRTP under
// another key. The first octet picks the mode; the rest is a series of
// datagrams, each preceded by its length in one octet.

#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "mediaengine/Rtp.h"

using namespace Draxel::media::rtp;

namespace {

CryptoParams keys(uint8_t seed) {
    CryptoParams params;
    for (int i = 0; i < 16; ++i) {
        params.masterKey[i] = static_cast<uint8_t>(seed + i);
    }
    for (int i = 0; i < 14; ++i) {
        params.masterSalt[i] = static_cast<uint8_t>(seed ^ i);
    }
    return params;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zarvikfuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const int mode = data[0] % 3;  // 0 plain, 1 SRTP under the key, 2 SRTP under another key
    RtpReceiver receiver;
    receiver.setEventPayloadType(101);
    std::unique_ptr<SrtpContext> protector;
    if (mode != 0) {
        receiver.setSrtp(SrtpContext::create(keys(7), false, nullptr));
        protector = SrtpContext::create(keys(mode == 1 ? 7 : 9), true, nullptr);
        FUZZ_CHECK(protector != nullptr, "no SRTP context");
    }
    std::size_t handled = 0;
    std::size_t at = 1;
    while (at < size) {
        const std::size_t length = std::min<std::size_t>(data[at], size - at - 1);
        ++at;
        std::vector<uint8_t> packet(data + at, data + at + length);
        at += length;
        if (protector) {
            RtpHeader header;
            if (parseRtpHeader(packet.data(), packet.size(), header)) {
                packet.resize(packet.size() + kSrtpMaxTrailer);
                int protectedLength = static_cast<int>(length);
                if (protector->protect(packet.data(), protectedLength)) {
                    packet.resize(static_cast<std::size_t>(protectedLength));
                } else {
                    packet.resize(length);
                }
            }
        }
        receiver.handle(packet.data(), packet.size());
        ++handled;
    }
    const ReceiveCounters& c = receiver.counters();
    FUZZ_CHECK(static_cast<std::size_t>(c.packets + c.unprotectFailures + c.malformed) == handled,
               "a datagram counted twice or not at all");
    FUZZ_CHECK(mode != 2 || c.packets == 0, "a packet under another key was accepted");
    FUZZ_CHECK(receiver.events().size() <= static_cast<std::size_t>(c.packets), "more events than packets");
    FUZZ_CHECK(c.lost >= 0, "negative loss");
    return 0;
}
