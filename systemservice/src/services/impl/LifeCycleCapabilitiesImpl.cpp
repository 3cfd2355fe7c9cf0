/*
 * Holds a single flag, whether single sign-on may be cancelled, and tells observers when it is
 * set. Reads and writes both go through the access check, which takes the place of a lock on the
 * flag.
 */
#include "LifeCycleCapabilitiesImpl.h"

#include <utility>

#include "draxellogger/DraxelLogger.h"

namespace DraxelUnified {

namespace {

// The life-cycle capabilities log nothing; the logger exists for the level settings.
[[maybe_unused]] const draxellogger::Logger& kLog = draxellogger::getLogger("LifeCycleCapabilities-Base-Impl");

}  // namespace

// Not detached, so the dispatcher check applies from the start.
LifeCycleCapabilitiesImpl::LifeCycleCapabilitiesImpl(std::shared_ptr<UnifiedFactory> factory)
    : UnifiedBusinessObjectImpl(std::move(factory), false, className) {}

LifeCycleCapabilitiesImpl::LifeCycleCapabilitiesImpl(std::shared_ptr<UnifiedFactory> factory, bool detached)
    : UnifiedBusinessObjectImpl(std::move(factory), detached, className) {}

bool LifeCycleCapabilitiesImpl::getCanCancelSingleSignOn() const {
    EnsureUpdateAccess(true);
    return canCancelSingleSignOn_;
}

void LifeCycleCapabilitiesImpl::setCanCancelSingleSignOn(bool canCancel) {
    EnsureUpdateAccess(true);
    // Stored before observers are told, so that one reading the flag from its notification gets
    // the new value. Setting true twice notifies twice, so observers must tolerate a repeat
    // without a change.
    canCancelSingleSignOn_ = canCancel;
    fireCanCancelSingleSignOn();
}

void LifeCycleCapabilitiesImpl::fireCanCancelSingleSignOn() {
    fireObservers(&LifeCycleCapabilitiesObserver::OnCanCancelSingleSignOnChanged);
}

void LifeCycleCapabilitiesImpl::addObserver(std::weak_ptr<LifeCycleCapabilitiesObserver> observer) {
    UnifiedBusinessObjectImpl::addObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

void LifeCycleCapabilitiesImpl::removeObserver(std::weak_ptr<LifeCycleCapabilitiesObserver> observer) {
    UnifiedBusinessObjectImpl::removeObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

// Creates the notifiers on first use; the result is null if they are not of the expected type.
std::shared_ptr<LifeCycleCapabilitiesNotifiers> LifeCycleCapabilitiesImpl::getLifeCycleCapabilitiesNotifiers() {
    initNotifiers();
    return std::dynamic_pointer_cast<LifeCycleCapabilitiesNotifiers>(notifiers());
}

}  // namespace DraxelUnified
