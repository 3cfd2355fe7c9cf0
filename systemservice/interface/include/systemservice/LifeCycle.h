#pragma once
// The sign-in life cycle, as far as reset-data providers reach it.

#include <memory>
#include <utility>

namespace DraxelUnified {

class ProviderResetDataCallback;

class LifeCycle {
public:
    static constexpr unsigned int kDefaultResetPriority = 1000;

    virtual ~LifeCycle() = default;
    // Reset-data providers, held weakly (registering does not keep one
    // alive): a reset calls them in ascending priority order (in
    // registration order within one priority). A provider registered twice is
    // held twice; unregistering removes one entry. Any thread.
    virtual void RegisterPriorityResetCallback(unsigned int priority,
                                               std::shared_ptr<ProviderResetDataCallback> provider) = 0;
    // Registers with the default priority 1000.
    virtual void RegisterResetCallback(std::shared_ptr<ProviderResetDataCallback> provider) {
        RegisterPriorityResetCallback(kDefaultResetPriority, std::move(provider));
    }
    virtual void UnregisterResetCallback(std::shared_ptr<ProviderResetDataCallback> provider) = 0;
    // Calls InvokeResetData() of every registered provider. Dispatcher thread.
    virtual void ResetData() = 0;
};

}  // namespace DraxelUnified
