#pragma once
// The credentials as lower-level network code sees them: plain reads, one
// verification call and observers that hear of a change, with no business
// objects, observers of properties or services dispatcher involved.

#include <cstdint>
#include <memory>
#include <string>

#include "draxel/SecureString.h"

namespace draxel {

class CredentialsInterfaceObserver {
public:
    virtual ~CredentialsInterfaceObserver() = default;
    // Something about the credentials changed; read what is needed through
    // the interface.
    virtual void onCredentialsChanged() = 0;
};

class CredentialsInterface {
public:
    // Authorization modes of this interface: 0 password, 1 the cloud
    // conferencing service's token, 2 OAuth; 3 stands for any other mode.
    static constexpr std::int32_t kModePassword = 0;
    static constexpr std::int32_t kModeNubraSSO = 1;
    static constexpr std::int32_t kModeOAuthSSO = 2;
    static constexpr std::int32_t kModeOther = 3;

    virtual ~CredentialsInterface() = default;
    virtual std::uint32_t getAuthenticatorId() = 0;
    virtual std::uint32_t getUseCredentialsFrom() = 0;
    virtual std::string getUsername() = 0;
    virtual SecureString getSecurePassword() = 0;
    virtual SecureString getSecureOAuthToken() = 0;
    virtual SecureString getSecureNubraToken() = 0;
    virtual SecureString getSecureSIPToken() = 0;
    virtual bool getIsSSOEnabled() = 0;
    virtual std::int32_t getAuthorizationMode() = 0;
    virtual SecureString getSecureAuthorizationValue() = 0;
    virtual SecureString getSecureSecondaryAuthorizationValue() = 0;
    virtual bool getIsEditable() = 0;
    virtual bool getSynced() = 0;
    virtual bool getVerified() = 0;
    virtual bool getUserNameVerified() = 0;
    virtual bool getNonLocal() = 0;
    virtual void setNonLocal(bool nonLocal) = 0;
    virtual bool getIsEmpty() = 0;
    virtual void VerifyCredentials(bool verified) = 0;
    virtual void registerObserver(std::shared_ptr<CredentialsInterfaceObserver> observer) = 0;
};

}  // namespace draxel
