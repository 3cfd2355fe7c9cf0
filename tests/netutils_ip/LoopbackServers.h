#pragma once
// Loopback peers for the IP tests: TCP endpoints on 127.0.0.1 or ::1, and a
// dnsmasq on an ephemeral port serving the records it is given.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace iptest {

// A TCP socket bound to `address` (127.0.0.1 or ::1) on an ephemeral port.
// Listening, it accepts connections into its backlog; not listening, it
// holds the port so that connections to it are refused.
class TcpEndpoint {
public:
    TcpEndpoint(const std::string& address, bool listening);
    ~TcpEndpoint();
    TcpEndpoint(const TcpEndpoint&) = delete;
    TcpEndpoint& operator=(const TcpEndpoint&) = delete;

    bool valid() const { return fd_ >= 0; }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// dnsmasq answering only the records given (options such as
// "--host-record=name,address"), with the given TTL for them.
class Dnsmasq {
public:
    Dnsmasq(const std::vector<std::string>& records, int ttlSeconds);
    ~Dnsmasq();
    Dnsmasq(const Dnsmasq&) = delete;
    Dnsmasq& operator=(const Dnsmasq&) = delete;

    // "127.0.0.1@port"
    std::string address() const { return "127.0.0.1@" + std::to_string(port_); }

private:
    bool start(const std::vector<std::string>& records, int ttlSeconds);
    void stop();

    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace iptest
