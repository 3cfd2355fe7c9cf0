#pragma once
// What the sign-in life cycle allows right now: whether a running single
// sign-on may be cancelled. Owned by the life cycle, which toggles the flag
// as its single sign-on flows start and end.

#include <memory>

#include "servicesframework/UnifiedBusinessObjectImpl.h"
#include "systemservice/LifeCycleCapabilities.h"

namespace DraxelUnified {

class UnifiedFactory;

class LifeCycleCapabilitiesImpl : public UnifiedBusinessObjectImpl, public virtual LifeCycleCapabilities {
public:
    static constexpr const char className[] = "LifeCycleCapabilitiesImpl";

    explicit LifeCycleCapabilitiesImpl(std::shared_ptr<UnifiedFactory> factory);
    // `detached` exempts the object from the dispatcher check until committed.
    LifeCycleCapabilitiesImpl(std::shared_ptr<UnifiedFactory> factory, bool detached);

    void initNotifiers() override;
    using UnifiedBusinessObjectImpl::commitToServicesDispatcher;

    bool getCanCancelSingleSignOn() const override;
    // Stores and always notifies.
    virtual void setCanCancelSingleSignOn(bool canCancel);
    using UnifiedBusinessObjectImpl::addObserver;
    using UnifiedBusinessObjectImpl::removeObserver;
    void addObserver(std::weak_ptr<LifeCycleCapabilitiesObserver> observer) override;
    void removeObserver(std::weak_ptr<LifeCycleCapabilitiesObserver> observer) override;
    std::shared_ptr<LifeCycleCapabilitiesNotifiers> getLifeCycleCapabilitiesNotifiers() override;

    void fireCanCancelSingleSignOn();

private:
    bool canCancelSingleSignOn_ = false;
};

}  // namespace DraxelUnified
