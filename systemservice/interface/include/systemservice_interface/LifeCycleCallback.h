#pragma once
// The outcome of one sign-in attempt, implemented by the user interface.
// The life cycle calls exactly one of these per accepted Start (or reset),
// on the services dispatcher thread, after it has released the callback:
// a Start made from inside any of them is accepted.

#include <memory>
#include <string>

#include "servicesframework/ServiceEventTypes.h"
#include "servicesframework/UnifiedBusinessObject.h"

namespace DraxelUnified {

class LifeCycleCallback : public UnifiedCallback {
public:
    ~LifeCycleCallback() override = default;
    std::string getInterfaceName() const override { return "LifeCycleCallback"; }
    virtual void OnSignedIn() = 0;
    // Single sign-on needs a browser; set one with setSSOBrowser, then Start.
    virtual void OnSSOBrowserRequired() = 0;
    // events: never null, may be empty.
    virtual void OnUserProfileEmailAddressRequired(ServiceEventVectorPtr events) = 0;
    virtual void OnCredentialsRequired(unsigned int authenticatorId, ServiceEventVectorPtr events) = 0;
    virtual void OnSignInRequired(ServiceEventVectorPtr events) = 0;
};

}  // namespace DraxelUnified
