#pragma once
// What an application hears from the configuration refetch: after each full
// refetch whose discovery finished, OnConfigRefetchEvent with the label of
// the event that started it ("LongRunningTimer", "ClientInitiated",
// "LoggedIn" or "CredentialVerified"). Always called on the services
// dispatcher thread; the handler holds its callbacks weakly.

#include <string>

#include "servicesframework/UnifiedBusinessObject.h"

namespace DraxelUnified {

class ConfigRefetchCallback : public UnifiedCallback {
public:
    ~ConfigRefetchCallback() override = default;
    std::string getInterfaceName() const override { return "ConfigRefetchCallback"; }
    virtual void OnConfigRefetchEvent(std::string label) = 0;
};

}  // namespace DraxelUnified
