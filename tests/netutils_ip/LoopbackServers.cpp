/*
 * Gives tests real peers on the loopback interface: bound TCP sockets and a dnsmasq child process.
 * A TCP endpoint lets the kernel choose its port, reads the number back, and stays invalid on
 * failure, while the DNS server throws. For dnsmasq a port is found first, then the child is
 * started on it and queried until something answers. The port is released before the child binds
 * it, so another process can take it meanwhile; start-up is therefore retried on a new port. Each
 * object owns its socket or process and ends it in its destructor.
 */
#include "LoopbackServers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace iptest {

namespace {

// Registered with every dnsmasq started here and asked for by answers(), so the readiness check
// does not depend on the caller's records.
constexpr const char* kProbeName = "probe.iptest.lan";

int bindLoopbackV4(int type, std::uint16_t port) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    if (type == SOCK_STREAM) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::uint16_t boundPort(int fd) {
    sockaddr_storage addr{};
    socklen_t length = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

// A free UDP and TCP port on 127.0.0.1 at the time of the call.
std::uint16_t freePort() {
    // The kernel picks a UDP port, and the same number is then tried for TCP while the UDP socket
    // still holds it. If UDP got 40000 but TCP 40000 is in use, the next round starts over.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int udp = bindLoopbackV4(SOCK_DGRAM, 0);
        if (udp < 0) continue;
        const std::uint16_t port = boundPort(udp);
        const int tcp = bindLoopbackV4(SOCK_STREAM, port);
        ::close(udp);
        if (tcp >= 0) {
            ::close(tcp);
            return port;
        }
    }
    throw std::runtime_error("no free loopback port");
}

std::vector<std::uint8_t> buildQuery(const std::string& name) {
    std::vector<std::uint8_t> packet = {0x42, 0x42, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    std::string::size_type start = 0;
    while (start < name.size()) {
        // Each label is written as a length byte and its characters: "probe.iptest.lan" becomes 5
        // probe 6 iptest 3 lan. Labels must have 1 to 63 bytes to be valid DNS.
        std::string::size_type dot = name.find('.', start);
        if (dot == std::string::npos) dot = name.size();
        packet.push_back(static_cast<std::uint8_t>(dot - start));
        packet.insert(packet.end(), name.begin() + static_cast<std::ptrdiff_t>(start),
                      name.begin() + static_cast<std::ptrdiff_t>(dot));
        start = dot + 1;
    }
    packet.insert(packet.end(), {0x00, 0x00, 0x01, 0x00, 0x01});  // root, type A, class IN
    return packet;
}

// Sends one query and waits briefly for any answer.
bool answers(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::vector<std::uint8_t> query = buildQuery(kProbeName);
    ::sendto(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    pollfd p{fd, POLLIN, 0};
    bool answered = false;
    // Linux reports no refusal to an unconnected UDP socket, so a port without a server costs the
    // full 200 ms.
    if (::poll(&p, 1, 200) == 1) {
        std::uint8_t buffer[512];
        answered = ::recv(fd, buffer, sizeof(buffer), 0) > 0;
    }
    ::close(fd);
    return answered;
}

}  // namespace

// ---------------------------------------------------------------- TcpEndpoint

TcpEndpoint::TcpEndpoint(const std::string& address, bool listening) {
    // Zeroed, so the port stays 0 and bind picks a free one. A return before fd_ is set leaves
    // valid() false.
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
    port_ = boundPort(fd);
}

TcpEndpoint::~TcpEndpoint() {
    if (fd_ >= 0) ::close(fd_);
}

// ---------------------------------------------------------------- Dnsmasq

Dnsmasq::Dnsmasq(const std::vector<std::string>& records, int ttlSeconds) {
    // A failed start() leaves no child behind: it was not forked, has been reaped, or is stopped
    // after the time limit.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (start(records, ttlSeconds)) return;
    }
    throw std::runtime_error("dnsmasq did not start");
}

Dnsmasq::~Dnsmasq() { stop(); }

bool Dnsmasq::start(const std::vector<std::string>& records, int ttlSeconds) {
    port_ = freePort();
    std::vector<std::string> args = {"/usr/sbin/dnsmasq",
                                     "--no-daemon",
                                     "--no-resolv",
                                     "--no-hosts",
                                     "--conf-file=/dev/null",
                                     "--port=" + std::to_string(port_),
                                     "--listen-address=127.0.0.1",
                                     "--bind-interfaces",
                                     "--cache-size=0",
                                     "--local-ttl=" + std::to_string(ttlSeconds),
                                     std::string("--host-record=") + kProbeName + ",192.0.2.1"};
    if (::geteuid() == 0) args.push_back("--user=root");
    args.insert(args.end(), records.begin(), records.end());

    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(&arg[0]);
        // execv needs the closing null and returns only on failure. _exit then ends the child
        // without running the exit handlers or flushing the buffers copied from the test process.
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    pid_ = pid;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < limit) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {  // exited: port taken meanwhile?
            // The child is already reaped and its number may be reused, so stop() must not signal
            // it.
            pid_ = -1;
            return false;
        }
        if (answers(port_)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
    return false;
}

void Dnsmasq::stop() {
    // Also keeps kill() from getting -1, which would signal every process the user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // Waiting without WNOHANG reaps the child, so no zombie remains and its port is free on
    // return.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

}  // namespace iptest
