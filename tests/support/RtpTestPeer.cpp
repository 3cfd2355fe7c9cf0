// The test's UDP far end of a media session: SRTP with libsrtp2, pcap
// writing and tshark decoding.

#include "RtpTestPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <srtp2/srtp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "ChildProcess.h"

namespace zarviktest {

namespace {

// Writes the high octet first, the network order that IPv4 and UDP headers need: 5004, which is
// 0x138c, becomes 0x13 and then 0x8c.
void put16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}

template <typename T>
void putLittle(std::string& out, T v) {
    // The template argument sets the field width, lowest octet first: a uint16_t 2 becomes 02 00.
    // The calls in decode name the type because a bare literal would be written with the width of
    // int.
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        out.push_back(static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xff));
    }
}

// An empty column gives -1 so that a missing value stays distinct from 0, which is a real payload
// type and a real event number.
int field(const std::string& text) { return text.empty() ? -1 : std::atoi(text.c_str()); }

}  // namespace

bool haveTshark() { return runCommand({"tshark", "-v"}, std::string(), std::chrono::seconds(30)) == 0; }

RtpTestPeer::RtpTestPeer() {
    // A second srtp_init in the process answers an error; the library is
    // ready either way.
    static const int once = (static_cast<void>(srtp_init()), 0);
    static_cast<void>(once);
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The zeroed address leaves the port at 0, so bind picks a free one and getsockname reads it
    // back for port_.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        // ok() and collect both test fd_, so a failed setup has to leave it at -1; port_ then
        // stays 0.
        fd_ = -1;
        return;
    }
    port_ = ntohs(address.sin_port);
}

