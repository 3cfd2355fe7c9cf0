#pragma once
// Asked to prompt the user when the single sign-on session has expired,
// implemented by the user interface and registered with the life cycle
// (held weakly). Called on the services dispatcher thread, outside the
// life cycle's locks: it may register or unregister prompt callbacks.

#include <string>

#include "servicesframework/UnifiedBusinessObject.h"

namespace DraxelUnified {

class SSOSessionExpiryPromptCallback : public UnifiedCallback {
public:
    ~SSOSessionExpiryPromptCallback() override = default;
    std::string getInterfaceName() const override { return "SSOSessionExpiryPromptCallback"; }
    virtual void OnSSOSessionExpiryPromptRequired() = 0;
};

}  // namespace DraxelUnified
