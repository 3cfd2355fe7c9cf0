/*
 * Holds the current service event and tells observers when another one takes its place. The setter
 * compares, stores and then notifies, in that order, and observers fetch the new event through the
 * getter.
 */
#include "ServiceEventHandlerBaseImpl.h"

#include <utility>

#include "systemservice/ServiceEventHandlerNotifiersImpl.h"

namespace DraxelUnified {

ServiceEventHandlerBaseImpl::ServiceEventHandlerBaseImpl(std::shared_ptr<UnifiedFactory> factory)
    : ServiceEventHandlerBaseImpl(std::move(factory), false) {}

ServiceEventHandlerBaseImpl::ServiceEventHandlerBaseImpl(std::shared_ptr<UnifiedFactory> factory, bool detached)
    : UnifiedBusinessObjectImpl(std::move(factory), detached, className) {}

std::shared_ptr<ServiceEvent> ServiceEventHandlerBaseImpl::getCurrentServiceEvent() const {
    return currentServiceEvent_;
}

// Compares pointers, not contents: a new object with equal data triggers a notice, while changing
// the held event and setting it again does not. Null clears the event and notifies if one was
// held.
void ServiceEventHandlerBaseImpl::setCurrentServiceEvent(std::shared_ptr<ServiceEvent> event) {
    // Has to be computed before the move below, which leaves event null.
    const bool changed = event != currentServiceEvent_;
    currentServiceEvent_ = std::move(event);
    if (changed) {
        // Fired after the store, so getCurrentServiceEvent already returns the new event inside
        // the callback.
        fireCurrentServiceEvent();
    }
}

void ServiceEventHandlerBaseImpl::addObserver(std::weak_ptr<ServiceEventHandlerObserver> observer) {
    UnifiedBusinessObjectImpl::addObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

void ServiceEventHandlerBaseImpl::removeObserver(std::weak_ptr<ServiceEventHandlerObserver> observer) {
    UnifiedBusinessObjectImpl::removeObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

std::shared_ptr<ServiceEventHandlerNotifiers> ServiceEventHandlerBaseImpl::getServiceEventHandlerNotifiers() {
    initNotifiers();
    return std::dynamic_pointer_cast<ServiceEventHandlerNotifiers>(notifiers());
}

void ServiceEventHandlerBaseImpl::fireCurrentServiceEvent() {
    fireObservers<ServiceEventHandlerObserver>(&ServiceEventHandlerObserver::OnCurrentServiceEventChanged);
}

}  // namespace DraxelUnified
