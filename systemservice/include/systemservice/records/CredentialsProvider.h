#pragma once
// The credentials operations that the single sign-on engine and the system
// service use: one credential per authenticator id (created when missing),
// their refresh and reuse flags, updates, verification, token expiry, the
// profile address and the fast-login switch. The user profile manager
// implements it.
//
// Every operation is called on the services dispatcher thread.

#include <cstdint>
#include <memory>
#include <string>

#include "draxel/SecureString.h"
#include "systemservice/Credentials.h"
#include "systemservice/records/UserProfileEmailAddress.h"

namespace DraxelUnified {

class CredentialsProvider {
public:
    using Mode = CredentialsAuthorizationModeEnum::CredentialsAuthorizationMode;

    virtual void setCredentialsNeedsToBeRefreshed(std::uint32_t authenticatorId, bool needsRefresh) = 0;
    virtual bool doesCredentialsNeedsToBeRefreshed(std::uint32_t authenticatorId) = 0;
    virtual bool isPreviousVerified(std::uint32_t authenticatorId) = 0;
    // Never empty: a missing credential is created.
    virtual std::shared_ptr<Credentials> getCredentialsForAuthenticator(std::uint32_t authenticatorId) = 0;
    // Nothing for id 0. When the verified state changes, stores and notifies the sharers.
    virtual void verifyCredentials(std::uint32_t authenticatorId, bool verified) = 0;
    // Sets user name, value, mode and verified flag, stores, and notifies
    // the sharers (or syncs the map again when the mode changed). The first
    // form passes an empty secondary value.
    virtual void updateCredentials(const std::string& userName, const draxel::SecureString& authorizationValue,
                                   Mode mode, std::uint32_t authenticatorId, bool verified) = 0;
    virtual void updateCredentials(const std::string& userName, const draxel::SecureString& authorizationValue,
                                   const draxel::SecureString& secondaryAuthorizationValue, Mode mode,
                                   std::uint32_t authenticatorId, bool verified) = 0;
    // Absolute expiry time (seconds since the epoch) and lifetime (seconds)
    // of the credential's token; not stored here, the next store writes them.
    virtual void setExpiryTime(long expiryTime, std::uint32_t authenticatorId) = 0;
    virtual long getExpiryTime(std::uint32_t authenticatorId) = 0;
    virtual void setExpiresIn(long expiresIn, std::uint32_t authenticatorId) = 0;
    virtual long getExpiresIn(std::uint32_t authenticatorId) = 0;
    virtual void setCredentialsTokenReuse(std::uint32_t authenticatorId, bool tokenReuse) = 0;
    // The loaded profile address with its origin.
    virtual const UserProfileEmailAddress& getUserProfileEmailAddressWithOrigin() = 0;
    virtual void clearUserProfileEmailAddress() = 0;
    virtual void restoreProfileAndSuggestedUsernameToConfigAfterReset() = 0;
    // Empties the authorization values and the expiry, keeps the mode.
    virtual void clearAuthorizationValuesFromCredential(std::uint32_t authenticatorId) = 0;
    // Empties the authorization values, the expiry and both token flags;
    // the mode becomes Password.
    virtual void clearCredentialForAuthSwitch(std::uint32_t authenticatorId) = 0;
    virtual bool getFastLoginEnabled() = 0;
    virtual void setFastLoginEnabled(bool enabled) = 0;
    // The first credential in ascending id order that is primary; empty when none.
    virtual std::shared_ptr<Credentials> getPrimaryCredentials() = 0;
    // Makes the given credential (the manager's own object) the only primary
    // one and stores; a credential that is not the manager's changes nothing.
    virtual void setPrimaryCredentials(std::shared_ptr<Credentials> credentials) = 0;

protected:
    ~CredentialsProvider() = default;
};

}  // namespace DraxelUnified
