#pragma once
// The user interface's callback for connectivity changes. Called on the
// network library's notification thread, not on the services dispatcher.

#include <string>

#include "servicesframework/UnifiedBusinessObject.h"

namespace DraxelUnified {

class GlobalEdgeStateCallback : public UnifiedCallback {
public:
    ~GlobalEdgeStateCallback() override = default;
    std::string getInterfaceName() const override { return "GlobalEdgeStateCallback"; }
    virtual void OnInternalConnectivityAvailable() = 0;
    virtual void OnNoConnectivityAvailable() = 0;
    virtual void OnEdgeRequired() = 0;
};

}  // namespace DraxelUnified
