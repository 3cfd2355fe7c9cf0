// Per-packet cost of a transmitting session's send path (RTP header and
// payload, SRTP protect through the session's context, send on its host
// connection) against bare libsrtp2 srtp_protect plus sendto of packets of
// the same size, both to a UDP socket on 127.0.0.1 that nobody reads.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <srtp2/srtp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "mediaengine/Connections.h"
#include "mediaengine/Rtp.h"

using namespace Draxel::media::rtp;

namespace {

constexpr int kPayload = 160;  // 20 ms of PCMU

CryptoParams benchKeys() {
    CryptoParams params;
    for (int i = 0; i < 16; ++i) {
        params.masterKey[i] = static_cast<uint8_t>(i * 7);
    }
    for (int i = 0; i < 14; ++i) {
        params.masterSalt[i] = static_cast<uint8_t>(i * 3);
    }
    return params;
}

// A socket on 127.0.0.1 the packets go to; answers its port.
int sinkSocket(int& port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

void BM_SessionSendPath(benchmark::State& state) {
    int port = 0;
    const int sink = sinkSocket(port);
    auto factory = ConnectionFactory::create();
    factory->setLocalAddress("127.0.0.1");
    auto group = factory->createConnectionGroup(1, 40000, 48000, 1);
    auto connection = group->getConnection(0);
    connection->bindRemote("127.0.0.1", port, 1);
    RtpSender sender(0x1234, 0, 8000, kPayload);
    sender.setSrtp(SrtpContext::create(benchKeys(), true, nullptr));
    uint8_t packet[kMaxRtpPacket + kSrtpMaxTrailer];
    for (auto _ : state) {
        const int length = sender.buildMediaPacket(packet);
        benchmark::DoNotOptimize(connection->sendData(packet, static_cast<unsigned>(length)));
    }
    state.SetItemsProcessed(state.iterations());
    ::close(sink);
}

void BM_BareSrtpProtectAndSendto(benchmark::State& state) {
    int port = 0;
    const int sink = sinkSocket(port);
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    srtp_init();
    srtp_policy_t policy;
    std::memset(&policy, 0, sizeof policy);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy.rtp);
    srtp_crypto_policy_set_rtp_default(&policy.rtcp);
    CryptoParams keys = benchKeys();
    uint8_t key[30];
    std::memcpy(key, keys.masterKey, 16);
    std::memcpy(key + 16, keys.masterSalt, 14);
    policy.key = key;
    policy.ssrc.type = ssrc_any_outbound;
    policy.window_size = 128;
    srtp_t session = nullptr;
    srtp_create(&session, &policy);
    uint8_t packet[kMaxRtpPacket + kSrtpMaxTrailer];
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    for (auto _ : state) {
        // The same work a session does for its packet: header, payload, protect, send.
        writeRtpHeader(packet, 0, false, sequence++, timestamp += 160, 0x1234);
        std::memset(packet + 12, sequence & 0xff, kPayload);
        int length = 12 + kPayload;
        srtp_protect(session, packet, &length);
        benchmark::DoNotOptimize(
            ::sendto(fd, packet, static_cast<size_t>(length), 0, reinterpret_cast<sockaddr*>(&to), sizeof to));
    }
    state.SetItemsProcessed(state.iterations());
    srtp_dealloc(session);
    ::close(fd);
    ::close(sink);
}

BENCHMARK(BM_SessionSendPath);
BENCHMARK(BM_BareSrtpProtectAndSendto);

}  // namespace
