/*
 * Keeps the data of a server health record and of the name/value items attached to it, and passes
 * change notices on to observers. A writer stores values through the setters and then calls the
 * matching fire operation; such a notice carries no value, so observers read it back through the
 * getter. The item list works differently: adding or removing an item changes the list and
 * notifies within one call, with the added and removed items as arguments. Registration and
 * delivery are left to the business object base, which is handed each observer as its general
 * type.
 */
#include "ServerHealthInformationImpl.h"

#include <utility>

#include "ServiceEventImpl.h"
#include "draxellogger/DraxelLogger.h"
#include "systemservice/ServerHealthAdditionalInformationNotifiersImpl.h"
#include "systemservice/ServerHealthInformationNotifiersImpl.h"

namespace DraxelUnified {

namespace {
const draxellogger::Logger& kLog = draxellogger::getLogger("server-health-info");
const draxellogger::Logger& kItemLog = draxellogger::getLogger("ServerHealthAdditionalInformation-Impl");
}  // namespace

// --- name/value item -----------------------------------------------------------

ServerHealthAdditionalInformationImpl::ServerHealthAdditionalInformationImpl(std::shared_ptr<UnifiedFactory> factory,
                                                                             bool detached)
    : UnifiedBusinessObjectImpl(std::move(factory), detached, className) {}

std::string ServerHealthAdditionalInformationImpl::getName() const {
    EnsureUpdateAccess(true);
    return name_;
}
void ServerHealthAdditionalInformationImpl::setName(const std::string& name) {
    EnsureUpdateAccess(true);
    name_ = name;
}
std::string ServerHealthAdditionalInformationImpl::getValue() const {
    EnsureUpdateAccess(true);
    return value_;
}
void ServerHealthAdditionalInformationImpl::setValue(const std::string& value) {
    EnsureUpdateAccess(true);
    value_ = value;
}
// Call this after setName, not before: the notice carries no argument, so an observer that calls
// getName from its callback gets whatever is stored at that moment.
void ServerHealthAdditionalInformationImpl::fireName() {
    DLOG_DEBUG(kItemLog, "fire Name changed");
    fireObservers<ServerHealthAdditionalInformationObserver>(&ServerHealthAdditionalInformationObserver::OnNameChanged);
    DLOG_DEBUG(kItemLog, "Exit fire Name changed");
}
void ServerHealthAdditionalInformationImpl::fireValue() {
    DLOG_DEBUG(kItemLog, "fire Value changed");
    fireObservers<ServerHealthAdditionalInformationObserver>(
        &ServerHealthAdditionalInformationObserver::OnValueChanged);
    DLOG_DEBUG(kItemLog, "Exit fire Value changed");
}
// Turns the typed observer into the general type the base works with; the qualified call picks the
// base overload. An observer that has already expired locks to null, so the base then receives an
// empty weak pointer.
void ServerHealthAdditionalInformationImpl::addObserver(
    std::weak_ptr<ServerHealthAdditionalInformationObserver> observer) {
    UnifiedBusinessObjectImpl::addObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}
// Must run while the observer is still alive. Once it has expired, lock() gives null and the base
// gets an empty pointer that no longer tells which observer was meant.
void ServerHealthAdditionalInformationImpl::removeObserver(
    std::weak_ptr<ServerHealthAdditionalInformationObserver> observer) {
    UnifiedBusinessObjectImpl::removeObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}
// Calls initNotifiers before reading notifiers(), so that the object is set up by the time it is
// cast. The result is null when the held object does not implement this interface.
std::shared_ptr<ServerHealthAdditionalInformationNotifiers>
ServerHealthAdditionalInformationImpl::getServerHealthAdditionalInformationNotifiers() {
    initNotifiers();
    return std::dynamic_pointer_cast<ServerHealthAdditionalInformationNotifiers>(notifiers());
}

// --- record --------------------------------------------------------------------

ServerHealthInformationImpl::ServerHealthInformationImpl(std::shared_ptr<UnifiedFactory> factory)
    : ServerHealthInformationImpl(std::move(factory), false) {}

// The factory is copied into the base rather than moved, because the default error event needs it
// afterwards to find its event manager. That event is detached whatever the record's own flag
// says. With severity 7 it also starts out marked as read, since events of severity 5 to 7 are
// created that way.
ServerHealthInformationImpl::ServerHealthInformationImpl(std::shared_ptr<UnifiedFactory> factory, bool detached)
    : UnifiedBusinessObjectImpl(factory, detached, className),
      errorReason_(std::make_shared<ServiceEventImpl>(
          factory, 1, 1000, static_cast<ServiceEventSeverityEnum::ServiceEventSeverity>(7), true, true)),
      additionalInformation_(std::make_shared<std::vector<std::shared_ptr<ServerHealthAdditionalInformation>>>()),
      connectionStatus_(static_cast<ConnectionStatus>(0)),
      healthStatus_(static_cast<HealthStatus>(2)),
      type_(static_cast<Type>(0)),
      addressFamily_(static_cast<AddressFamily>(2)) {}

std::string ServerHealthInformationImpl::getAddress() const {
    EnsureUpdateAccess(true);
    return address_;
}
void ServerHealthInformationImpl::setAddress(const std::string& address) {
    EnsureUpdateAccess(true);
    address_ = address;
}
ServerHealthInformationImpl::AddressFamily ServerHealthInformationImpl::getAddressFamily() const {
    EnsureUpdateAccess(true);
    return addressFamily_;
}
void ServerHealthInformationImpl::setAddressFamily(AddressFamily family) {
    EnsureUpdateAccess(true);
    addressFamily_ = family;
}
// Hands out the held event itself, so a change made through another reference to it shows up here
// too, without any notice from this record.
std::shared_ptr<ServiceEvent> ServerHealthInformationImpl::getErrorReason() const {
    EnsureUpdateAccess(true);
    return errorReason_;
}
// Replaces the default event from the constructor. Null is accepted and is then what
// getErrorReason returns.
void ServerHealthInformationImpl::setErrorReason(std::shared_ptr<ServiceEvent> reason) {
    EnsureUpdateAccess(true);
    errorReason_ = std::move(reason);
}
std::string ServerHealthInformationImpl::getFriendlyName() const {
    EnsureUpdateAccess(true);
    return friendlyName_;
}
void ServerHealthInformationImpl::setFriendlyName(const std::string& name) {
    EnsureUpdateAccess(true);
    friendlyName_ = name;
}
std::string ServerHealthInformationImpl::getPort() const {
    EnsureUpdateAccess(true);
    return port_;
}
void ServerHealthInformationImpl::setPort(const std::string& port) {
    EnsureUpdateAccess(true);
    port_ = port;
}
std::string ServerHealthInformationImpl::getTransportProtocol() const {
    EnsureUpdateAccess(true);
    return transportProtocol_;
}
void ServerHealthInformationImpl::setTransportProtocol(const std::string& protocol) {
    EnsureUpdateAccess(true);
    transportProtocol_ = protocol;
}
ServerHealthInformationImpl::Type ServerHealthInformationImpl::getType() const {
    EnsureUpdateAccess(true);
    return type_;
}
void ServerHealthInformationImpl::setType(Type type) {
    EnsureUpdateAccess(true);
    type_ = type;
}
ServerHealthInformationImpl::ConnectionStatus ServerHealthInformationImpl::getConnectionStatus() const {
    EnsureUpdateAccess(true);
    return connectionStatus_;
}
// Leaves the connectionStatusChanged_ flag as it was, even when the status differs. Code that
// relies on the flag has to set it separately through setConnectionStatusChanged.
void ServerHealthInformationImpl::setConnectionStatus(ConnectionStatus status) {
    EnsureUpdateAccess(true);
    connectionStatus_ = status;
}
ServerHealthInformationImpl::HealthStatus ServerHealthInformationImpl::getHealthStatus() const {
    EnsureUpdateAccess(true);
    return healthStatus_;
}
// As with the connection status, the matching changed flag is not touched here.
void ServerHealthInformationImpl::setHealthStatus(HealthStatus status) {
    EnsureUpdateAccess(true);
    healthStatus_ = status;
}
// Can return null after setAdditionalInformation(nullptr). Items pushed straight into the returned
// vector become part of the record without observers hearing of it; addAdditionalInformation does
// both.
ServerHealthInformationImpl::ItemList ServerHealthInformationImpl::getAdditionalInformation() const {
    EnsureUpdateAccess(true);
    return additionalInformation_;
}
// Swaps in the whole list without comparing it with the old one or notifying. The vector stays
// shared with the caller, so later edits on either side are seen by both. Whoever needs observers
// informed calls fireOnAdditionalInformationChanged with the differences.
void ServerHealthInformationImpl::setAdditionalInformation(ItemList items) {
    EnsureUpdateAccess(true);
    additionalInformation_ = std::move(items);
}
std::int32_t ServerHealthInformationImpl::getReconnectionTimer() const {
    EnsureUpdateAccess(true);
    return reconnectionTimer_;
}
void ServerHealthInformationImpl::setReconnectionTimer(std::int32_t timer) {
    EnsureUpdateAccess(true);
    reconnectionTimer_ = timer;
}

// Does not look for duplicates: adding the same item twice gives two entries and two notices, and
// each removal then takes out one of them.
void ServerHealthInformationImpl::addAdditionalInformation(std::shared_ptr<ServerHealthAdditionalInformation> item) {
    EnsureUpdateAccess(true);
    // The list is null only after setAdditionalInformation was given null; the constructor always
    // creates one.
    if (!additionalInformation_) {
        additionalInformation_ = std::make_shared<std::vector<std::shared_ptr<ServerHealthAdditionalInformation>>>();
    }
    // Appended before the notice, so an observer that reads the list in its callback already finds
    // the item there.
    additionalInformation_->push_back(item);
    // Observers get fresh vectors, one holding just this item and one empty, never the record's
    // own list. The unused side is empty rather than null, so both can be iterated without a
    // check.
    fireOnAdditionalInformationChanged(
        std::make_shared<std::vector<std::shared_ptr<ServerHealthAdditionalInformation>>>(1, item),
        std::make_shared<std::vector<std::shared_ptr<ServerHealthAdditionalInformation>>>());
}

// Works in two passes: the first only establishes that a match exists, then observers are told,
// and the second pass erases. During the callback the item is therefore still in the list, the
// reverse of the order used when adding.
void ServerHealthInformationImpl::removeAdditionalInformation(std::shared_ptr<ServerHealthAdditionalInformation> item) {
    EnsureUpdateAccess(true);
    if (!item) {
        DLOG_WARNING(kLog, "Null reference passed to function");
        return;
    }
    // A null list counts as empty, so there is nothing to announce.
    if (!additionalInformation_) {
        return;
    }
    // Items are matched by GUID, not by pointer, so a different object with the same GUID removes
    // the stored one. The value is kept in a local because both passes compare against it.
    const std::string guid = item->getGuid();
    auto found = additionalInformation_->begin();
    // Null entries are stepped over before getGuid is called. For a list of A, null, B and the
    // GUID of B, the loop stops at index 2.
    while (found != additionalInformation_->end() && !(*found && (*found)->getGuid() == guid)) {
        ++found;
    }
    // Without a match no notice goes out, so observers do not hear of the removal of something
    // that was not held.
    if (found == additionalInformation_->end()) {
        return;
    }
    // The removed list carries the caller's object, which need not be the stored one; observers
    // should compare GUIDs. The iterator found must not be used after this call, because an
    // insertion by an observer can reallocate the vector and invalidate it.
    fireOnAdditionalInformationChanged(
        std::make_shared<std::vector<std::shared_ptr<ServerHealthAdditionalInformation>>>(),
        std::make_shared<std::vector<std::shared_ptr<ServerHealthAdditionalInformation>>>(1, item));
    // An observer may have changed the list meanwhile: look again.
    for (auto it = additionalInformation_->begin(); it != additionalInformation_->end(); ++it) {
        // If an observer has already removed the item, nothing matches any more and the loop ends
        // without erasing.
        if (*it && (*it)->getGuid() == guid) {
            // Erasing invalidates the iterator, so the loop has to stop here. It also limits the
            // removal to one entry when several share the GUID.
            additionalInformation_->erase(it);
            break;
        }
    }
}

// Same conversion as for the items: an expired observer reaches the base as an empty pointer.
void ServerHealthInformationImpl::addObserver(std::weak_ptr<ServerHealthInformationObserver> observer) {
    UnifiedBusinessObjectImpl::addObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}
void ServerHealthInformationImpl::removeObserver(std::weak_ptr<ServerHealthInformationObserver> observer) {
    UnifiedBusinessObjectImpl::removeObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}
// Set up on request, as for the items, and null if the held object is of another type.
std::shared_ptr<ServerHealthInformationNotifiers> ServerHealthInformationImpl::getServerHealthInformationNotifiers() {
    initNotifiers();
    return std::dynamic_pointer_cast<ServerHealthInformationNotifiers>(notifiers());
}

// This and the following operations send the notice whether or not the value really changed; the
// caller decides when one is due.
void ServerHealthInformationImpl::fireOnAddressChanged() {
    fireObservers<ServerHealthInformationObserver>(&ServerHealthInformationObserver::OnAddressChanged);
}
void ServerHealthInformationImpl::fireOnAddressFamilyChanged() {
    fireObservers<ServerHealthInformationObserver>(&ServerHealthInformationObserver::OnAddressFamilyChanged);
}
void ServerHealthInformationImpl::fireOnErrorReasonChanged() {
    fireObservers<ServerHealthInformationObserver>(&ServerHealthInformationObserver::OnErrorReasonChanged);
}
void ServerHealthInformationImpl::fireOnFriendlyNameChanged() {
    fireObservers<ServerHealthInformationObserver>(&ServerHealthInformationObserver::OnFriendlyNameChanged);
}
void ServerHealthInformationImpl::fireOnPortChanged() {
    fireObservers<ServerHealthInformationObserver>(&ServerHealthInformationObserver::OnPortChanged);
}
void ServerHealthInformationImpl::fireOnTransportProtocolChanged() {
    fireObservers<ServerHealthInformationObserver>(&ServerHealthInformationObserver::OnTransportProtocolChanged);
}
void ServerHealthInformationImpl::fireOnTypeChanged() {
    fireObservers<ServerHealthInformationObserver>(&ServerHealthInformationObserver::OnTypeChanged);
}
// Does not consult or reset the connectionStatusChanged_ flag, so clearing it after the notice is
// up to the caller.
void ServerHealthInformationImpl::fireOnConnectionStatusChanged() {
    fireObservers<ServerHealthInformationObserver>(&ServerHealthInformationObserver::OnConnectionStatusChanged);
}
void ServerHealthInformationImpl::fireOnHealthStatusChanged() {
    fireObservers<ServerHealthInformationObserver>(&ServerHealthInformationObserver::OnHealthStatusChanged);
}
// The only notice here that carries arguments. Both lists are passed on as shared pointers, so
// every observer sees the same two vectors and should not modify them.
void ServerHealthInformationImpl::fireOnAdditionalInformationChanged(ItemList added, ItemList removed) {
    fireObservers<ServerHealthInformationObserver>(&ServerHealthInformationObserver::OnAdditionalInformationChanged,
                                                   added, removed);
}
void ServerHealthInformationImpl::fireOnReconnectionTimerChanged() {
    fireObservers<ServerHealthInformationObserver>(&ServerHealthInformationObserver::OnReconnectionTimerChanged);
}

}  // namespace DraxelUnified
