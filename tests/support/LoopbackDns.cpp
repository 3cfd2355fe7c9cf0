#include "LoopbackDns.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <thread>

namespace zarviktest {

namespace {

// Sends one A query for `name` and waits briefly for any answer.
bool answers(std::uint16_t port, const std::string& name) { return !askOnce(port, name, 1, 200).empty(); }

}  // namespace

int bindLoopback(int type, std::uint16_t port) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    // Lets a TCP port be bound again while old connections on it are still in TIME_WAIT. UDP is
    // left out because on Linux two UDP sockets that both set the option can share a port, so a
    // taken port would look free.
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
    // Large enough for either address family; the family that getsockname() fills in decides which
    // port field is read.
    sockaddr_storage addr{};
    socklen_t length = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

LoopbackPortPair bindUdpAndTcp() {
    // The kernel picks the port for UDP alone, so the same number may be in use for TCP. Then the
    // UDP socket is dropped and the next attempt asks for another port.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int udp = bindLoopback(SOCK_DGRAM, 0);
        if (udp < 0) continue;
        const std::uint16_t port = boundPort(udp);
        const int tcp = bindLoopback(SOCK_STREAM, port);
        if (tcp < 0) {
            ::close(udp);
            continue;
        }
        return LoopbackPortPair{udp, tcp, port};
    }
    throw std::runtime_error("no free loopback port");
}

std::uint16_t freePort() {
    const LoopbackPortPair pair = bindUdpAndTcp();
    ::close(pair.udp);
    ::close(pair.tcp);
    return pair.port;
}

std::vector<std::uint8_t> buildQuery(const std::string& name, std::uint16_t type, std::uint16_t id) {
    // The 12-byte header: id, flags 0x0100, one question and zero for the other three counts.
    // Multi-byte values go high byte first, so id 0x1234 becomes 0x12, 0x34.
    std::vector<std::uint8_t> packet = {static_cast<std::uint8_t>(id >> 8),
                                        static_cast<std::uint8_t>(id & 0xff),
                                        0x01,
                                        0x00,  // recursion desired
                                        0x00,
                                        0x01,
                                        0x00,
                                        0x00,
                                        0x00,
                                        0x00,
                                        0x00,
                                        0x00};
    std::string::size_type start = 0;
    // Each label is written as a length byte and its characters: "a.test.lan" becomes 1 "a", 4
    // "test", 3 "lan", and the zero byte after the loop ends the name. An empty name skips the
    // loop and leaves just that zero, the DNS root.
    while (start < name.size()) {
        std::string::size_type dot = name.find('.', start);
        if (dot == std::string::npos) dot = name.size();
        packet.push_back(static_cast<std::uint8_t>(dot - start));
        packet.insert(packet.end(), name.begin() + static_cast<std::ptrdiff_t>(start),
                      name.begin() + static_cast<std::ptrdiff_t>(dot));
        start = dot + 1;
    }
    packet.push_back(0);
    packet.push_back(static_cast<std::uint8_t>(type >> 8));
    packet.push_back(static_cast<std::uint8_t>(type & 0xff));
    packet.push_back(0x00);
    packet.push_back(0x01);
    return packet;
}

std::vector<std::uint8_t> askOnce(std::uint16_t port, const std::string& name, std::uint16_t type, int waitMs) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A fixed id is enough, since every call has its own connected socket, which receives
    // datagrams from the asked port only.
    const std::vector<std::uint8_t> query = buildQuery(name, type, 0x4242);
    // Connected, so that a port nobody listens on answers at once (the
    // kernel's port-unreachable error) instead of after `waitMs`.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::send(fd, query.data(), query.size(), 0) < 0) {
        ::close(fd);
        return {};
    }
    std::vector<std::uint8_t> reply;
    pollfd p{fd, POLLIN, 0};
    // poll() also returns 1 for a pending socket error such as port unreachable. recv() then fails
    // and the reply stays empty, as it does after a timeout.
    if (::poll(&p, 1, waitMs) == 1) {
        std::uint8_t buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n > 0) reply.assign(buffer, buffer + n);
    }
    ::close(fd);
    return reply;
}

// ---------------------------------------------------------------- Dnsmasq

namespace {
std::atomic<bool> stopDnsmasqWithThread{false};
}  // namespace

void Dnsmasq::stopWithStartingThread(bool on) { stopDnsmasqWithThread = on; }

Dnsmasq::Dnsmasq(const std::vector<std::string>& options, const std::string& probeName) {
    // An attempt fails quickly when the child exits, but a child that runs without answering uses
    // up the 10 second limit in start(), so five attempts can take about 50 seconds.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (start(options, probeName, freePort())) return;
    }
    throw std::runtime_error("dnsmasq did not start");
}

Dnsmasq::Dnsmasq(const std::vector<std::string>& options, const std::string& probeName, std::uint16_t port) {
    if (!start(options, probeName, port)) {
        throw std::runtime_error("dnsmasq did not start on port " + std::to_string(port));
    }
}

Dnsmasq::~Dnsmasq() { stop(); }

std::string Dnsmasq::address() const { return "127.0.0.1@" + std::to_string(port_); }

bool Dnsmasq::start(const std::vector<std::string>& options, const std::string& probeName, std::uint16_t port) {
    port_ = port;
    // The flag and the parent's pid are read before fork(), so the child works with the values
    // that held when it was started.
    const bool withThread = stopDnsmasqWithThread;
    const pid_t parent = ::getpid();
    std::vector<std::string> args = {"/usr/sbin/dnsmasq",
                                     "--no-daemon",
                                     "--no-resolv",
                                     "--no-hosts",
                                     "--conf-file=/dev/null",
                                     "--port=" + std::to_string(port_),
                                     "--listen-address=127.0.0.1",
                                     "--bind-interfaces",
                                     "--cache-size=0"};
    if (::geteuid() == 0) args.push_back("--user=root");
    args.insert(args.end(), options.begin(), options.end());

    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        if (withThread) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The death signal covers only a parent that ends after prctl(). If the parent was
            // already gone, the child has a new parent, the pids differ and it exits by itself.
            if (::getppid() != parent) ::_exit(127);
        }
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        std::vector<char*> argv;
        // execv() takes pointers to writable characters, so argv points into the strings of args,
        // which must stay unchanged from here on.
        for (auto& arg : args) argv.push_back(&arg[0]);
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    pid_ = pid;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < limit) {
        int status = 0;
        // With WNOHANG the result is 0 while the child runs. An exited child is reaped by this
        // call, so pid_ is cleared and stop() is not needed.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {  // exited: port taken meanwhile?
            pid_ = -1;
            return false;
        }
        if (answers(port_, probeName)) return true;
        // A query to a port without a listener fails at once, so this pause keeps the loop from
        // spinning while dnsmasq is still starting.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The child is alive but silent; it must be ended and reaped here, or the next attempt would
    // overwrite pid_ and leave it running.
    stop();
    return false;
}

void Dnsmasq::stop() {
    // Makes a repeated stop harmless, and keeps -1 away from kill(), where it would signal every
    // process this user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

}  // namespace zarviktest
