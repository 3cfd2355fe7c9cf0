#pragma once
// Told how the discovery of an authentication service's locations goes:
// started, finished, or failed with the events that say why. Implemented by
// the user interface; no operation of the library takes it yet.

#include <memory>
#include <string>
#include <vector>

#include "servicesframework/ServiceEventTypes.h"
#include "servicesframework/UnifiedBusinessObject.h"

namespace DraxelUnified {

class AuthenticationDiscoveryCallback : public UnifiedCallback {
public:
    ~AuthenticationDiscoveryCallback() override = default;
    std::string getInterfaceName() const override { return "AuthenticationDiscoveryCallback"; }
    virtual void OnLocationDiscoveryStarted() = 0;
    virtual void OnLocationDiscoveryFinished() = 0;
    virtual void OnLocationDiscoveryFailed(std::shared_ptr<std::vector<std::shared_ptr<ServiceEvent>>> events) = 0;
};

}  // namespace DraxelUnified
