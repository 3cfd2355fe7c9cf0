/*
 * Runs socat as a child process and judges its state from outside, by connecting to the port.
 * start and stop both poll tcpConnects every 10 ms, so a caller can rely on the port's state when
 * they return normally, within a 10 s limit. The port is chosen once, in the constructor, and used
 * again by each start.
 */
#include "TcpListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "LoopbackDns.h"

namespace zarviktest {

bool tcpConnects(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes the handshake for a listening socket, so this can succeed before the
    // server process has accepted the connection.
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return connected;
}

TcpListener::TcpListener(bool listening) : port_(freePort()) {
    if (listening) start();
}

TcpListener::~TcpListener() { stop(); }

void TcpListener::start() {
    if (process_.running()) return;
    // `fork` gives each connection its own child; without it socat would end after the first one,
    // which is the probe below.
    const std::vector<std::string> argv = {"/usr/bin/socat", "-u",
                                           "TCP-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr,fork",
                                           "OPEN:/dev/null,wronly"};
    if (!process_.launch(argv)) throw std::runtime_error("socat could not be started");
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < limit) {
        if (tcpConnects(port_)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Ends the child before throwing, so a failed start leaves no socat behind.
    process_.stop();
    throw std::runtime_error("socat did not listen on port " + std::to_string(port_));
}

void TcpListener::stop() {
    if (!process_.running()) return;
    process_.stop();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < limit && tcpConnects(port_)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace zarviktest
