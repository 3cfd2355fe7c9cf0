/*
 * Moves new service events onto the services dispatcher: add queues a task holding the events and
 * the manager of that moment, and the task later passes them to that manager's addEvents.
 */
#include "systemservice/records/ServiceEvents.h"

#include <utility>

#include "servicesframework/ServicesDispatcher.h"
#include "system/ServiceEventManager.h"

namespace DraxelUnified {

AddServiceEventsTask::AddServiceEventsTask(std::shared_ptr<ServiceEventManager> manager, ServiceEventVectorPtr events)
    : manager_(std::move(manager)), events_(std::move(events)) {}

void AddServiceEventsTask::execute() {
    if (manager_) {
        manager_->addEvents(events_);
    }
}

ServiceEvents::ServiceEvents(std::shared_ptr<ServiceEventManager> manager,
                             std::shared_ptr<ServicesDispatcher> dispatcher)
    : manager_(std::move(manager)), dispatcher_(std::move(dispatcher)) {}

void ServiceEvents::reset(std::shared_ptr<ServiceEventManager> manager) {
    draxel::ScopedWriteRWLock lock(lock_);
    manager_ = std::move(manager);
}

// A reset after queueing does not redirect the task. Without a dispatcher the events are dropped.
void ServiceEvents::add(ServiceEventVectorPtr events) {
    draxel::ScopedReadRWLock lock(lock_);
    if (dispatcher_) {
        dispatcher_->enqueue(std::make_shared<AddServiceEventsTask>(manager_, std::move(events)), false);
    }
}

void ServiceEvents::add(std::shared_ptr<ServiceEvent> event) {
    // A single event also ends in addEvents, not addEvent, so a sign-out event is notified even
    // while suppressed.
    add(std::make_shared<ServiceEventVector>(1, std::move(event)));
}

}  // namespace DraxelUnified
