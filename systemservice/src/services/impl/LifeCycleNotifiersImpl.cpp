/*
 * Hands out property notifiers that are created on first request, and turns life-cycle change
 * call-backs into fires on them. A getter fills its member through lazily() and returns the same
 * object from then on; the matching call-back goes through fireIfMade(), which does nothing while
 * that member is still null. No lock guards the members, so getters and call-backs rely on running
 * on one thread.
 */
#include "LifeCycleNotifiersImpl.h"

namespace DraxelUnified {

namespace {
// Takes the member by reference so that the new notifier is stored in it; with a copy, each call
// would return a different object and subscribers would never be fired.
std::shared_ptr<PropertyNotifierImpl> lazily(std::shared_ptr<PropertyNotifierImpl>& notifier) {
    if (!notifier) {
        notifier = std::make_shared<PropertyNotifierImpl>();
    }
    return notifier;
}

void fireIfMade(const std::shared_ptr<PropertyNotifierImpl>& notifier) {
    if (notifier) {
        notifier->fire();
    }
}
}  // namespace

// The list is written out by hand: a notifier added to the class must be added here too, or a
// general change will not reach its subscribers.
void LifeCycleNotifiersImpl::OnInfoChanged() {
    fireIfMade(loginAuthenticatorNotifier_);
    fireIfMade(stateNotifier_);
    fireIfMade(ssoSessionStateNotifier_);
    fireIfMade(productModeNotifier_);
    fireIfMade(lifeCycleCapabilitiesNotifier_);
    fireIfMade(allowEmbeddedSafariOnIosNotifier_);
}

std::shared_ptr<PropertyNotifier> LifeCycleNotifiersImpl::getLoginAuthenticatorNotifier() {
    return lazily(loginAuthenticatorNotifier_);
}
std::shared_ptr<PropertyNotifier> LifeCycleNotifiersImpl::getStateNotifier() { return lazily(stateNotifier_); }
std::shared_ptr<PropertyNotifier> LifeCycleNotifiersImpl::getSSOSessionStateNotifier() {
    return lazily(ssoSessionStateNotifier_);
}
std::shared_ptr<PropertyNotifier> LifeCycleNotifiersImpl::getProductModeNotifier() {
    return lazily(productModeNotifier_);
}
std::shared_ptr<PropertyNotifier> LifeCycleNotifiersImpl::getLifeCycleCapabilitiesNotifier() {
    return lazily(lifeCycleCapabilitiesNotifier_);
}
std::shared_ptr<PropertyNotifier> LifeCycleNotifiersImpl::getAllowEmbeddedSafariOnIosNotifier() {
    return lazily(allowEmbeddedSafariOnIosNotifier_);
}

void LifeCycleNotifiersImpl::OnLoginAuthenticatorChanged() { fireIfMade(loginAuthenticatorNotifier_); }
void LifeCycleNotifiersImpl::OnStateChanged() { fireIfMade(stateNotifier_); }
void LifeCycleNotifiersImpl::OnSSOSessionStateChanged() { fireIfMade(ssoSessionStateNotifier_); }
void LifeCycleNotifiersImpl::OnProductModeChanged() { fireIfMade(productModeNotifier_); }
void LifeCycleNotifiersImpl::OnLifeCycleCapabilitiesChanged() { fireIfMade(lifeCycleCapabilitiesNotifier_); }
void LifeCycleNotifiersImpl::OnAllowEmbeddedSafariOnIosChanged() { fireIfMade(allowEmbeddedSafariOnIosNotifier_); }

}  // namespace DraxelUnified
