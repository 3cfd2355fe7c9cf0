#pragma once
// The password-reset feature set (feature set 1002). A service library
// outside this one implements and registers it; it reports its outcomes
// through the system service's On... operations (SystemServiceImpl).
// Called on the services dispatcher thread.

#include "draxel/SecureString.h"
#include "servicesframework/FeatureSet.h"

namespace DraxelUnified {

class PasswordResetFeatureSet : public virtual FeatureSet {
public:
    ~PasswordResetFeatureSet() override = default;
    // Asks the server for its password rules.
    virtual void RetrievePasswordPolicyRules() = 0;
    virtual void VerifyOldPassword(const draxel::SecureString& password) = 0;
    virtual void VerifyNewPassword(const draxel::SecureString& password) = 0;
    virtual void ChangeUserPassword(const draxel::SecureString& oldPassword,
                                    const draxel::SecureString& newPassword) = 0;
};

}  // namespace DraxelUnified
