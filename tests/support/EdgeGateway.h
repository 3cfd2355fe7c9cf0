#pragma once
// An edge gateway on a loopback port, ephemeral unless chosen
// (edge_gateway.py beside this file): HTTPS with a certificate of the test authority for the gateway's
// names, Basic or bearer authentication, the configuration and refresh
// endpoints, single sign-on on request, X-Auth cookies with a chosen lifetime, and any status on
// request. It records every request and stops with its owner.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "HttpsTestServer.h"
#include "ServerSwitch.h"
#include "TestCertificateAuthority.h"

namespace zarviktest {

struct EdgeGatewayOptions {
    std::string user = "edgeuser";
    std::string password = "edge-pass";
    std::string token;  // accepted as a bearer token when not empty
    // Where the gateway's login page sends the browser with `token` as the
    // access token once single sign-on is on (setSingleSignOn).
    std::string signOnRedirect;
    // DNS names of the gateway's certificate (an IP:127.0.0.1 name is added).
    std::string names = "DNS:example.com,DNS:pontra-edge.example.com";
    // Where it listens: a loopback address, and a port (0: an ephemeral one),
    // e.g. a call-control site's address of a server that is down, on the
    // port the client asks by default.
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;
};

class EdgeGateway {
public:
    // Issues the gateway's certificate from `authority` and starts it with
    // its files in `workDir`. Throws std::runtime_error when it does not start.
    EdgeGateway(const std::string& workDir, TestCertificateAuthority& authority,
                const EdgeGatewayOptions& options = EdgeGatewayOptions());
    ~EdgeGateway();
    EdgeGateway(const EdgeGateway&) = delete;
    EdgeGateway& operator=(const EdgeGateway&) = delete;

    std::uint16_t port() const { return port_; }
    // The XML document the configuration endpoint answers.
    void setConfiguration(const std::string& xml);
    // Answer every request with `status` (200 restores normal answers).
    void setStatus(int status);
    // Whether refreshes carry a Set-Cookie, and the lifetime of set cookies.
    void setRefreshCookie(bool send);
    void setCookieLifetime(std::chrono::seconds lifetime);
    // Further cookies ("name=value") the configuration answer sets after its
    // X-Auth cookie, in this order.
    void setExtraCookies(const std::vector<std::string>& cookies);
    // Single sign-on through the gateway (needs the token and signOnRedirect
    // options): the support check answers 200, the per-domain single sign-on
    // query names the gateway's login page, which signs the user on.
    void setSingleSignOn(bool on);

    std::vector<ReceivedRequest> received() const;
    // Breaks or mends the gateway (ServerSwitch.h); a stopped gateway comes
    // back on the same address and port. Throws std::runtime_error when it
    // does not.
    void setSwitch(ServerSwitch state);

private:
    void writeControl();
    void launch(std::uint16_t port);

    std::vector<std::string> argv_;
    std::string switchPath_;
    ServerProcess process_;
    std::string configPath_;
    std::string controlPath_;
    std::string recordPath_;
    std::uint16_t port_ = 0;
    int status_ = 200;
    bool refreshCookie_ = true;
    long cookieSeconds_ = 3600;
    std::vector<std::string> extraCookies_;
    bool signOn_ = false;
};

// A "get_edge_config" answer for the on-premises service "_morvane-yelt"
// that names `host` as SIP, XMPP and HTTP edge server, the HTTP one on `port`.
std::string edgeConfigurationAnswer(const std::string& host, std::uint16_t port);

}  // namespace zarviktest
