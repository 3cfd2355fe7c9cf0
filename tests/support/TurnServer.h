#pragma once
// A real TURN server (coturn) on 127.0.0.1 for the tests: long-term
// credentials, its own relay port range, no TLS. Started on a free port (a
// few attempts, should another process take the port meanwhile); up once it
// answers a STUN binding request. The destructor stops it; the server also
// ends when the test process dies.

#include <cstdint>
#include <string>

#include "ChildProcess.h"

namespace zarviktest {

class TurnServer {
public:
    // `relayPorts`: size of the server's relay port range.
    TurnServer(const std::string& user, const std::string& password, const std::string& realm = "zarvik.test",
               int relayPorts = 200);
    ~TurnServer();
    TurnServer(const TurnServer&) = delete;
    TurnServer& operator=(const TurnServer&) = delete;

    std::uint16_t port() const { return port_; }
    int minRelayPort() const { return minRelayPort_; }
    int maxRelayPort() const { return maxRelayPort_; }
    // The server's log so far.
    std::string log() const;

private:
    bool start(const std::string& user, const std::string& password, const std::string& realm);
    void stop();

    ServerProcess process_;
    std::uint16_t port_ = 0;
    int minRelayPort_ = 0;
    int maxRelayPort_ = 0;
    int relayPorts_ = 200;
    std::string dir_;
};

// True when a STUN binding request to 127.0.0.1:port is answered within
// `timeoutMs`.
bool stunAnswers(std::uint16_t port, int timeoutMs);

}  // namespace zarviktest
