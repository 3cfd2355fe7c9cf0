#pragma once
// Holder of the service event the user interface should show now. The
// system service's event manager derives from it and chooses the event.

#include <memory>
#include <string>

#include "servicesframework/UnifiedBusinessObjectImpl.h"
#include "systemservice/ServiceEventHandler.h"

namespace DraxelUnified {

class UnifiedFactory;

class ServiceEventHandlerBaseImpl : public UnifiedBusinessObjectImpl, public virtual ServiceEventHandler {
public:
    static constexpr const char className[] = "ServiceEventHandlerBaseImpl";

    explicit ServiceEventHandlerBaseImpl(std::shared_ptr<UnifiedFactory> factory);
    ServiceEventHandlerBaseImpl(std::shared_ptr<UnifiedFactory> factory, bool detached);

    void initNotifiers() override;
    using UnifiedBusinessObjectImpl::commitToServicesDispatcher;

    std::shared_ptr<ServiceEvent> getCurrentServiceEvent() const override;
    // Stores the event; observers hear of it only when it is another object
    // than the one held (dispatcher thread then).
    virtual void setCurrentServiceEvent(std::shared_ptr<ServiceEvent> event);
    using UnifiedBusinessObjectImpl::addObserver;
    using UnifiedBusinessObjectImpl::removeObserver;
    void addObserver(std::weak_ptr<ServiceEventHandlerObserver> observer) override;
    void removeObserver(std::weak_ptr<ServiceEventHandlerObserver> observer) override;
    std::shared_ptr<ServiceEventHandlerNotifiers> getServiceEventHandlerNotifiers() override;

    void fireCurrentServiceEvent();

private:
    std::shared_ptr<ServiceEvent> currentServiceEvent_;
};

}  // namespace DraxelUnified
