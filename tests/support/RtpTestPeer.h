#pragma once
// The far end of a host-mode media session in a test: a UDP socket on
// 127.0.0.1 that collects the session's datagrams, unprotects them with
// libsrtp2 under the key and salt the test gives it, writes what it accepted
// to a pcap file (IPv4 link type, arrival times) and has tshark decode that
// file as RTP and RFC 4733 events. It also sends datagrams to a session.
//
// Threads: one test thread uses an object.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zarviktest {

struct RtpPeerPacket {
    double seconds = 0;  // since the first accepted packet
    int payloadType = -1;
    int sequence = -1;
    int eventId = -1;  // -1: not an event packet
    int duration = -1;
    bool endOfEvent = false;
};

class RtpTestPeer {
public:
    RtpTestPeer();
    ~RtpTestPeer();
    RtpTestPeer(const RtpTestPeer&) = delete;
    RtpTestPeer& operator=(const RtpTestPeer&) = delete;

    bool ok() const { return fd_ >= 0; }
    int port() const { return port_; }

    // Unprotects with this suite (1: AES_CM_128_HMAC_SHA1_32, 2: ..._80) and
    // 30 octets of key and salt from now on; an empty key takes packets as
    // plain RTP.
    bool setKey(int suite, const std::vector<uint8_t>& keyAndSalt);

    // Reads datagrams until `accepted` packets were accepted or `limit`
    // passed; answers the number accepted so far.
    int collect(int accepted, std::chrono::milliseconds limit = std::chrono::milliseconds(10000));
    int accepted() const { return static_cast<int>(packets_.size()); }
    int rejected() const { return rejected_; }
    int received() const { return received_; }

    // Sends one datagram to 127.0.0.1:port.
    bool sendTo(int port, const void* bytes, std::size_t length);

    // Writes the accepted packets to `pcapPath` and decodes them with tshark,
    // RTP on this peer's port and `eventPayload` as telephone events. Empty
    // when tshark failed.
    std::vector<RtpPeerPacket> decode(const std::string& pcapPath, int eventPayload);

private:
    struct Datagram {
        std::chrono::steady_clock::time_point at;
        std::vector<uint8_t> bytes;
    };
    int fd_ = -1;
    int port_ = 0;
    void* srtp_ = nullptr;  // srtp_t
    int received_ = 0;
    int rejected_ = 0;
    std::vector<Datagram> packets_;
};

// True when tshark can be run.
bool haveTshark();

}  // namespace zarviktest
