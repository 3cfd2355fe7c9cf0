/*
 * Runs the loopback servers the DNS tests query and lists the records they hold. The relay has one
 * thread that receives queries, reads the name asked for and forwards each packet at once or when
 * its hold time is over; answers go back through the listening socket. Delays, first-seen times
 * and the first-answer time are shared with the test's threads under one mutex, while the stop
 * flag and the packet count are atomic. A delay must be set before the query it should hold
 * arrives. The silent server takes packets and connections but reads none.
 */
#include "DnsTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <deque>
#include <stdexcept>

namespace dnstest {

using zarviktest::bindLoopback;
using zarviktest::boundPort;

// ---------------------------------------------------------------- Packets

std::string questionName(const std::uint8_t* packet, std::size_t length) {
    std::string name;
    // The DNS header takes 12 bytes and the first question follows it. A packet of 12 bytes or
    // fewer never enters the loop and gives an empty name.
    std::size_t at = 12;
    while (at < length) {
        const std::size_t label = packet[at++];
        // The zero-length root label ends the name: 1 "a", 4 "test", 3 "lan", 0 reads as
        // "a.test.lan". A question for the root itself therefore gives an empty string, just like
        // an unreadable packet.
        if (label == 0) return name;
        // Lengths above 63 are not plain labels but compression pointers or reserved forms, which
        // are not followed. The second test keeps the copy below inside the packet.
        if (label > 63 || at + label > length) return std::string();
        if (!name.empty()) name += '.';
        for (std::size_t i = 0; i < label; ++i) {
            name += static_cast<char>(std::tolower(packet[at + i]));
        }
        at += label;
    }
    // The packet ended before a root label, so the part read so far is dropped rather than
    // returned as a shorter name.
    return std::string();
}

// ---------------------------------------------------------------- Records

std::vector<std::string> standardRecords() {
    // --local keeps dnsmasq from forwarding names under test.lan, so an unknown one is answered
    // here. The numbers of --srv-host are port, priority and weight, in that order.
    return {
        "--local=/test.lan/",
        "--host-record=a.test.lan,192.0.2.10",
        "--host-record=v6only.test.lan,2001:db8::1",
        "--host-record=both.test.lan,192.0.2.11,2001:db8::2",
        "--host-record=slow.test.lan,192.0.2.50",
        "--host-record=slow1.test.lan,192.0.2.51",
        "--host-record=slow2.test.lan,192.0.2.52",
        "--host-record=slow3.test.lan,192.0.2.53",
        "--host-record=slow4.test.lan,192.0.2.54",
        "--host-record=slow5.test.lan,192.0.2.55",
        "--host-record=slow6.test.lan,192.0.2.56",
        "--srv-host=_sip._tcp.test.lan,sip1.test.lan,5060,10,60",
        "--srv-host=_sip._tcp.test.lan,sip2.test.lan,5061,20,40",
        "--srv-host=_xmpp._tcp.test.lan,xmpp.test.lan,5222,5,0",
        "--txt-record=t.test.lan,hello world",
        "--txt-record=multi.test.lan,first",
        "--txt-record=multi.test.lan,second",
        "--ptr-record=77.2.0.192.in-addr.arpa,ptr-host.test.lan",
        // IPv6 addresses whose last 32 bits are usually written dotted.
        "--host-record=mapped.test.lan,::ffff:192.0.2.10",
        "--host-record=nat64.test.lan,64:ff9b::192.0.2.33",
    };
}

// ---------------------------------------------------------------- DelayingRelay

DelayingRelay::DelayingRelay(std::uint16_t upstreamPort) : upstreamPort_(upstreamPort) {
    socket_ = bindLoopback(SOCK_DGRAM, 0);
    if (socket_ < 0) throw std::runtime_error("relay socket");
    // The socket was bound to port 0, which lets the kernel choose, so the real port has to be
    // read back.
    port_ = boundPort(socket_);
    // Started last, because run() uses the socket at once; a throw above leaves no thread behind
    // to join.
    thread_ = std::thread([this] { run(); });
}

DelayingRelay::~DelayingRelay() {
    // The thread must have ended before the socket is closed, or it could poll a descriptor that
    // is closed or already reused. It sees the flag once its current pass is over, and packets
    // still held then are dropped.
    stop_.store(true);
    thread_.join();
    ::close(socket_);
}

void DelayingRelay::setDelay(const std::string& name, std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> guard(lock_);
    // The key must have the form questionName() gives: lower case, dotted, no root dot. The delay
    // is looked up when a packet arrives, so packets already held keep their release time.
    delays_[name] = delay;
}

std::string DelayingRelay::address() const { return "127.0.0.1@" + std::to_string(port_); }

std::map<std::string, std::chrono::steady_clock::time_point> DelayingRelay::firstSeen() const {
    std::lock_guard<std::mutex> guard(lock_);
    // Returns a copy, since the relay thread may insert more names once the lock is released.
    return firstSeen_;
}

std::chrono::steady_clock::time_point DelayingRelay::firstAnswerRelayed() const {
    std::lock_guard<std::mutex> guard(lock_);
    // Stays at the clock's epoch until an answer has been relayed; anyAnswerRelayed() tells the
    // two apart.
    return firstAnswer_;
}

bool DelayingRelay::anyAnswerRelayed() const {
    std::lock_guard<std::mutex> guard(lock_);
    return answered_;
}

void DelayingRelay::relay(const std::vector<std::uint8_t>& packet, const void* peer, unsigned peerLength) {
    // A fresh socket for each query means that a late answer to an earlier one cannot be taken for
    // the answer to this one.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in upstream{};
    upstream.sin_family = AF_INET;
    upstream.sin_port = htons(upstreamPort_);
    upstream.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&upstream), sizeof(upstream));
    pollfd p{fd, POLLIN, 0};
    // This runs on the relay's only thread, so a silent upstream stalls all other packets for up
    // to two seconds. After that the query is dropped and the client hears nothing.
    if (::poll(&p, 1, 2000) == 1) {
        std::uint8_t answer[4096];
        const ssize_t n = ::recv(fd, answer, sizeof(answer), 0);
        if (n > 0) {
            {
                std::lock_guard<std::mutex> guard(lock_);
                // Stamped before the answer is sent, so the recorded time is never later than the
                // client's receipt of it.
                if (!answered_) {
                    answered_ = true;
                    firstAnswer_ = std::chrono::steady_clock::now();
                }
            }
            ::sendto(socket_, answer, static_cast<std::size_t>(n), 0, static_cast<const sockaddr*>(peer), peerLength);
        }
    }
    ::close(fd);
}

