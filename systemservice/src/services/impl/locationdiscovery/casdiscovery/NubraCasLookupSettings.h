#pragma once
// The deployment settings of the cloud lookup: the base URL of the cloud
// login service (scheme, host and port, no path), the host of the cloud
// identity broker and the cloud client identifier (32 lowercase hex digits).
// The defaults come from the build (CMake cache variables holding reserved
// example names that reach no server); a host sets the real values before
// the first discovery, tests point them at loopback servers.
//
// Threads: every function may be called on any thread; each answers a copy
// taken under one lock.

#include <chrono>
#include <string>

namespace DraxelUnified {

class NubraCasLookupSettings {
public:
    static std::string presenceBaseUrl();
    static void setPresenceBaseUrl(const std::string& baseUrl);
    static std::string identityBrokerHost();
    static void setIdentityBrokerHost(const std::string& host);
    static std::string cloudClientId();
    static void setCloudClientId(const std::string& clientId);
    // The limit of the whole lookup request (beside its 10 s to connect): a
    // lookup server that accepts the request and never answers ends the
    // lookup as a failed connection within it. Zero or less: the default.
    static constexpr std::chrono::milliseconds kDefaultTransferTimeout{30000};
    static std::chrono::milliseconds transferTimeout();
    static void setTransferTimeout(std::chrono::milliseconds limit);
    // "https://" + the broker's host + "/oxv/oauth2/v1/authorize".
    static std::string identityBrokerAuthorizeUrl();

    // Back to the build's defaults.
    static void useDefaults();
};

}  // namespace DraxelUnified
