#pragma once
// One feature set as the registry (FeatureSetsImpl) runs it: who holds it
// running (explicit holders and dependent sets), its dependencies brought up
// before it and taken down after it, the provider called through the
// factory's feature-set adapter, and the published type, state and
// provisioning.
//
// Threads: the published properties (getters, setters, observers) belong to
// the services dispatcher thread and throw elsewhere. Start() and Stop() and
// the counters belong to whoever holds the registry's run lock (its worker
// thread or a caller of its synchronous operations); they post every state
// change to the services dispatcher, so the published state lags behind.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "servicesframework/ServiceEventTypes.h"
#include "servicesframework/UnifiedBusinessObjectImpl.h"
#include "systemservice/FeatureSetInfo.h"
#include "systemservice/FeatureSetStateEnum.h"

namespace DraxelUnified {

class FeatureSetsImpl;
class UnifiedFactory;

class FeatureSetInfoImpl : public UnifiedBusinessObjectImpl,
                           public virtual FeatureSetInfo,
                           public std::enable_shared_from_this<FeatureSetInfoImpl> {
public:
    using State = FeatureSetStateEnum::FeatureSetState;

    // Any thread: built detached and committed to the services dispatcher as
    // the last step.
    FeatureSetInfoImpl(std::shared_ptr<UnifiedFactory> factory, std::uint32_t type);

    void initNotifiers() override;
    using UnifiedBusinessObjectImpl::commitToServicesDispatcher;

    // Dispatcher thread. All but getType() first fill the provisioning from
    // the adapter (once). Setters store and report nothing.
    std::uint32_t getType() const override;
    void setType(std::uint32_t type);
    State getState() const override;
    void setState(State state);
    bool getProvisioned() const override;
    void setProvisioned(bool provisioned);
    std::shared_ptr<FeatureSetInfoNotifiers> getFeatureSetInfoNotifiers() override;
    using UnifiedBusinessObjectImpl::addObserver;
    using UnifiedBusinessObjectImpl::removeObserver;
    void addObserver(std::weak_ptr<FeatureSetInfoObserver> observer) override;
    void removeObserver(std::weak_ptr<FeatureSetInfoObserver> observer) override;

    // Dispatcher thread: OnStateChanged() (OnTypeChanged(),
    // OnProvisionedChanged()) on every live observer.
    void fireOnStateChanged();
    void fireOnTypeChanged();
    void fireOnProvisionedChanged();

    // Registry run lock held. Adds a holder (explicit unless `byInference`);
    // the first holder brings the dependencies up, then the provider. Any
    // failure (a dependency not provisioned: code 3; an exception: code 2;
    // events added by a dependency or the provider) is left in `events` and
    // rolled back: only what this attempt counted or started is released.
    // A dependency that is already being started further up (a cycle) is
    // refused with an error log and not counted. Never throws.
    void Start(bool byInference, const std::shared_ptr<FeatureSetsImpl>& registry, const ServiceEventVectorPtr& events);
    // Registry run lock held. Drops a holder; the last one stops the
    // provider, then releases the dependencies in reverse order. Events the
    // stops add stay in `events`. Never throws.
    void Stop(bool byInference, const std::shared_ptr<FeatureSetsImpl>& registry, const ServiceEventVectorPtr& events);

    // Any thread: posts UpdateStateImpl(state) to the services dispatcher.
    void UpdateState(State state);
    // Dispatcher thread: stores and notifies when the value changes.
    void UpdateStateImpl(State state);

    // Registry run lock held; for diagnostics and tests.
    std::int32_t getReferenceCount() const { return referenceCount_; }
    std::int32_t getExplicitCount() const { return explicitCount_; }

private:
    void init() const;
    // Undoes a failed Start(): the holder it added, the provider when its
    // start was reached, and the dependencies it counted, in reverse order.
    void rollBack(bool byInference, bool providerReached, const std::vector<std::uint32_t>& counted,
                  const std::shared_ptr<FeatureSetsImpl>& registry, const ServiceEventVectorPtr& events);
    void appendEvent(const ServiceEventVectorPtr& events, std::uint32_t code) const;
    void stopProvider(const ServiceEventVectorPtr& events);

    // Published (dispatcher thread).
    std::uint32_t type_;
    State state_ = FeatureSetStateEnum::STOPPED;
    mutable bool provisioned_ = false;
    mutable bool initialised_ = false;

    // Run state (registry run lock).
    std::int32_t referenceCount_ = 0;
    std::int32_t explicitCount_ = 0;
    // True while this set's own Start() is bringing it up: a dependency that
    // leads back here is a cycle.
    bool starting_ = false;
};

}  // namespace DraxelUnified
