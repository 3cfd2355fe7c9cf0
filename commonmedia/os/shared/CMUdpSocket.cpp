/*
 * Wraps one IPv4 UDP socket whose state is two atomics, the descriptor and an open flag. Opening
 * stores the descriptor first and raises the flag last, after a successful bind; readFrom and
 * writeTo check both before using the socket. Both close and discard take the descriptor out by
 * exchange, so it is closed only once.
 */
#include "os/shared/CMUdpSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "os/shared/CMLog.h"

namespace {

bool toSockaddr(const std::string& address, int port, sockaddr_in& out) {
    out = sockaddr_in{};
    out.sin_family = AF_INET;
    // Checked before the cast, which would turn 65536 into port 0.
    if (port < 0 || port > 65535) {
        return false;
    }
    out.sin_port = htons(static_cast<uint16_t>(port));
    return inet_pton(AF_INET, address.c_str(), &out.sin_addr) == 1;
}

bool bindTo(int fd, const std::string& address, int port) {
    sockaddr_in sa;
    if (!toSockaddr(address, port, sa)) {
        return false;
    }
    return ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
}

bool localPort(int fd, int& port) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        return false;
    }
    port = ntohs(sa.sin_port);
    return true;
}

}  // namespace

CMUdpSocket::~CMUdpSocket() { close(); }

// Cleans up a failed open: the flag is not set yet, so close() would return early and leave the
// descriptor behind.
void CMUdpSocket::discard() {
    const int fd = data_.descriptor.exchange(-1);
    data_.open = false;
    if (fd >= 0) {
        ::close(fd);
    }
}

bool CMUdpSocket::open(const std::string& address, int port, int& boundPort) {
    // Opening again replaces the earlier socket instead of leaking it.
    close();
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    data_.descriptor = fd;
    if (bindTo(fd, address, port)) {
        // A nonzero port is already the bound one; for port 0 the system must be asked what it
        // assigned.
        int got = port;
        if (port == 0 && !localPort(fd, got)) {
            CM_TRACE("getsockname() failed");
            discard();
            return false;
        }
        boundPort = got;
        data_.open = true;
        return true;
    }
    CM_TRACE("Could not open requested UDP port-%d using OS allocated port", port);
    // A failed bind leaves the socket unbound, so the same descriptor can be tried with port 0.
    // Port 70000, refused by toSockaddr, also ends up here; a malformed address fails both times.
    if (!bindTo(fd, address, 0)) {
        CM_TRACE("Could not bind to OS allocated UDP port");
        discard();
        return false;
    }
    int got = 0;
    if (!localPort(fd, got)) {
        CM_TRACE("getsockname() failed");
        discard();
        return false;
    }
    boundPort = got;
    data_.open = true;
    return true;
}

// Returns 0 for unusable arguments, a failed receive and an empty datagram alike, leaving address
// and port unchanged.
int CMUdpSocket::readFrom(void* buffer, int size, std::string& address, int& port) {
    const int fd = data_.descriptor;
    if (!data_.open || fd < 0 || buffer == nullptr || size <= 0) {
        return 0;
    }
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(fd, buffer, static_cast<size_t>(size), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n > 0) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        address = text;
        port = ntohs(from.sin_port);
        return static_cast<int>(n);
    }
    // Saved before tracing, since the logging calls may change errno.
    const int err = errno;
    CM_TRACE("errno = %d", err);
    if (err == EHOSTUNREACH) {
        CM_TRACE("Destination unreachable.");
    }
    return 0;
}

// A length of 0 is accepted and sends an empty datagram, so a result of 0 does not by itself mean
// failure.
int CMUdpSocket::writeTo(const void* data, int length, const std::string& address, int port) {
    const int fd = data_.descriptor;
    if (!data_.open || fd < 0 || data == nullptr || length < 0) {
        return 0;
    }
    sockaddr_in to;
    if (!toSockaddr(address, port, to)) {
        return 0;
    }
    const ssize_t n = ::sendto(fd, data, static_cast<size_t>(length), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    return n > 0 ? static_cast<int>(n) : 0;
}

bool CMUdpSocket::close() {
    if (!data_.open.exchange(false)) {
        return false;
    }
    const int fd = data_.descriptor.exchange(-1);
    return fd >= 0 && ::close(fd) == 0;
}

int CMUdpSocket::getSocket() { return data_.descriptor; }
