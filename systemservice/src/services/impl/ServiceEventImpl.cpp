/*
 * Implements a service event, with its code, service id, severity, time, read mark, priority and
 * action, and the functions that create one. On construction an event looks up the system's event
 * manager through the factory and holds it weakly, so it does not keep the manager alive. It turns
 * to that manager for its description text, for the recount after its read mark is set and for its
 * own deletion. Without a manager the description is empty and the other two have no further
 * effect. Setters do not notify observers; the fire operations do.
 */
#include "ServiceEventImpl.h"

#include <ctime>
#include <stdexcept>
#include <utility>

#include "TemplateEngine.h"
#include "draxel/TimeSource.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/UnifiedFactory.h"
#include "system/ServiceEventManager.h"
#include "systemservice/ServiceEventNotifiersImpl.h"
#include "systemservice/system/SystemServiceParts.h"
#include "systemservice_interface/SystemService.h"
#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("service-event");

// Gives an empty pointer at each step that fails: no factory, no system service, or a service that
// does not offer SystemServiceParts. Construction of an event thus goes on without a manager.
std::shared_ptr<ServiceEventManager> systemEventManager(const std::shared_ptr<UnifiedFactory>& factory) {
    if (!factory) {
        return {};
    }
    auto service = std::dynamic_pointer_cast<SystemServiceParts>(factory->getService<SystemService>());
    return service ? service->getEventManager() : std::shared_ptr<ServiceEventManager>();
}

// Decides the initial read mark. Severities 5, 6 and 7 start as read; 4 and 8 both fall outside
// the range and start as unread.
bool readForSeverity(ServiceEventSeverityEnum::ServiceEventSeverity severity) {
    const auto value = static_cast<std::int32_t>(severity);
    return value >= 5 && value <= 7;
}

}  // namespace

// Uses the default priority; the last two flags are the connection failure and then the detached
// state, which are easy to swap as both are bool.
ServiceEventImpl::ServiceEventImpl(std::shared_ptr<UnifiedFactory> factory, std::uint32_t code, std::uint32_t serviceId,
                                   Severity severity, bool connectionFailure, bool detached)
    : ServiceEventImpl(std::move(factory), code, serviceId, severity, kDefaultPriority, connectionFailure, detached) {}

// The other constructors end up here. The factory is copied into the base because the manager
// lookup at the end of the list still needs it; moving it would leave the event without a manager.
// The read mark is derived from the severity only at this point, so a later setSeverity does not
// change it.
ServiceEventImpl::ServiceEventImpl(std::shared_ptr<UnifiedFactory> factory, std::uint32_t code, std::uint32_t serviceId,
                                   Severity severity, std::uint32_t priority, bool connectionFailure, bool detached)
    : UnifiedBusinessObjectImpl(factory, detached, className),
      code_(code),
      serviceId_(serviceId),
      severity_(severity),
      time_(static_cast<std::int64_t>(draxel::TimeSource::real()->wallSeconds())),
      read_(readForSeverity(severity)),
      connectionFailure_(connectionFailure),
      priority_(priority),
      eventAction_(ActionTypeEnum::None),
      manager_(systemEventManager(factory)) {}

// Differs from the priority overload only in the type of the fifth argument, so pass a real Action
// value: a plain integer there selects the priority.
ServiceEventImpl::ServiceEventImpl(std::shared_ptr<UnifiedFactory> factory, std::uint32_t code, std::uint32_t serviceId,
                                   Severity severity, Action action, bool connectionFailure, bool detached)
    : ServiceEventImpl(std::move(factory), code, serviceId, severity, kDefaultPriority, connectionFailure, detached) {
    // Set in the body because a delegating constructor cannot initialise members itself; it
    // replaces the None set by the target constructor.
    eventAction_ = action;
}

