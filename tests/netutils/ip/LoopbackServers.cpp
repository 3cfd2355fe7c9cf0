/*
 * Opens the loopback TCP sockets and starts the dnsmasq that the IP tests talk to. The TcpEndpoint
 * constructor takes a colon in the address as the mark of IPv6, then binds and optionally listens.
 * It stores the descriptor and port only after these steps succeed, so a failure leaves valid()
 * false and nothing for the destructor to close.
 */
#include "LoopbackServers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace iptest {

namespace {

constexpr const char* kProbeName = "probe.iptest.lan";

// The TTL and a record of its own to probe with, then the test's records.
std::vector<std::string> dnsmasqOptions(const std::vector<std::string>& records, int ttlSeconds) {
    // The probe record comes first and is present even when the test passes no records, so the
    // base class has a name to query.
    std::vector<std::string> options = {"--local-ttl=" + std::to_string(ttlSeconds),
                                        std::string("--host-record=") + kProbeName + ",192.0.2.1"};
    options.insert(options.end(), records.begin(), records.end());
    return options;
}

}  // namespace

// ---------------------------------------------------------------- TcpEndpoint

TcpEndpoint::TcpEndpoint(const std::string& address, bool listening) {
    // Zeroed storage leaves the port at 0, which makes bind choose a free one.
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_INET;
    if (address.find(':') != std::string::npos) {
        family = AF_INET6;
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        v6->sin6_family = AF_INET6;
        if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) != 1) return;
        length = sizeof(sockaddr_in6);
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        v4->sin_family = AF_INET;
        if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) != 1) return;
        length = sizeof(sockaddr_in);
    }
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || (listening && ::listen(fd, 16) != 0)) {
        ::close(fd);
        return;
    }
    fd_ = fd;
    // The chosen port is known only after bind, so it is read back from the socket.
    port_ = zarviktest::boundPort(fd);
}

TcpEndpoint::~TcpEndpoint() {
    if (fd_ >= 0) ::close(fd_);
}

// ---------------------------------------------------------------- Dnsmasq

Dnsmasq::Dnsmasq(const std::vector<std::string>& records, int ttlSeconds)
    : zarviktest::Dnsmasq(dnsmasqOptions(records, ttlSeconds), kProbeName) {}

}  // namespace iptest
