#include "DnsTestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <deque>
#include <stdexcept>

namespace dnstest {

namespace {

// Returns a descriptor the caller must close, or -1 with nothing left open. Port 0 lets the system
// choose; boundPort() then tells which one it took.
int bindLoopback(int type, std::uint16_t port) {
    // Close-on-exec keeps the socket out of the dnsmasq child, which would otherwise hold the port
    // open.
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    // Lets TCP bind although old connections on the port linger. UDP goes without it, because
    // there the option can let two sockets share a port and a taken one would look free.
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
    sockaddr_in addr{};
    socklen_t length = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    return ntohs(addr.sin_port);
}

// Sends one query and waits for any answer.
bool probe(std::uint16_t port, const std::string& name) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Asks for an A record (type 1). The reply's id and content are not examined: any datagram,
    // even a DNS error, proves that the server is up.
    const std::vector<std::uint8_t> query = buildQuery(name, 1, 0x4242);
    ::sendto(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    pollfd p{fd, POLLIN, 0};
    bool answered = false;
    // Bounds each probe to 200 ms, so start() can go back to checking whether the child has died.
    if (::poll(&p, 1, 200) == 1) {
        std::uint8_t buffer[512];
        answered = ::recv(fd, buffer, sizeof(buffer), 0) > 0;
    }
    ::close(fd);
    return answered;
}

}  // namespace

// Finds a number free for both UDP and TCP by holding the UDP socket while trying TCP on the same
// port. Both are closed before returning, so nothing reserves the port; Dnsmasq's constructor
// therefore retries with a fresh one.
std::uint16_t freePort() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int udp = bindLoopback(SOCK_DGRAM, 0);
        if (udp < 0) continue;
        const std::uint16_t port = boundPort(udp);
        const int tcp = bindLoopback(SOCK_STREAM, port);
        ::close(udp);
        if (tcp >= 0) {
            ::close(tcp);
            return port;
        }
    }
    throw std::runtime_error("no free loopback port");
}

// Writes the name as labels with a length byte in front: "a.test.lan" becomes 1 a 4 test 3 lan 0,
// and the whole packet has 12 + 12 + 4 = 28 bytes. Lengths are not checked, so labels must be 1 to
// 63 bytes long.
std::vector<std::uint8_t> buildQuery(const std::string& name, std::uint16_t type, std::uint16_t id) {
    // The 12-byte header: id with its high byte first, flags, one question, and zero for the three
    // other record counts.
    std::vector<std::uint8_t> packet = {static_cast<std::uint8_t>(id >> 8),
                                        static_cast<std::uint8_t>(id & 0xff),
                                        0x01, 0x00,  // recursion desired
                                        0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    std::string::size_type start = 0;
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
    // The last two bytes are the class, 1 for Internet.
    packet.push_back(0x00);
    packet.push_back(0x01);
    return packet;
}

// Reads the first question's name in lower case, so "A.Test.LAN" and "a.test.lan" give the same
// key. A truncated or malformed name gives an empty string, as does the root name.
std::string questionName(const std::uint8_t* packet, std::size_t length) {
    std::string name;
    std::size_t at = 12;
    while (at < length) {
        const std::size_t label = packet[at++];
        if (label == 0) return name;
        // Larger values are compression pointers or reserved forms, which are not followed. The
        // second test keeps the copy below inside the packet.
        if (label > 63 || at + label > length) return std::string();
        if (!name.empty()) name += '.';
        for (std::size_t i = 0; i < label; ++i) {
            name += static_cast<char>(std::tolower(packet[at + i]));
        }
        at += label;
    }
    return std::string();
}

// ---------------------------------------------------------------- Dnsmasq

std::vector<std::string> standardRecords() {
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
    };
}

// Every attempt takes a new port. A failed start() leaves no child behind, which matters because
// the destructor does not run when a constructor throws.
Dnsmasq::Dnsmasq(const std::vector<std::string>& records) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (start(records)) return;
    }
    throw std::runtime_error("dnsmasq did not start");
}

Dnsmasq::~Dnsmasq() { stop(); }

std::string Dnsmasq::address() const { return "127.0.0.1@" + std::to_string(port_); }

bool Dnsmasq::start(const std::vector<std::string>& records) {
    port_ = freePort();
    // These options keep the machine's own resolver settings, hosts file and configuration out of
    // the answers.
    std::vector<std::string> args = {"/usr/sbin/dnsmasq",
                                     "--no-daemon",
                                     "--no-resolv",
                                     "--no-hosts",
                                     "--conf-file=/dev/null",
                                     "--port=" + std::to_string(port_),
                                     "--listen-address=127.0.0.1",
                                     "--bind-interfaces",
                                     "--cache-size=0"};
    // Started as root, dnsmasq would otherwise switch to another user.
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
        // execv takes an array of writable C strings ended by a null pointer. The pointers refer
        // to `args`, which must stay unchanged until the call.
        for (auto& arg : args) argv.push_back(&arg[0]);
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    pid_ = pid;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < limit) {
        int status = 0;
        // Without blocking, this returns 0 while the child runs. An early exit, including 127 from
        // a failed execv, is collected here, and pid_ is cleared so that stop() cannot signal a
        // number since given to another process.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {  // exited: port taken?
            pid_ = -1;
            return false;
        }
        if (probe(port_, "a.test.lan")) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Still running but silent after 10 seconds: end it before the next attempt.
    stop();
    return false;
}