RtpTestPeer::~RtpTestPeer() {
    if (srtp_ != nullptr) {
        srtp_dealloc(static_cast<srtp_t>(srtp_));
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool RtpTestPeer::setKey(int suite, const std::vector<uint8_t>& keyAndSalt) {
    // The old session goes first, whatever the new arguments are. After a false return there is no
    // session, and collect takes datagrams as they come, just as after an empty key.
    if (srtp_ != nullptr) {
        srtp_dealloc(static_cast<srtp_t>(srtp_));
        srtp_ = nullptr;
    }
    if (keyAndSalt.empty()) {
        return true;
    }
    // Both suites use a 16-octet AES key followed by 14 octets of salt.
    if (keyAndSalt.size() != 30) {
        return false;
    }
    srtp_policy_t policy;
    std::memset(&policy, 0, sizeof policy);
    if (suite == 1) {
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy.rtp);
    } else if (suite == 2) {
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
    } else {
        return false;
    }
    srtp_crypto_policy_set_rtp_default(&policy.rtcp);
    // policy.key is a pointer to non-const data, so it needs a writable copy. srtp_create derives
    // its session keys during the call, so the copy may end with this method.
    std::vector<uint8_t> key = keyAndSalt;
    policy.key = key.data();
    policy.ssrc.type = ssrc_any_inbound;
    // The replay window: a repeated packet, or one too far behind the newest sequence number,
    // fails in srtp_unprotect and counts as rejected.
    policy.window_size = 128;
    srtp_t session = nullptr;
    if (srtp_create(&session, &policy) != srtp_err_status_ok) {
        return false;
    }
    srtp_ = session;
    return true;
}

// `accepted` is a total over the object's life, not a count for this call: with 3 packets already
// held, collect(5) waits for 2 more and collect(3) returns at once.
int RtpTestPeer::collect(int accepted, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (static_cast<int>(packets_.size()) < accepted && fd_ >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd poller{fd_, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the loop head, where the time left is
        // computed again, so the deadline holds however often the wait is broken off.
        if (::poll(&poller, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        uint8_t buffer[2048];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            continue;
        }
        // Counted before unprotecting, so received_ equals rejected_ plus the number of stored
        // packets.
        ++received_;
        int length = static_cast<int>(n);
        // srtp_unprotect works in place and shortens `length` by the authentication tag, so the
        // copy stored below is the plain RTP packet.
        if (srtp_ != nullptr && srtp_unprotect(static_cast<srtp_t>(srtp_), buffer, &length) != srtp_err_status_ok) {
            ++rejected_;
            continue;
        }
        packets_.push_back({std::chrono::steady_clock::now(), std::vector<uint8_t>(buffer, buffer + length)});
    }
    return static_cast<int>(packets_.size());
}

// The bytes leave as given, without SRTP protection, and from fd_, so the receiver sees port() as
// the source. True only when the whole datagram was taken.
bool RtpTestPeer::sendTo(int port, const void* bytes, std::size_t length) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return ::sendto(fd_, bytes, length, 0, reinterpret_cast<sockaddr*>(&address), sizeof address) ==
           static_cast<ssize_t>(length);
}

std::vector<RtpPeerPacket> RtpTestPeer::decode(const std::string& pcapPath, int eventPayload) {
    std::string file;
    // The pcap file header. Its magic number, written low octet first, tells the reader that the
    // other header fields are little-endian too; 2 and 4 are the format version.
    putLittle<uint32_t>(file, 0xa1b2c3d4u);
    putLittle<uint16_t>(file, 2);
    putLittle<uint16_t>(file, 4);
    putLittle<uint32_t>(file, 0);
    putLittle<uint32_t>(file, 0);
    putLittle<uint32_t>(file, 65535);
    putLittle<uint32_t>(file, 228);  // raw IPv4
    for (const Datagram& packet : packets_) {
        std::string frame;
        // UDP counts its own 8-octet header and IPv4 adds 20 more: a 172-octet packet gives 180
        // here and 200 in the total length below.
        const uint16_t udpLength = static_cast<uint16_t>(8 + packet.bytes.size());
        // The explicit lengths are needed because the literals contain zero octets, at which a
        // plain C string would end.
        frame += std::string("\x45\x00", 2);
        put16(frame, static_cast<uint16_t>(20 + udpLength));
        frame += std::string("\x00\x00\x00\x00\x40\x11\x00\x00\x7f\x00\x00\x01\x7f\x00\x00\x01", 16);
        put16(frame, 5004);
        // The destination is this peer's port, which the udp.port rule given to tshark below
        // matches.
        put16(frame, static_cast<uint16_t>(port_));
        put16(frame, udpLength);
        // A UDP checksum of 0 means "not computed" in IPv4.
        put16(frame, 0);
        frame.append(packet.bytes.begin(), packet.bytes.end());
        // Times count from the first accepted packet, which gets second 1: one that came 1.5 s
        // later is stored as 2 s and 500000 us. tshark's relative time removes the offset again.
        const auto since = std::chrono::duration_cast<std::chrono::microseconds>(packet.at - packets_.front().at);
        putLittle<uint32_t>(file, static_cast<uint32_t>(1 + since.count() / 1000000));
        putLittle<uint32_t>(file, static_cast<uint32_t>(since.count() % 1000000));
        putLittle<uint32_t>(file, static_cast<uint32_t>(frame.size()));
        putLittle<uint32_t>(file, static_cast<uint32_t>(frame.size()));
        file += frame;
    }
    {
        // The inner scope closes the stream, so the file is complete on disk before tshark opens
        // it.
        std::ofstream out(pcapPath, std::ios::binary);
        out << file;
    }
    const std::string textPath = pcapPath + ".txt";
    const int status = runCommand({"sh", "-c",
                                   "tshark -r '" + pcapPath + "' -d udp.port==" + std::to_string(port_) +
                                       ",rtp -d rtp.pt==" + std::to_string(eventPayload) +
                                       ",rtpevent -T fields -E separator=, -e frame.time_relative -e rtp.p_type "
                                       "-e rtp.seq -e rtpevent.event_id -e rtpevent.duration "
                                       "-e rtpevent.end_of_event 2>/dev/null"},
                                  textPath);
    std::vector<RtpPeerPacket> result;
    if (status != 0) {
        return result;
    }
    std::ifstream in(textPath);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> parts;
        std::stringstream stream(line);
        std::string part;
        while (std::getline(stream, part, ',')) {
            parts.push_back(part);
        }
        // getline yields no part after a trailing comma: "0.02,0,7,,," splits into five parts.
        // Filling up to six keeps the indexes below valid, and the empty ones become -1 or false.
        parts.resize(6);
        RtpPeerPacket packet;
        packet.seconds = parts[0].empty() ? 0 : std::atof(parts[0].c_str());
        packet.payloadType = field(parts[1]);
        packet.sequence = field(parts[2]);
        packet.eventId = field(parts[3]);
        packet.duration = field(parts[4]);
        // tshark versions differ in how they print a boolean field, so both forms count.
        packet.endOfEvent = parts[5] == "1" || parts[5] == "True";
        result.push_back(packet);
    }
    return result;
}

}  // namespace zarviktest
