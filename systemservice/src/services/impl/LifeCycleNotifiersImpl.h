#pragma once
// The sign-in life cycle's notifier set: registered as an observer of the
// life cycle, each change call-back fires its property's notifier when
// somebody asked for it; OnInfoChanged fires every one that exists.
//
// Threading: services dispatcher thread only (the life cycle notifies its
// observers there). Subscribers are called synchronously; a fire walks the
// connections as they were when it began.

#include <memory>
#include <string>

#include "servicesframework/UnifiedBusinessObjectImpl.h"
#include "systemservice_interface/LifeCycleObserver.h"

namespace DraxelUnified {

class LifeCycleNotifiersImpl : public UnifiedBusinessObjectNotifiersImpl,
                               public virtual LifeCycleNotifiers,
                               public virtual LifeCycleObserver {
public:
    std::string getInterfaceName() const override { return LifeCycleObserver::getInterfaceName(); }
    void OnInfoChanged() override;

    std::shared_ptr<PropertyNotifier> getLoginAuthenticatorNotifier() override;
    std::shared_ptr<PropertyNotifier> getStateNotifier() override;
    std::shared_ptr<PropertyNotifier> getSSOSessionStateNotifier() override;
    std::shared_ptr<PropertyNotifier> getProductModeNotifier() override;
    std::shared_ptr<PropertyNotifier> getLifeCycleCapabilitiesNotifier() override;
    std::shared_ptr<PropertyNotifier> getAllowEmbeddedSafariOnIosNotifier() override;

    void OnLoginAuthenticatorChanged() override;
    void OnStateChanged() override;
    void OnSSOSessionStateChanged() override;
    void OnProductModeChanged() override;
    void OnLifeCycleCapabilitiesChanged() override;
    void OnAllowEmbeddedSafariOnIosChanged() override;

private:
    std::shared_ptr<PropertyNotifierImpl> loginAuthenticatorNotifier_;
    std::shared_ptr<PropertyNotifierImpl> stateNotifier_;
    std::shared_ptr<PropertyNotifierImpl> ssoSessionStateNotifier_;
    std::shared_ptr<PropertyNotifierImpl> productModeNotifier_;
    std::shared_ptr<PropertyNotifierImpl> lifeCycleCapabilitiesNotifier_;
    std::shared_ptr<PropertyNotifierImpl> allowEmbeddedSafariOnIosNotifier_;
};

}  // namespace DraxelUnified
