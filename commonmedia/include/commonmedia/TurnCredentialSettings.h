#pragma once
// The shared password and salt from which the TURN credential key is derived
// (PBKDF2-HMAC-SHA1). They must equal the values of the guest-call server of
// the deployment. Each has a built-in default; a host sets its own before the
// first call is set up. May be called on any thread.

#include "draxel/SecureString.h"

class TurnCredentialSettings {
public:
    static draxel::SecureString password();
    static void setPassword(const draxel::SecureString& password);

    static draxel::SecureString salt();
    static void setSalt(const draxel::SecureString& salt);

    // Back to the built-in defaults.
    static void useDefaults();
};
