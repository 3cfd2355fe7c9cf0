#pragma once
// What the start-up handler reports: exactly one call per accepted or
// refused operation, on the services dispatcher thread.

#include <memory>
#include <string>
#include <vector>

#include "servicesframework/ServiceEventTypes.h"
#include "servicesframework/UnifiedBusinessObject.h"

namespace DraxelUnified {

class StartupHandlerCallback : public UnifiedCallback {
public:
    ~StartupHandlerCallback() override = default;
    std::string getInterfaceName() const override { return "StartupHandlerCallback"; }
    virtual void OnSystemStarted() = 0;
    virtual void OnSystemStopped() = 0;
    virtual void OnSystemLoggedIn() = 0;
    virtual void OnSystemLoggedOut() = 0;
    virtual void OnSystemStartFailed(ServiceEventVectorPtr events) = 0;
    virtual void OnSystemLoginFailed(ServiceEventVectorPtr events) = 0;
};

}  // namespace DraxelUnified
