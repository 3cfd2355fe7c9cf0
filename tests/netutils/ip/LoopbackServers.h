#pragma once
// Loopback peers for the IP tests: TCP endpoints on 127.0.0.1 or ::1, and a
// dnsmasq on an ephemeral port serving the records it is given.

#include <cstdint>
#include <string>
#include <vector>

#include "LoopbackDns.h"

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
class Dnsmasq : public zarviktest::Dnsmasq {
public:
    Dnsmasq(const std::vector<std::string>& records, int ttlSeconds);
};

}  // namespace iptest