void Dnsmasq::stop() {
    // Makes a second call harmless and keeps -1 away from kill(), where it would address every
    // process the caller may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // Waits without a time limit, so the child is gone and collected when stop() returns.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

// ---------------------------------------------------------------- DelayingRelay

DelayingRelay::DelayingRelay(std::uint16_t upstreamPort) : upstreamPort_(upstreamPort) {
    socket_ = bindLoopback(SOCK_DGRAM, 0);
    if (socket_ < 0) throw std::runtime_error("relay socket");
    port_ = boundPort(socket_);
    // Started last, since run() uses socket_ as soon as it begins.
    thread_ = std::thread([this] { run(); });
}

DelayingRelay::~DelayingRelay() {
    // The thread sees the flag on its next round, after up to 10 ms of polling or 2 seconds for
    // each answer it is still waiting for. Queries not yet due are dropped. The socket is closed
    // after the join because run() reads from it.
    stop_.store(true);
    thread_.join();
    ::close(socket_);
}

// The delay counts from the first arrival of the name, not from each packet. Give the name in
// lower case without a final dot, as questionName() returns it. Queries already held keep their
// release time.
void DelayingRelay::setDelay(const std::string& name, std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> guard(lock_);
    delays_[name] = delay;
}

std::string DelayingRelay::address() const { return "127.0.0.1@" + std::to_string(port_); }

// Returns a copy, so the caller can read it while the thread goes on adding names. Packets with an
// unreadable name share the empty key.
std::map<std::string, std::chrono::steady_clock::time_point> DelayingRelay::firstSeen() const {
    std::lock_guard<std::mutex> guard(lock_);
    return firstSeen_;
}

// Means something only once anyAnswerRelayed() is true.
std::chrono::steady_clock::time_point DelayingRelay::firstAnswerRelayed() const {
    std::lock_guard<std::mutex> guard(lock_);
    return firstAnswer_;
}

bool DelayingRelay::anyAnswerRelayed() const {
    std::lock_guard<std::mutex> guard(lock_);
    return answered_;
}

void DelayingRelay::relay(const std::vector<std::uint8_t>& packet, const void* peer,
                          unsigned peerLength) {
    // A new socket for each query means that a late answer to an earlier one cannot be taken for
    // this one's.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in upstream{};
    upstream.sin_family = AF_INET;
    upstream.sin_port = htons(upstreamPort_);
    upstream.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&upstream),
             sizeof(upstream));
    pollfd p{fd, POLLIN, 0};
    // Runs on the relay's only thread: while it waits, up to 2 seconds, no other query is received
    // or released. Without an answer the client simply gets none.
    if (::poll(&p, 1, 2000) == 1) {
        std::uint8_t answer[4096];
        const ssize_t n = ::recv(fd, answer, sizeof(answer), 0);
        if (n > 0) {
            {
                // Flag and time change together under the lock, which is released before sending.
                // The time is taken just before the reply goes out through socket_, the port the
                // client asked.
                std::lock_guard<std::mutex> guard(lock_);
                if (!answered_) {
                    answered_ = true;
                    firstAnswer_ = std::chrono::steady_clock::now();
                }
            }
            ::sendto(socket_, answer, static_cast<std::size_t>(n), 0,
                     static_cast<const sockaddr*>(peer), peerLength);
        }
    }
    ::close(fd);
}

// Each round first relays the held queries that are due, then waits up to 10 ms for one new
// packet. Releases can thus come some 10 ms late, or later if relay() is waiting for an answer.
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
        for (auto it = held.begin(); it != held.end();) {
            if (it->release <= now) {
                relay(it->packet, &it->peer, it->peerLength);
                it = held.erase(it);
            } else {
                ++it;
            }
        }
        pollfd p{socket_, POLLIN, 0};
        // The short timeout keeps the loop turning without traffic, so that stop_ and the held
        // queries are still looked at.
        if (::poll(&p, 1, 10) != 1) continue;
        Held item;
        // recvfrom needs the buffer's size here and overwrites it with the real length of the
        // address.
        item.peerLength = sizeof(item.peer);
        std::uint8_t buffer[4096];
        const ssize_t n = ::recvfrom(socket_, buffer, sizeof(buffer), 0,
                                     reinterpret_cast<sockaddr*>(&item.peer), &item.peerLength);
        if (n <= 0) continue;
        // Counts every datagram with content, including repeats and ones whose name cannot be
        // read.
        received_.fetch_add(1);
        item.packet.assign(buffer, buffer + n);
        const std::string name = questionName(buffer, static_cast<std::size_t>(n));
        const auto arrival = std::chrono::steady_clock::now();
        std::chrono::milliseconds delay{0};
        std::chrono::steady_clock::time_point first;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // emplace leaves an existing entry alone, so a repeated query gets the time of the
            // first one.
            auto seen = firstSeen_.emplace(name, arrival).first;
            first = seen->second;
            auto d = delays_.find(name);
            if (d != delays_.end()) delay = d->second;
        }
        // With a delay of 300 ms, a query at 0 ms and its repeat at 200 ms are both due at 300 ms,
        // while a repeat at 350 ms goes out at once. Without a delay the query is always due on
        // arrival.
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
    // udp_ is set only when both sockets share a port, which also ends the loop; it must start out
    // negative.
    for (int attempt = 0; attempt < 50 && udp_ < 0; ++attempt) {
        const int udp = bindLoopback(SOCK_DGRAM, 0);
        if (udp < 0) continue;
        const std::uint16_t port = boundPort(udp);
        const int tcp = bindLoopback(SOCK_STREAM, port);
        if (tcp < 0) {
            ::close(udp);
            continue;
        }
        ::listen(tcp, 16);
        // Nothing ever reads or accepts. The listening socket still lets the system complete TCP
        // connections, so a client connects and then waits in vain, as it does over UDP.
        udp_ = udp;
        tcp_ = tcp;
        port_ = port;
    }
    if (udp_ < 0) throw std::runtime_error("silent server socket");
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
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() { return "leak:libcrypto.so\n"; }
