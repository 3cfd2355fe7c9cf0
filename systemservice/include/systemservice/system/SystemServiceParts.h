#pragma once
// The parts of the system service that the areas below it reach: its event
// manager, its health manager, the relay to its observers, and what the life
// cycle and the start-up handler ask of it. The system service registered in
// the factory offers them by deriving from SystemServiceParts; a part finds
// them there (std::dynamic_pointer_cast<SystemServiceParts> of the service
// registered under kSystemServiceTypeId) without seeing the service object
// itself. Threads: as marked; "any thread" members answer a member fixed at
// construction, "access check" members throw the dispatcher access exception
// off the services dispatcher thread.

#include <memory>
#include <string>
#include <vector>

#include "servicesframework/PropertyNotifier.h"

namespace DraxelUnified {

class AuthenticationHandler;
class DiscoveryHandler;
class FeatureSets;
class HealthManager;
class ServerHealthInformation;
class ServiceEventManager;
class SystemServiceMulticastObserver;

class SystemServiceParts {
public:
    // The type id the system service registers under.
    static constexpr unsigned int kSystemServiceTypeId = 1000;

    virtual ~SystemServiceParts() = default;

    // Any thread.
    virtual std::shared_ptr<ServiceEventManager> getEventManager() const = 0;
    virtual std::shared_ptr<HealthManager> getHealthManager() const = 0;
    virtual std::shared_ptr<SystemServiceMulticastObserver> getMulticastObserver() const = 0;
    virtual std::shared_ptr<FeatureSets> getFeatureSets() const = 0;
    // The health manager's current list. Any thread.
    virtual std::shared_ptr<std::vector<std::shared_ptr<ServerHealthInformation>>> getServerHealthInformation()
        const = 0;

    // Access check.
    virtual std::shared_ptr<AuthenticationHandler> getAuthenticationHandler() const = 0;
    virtual std::shared_ptr<DiscoveryHandler> getDiscoveryHandler() const = 0;
    // Access check; notifies (new, old), also when they are equal.
    virtual void setPrimaryConfigStores(std::shared_ptr<std::vector<std::string>> stores) = 0;

    // Dispatcher thread: the notifier of the server health list (the service's
    // notifier object is made on the first call); null without one.
    virtual std::shared_ptr<PropertyListNotifier<ServerHealthInformation>> getServerHealthInformationNotifier() = 0;
    // Has the discovery handler drop its configuration listeners; nothing
    // without one.
    virtual void cleanupDiscoveryConfigListeners() = 0;
};

}  // namespace DraxelUnified