void DelayingRelay::run() {
    struct Held {
        std::chrono::steady_clock::time_point release;
        std::vector<std::uint8_t> packet;
        sockaddr_storage peer;
        socklen_t peerLength;
    };
    std::deque<Held> held;
    while (!stop_.load()) {
        const auto now = std::chrono::steady_clock::now();
        // Release times depend on each name's delay and are not in queue order, so the whole queue
        // is scanned. erase() invalidates the iterator and returns the next one to go on with.
        for (auto it = held.begin(); it != held.end();) {
            if (it->release <= now) {
                relay(it->packet, &it->peer, it->peerLength);
                it = held.erase(it);
            } else {
                ++it;
            }
        }
        pollfd p{socket_, POLLIN, 0};
        // The short wait bounds both how late a due packet is noticed and how long a stop request
        // goes unseen.
        if (::poll(&p, 1, 10) != 1) continue;
        Held item;
        // recvfrom() reads this as the room available and overwrites it with the address's real
        // length.
        item.peerLength = sizeof(item.peer);
        std::uint8_t buffer[4096];
        const ssize_t n =
            ::recvfrom(socket_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&item.peer), &item.peerLength);
        if (n <= 0) continue;
        received_.fetch_add(1);
        item.packet.assign(buffer, buffer + n);
        const std::string name = questionName(buffer, static_cast<std::size_t>(n));
        const auto arrival = std::chrono::steady_clock::now();
        std::chrono::milliseconds delay{0};
        std::chrono::steady_clock::time_point first;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // emplace() leaves an existing entry alone, so a retry is measured from the first
            // query. With a delay of 300 ms, a retry 200 ms after the first query is released at
            // 300 ms, not 500, and one at 400 ms goes out at once.
            auto seen = firstSeen_.emplace(name, arrival).first;
            first = seen->second;
            auto d = delays_.find(name);
            if (d != delays_.end()) delay = d->second;
        }
        item.release = first + delay;
        if (item.release <= arrival) {
            relay(item.packet, &item.peer, item.peerLength);
        } else {
            held.push_back(std::move(item));
        }
    }
}

// ---------------------------------------------------------------- SilentServer

SilentServer::SilentServer() {
    // Listening without accepting lets the kernel complete TCP connections, and the bound UDP port
    // swallows queries. Clients therefore run into their timeouts instead of being refused at
    // once.
    const zarviktest::LoopbackPortPair sockets = zarviktest::bindUdpAndTcp();
    ::listen(sockets.tcp, 16);
    udp_ = sockets.udp;
    tcp_ = sockets.tcp;
    port_ = sockets.port;
}

SilentServer::~SilentServer() {
    ::close(udp_);
    ::close(tcp_);
}

std::string SilentServer::address() const { return "127.0.0.1@" + std::to_string(port_); }

}  // namespace dnstest

// ldns draws query ids from OpenSSL, which keeps per-thread state (error
// queue, random generator) for every thread that used it. The DNS pool's
// threads are still alive when the test process exits, so that state is
// never released; it is OpenSSL's, not a leak of the library.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    // LeakSanitizer finds this hook by its name, hence the C linkage and default visibility. Leaks
    // whose stack passes through libcrypto.so are left out of its report.
    return "leak:libcrypto.so\n";
}
