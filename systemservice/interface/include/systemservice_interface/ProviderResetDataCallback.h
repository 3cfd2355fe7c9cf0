#pragma once
// A component that empties its data when the user resets the client's data.

#include <string>

#include "servicesframework/UnifiedBusinessObject.h"

namespace DraxelUnified {

class ProviderResetDataCallback : public UnifiedCallback {
public:
    ~ProviderResetDataCallback() override = default;
    std::string getInterfaceName() const override { return "ProviderResetDataCallback"; }
    virtual void InvokeResetData() = 0;
};

}  // namespace DraxelUnified
