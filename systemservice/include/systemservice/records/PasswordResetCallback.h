#pragma once
// What the user interface hears from the password-reset feature set, relayed
// by the system service (SystemServiceImpl::AddPWResetObserver). Called on the
// thread the feature set reports on: the services dispatcher thread.

#include <cstdint>
#include <memory>
#include <string>

#include "servicesframework/UnifiedBusinessObject.h"
#include "systemservice/PasswordPolicy.h"

namespace DraxelUnified {

struct PasswordStateEnum {
    // Set by the password-reset feature set; passed on unchanged.
    enum PasswordState : std::int32_t {};
};

class PasswordResetCallback : public UnifiedCallback {
public:
    ~PasswordResetCallback() override = default;
    std::string getInterfaceName() const override { return "PasswordResetCallback"; }
    virtual void OnPasswordExpired(std::shared_ptr<PasswordPolicy> policy, PasswordStateEnum::PasswordState state,
                                   std::string text) = 0;
    virtual void OnPasswordPolicyRulesRetrieved(std::shared_ptr<PasswordPolicy> policy) = 0;
    virtual void OnOldPasswordVerified(bool ok, std::string text) = 0;
    virtual void OnNewPasswordVerified(bool ok, std::string text) = 0;
    virtual void OnUserPasswordChanged(bool ok, std::string text) = 0;
};

}  // namespace DraxelUnified
