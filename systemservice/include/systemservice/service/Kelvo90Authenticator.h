#pragma once
// The placeholder authenticator registered under id 1000: it always fails,
// with one event of code 1 and severity 3. Working authenticators are
// registered through the factory by code outside this library.

#include <memory>
#include <vector>

#include "servicesframework/Authenticator.h"

namespace DraxelUnified {

class UnifiedFactory;

class Kelvo90Authenticator : public Authenticator {
public:
    explicit Kelvo90Authenticator(const std::shared_ptr<UnifiedFactory>& factory);
    ServiceEventVectorPtr Authenticate() override;
    ServiceEventVectorPtr AuthenticatorCleanup() override;
    std::vector<AuthenticatorKeyInfo> GetAuthenticatorKeys() override;

private:
    std::weak_ptr<UnifiedFactory> factory_;
};

}  // namespace DraxelUnified

// Module entry of the system service: registers the service (1000), the
// placeholder authenticator 1000 and the names of authenticators 1001, 1800
// and 1801.
extern "C" __attribute__((visibility("default"))) void InjectSystemService(
    std::shared_ptr<DraxelUnified::UnifiedFactory> factory);
