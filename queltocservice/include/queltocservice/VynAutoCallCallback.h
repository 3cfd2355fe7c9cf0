#pragma once
// The application's listener for calls that start by themselves. A callback
// interface, written by hand: the family generator makes business objects,
// not callbacks.

#include <cstdint>
#include <string>

#include "servicesframework/UnifiedBusinessObject.h"

namespace DraxelUnified {

// Called on the services dispatcher thread, on every registered callback in
// registration order.
class VynAutoCallCallback : public UnifiedCallback {
public:
    ~VynAutoCallCallback() override = default;
    std::string getInterfaceName() const override { return "VynAutoCallCallback"; }

    // The call will start by itself after `seconds` (-1: it will not).
    virtual void onAutoCallPrepared(std::int32_t seconds) = 0;
    // The server and call settings have been taken from the invitation.
    virtual void onServerConfigurationPrepared() = 0;
    // The call has started by itself.
    virtual void onAutoCallExecuted() = 0;
};

}  // namespace DraxelUnified
