#pragma once
// The record of an error, warning or notice reported towards the user
// interface. Nearly always made detached, on any thread, and committed when
// the event manager takes it into its list.
//
// Threading: while detached, any thread (one at a time); once committed,
// every accessor checks that it runs on the services dispatcher thread.
// Ownership: the event refers to its manager weakly; the manager's list owns
// the events it holds.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "servicesframework/UnifiedBusinessObjectImpl.h"
#include "systemservice/ActionTypeEnum.h"
#include "systemservice/ServiceEvent.h"
#include "systemservice_interface/ServiceEventSeverityEnum.h"

namespace DraxelUnified {

class ServiceEventManager;
class UnifiedFactory;

class ServiceEventImpl : public UnifiedBusinessObjectImpl,
                         public virtual ServiceEvent,
                         public std::enable_shared_from_this<ServiceEventImpl> {
public:
    static constexpr const char className[] = "ServiceEventImpl";
    static constexpr std::uint32_t kDefaultPriority = 1000;
    using Severity = ServiceEventSeverityEnum::ServiceEventSeverity;
    using Action = ActionTypeEnum::ActionType;

    // Time now, read exactly for severities 5 to 7, priority 1000, action
    // none; the event manager is the system service's (none without one).
    ServiceEventImpl(std::shared_ptr<UnifiedFactory> factory, std::uint32_t code, std::uint32_t serviceId,
                     Severity severity, bool connectionFailure, bool detached);
    ServiceEventImpl(std::shared_ptr<UnifiedFactory> factory, std::uint32_t code, std::uint32_t serviceId,
                     Severity severity, std::uint32_t priority, bool connectionFailure, bool detached);
    ServiceEventImpl(std::shared_ptr<UnifiedFactory> factory, std::uint32_t code, std::uint32_t serviceId,
                     Severity severity, Action action, bool connectionFailure, bool detached);

    void initNotifiers() override;
    using UnifiedBusinessObjectImpl::commitToServicesDispatcher;

    // Each accessor checks dispatcher access (passes anywhere while detached)
    // and fires nothing.
    std::uint32_t getCode() const override;
    virtual void setCode(std::uint32_t code);
    std::uint32_t getServiceId() const override;
    virtual void setServiceId(std::uint32_t serviceId);
    // The values of the description template's markers, in order (no access check).
    virtual void setDescriptionArguments(std::vector<std::string> arguments);
    const std::vector<std::string>& getDescriptionArguments() const { return descriptionArguments_; }
    // The manager's template for the service id and code, with the
    // description arguments put into its markers; with arguments that do
    // not fit, the markers become "XXX"; a template that is not valid comes
    // back as it is. Empty without a manager.
    std::wstring getEventDescription() const override;
    Severity getSeverity() const override;
    virtual void setSeverity(Severity severity);
    std::int64_t getTime() const override;
    virtual void setTime(std::int64_t time);
    bool getRead() const override;
    // Stores the flag, then has the manager recount the unread events.
    void setRead(bool read) override;
    bool getConnectionFailure() const override;
    std::uint32_t getPriority() const override;
    virtual void setConnectionFailure(bool connectionFailure);
    virtual void setEventAction(Action action);
    Action getEventAction() const override;
    std::shared_ptr<ServiceEventNotifiers> getServiceEventNotifiers() override;
    using UnifiedBusinessObjectImpl::addObserver;
    using UnifiedBusinessObjectImpl::removeObserver;
    void addObserver(std::weak_ptr<ServiceEventObserver> observer) override;
    void removeObserver(std::weak_ptr<ServiceEventObserver> observer) override;
    // Leaves the event manager's list (the event must be owned by a shared
    // pointer).
    void Delete() override;

    // Replaces the event's manager (held weakly).
    void InjectDependency(std::shared_ptr<ServiceEventManager> manager);
    std::shared_ptr<ServiceEventManager> getManager() const { return manager_.lock(); }
    // The read flag and priority without the access check, for the event
    // manager's recounts (which run on the services dispatcher already).
    bool readUnchecked() const { return read_; }
    std::uint32_t priorityUnchecked() const { return priority_; }

    void fireOnCodeChanged();
    void fireOnServiceIdChanged();
    void fireOnEventDescriptionChanged();
    void fireOnSeverityChanged();
    void fireOnTimeChanged();
    void fireOnReadChanged();
    void fireOnConnectionFailureChanged();
    void fireOnPriorityChanged();
    void fireOnEventActionChanged();

private:
    std::wstring customizeDescription(const std::wstring& text) const;

    std::uint32_t code_;
    std::uint32_t serviceId_;
    Severity severity_;
    std::int64_t time_;
    bool read_;
    bool connectionFailure_;
    std::uint32_t priority_;
    Action eventAction_;
    std::vector<std::string> descriptionArguments_;
    std::weak_ptr<ServiceEventManager> manager_;
};

// For other modules: builds detached events.
class ServiceEventBuilder {
public:
    explicit ServiceEventBuilder(std::shared_ptr<UnifiedFactory> factory) : factory_(std::move(factory)) {}
    std::shared_ptr<ServiceEvent> build(std::uint32_t code, std::uint32_t serviceId,
                                        ServiceEventSeverityEnum::ServiceEventSeverity severity,
                                        bool connectionFailure);

private:
    std::shared_ptr<UnifiedFactory> factory_;
};

}  // namespace DraxelUnified