std::uint32_t ServiceEventImpl::getCode() const {
    EnsureUpdateAccess(true);
    return code_;
}
void ServiceEventImpl::setCode(std::uint32_t code) {
    EnsureUpdateAccess(true);
    code_ = code;
}
std::uint32_t ServiceEventImpl::getServiceId() const {
    EnsureUpdateAccess(true);
    return serviceId_;
}
void ServiceEventImpl::setServiceId(std::uint32_t serviceId) {
    EnsureUpdateAccess(true);
    serviceId_ = serviceId;
}
// Replaces the whole previous list. With an empty list getEventDescription returns the manager's
// text as it stands, with no substitution. Observers learn of the new text only through
// fireOnEventDescriptionChanged.
void ServiceEventImpl::setDescriptionArguments(std::vector<std::string> arguments) {
    descriptionArguments_ = std::move(arguments);
}
// Builds the text anew on each call, so a changed code, service id or argument list shows up at
// the next read.
std::wstring ServiceEventImpl::getEventDescription() const {
    EnsureUpdateAccess(true);
    // The locked pointer keeps the manager alive for the length of the call. If it is already
    // gone, the result is an empty string, not an error.
    const auto manager = manager_.lock();
    if (!manager) {
        return std::wstring();
    }
    std::wstring text = manager->getEventDescription(serviceId_, code_, true);
    if (descriptionArguments_.empty()) {
        return text;
    }
    return customizeDescription(text);
}

// Falls back in three steps: the template filled with the arguments, then the template with its
// markers replaced by stubs, then the raw template. Only std::invalid_argument leads to the next
// step; other exceptions reach the caller.
std::wstring ServiceEventImpl::customizeDescription(const std::wstring& text) const {
    // Checked first so that the arguments are not joined when debug logging is off. They are
    // joined without a separator: "ab" and "c" appear as "abc".
    if (kLog.isEnabled(draxellogger::Level::Debug)) {
        std::string joined;
        for (const auto& argument : descriptionArguments_) {
            joined += argument;
        }
        DLOG_DEBUG(kLog, "Customize event description using arguments: " << joined);
    }
    try {
        std::wstring built = TemplateEngine::build(text, descriptionArguments_);
        DLOG_DEBUG(kLog, "Description customized correctly: " << ZarvikCoreUtils::toString(built));
        return built;
    } catch (const std::invalid_argument& e) {
        DLOG_ERROR(kLog, "Unable to build the template. invalid_argument exception: " << e.what());
    }
    DLOG_ERROR(kLog, "Unable to customize the description. Creating a stubbed plain description");
    try {
        // Needs no arguments, so it can still succeed when the arguments were what made the first
        // attempt fail.
        return TemplateEngine::replaceMarkersWithStubs(text);
    } catch (const std::invalid_argument& e) {
        DLOG_ERROR(kLog, "Unable to build the template as a plain string. invalid_argument exception: " << e.what());
    }
    DLOG_ERROR(kLog, "Unable to build a plain description. Returning the description template");
    return text;
}
ServiceEventImpl::Severity ServiceEventImpl::getSeverity() const {
    EnsureUpdateAccess(true);
    return severity_;
}
// Does not adjust the read mark or ask the manager for a recount; a caller that wants either has
// to call setRead.
void ServiceEventImpl::setSeverity(Severity severity) {
    EnsureUpdateAccess(true);
    severity_ = severity;
}
std::int64_t ServiceEventImpl::getTime() const {
    EnsureUpdateAccess(true);
    return time_;
}
void ServiceEventImpl::setTime(std::int64_t time) {
    EnsureUpdateAccess(true);
    time_ = time;
}
bool ServiceEventImpl::getRead() const {
    EnsureUpdateAccess(true);
    return read_;
}
// The mark is stored before the manager recounts, so a recount that reads this event sees the new
// value. The recount is requested even when the mark stays the same.
void ServiceEventImpl::setRead(bool read) {
    EnsureUpdateAccess(true);
    read_ = read;
    if (const auto manager = manager_.lock()) {
        manager->updateUnreadErrorsCount();
    }
}
bool ServiceEventImpl::getConnectionFailure() const {
    EnsureUpdateAccess(true);
    return connectionFailure_;
}
std::uint32_t ServiceEventImpl::getPriority() const {
    EnsureUpdateAccess(true);
    return priority_;
}
void ServiceEventImpl::setConnectionFailure(bool connectionFailure) {
    EnsureUpdateAccess(true);
    connectionFailure_ = connectionFailure;
}
void ServiceEventImpl::setEventAction(Action action) {
    EnsureUpdateAccess(true);
    eventAction_ = action;
}
ServiceEventImpl::Action ServiceEventImpl::getEventAction() const {
    EnsureUpdateAccess(true);
    return eventAction_;
}

