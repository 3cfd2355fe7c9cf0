#pragma once
// What the edge gateway tells a client outside the enterprise network: the
// edge servers per kind of traffic, the on-premises services reachable
// through the gateway, the SIP routes and the session cookies (the "X-Auth"
// cookie above all). Plain value types; a default-constructed EdgeConfig is
// the value meaning "no configuration".

#include <map>
#include <string>
#include <vector>

#include "draxel/SecureString.h"
#include "draxelnetutils/common/Cookie.h"

namespace draxel {
namespace edge {

struct EdgeServiceLocation {
    EdgeServiceLocation() = default;
    EdgeServiceLocation(std::string address, unsigned int tlsPort, unsigned int udpPort)
        : address(std::move(address)), tlsPort(tlsPort), udpPort(udpPort) {}
    bool operator==(const EdgeServiceLocation& other) const {
        return address == other.address && tlsPort == other.tlsPort && udpPort == other.udpPort;
    }
    bool operator!=(const EdgeServiceLocation& other) const { return !(*this == other); }

    std::string address;
    unsigned int tlsPort = 0;
    unsigned int udpPort = 0;
};

struct EdgeService {
    bool isServiceAvailable() const { return !locations.empty(); }
    bool operator==(const EdgeService& other) const { return locations == other.locations; }
    bool operator!=(const EdgeService& other) const { return !(*this == other); }

    std::vector<EdgeServiceLocation> locations;  // in the order of the answer
};

struct OnPremServiceLocation {
    bool operator==(const OnPremServiceLocation& other) const {
        return address == other.address && port == other.port && priority == other.priority && weight == other.weight;
    }
    bool operator!=(const OnPremServiceLocation& other) const { return !(*this == other); }

    std::string address;
    unsigned int port = 0;
    unsigned int priority = 0;
    unsigned int weight = 0;
};

struct OnPremService {
    // The gateway's error for the service (0..5 as the DNS response codes:
    // none, format error, server failure, name error, not implemented,
    // refused), 6 any other error text (and an unknown service), 7 a server
    // element without content.
    enum Error : int {
        NO_ERROR = 0,
        FORMAT_ERROR = 1,
        SERVER_ERROR = 2,
        NAME_ERROR = 3,
        NOT_IMPLEMENTED = 4,
        REFUSED = 5,
        OTHER_ERROR = 6,
        EMPTY_SERVER = 7,
    };

    bool operator==(const OnPremService& other) const {
        return name == other.name && error == other.error && locations == other.locations;
    }
    bool operator!=(const OnPremService& other) const { return !(*this == other); }

    std::string name;
    std::vector<OnPremServiceLocation> locations;
    int error = OTHER_ERROR;
};

class EdgeConfig {
public:
    // Keeps an existing service of the same name and drops the new one.
    void addOnPremService(const OnPremService& service);
    // A copy, or a default service (error 6, no locations) for an unknown name.
    OnPremService getOnPremService(const std::string& name) const;
    // Copies in name order.
    std::vector<OnPremService> getOnPremServices() const;

    void setHttpEdgeService(const EdgeService& service) { httpEdgeService_ = service; }
    void setXmppEdgeService(const EdgeService& service) { xmppEdgeService_ = service; }
    void setSipEdgeService(const EdgeService& service) { sipEdgeService_ = service; }
    void setTurnEdgeService(const EdgeService& service) { turnEdgeService_ = service; }
    EdgeService getHttpEdgeService() const { return httpEdgeService_; }
    EdgeService getXmppEdgeService() const { return xmppEdgeService_; }
    EdgeService getSipEdgeService() const { return sipEdgeService_; }
    EdgeService getTurnEdgeService() const { return turnEdgeService_; }

    void addSipRoute(const std::string& route) { sipRoutes_.push_back(route); }
    std::vector<std::string> getSipRoutes() const { return sipRoutes_; }

    // Cookies of other names are appended as they are; of "X-Auth" (exact
    // case) exactly one is kept, the one with the latest expiration date (the
    // new one on a tie), after the other cookies.
    void addCookie(const common::Cookie& cookie);
    std::vector<common::Cookie> getCookies() const { return cookies_; }

    bool operator==(const EdgeConfig& other) const;
    bool operator!=(const EdgeConfig& other) const { return !(*this == other); }

private:
    std::map<std::string, OnPremService> onPremServices_;
    EdgeService httpEdgeService_;
    EdgeService xmppEdgeService_;
    EdgeService sipEdgeService_;
    EdgeService turnEdgeService_;
    std::vector<std::string> sipRoutes_;
    std::vector<common::Cookie> cookies_;
};

// The edge gateway credentials. Copies share the secure strings' storage.
struct Credentials {
    Credentials() = default;
    Credentials(std::string username, SecureString password, SecureString token)
        : username(std::move(username)), password(std::move(password)), token(std::move(token)) {}

    // With a token on `other`: the tokens are compared; otherwise the user
    // names (ASCII case-blind) and the passwords.
    bool isSameCredentials(const Credentials& other) const;

    std::string username;
    SecureString password;
    SecureString token;
    bool verified = true;
};

}  // namespace edge
}  // namespace draxel
