#pragma once
// Loopback peers shared by the tests: sockets on 127.0.0.1, DNS query
// packets, and a real dnsmasq on an ephemeral port serving the records it is
// given.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zarviktest {

// A socket of `type` (SOCK_DGRAM or SOCK_STREAM) bound to 127.0.0.1:`port`
// (0: an ephemeral port); -1 when it cannot be bound. Stream sockets are
// bound with SO_REUSEADDR.
int bindLoopback(int type, std::uint16_t port);

// The local port of a bound IPv4 or IPv6 socket.
std::uint16_t boundPort(int fd);

// A UDP and a TCP socket bound to the same ephemeral port of 127.0.0.1; the
// caller owns both descriptors. Throws std::runtime_error when no such port
// is found.
struct LoopbackPortPair {
    int udp = -1;
    int tcp = -1;
    std::uint16_t port = 0;
};
LoopbackPortPair bindUdpAndTcp();

// A UDP and TCP port on 127.0.0.1 that is free at the time of the call.
std::uint16_t freePort();

// A DNS query packet (recursion desired, class IN) for (name, type).
std::vector<std::uint8_t> buildQuery(const std::string& name, std::uint16_t type, std::uint16_t id);

// Sends one query for (name, type) to 127.0.0.1:`port` over UDP and answers
// the reply packet as received; empty when none came within `waitMs`, and
// at once when nothing listens on the port.
std::vector<std::uint8_t> askOnce(std::uint16_t port, const std::string& name, std::uint16_t type, int waitMs = 2000);

// dnsmasq on 127.0.0.1, answering only from the options it is given. It is
// started on a fresh free port (a few attempts, should another process take
// the port meanwhile) and counts as up once it answers a query for
// `probeName`; the destructor stops it (SIGTERM, then waits for it).
class Dnsmasq {
public:
    // `options`: record options such as "--host-record=a.test.lan,192.0.2.10",
    // and any other dnsmasq option (e.g. "--local-ttl=600").
    Dnsmasq(const std::vector<std::string>& options, const std::string& probeName);
    // On that port (one attempt: the port is the caller's).
    Dnsmasq(const std::vector<std::string>& options, const std::string& probeName, std::uint16_t port);
    ~Dnsmasq();
    // From now on, every dnsmasq this process starts is killed by the kernel
    // when the thread that started it ends (a launcher whose servers must not
    // outlive it; tests leave it off). Process-wide, call before starting any.
    static void stopWithStartingThread(bool on);
    Dnsmasq(const Dnsmasq&) = delete;
    Dnsmasq& operator=(const Dnsmasq&) = delete;

    std::uint16_t port() const { return port_; }
    // "127.0.0.1@port"
    std::string address() const;

private:
    bool start(const std::vector<std::string>& options, const std::string& probeName, std::uint16_t port);
    void stop();

    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace zarviktest
