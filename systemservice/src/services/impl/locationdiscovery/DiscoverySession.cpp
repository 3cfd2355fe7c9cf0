#include "systemservice/DiscoverySession.h"

namespace DraxelUnified {

DiscoverySession::DiscoverySession(std::shared_ptr<SingleSignOnAuthenticationInfoStoreImpl> store)
    : impl_(std::make_shared<Impl>()) {
    impl_->store = std::move(store);
}

std::shared_ptr<SingleSignOnAuthenticationInfoStoreImpl>
DiscoverySession::getSingleSignOnAuthenticationInfoStoreImpl() {
    return impl_->store;
}

void DiscoverySession::registerObserver(std::shared_ptr<DiscoverySessionObserver> observer) {
    draxel::ScopedLock lock(impl_->mutex);
    impl_->observers.push_back(observer);
}

void DiscoverySession::resetSession() {
    std::vector<std::weak_ptr<DiscoverySessionObserver>> observers;
    {
        draxel::ScopedLock lock(impl_->mutex);
        observers = impl_->observers;
    }
    for (const auto& weak : observers) {
        if (const auto observer = weak.lock()) observer->onSessionReset();
    }
}

}  // namespace DraxelUnified
