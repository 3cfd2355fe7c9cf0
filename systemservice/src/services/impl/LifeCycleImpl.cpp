#include "systemservice/LifeCycleImpl.h"

#include <algorithm>
#include <sstream>

#include "draxellogger/DraxelLogger.h"
#include "systemservice/LifeCycleNotifiersImpl.h"
#include "systemservice/UnsupportedAuthenticatorCallback.h"

namespace DraxelUnified {

namespace {
const draxellogger::Logger& kLog = draxellogger::getLogger("Life-Cycle-Logger");
}

LifeCycleImpl::LifeCycleImpl(std::shared_ptr<UnifiedFactory> factory)
    : UnifiedBusinessObjectImpl(std::move(factory), "LifeCycleImpl") {}

void LifeCycleImpl::addObserver(std::weak_ptr<LifeCycleObserver> observer) {
    UnifiedBusinessObjectImpl::addObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

void LifeCycleImpl::removeObserver(std::weak_ptr<LifeCycleObserver> observer) {
    UnifiedBusinessObjectImpl::removeObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

void LifeCycleImpl::initNotifiers() {
    if (hasNotifiers()) {
        return;
    }
    auto notifiers = std::make_shared<LifeCycleNotifiersImpl>();
    setNotifiers(notifiers);
    addObserver(std::weak_ptr<LifeCycleObserver>(notifiers));
}

std::shared_ptr<LifeCycleNotifiers> LifeCycleImpl::getLifeCycleNotifiers() {
    initNotifiers();
    return std::dynamic_pointer_cast<LifeCycleNotifiers>(notifiers());
}

std::uint32_t LifeCycleImpl::getLoginAuthenticator() const {
    EnsureUpdateAccess(true);
    return loginAuthenticator_;
}

LifeCycleStateEnum::LifeCycleState LifeCycleImpl::getState() const {
    EnsureUpdateAccess(true);
    return lifeCycleState_;
}

SingleSignOnSessionStateEnum::SingleSignOnSessionState LifeCycleImpl::getSSOSessionState() const {
    EnsureUpdateAccess(true);
    return ssoSessionState_;
}

void LifeCycleImpl::limitSupport(std::shared_ptr<UnsupportedAuthenticatorCallback> callback,
                                 AuthenticatorIds authenticatorIds) {
    if (callback) {
        DLOG_INFO(kLog, "A new UnsupportedAuthenticatorCallback was recieved");
    } else {
        DLOG_WARNING(kLog, "A null UnsupportedAuthenticatorCallback was recieved");
    }
    if (authenticatorIds) {
        std::ostringstream ids;
        for (const std::uint32_t id : *authenticatorIds) {
            ids << id << ' ';
        }
        DLOG_INFO(kLog, "Limiting Support to the following AuthenticatorIds: " << ids.str());
    } else {
        DLOG_WARNING(kLog, "A null List of Authenticators was recieved");
    }
    draxel::ScopedLock lock(restrictionMutex_);
    unsupportedAuthenticatorCallback_ = std::move(callback);
    supportedAuthenticators_ = std::move(authenticatorIds);
}

bool LifeCycleImpl::isAuthenticatorSupported(std::uint32_t authenticatorId) const {
    draxel::ScopedLock lock(restrictionMutex_);
    // A null list restricts nothing, like an empty one.
    if (!supportedAuthenticators_ || supportedAuthenticators_->empty()) {
        return true;
    }
    return std::find(supportedAuthenticators_->begin(), supportedAuthenticators_->end(), authenticatorId) !=
           supportedAuthenticators_->end();
}

std::shared_ptr<UnsupportedAuthenticatorCallback> LifeCycleImpl::releaseSupportRestriction() {
    draxel::ScopedLock lock(restrictionMutex_);
    supportedAuthenticators_ = std::make_shared<std::vector<std::uint32_t>>();
    return std::move(unsupportedAuthenticatorCallback_);
}

void LifeCycleImpl::RegisterPriorityResetCallback(unsigned int priority,
                                                  std::shared_ptr<ProviderResetDataCallback> provider) {
    resetProviders_.registerProvider(priority, provider);
}

void LifeCycleImpl::UnregisterResetCallback(std::shared_ptr<ProviderResetDataCallback> provider) {
    resetProviders_.unregisterProvider(provider);
}

void LifeCycleImpl::ResetData() { resetProviders_.invokeAll(); }

}  // namespace DraxelUnified
