#pragma once
// Observer and notifier set of the sign-in life cycle's properties. The life
// cycle itself reports changes of the login authenticator and the state (both
// at once) and of the single sign-on session state; product mode,
// capabilities and the iOS browser setting are read on demand. Every
// call-back runs on the services dispatcher thread, outside the life cycle's
// locks.

#include <memory>
#include <string>

#include "servicesframework/PropertyNotifier.h"
#include "servicesframework/UnifiedBusinessObject.h"

namespace DraxelUnified {

class LifeCycleObserver : public virtual UnifiedBusinessObjectObserver {
public:
    std::string getInterfaceName() const override { return "LifeCycleObserver"; }
    virtual void OnLoginAuthenticatorChanged() = 0;
    virtual void OnStateChanged() = 0;
    virtual void OnSSOSessionStateChanged() = 0;
    virtual void OnProductModeChanged() = 0;
    virtual void OnLifeCycleCapabilitiesChanged() = 0;
    virtual void OnAllowEmbeddedSafariOnIosChanged() = 0;
};

// One notifier per property, made on first request and the same afterwards.
// Services dispatcher thread only.
class LifeCycleNotifiers : public virtual UnifiedBusinessObjectNotifiers {
public:
    virtual std::shared_ptr<PropertyNotifier> getLoginAuthenticatorNotifier() = 0;
    virtual std::shared_ptr<PropertyNotifier> getStateNotifier() = 0;
    virtual std::shared_ptr<PropertyNotifier> getSSOSessionStateNotifier() = 0;
    virtual std::shared_ptr<PropertyNotifier> getProductModeNotifier() = 0;
    virtual std::shared_ptr<PropertyNotifier> getLifeCycleCapabilitiesNotifier() = 0;
    virtual std::shared_ptr<PropertyNotifier> getAllowEmbeddedSafariOnIosNotifier() = 0;
};

}  // namespace DraxelUnified
