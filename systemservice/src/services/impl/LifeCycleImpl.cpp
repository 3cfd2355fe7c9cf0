#include "systemservice/LifeCycleImpl.h"

#include <exception>

#include "draxellogger/DraxelLogger.h"
#include "systemservice/ProviderResetDataCallback.h"

namespace DraxelUnified {

namespace {
const draxellogger::Logger& kLog = draxellogger::getLogger("SystemService-LifeCycle");
}

LifeCycleImpl::LifeCycleImpl(std::shared_ptr<UnifiedFactory> factory) : factory_(factory) {}

void LifeCycleImpl::RegisterPriorityResetCallback(unsigned int priority,
                                                  std::shared_ptr<ProviderResetDataCallback> provider) {
    if (!provider) {
        return;
    }
    UnregisterResetCallback(provider);
    providers_.emplace(priority, std::move(provider));
}

void LifeCycleImpl::UnregisterResetCallback(std::shared_ptr<ProviderResetDataCallback> provider) {
    for (auto it = providers_.begin(); it != providers_.end();) {
        it = it->second == provider ? providers_.erase(it) : std::next(it);
    }
}

void LifeCycleImpl::ResetData() {
    // A copy: a provider may register or unregister while it resets.
    const auto providers = providers_;
    for (const auto& entry : providers) {
        try {
            entry.second->InvokeResetData();
        } catch (const std::exception& e) {
            DLOG_ERROR(kLog, "Reset data provider failed: " << e.what());
        }
    }
}

}  // namespace DraxelUnified
