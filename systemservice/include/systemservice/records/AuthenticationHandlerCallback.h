#pragma once
// What the authentication handler reports; each request gets exactly one
// call, on the services dispatcher thread.

#include <memory>
#include <string>
#include <vector>

#include "servicesframework/ServiceEventTypes.h"
#include "servicesframework/UnifiedBusinessObject.h"

namespace DraxelUnified {

class AuthenticationHandlerCallback : public UnifiedCallback {
public:
    ~AuthenticationHandlerCallback() override = default;
    std::string getInterfaceName() const override { return "AuthenticationHandlerCallback"; }
    virtual void OnAuthenticated() = 0;
    virtual void OnAuthenticationFailed(std::shared_ptr<std::vector<std::shared_ptr<ServiceEvent>>> events) = 0;
    virtual void OnAuthenticatorCleanedup(std::shared_ptr<std::vector<std::shared_ptr<ServiceEvent>>> events) = 0;
};

}  // namespace DraxelUnified
