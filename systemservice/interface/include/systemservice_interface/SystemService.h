#pragma once
// The system service (type id 1000): sign-in data, service events and the
// objects of the sign-in life cycle.

#include <memory>
#include <string>

#include "servicesframework/UnifiedService.h"
#include "systemservice_interface/LifeCycle.h"
#include "systemservice_interface/ServiceEventSeverityEnum.h"

namespace DraxelUnified {

class ConfigRefetchHandler;
class FeatureSets;
class StartupHandler;

class SystemService : public virtual UnifiedService {
public:
    std::string getInterfaceName() const override { return "SystemService"; }

    // Dispatcher thread: has the user profile verify the credential of that
    // authenticator (and store the credentials on a change).
    virtual void VerifyCredentials(unsigned int authenticatorId, bool verified) = 0;

    // The sign-in life cycle, created on first use. Dispatcher thread.
    virtual std::shared_ptr<LifeCycle> getLifeCycle() = 0;
    // The configuration refetch, built together with the life cycle.
    // Dispatcher thread.
    virtual std::shared_ptr<ConfigRefetchHandler> getConfigRefetchHandler() = 0;
    // The feature-set registry and the start-up handler, fixed at
    // construction. Any thread.
    virtual std::shared_ptr<FeatureSets> getFeatureSets() const = 0;
    virtual std::shared_ptr<StartupHandler> getStartupHandler() const = 0;
    // Adds an event with that code, service id and severity to the list
    // shown to the user. Dispatcher thread.
    virtual void AddServiceEvent(unsigned int code, unsigned int serviceId,
                                 ServiceEventSeverityEnum::ServiceEventSeverity severity) = 0;
};

}  // namespace DraxelUnified
