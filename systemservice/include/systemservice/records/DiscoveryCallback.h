#pragma once
// What one discovery reports: exactly one of these calls per Discover,
// FastDiscover or DiscoverForConfigRefetch, always on the services
// dispatcher thread. The discovery handler keeps the callback alive until
// that call has run.

#include <memory>
#include <string>
#include <vector>

#include "servicesframework/ServiceEventTypes.h"
#include "servicesframework/UnifiedBusinessObject.h"

namespace DraxelUnified {

class DiscoveryCallback : public UnifiedCallback {
public:
    ~DiscoveryCallback() override = default;
    std::string getInterfaceName() const override { return "DiscoveryCallback"; }
    // The authenticator the life cycle signs in with.
    virtual void OnDiscoveryFinished(unsigned int authenticatorId) = 0;
    // The events that describe the failure (at least one).
    virtual void OnDiscoveryFailed(ServiceEventVectorPtr events) = 0;
    virtual void OnEmailAddressRequired() = 0;
    // The credentials of that authenticator are needed first.
    virtual void OnCredentialsRequired(unsigned int authenticatorId) = 0;
    virtual void OnAuthenticationFailed(ServiceEventVectorPtr events, unsigned int authenticatorId) = 0;
};

}  // namespace DraxelUnified
