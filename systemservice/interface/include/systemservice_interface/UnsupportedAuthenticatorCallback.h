#pragma once
// Told when discovery chose an authenticator outside the list handed to
// limitSupport; the attempt then ends with this call instead of a
// LifeCycleCallback outcome. Services dispatcher thread, at most once per
// attempt.

#include <string>

#include "servicesframework/UnifiedBusinessObject.h"

namespace DraxelUnified {

class UnsupportedAuthenticatorCallback : public UnifiedCallback {
public:
    ~UnsupportedAuthenticatorCallback() override = default;
    std::string getInterfaceName() const override { return "UnsupportedAuthenticatorCallback"; }
    virtual void OnUnsupportedAuthenticator(unsigned int authenticatorId) = 0;
};

}  // namespace DraxelUnified
