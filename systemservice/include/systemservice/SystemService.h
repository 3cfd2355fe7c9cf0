#pragma once
// The system service (type id 1000): sign-in data, service events and the
// objects of the sign-in life cycle.

#include <string>

#include "servicesframework/UnifiedService.h"

namespace DraxelUnified {

class SystemService : public virtual UnifiedService {
public:
    std::string getInterfaceName() const override { return "SystemService"; }

    // Dispatcher thread: has the user profile verify the credential of that
    // authenticator (and store the credentials on a change).
    virtual void VerifyCredentials(unsigned int authenticatorId, bool verified) = 0;
};

}  // namespace DraxelUnified
