/*
 * Forwards to one shared Impl that holds the store handed in at construction and the observer
 * list; copies of a session share that state, so a reset through one copy reaches observers
 * registered through another.
 */
#include "locationdiscovery/DiscoverySession.h"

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
    impl_->observers.append(observer);
}

void DiscoverySession::resetSession() {
    impl_->observers.notify([](DiscoverySessionObserver& observer) { observer.onSessionReset(); });
}

}  // namespace DraxelUnified
