#pragma once
// The identifiers, secrets and addresses single sign-on is built with: the
// on-premises client id, the cloud identity client pairs with their
// authorize and user URLs (production and test), and the messenger's login
// service. The defaults come from the build (CMake cache variables holding
// placeholders that work with no server); a host sets the real values before
// the first sign-in, tests point them at loopback servers.
//
// The client secrets are secure strings and never appear in a log; none of
// these values is logged by this class.
//
// Threads: every function may be called on any thread; each answers a copy
// taken under one lock, so a reader never sees half of an update.

#include <string>

#include "draxel/SecureString.h"

namespace DraxelUnified {

class SingleSignOnClientSettings {
public:
    // One cloud identity environment.
    struct CloudEnvironment {
        std::string clientId;               // "C" and 64 lowercase hexadecimal digits
        draxel::SecureString clientSecret;  // 64 lowercase hexadecimal digits
        std::string authorizeUrl;           // https://…/oxv/oauth2/v1/authorize
        std::string userUrl;                // https://…/identity/scim/v1/Users/me
    };

    static std::string onPremClientId();
    static void setOnPremClientId(const std::string& clientId);

    static CloudEnvironment production();
    static void setProduction(const CloudEnvironment& environment);
    static CloudEnvironment test();
    static void setTest(const CloudEnvironment& environment);

    // The messenger's login service, used when the configuration names none.
    static std::string messengerLoginUrl();
    static void setMessengerLoginUrl(const std::string& url);

    // Back to the build's defaults.
    static void useDefaults();
};

}  // namespace DraxelUnified
