#pragma once
// The operations on the signed-in user's data and on discovery settings that
// discovery asks of the system service and the user profile manager. The system
// service registered in the factory offers them by deriving from
// SystemServiceUserOperations; discovery finds them there.

#include <memory>
#include <string>

#include "draxel/SecureString.h"
#include "systemservice/records/UserProfileEmailAddress.h"

namespace DraxelUnified {

class Credentials;

// The user profile manager's fast-login switch.
class UserProfileFastLogin {
public:
    virtual ~UserProfileFastLogin() = default;
    // Whether fast login is enabled for the profile. Any thread.
    virtual bool getFastLoginEnabled() = 0;
};

// System-service relays to the user profile. Discovery reads credentials and
// the fast-login switch on its own worker thread; it changes credentials and
// reads the profile e-mail address on the services dispatcher thread only.
class SystemServiceUserOperations {
public:
    virtual ~SystemServiceUserOperations() = default;

    // The credentials stored for that authenticator, or an empty pointer.
    // Any thread.
    virtual std::shared_ptr<Credentials> GetCredentialsForService(unsigned int authenticatorId) = 0;
    // Replaces user name and password of the stored credentials of that
    // authenticator and sets their verified flag. Dispatcher thread.
    virtual void SecureUpdateCredentials(const std::string& username, const draxel::SecureString& password,
                                         unsigned int authenticatorId, bool verified) = 0;
    // The profile e-mail address with its origin (empty and UNKNOWN when
    // there is none). Dispatcher thread.
    virtual UserProfileEmailAddress GetUserProfileEmailAddressWithOrigin() = 0;
    // The user profile manager's fast-login switch; empty when the manager
    // is not built. Any thread.
    virtual std::shared_ptr<UserProfileFastLogin> getUserProfileFastLogin() = 0;
    // Whether discovery looks only for telephony services (the discovery
    // handler's answer). Any thread.
    virtual bool isTelephonyOnlyDiscoveryEnabled() = 0;
};

}  // namespace DraxelUnified
