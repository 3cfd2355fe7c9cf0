/*
 * Runs a coturn process on the loopback address and finds out when it is ready. The constructor
 * makes a temporary directory and calls start up to four times; each attempt picks a new port and
 * relay range, launches the server and probes it with stunAnswers until it replies, exits or runs
 * out of time. The log, pid file and user database live in that directory, which the destructor
 * removes after stopping the process.
 */
#include "TurnServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "LoopbackDns.h"

namespace zarviktest {

// Sends a new request in each round, since UDP loses whatever arrives before the server listens.
// The deadline is checked between rounds only, so a call can overrun by one 100 ms poll; a timeout
// of 0 sends nothing and returns false.
bool stunAnswers(std::uint16_t port, int timeoutMs) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding request: type 0x0001, length 0, magic cookie, transaction id.
    unsigned char request[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xa4, 0x42};
    // Bytes 8 to 19 are the transaction id, here the fixed values 56, 63 and so on up to 133.
    for (int i = 8; i < 20; ++i) request[i] = static_cast<unsigned char>(i * 7);
    bool answered = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!answered && std::chrono::steady_clock::now() < deadline) {
        ::sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) == 1) {
            unsigned char reply[512];
            const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
            // A STUN header is 20 bytes long, and type 0x0101 is a binding success response; an
            // error response does not count.
            answered = n >= 20 && reply[0] == 0x01 && reply[1] == 0x01;
        }
    }
    ::close(fd);
    return answered;
}

TurnServer::TurnServer(const std::string& user, const std::string& password, const std::string& realm, int relayPorts)
    : relayPorts_(relayPorts < 2 ? 2 : (relayPorts > 4000 ? 4000 : relayPorts)) {
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char tmpl[] = "/tmp/zarvik-turn-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("TurnServer: no temporary directory");
    dir_ = tmpl;
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (start(user, password, realm)) return;
    }
    throw std::runtime_error("TurnServer: turnserver did not come up");
}

TurnServer::~TurnServer() {
    // The server goes first because it keeps its files in the directory. The error_code overload
    // keeps a failed removal from throwing out of the destructor.
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

bool TurnServer::start(const std::string& user, const std::string& password, const std::string& realm) {
    port_ = freePort();
    // A relay range of this server's own, apart from the ranges the engine
    // binds its local ports in.
    static thread_local std::mt19937 random(std::random_device{}());
    // Ranges start on multiples of their size, so two servers of equal size share a range entirely
    // or not at all. With 200 ports there are 100 slots, from 40000-40199 to 59800-59999; the
    // upper limit of 4000 still leaves 5.
    const int slots = 20000 / relayPorts_;
    minRelayPort_ = 40000 + relayPorts_ * std::uniform_int_distribution<int>(0, slots - 1)(random);
    maxRelayPort_ = minRelayPort_ + relayPorts_ - 1;
    std::vector<std::string> args = {"/usr/bin/turnserver",
                                     "-n",
                                     "-v",
                                     "--listening-ip=127.0.0.1",
                                     "--relay-ip=127.0.0.1",
                                     "--listening-port=" + std::to_string(port_),
                                     "--min-port=" + std::to_string(minRelayPort_),
                                     "--max-port=" + std::to_string(maxRelayPort_),
                                     "--lt-cred-mech",
                                     "--user=" + user + ":" + password,
                                     "--realm=" + realm,
                                     "--no-tls",
                                     "--no-dtls",
                                     "--no-cli",
                                     "--allow-loopback-peers",
                                     "--simple-log",
                                     "--log-file=" + dir_ + "/turn.log",
                                     "--pidfile=" + dir_ + "/turn.pid",
                                     "--userdb=" + dir_ + "/turndb"};
    if (!process_.launch(args, std::string(), true)) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        if (process_.exited()) return false;  // port taken meanwhile?
        // The probe waits for up to about 200 ms, which also paces this loop.
        if (stunAnswers(port_, 200)) return true;
    }
    // Still running but silent: it has to end before the next attempt launches another through
    // process_.
    stop();
    return false;
}

void TurnServer::stop() { process_.stop(); }

// Reads the whole file anew at each call; a log not yet created gives an empty string.
std::string TurnServer::log() const {
    std::ifstream in(dir_ + "/turn.log");
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace zarviktest
