#pragma once
// The sign-in life cycle, as far as reset-data providers reach it.

#include <memory>

namespace DraxelUnified {

class ProviderResetDataCallback;

class LifeCycle {
public:
    virtual ~LifeCycle() = default;
    // Providers are called by ResetData() in ascending priority order (in
    // registration order within one priority). A provider registered twice is
    // held once, under its latest priority.
    virtual void RegisterPriorityResetCallback(unsigned int priority,
                                               std::shared_ptr<ProviderResetDataCallback> provider) = 0;
    virtual void UnregisterResetCallback(std::shared_ptr<ProviderResetDataCallback> provider) = 0;
    // Calls InvokeResetData() of every registered provider. Dispatcher thread.
    virtual void ResetData() = 0;
};

}  // namespace DraxelUnified
