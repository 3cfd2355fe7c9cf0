#pragma once
// The sign-in life cycle's registry of reset-data providers.

#include <map>
#include <memory>

#include "systemservice/LifeCycle.h"

namespace DraxelUnified {

class UnifiedFactory;

class LifeCycleImpl : public LifeCycle {
public:
    explicit LifeCycleImpl(std::shared_ptr<UnifiedFactory> factory);
    void RegisterPriorityResetCallback(unsigned int priority,
                                       std::shared_ptr<ProviderResetDataCallback> provider) override;
    void UnregisterResetCallback(std::shared_ptr<ProviderResetDataCallback> provider) override;
    void ResetData() override;
    std::size_t resetCallbackCount() const { return providers_.size(); }
    // Whether the next start resets the user's data first (set when the
    // profile address changes to another user's). Dispatcher thread.
    bool getResetOnStartPending() const { return resetOnStartPending_; }
    void setResetOnStartPending(bool pending) { resetOnStartPending_ = pending; }

private:
    std::weak_ptr<UnifiedFactory> factory_;
    std::multimap<unsigned int, std::shared_ptr<ProviderResetDataCallback>> providers_;
    bool resetOnStartPending_ = false;
};

}  // namespace DraxelUnified
