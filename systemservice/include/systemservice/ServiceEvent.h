/*
 * Declares a service event together with the two interfaces through which its changes are
 * followed. Each property has a getter on the event, a callback on the observer and a notifier in
 * the notifier set, so a new property has to be added in all three places. Clients reach the event
 * through these abstract types and obtain one from createServiceEvent, declared at the end.
 */
#pragma once
// A service event: the record of an error, warning or notice shown to the
// user. The interface has the shape of the generated family
// (families/serviceevents.json, which also generates its notifiers); it is
// kept here, in the source tree, together with the builder other code uses.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "servicesframework/PropertyNotifier.h"
#include "servicesframework/UnifiedBusinessObject.h"
#include "systemservice/ActionTypeEnum.h"
#include "systemservice_interface/ServiceEventSeverityEnum.h"

namespace DraxelUnified {

// A declaration is enough here, because the factory is only passed on as a shared pointer.
class UnifiedFactory;

class ServiceEventObserver;
class ServiceEventNotifiers;

// The callbacks carry neither the new value nor the event, so an observer has to read the matching
// getter itself, for example getSeverity() after OnSeverityChanged(). All of them are pure
// virtual: adding one makes every concrete observer abstract until it implements the new callback.
class ServiceEventObserver : public virtual UnifiedBusinessObjectObserver {
public:
    // Overrides a function of a virtual base. A class that implements this interface and another
    // one overriding the same function must supply its own getInterfaceName, or it has no unique
    // final overrider and does not compile.
    std::string getInterfaceName() const override { return "ServiceEventObserver"; }
    virtual void OnCodeChanged() = 0;
    virtual void OnServiceIdChanged() = 0;
    virtual void OnEventDescriptionChanged() = 0;
    virtual void OnSeverityChanged() = 0;
    virtual void OnTimeChanged() = 0;
    virtual void OnReadChanged() = 0;
    virtual void OnConnectionFailureChanged() = 0;
    virtual void OnPriorityChanged() = 0;
    virtual void OnEventActionChanged() = 0;
};

class ServiceEventNotifiers : public virtual UnifiedBusinessObjectNotifiers {
public:
    virtual std::shared_ptr<PropertyNotifier> getCodeNotifier() = 0;
    virtual std::shared_ptr<PropertyNotifier> getServiceIdNotifier() = 0;
    virtual std::shared_ptr<PropertyNotifier> getEventDescriptionNotifier() = 0;
    virtual std::shared_ptr<PropertyNotifier> getSeverityNotifier() = 0;
    virtual std::shared_ptr<PropertyNotifier> getTimeNotifier() = 0;
    virtual std::shared_ptr<PropertyNotifier> getReadNotifier() = 0;
    virtual std::shared_ptr<PropertyNotifier> getConnectionFailureNotifier() = 0;
    virtual std::shared_ptr<PropertyNotifier> getPriorityNotifier() = 0;
    virtual std::shared_ptr<PropertyNotifier> getEventActionNotifier() = 0;
};

class ServiceEvent : public virtual UnifiedBusinessObject {
public:
    using UnifiedBusinessObject::addObserver;
    using UnifiedBusinessObject::removeObserver;

    std::string getInterfaceName() const override { return "ServiceEvent"; }
    // Declaring these overloads would hide the base's functions of the same name; the
    // using-declarations above keep both sets callable. The weak pointer means that the argument
    // itself does not keep the observer alive.
    virtual void addObserver(std::weak_ptr<ServiceEventObserver> observer) = 0;
    virtual void removeObserver(std::weak_ptr<ServiceEventObserver> observer) = 0;
    virtual std::shared_ptr<ServiceEventNotifiers> getServiceEventNotifiers() = 0;
    virtual std::uint32_t getCode() const = 0;
    virtual std::uint32_t getServiceId() const = 0;
    virtual std::wstring getEventDescription() const = 0;
    virtual ServiceEventSeverityEnum::ServiceEventSeverity getSeverity() const = 0;
    virtual std::int64_t getTime() const = 0;
    virtual bool getRead() const = 0;
    // The only property with a setter in this interface; the others can just be read through it.
    virtual void setRead(bool value) = 0;
    virtual bool getConnectionFailure() const = 0;
    virtual std::uint32_t getPriority() const = 0;
    virtual ActionTypeEnum::ActionType getEventAction() const = 0;
    virtual void Delete() = 0;
};

// Builds one detached event (ServiceEventImpl): time now, read only for
// severities 5 to 7, priority 1000, action none.
std::shared_ptr<ServiceEvent> createServiceEvent(std::shared_ptr<UnifiedFactory> factory, unsigned int code,
                                                 unsigned int serviceId,
                                                 ServiceEventSeverityEnum::ServiceEventSeverity severity,
                                                 bool connectionFailure, bool detached);

}  // namespace DraxelUnified
