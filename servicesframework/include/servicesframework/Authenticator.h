#pragma once
// Sign-in authenticators and the manual settings they ask for.

#include <memory>
#include <string>
#include <vector>

#include "servicesframework/ServiceEventTypes.h"

namespace DraxelUnified {

// One manual setting of an authenticator.
struct AuthenticatorKeyInfo {
    std::string displayName;  // UTF-8, already localised
    std::string configKey;    // UTF-8
    bool mandatory = false;
};

class Authenticator {
public:
    virtual ~Authenticator() = default;
    // Each answers the service events of what went wrong; empty on success.
    virtual ServiceEventVectorPtr Authenticate() = 0;
    virtual ServiceEventVectorPtr AuthenticatorCleanup() = 0;
    virtual std::vector<AuthenticatorKeyInfo> GetAuthenticatorKeys() = 0;
};

}  // namespace DraxelUnified
