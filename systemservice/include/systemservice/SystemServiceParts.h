#pragma once
// The parts of the system service that the areas below it reach: its event
// manager, its health manager and the relay to its observers. The system
// service registered in the factory offers them by deriving from
// SystemServiceParts; a part finds them there
// (std::dynamic_pointer_cast<SystemServiceParts>) without seeing the service
// object itself. Any thread: each answers a member fixed at construction.

#include <memory>

namespace DraxelUnified {

class HealthManager;
class ServiceEventManager;
class SystemServiceMulticastObserver;

class SystemServiceParts {
public:
    virtual ~SystemServiceParts() = default;

    virtual std::shared_ptr<ServiceEventManager> getEventManager() const = 0;
    virtual std::shared_ptr<HealthManager> getHealthManager() const = 0;
    virtual std::shared_ptr<SystemServiceMulticastObserver> getMulticastObserver() const = 0;
};

}  // namespace DraxelUnified
