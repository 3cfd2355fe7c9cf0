#pragma once
// An OAuth 2.0 authorization server on a loopback ephemeral port: npm's
// @node-oauth/oauth2-server with express (oauth_server/server.js, installed
// by `npm ci` from the committed lock file). HTTPS with the given
// certificate; every request is recorded like HttpsTestServer's; it stops
// with its owner, or by itself. Its routes are listed in the script.
//
// Clients are held in memory: the production and test cloud pairs (Basic
// client authentication) and the edge client (id only).

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "HttpsTestServer.h"

namespace zarviktest {

struct OAuthClients {
    std::string productionId;
    std::string productionSecret;
    std::string testId;
    std::string testSecret;
    std::string edgeId;
};

class OAuthServer {
public:
    // Throws std::runtime_error when node, the npm folder or the server is
    // missing or does not come up.
    OAuthServer(const std::string& workDir, const std::string& certificate, const std::string& key,
                const OAuthClients& clients);
    ~OAuthServer();
    OAuthServer(const OAuthServer&) = delete;
    OAuthServer& operator=(const OAuthServer&) = delete;

    std::uint16_t port() const { return port_; }
    // https://localhost:port + path.
    std::string url(const std::string& path) const;
    // A fresh authorization code for the client (64 hex digits), as if the
    // browser step had ended; `caBundle` verifies the server. Empty on failure.
    std::string issueCode(const std::string& clientId, const std::string& caBundle) const;
    std::vector<ReceivedRequest> received() const;

private:
    ServerProcess process_;
    std::string recordPath_;
    std::uint16_t port_ = 0;
};

}  // namespace zarviktest
