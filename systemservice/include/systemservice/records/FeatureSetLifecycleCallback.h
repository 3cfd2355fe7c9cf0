#pragma once
// What the feature-set registry reports for a start or stop request: one
// call per request that carried a callback, on the services dispatcher
// thread, after the request's run has finished.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "servicesframework/ServiceEventTypes.h"
#include "servicesframework/UnifiedBusinessObject.h"

namespace DraxelUnified {

class FeatureSetLifecycleCallback : public UnifiedCallback {
public:
    ~FeatureSetLifecycleCallback() override = default;
    std::string getInterfaceName() const override { return "FeatureSetLifecycleCallback"; }
    // The ids that were started (for a start-if-provisioned request, the
    // provisioned ones only).
    virtual void OnFeatureSetsStarted(std::shared_ptr<std::vector<std::uint32_t>> ids) = 0;
    // Every id of the request and every event the request collected; what
    // the request had started is already stopped again.
    virtual void OnFeatureSetsStartFailed(std::shared_ptr<std::vector<std::uint32_t>> ids,
                                          ServiceEventVectorPtr events) = 0;
    virtual void OnFeatureSetsStopped(std::shared_ptr<std::vector<std::uint32_t>> ids) = 0;
};

}  // namespace DraxelUnified
