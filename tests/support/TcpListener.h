#pragma once
// A TCP listener on 127.0.0.1 run by socat (TCP-LISTEN), for tests that make
// a server reachable or not: it keeps its port across stop() and start(), so
// a DNS record naming the port stays valid. Accepted connections are read to
// their end and closed. The destructor stops it.

#include <cstdint>
#include <string>

#include "ChildProcess.h"

namespace zarviktest {

class TcpListener {
public:
    // Picks a free port; starts listening when `listening`.
    explicit TcpListener(bool listening = true);
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Returns once a connection to the port succeeds (throws
    // std::runtime_error when socat does not come up within 10 s).
    void start();
    // Returns once a connection to the port is refused.
    void stop();
    bool listening() const { return process_.running(); }
    std::uint16_t port() const { return port_; }

private:
    std::uint16_t port_ = 0;
    ServerProcess process_;
};

// Whether a TCP connection to 127.0.0.1:port is accepted right now.
bool tcpConnects(std::uint16_t port);

}  // namespace zarviktest
