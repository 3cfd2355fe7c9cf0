#pragma once
// Feature sets and the adapter through which a module starts and stops them.

#include <cstdint>
#include <vector>

#include "servicesframework/ServiceEventTypes.h"

namespace DraxelUnified {

// Empty base of every feature-set interface.
class FeatureSet {
public:
    virtual ~FeatureSet() = default;
};

// The life-cycle face of a module's feature sets. `events` collects what
// went wrong. Never deleted through this interface.
class FeatureSetAdapter {
public:
    virtual void StartFeatureSet(unsigned int id, ServiceEventVectorPtr events) = 0;
    virtual void StopFeatureSet(unsigned int id, ServiceEventVectorPtr events) = 0;
    virtual void Destroy() = 0;
    virtual bool IsFeatureSetStarted(unsigned int id) = 0;
    virtual bool IsFeatureSetProvisioned(unsigned int id) = 0;
    // Ids of the feature sets `id` depends on; empty when there are none.
    virtual std::vector<std::uint32_t> GetFeatureSetDependencies(unsigned int id) = 0;

protected:
    FeatureSetAdapter() = default;
    FeatureSetAdapter(const FeatureSetAdapter&) = default;
    FeatureSetAdapter& operator=(const FeatureSetAdapter&) = default;
    ~FeatureSetAdapter() = default;
};

}  // namespace DraxelUnified
