#pragma once
// Fronts through which other modules add service events to the system
// service's event manager from any thread: the addition is posted to the
// services dispatcher and runs there later, in the order posted.

#include <memory>

#include "draxel/RWLock.h"
#include "draxel/Task.h"
#include "servicesframework/ServiceEventTypes.h"

namespace DraxelUnified {

class ServiceEventManager;
class ServicesDispatcher;

// Runs ServiceEventManager::addEvents with its vector (dispatcher thread).
class AddServiceEventsTask : public draxel::Task {
public:
    AddServiceEventsTask(std::shared_ptr<ServiceEventManager> manager, ServiceEventVectorPtr events);
    void execute() override;

private:
    std::shared_ptr<ServiceEventManager> manager_;
    ServiceEventVectorPtr events_;
};

// May be used from any thread: lock_ guards manager_ (read lock while
// posting, write lock in reset).
class ServiceEvents {
public:
    ServiceEvents(std::shared_ptr<ServiceEventManager> manager, std::shared_ptr<ServicesDispatcher> dispatcher);

    void reset(std::shared_ptr<ServiceEventManager> manager);
    // Post the addition and return at once. Sign-out events added this way
    // are notified even while sign-out events are suppressed.
    void add(ServiceEventVectorPtr events);
    void add(std::shared_ptr<ServiceEvent> event);

private:
    std::shared_ptr<ServiceEventManager> manager_ GUARDED_BY(lock_);
    std::shared_ptr<ServicesDispatcher> dispatcher_;
    draxel::RWLock lock_;
};

}  // namespace DraxelUnified
