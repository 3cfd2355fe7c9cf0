#pragma once
// Asked to prompt the user before the single sign-on refresh token expires,
// implemented by the user interface and registered with the life cycle
// (held weakly). Called on the thread that delivers the prompt: the single
// sign-on engine's timer thread, or the services dispatcher thread when a
// prompt held back by a suppression is released; always outside the life
// cycle's locks, so it may register or unregister prompt callbacks.

#include <string>

#include "servicesframework/UnifiedBusinessObject.h"

namespace DraxelUnified {

class RefreshTokenAboutToExpirePromptCallback : public UnifiedCallback {
public:
    ~RefreshTokenAboutToExpirePromptCallback() override = default;
    std::string getInterfaceName() const override { return "RefreshTokenAboutToExpirePromptCallback"; }
    virtual void OnRefreshTokenAboutToExpirePromptRequired() = 0;
};

}  // namespace DraxelUnified