std::shared_ptr<ServiceEventNotifiers> ServiceEventImpl::getServiceEventNotifiers() {
    initNotifiers();
    return std::dynamic_pointer_cast<ServiceEventNotifiers>(notifiers());
}
void ServiceEventImpl::addObserver(std::weak_ptr<ServiceEventObserver> observer) {
    UnifiedBusinessObjectImpl::addObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}
void ServiceEventImpl::removeObserver(std::weak_ptr<ServiceEventObserver> observer) {
    UnifiedBusinessObjectImpl::removeObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

// Asks the manager to drop the event; the object itself lives on until the last shared pointer is
// released. Without a manager nothing happens and nothing is logged.
void ServiceEventImpl::Delete() {
    // The manager needs a shared pointer to this event, which exists only if a shared pointer owns
    // it. Holding it here also keeps the event alive until the method returns, even if the manager
    // lets go of its own reference.
    const std::shared_ptr<ServiceEventImpl> self = weak_from_this().lock();
    if (!self) {
        DLOG_ERROR(kLog, "Delete: service event not owned by a shared pointer");
        return;
    }
    if (const auto manager = manager_.lock()) {
        manager->removeEvent(self);
    }
}

// Replaces the manager found at construction. It is held weakly, so the caller must keep it alive;
// passing null detaches the event from any manager.
void ServiceEventImpl::InjectDependency(std::shared_ptr<ServiceEventManager> manager) { manager_ = manager; }

void ServiceEventImpl::fireOnCodeChanged() {
    fireObservers<ServiceEventObserver>(&ServiceEventObserver::OnCodeChanged);
}
void ServiceEventImpl::fireOnServiceIdChanged() {
    fireObservers<ServiceEventObserver>(&ServiceEventObserver::OnServiceIdChanged);
}
void ServiceEventImpl::fireOnEventDescriptionChanged() {
    fireObservers<ServiceEventObserver>(&ServiceEventObserver::OnEventDescriptionChanged);
}
void ServiceEventImpl::fireOnSeverityChanged() {
    fireObservers<ServiceEventObserver>(&ServiceEventObserver::OnSeverityChanged);
}
void ServiceEventImpl::fireOnTimeChanged() {
    fireObservers<ServiceEventObserver>(&ServiceEventObserver::OnTimeChanged);
}
void ServiceEventImpl::fireOnReadChanged() {
    fireObservers<ServiceEventObserver>(&ServiceEventObserver::OnReadChanged);
}
void ServiceEventImpl::fireOnConnectionFailureChanged() {
    fireObservers<ServiceEventObserver>(&ServiceEventObserver::OnConnectionFailureChanged);
}
void ServiceEventImpl::fireOnPriorityChanged() {
    fireObservers<ServiceEventObserver>(&ServiceEventObserver::OnPriorityChanged);
}
void ServiceEventImpl::fireOnEventActionChanged() {
    fireObservers<ServiceEventObserver>(&ServiceEventObserver::OnEventActionChanged);
}

// Always creates detached events with the default priority. The factory is copied, so one builder
// can create several events.
std::shared_ptr<ServiceEvent> ServiceEventBuilder::build(std::uint32_t code, std::uint32_t serviceId,
                                                         ServiceEventSeverityEnum::ServiceEventSeverity severity,
                                                         bool connectionFailure) {
    return std::make_shared<ServiceEventImpl>(factory_, code, serviceId, severity, connectionFailure, true);
}

}  // namespace DraxelUnified

namespace DraxelUnified {

// Unlike the builder, lets the caller choose whether the event is detached. The result is owned by
// a shared pointer, as Delete requires.
std::shared_ptr<ServiceEvent> createServiceEvent(std::shared_ptr<UnifiedFactory> factory, unsigned int code,
                                                 unsigned int serviceId,
                                                 ServiceEventSeverityEnum::ServiceEventSeverity severity,
                                                 bool connectionFailure, bool detached) {
    return std::make_shared<ServiceEventImpl>(std::move(factory), code, serviceId, severity, connectionFailure,
                                              detached);
}

}  // namespace DraxelUnified
