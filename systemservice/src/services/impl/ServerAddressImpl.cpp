/*
 * Holds one server's address and type, with the observer plumbing to announce changes to them.
 * Getters and setters pass EnsureUpdateAccess before touching a field. Storing a value and
 * announcing it are separate steps: a caller sets the field first and then calls the matching fire
 * method.
 */
#include "ServerAddressImpl.h"

#include <utility>

namespace DraxelUnified {

// The address starts empty and the type at enum value 0 until the setters are called.
ServerAddressImpl::ServerAddressImpl(std::shared_ptr<UnifiedFactory> factory)
    : UnifiedBusinessObjectImpl(std::move(factory), false, className),
      type_(static_cast<ServerTypeEnum::ServerType>(0)) {}

std::string ServerAddressImpl::getAddress() const {
    EnsureUpdateAccess(true);
    return address_;
}

void ServerAddressImpl::setAddress(const std::string& address) {
    EnsureUpdateAccess(true);
    address_ = address;
}

ServerTypeEnum::ServerType ServerAddressImpl::getType() const {
    EnsureUpdateAccess(true);
    return type_;
}

void ServerAddressImpl::setType(ServerTypeEnum::ServerType type) {
    EnsureUpdateAccess(true);
    type_ = type;
}

std::shared_ptr<ServerAddressNotifiers> ServerAddressImpl::getServerAddressNotifiers() {
    // Must run before the cast, which reads what notifiers() returns.
    initNotifiers();
    return std::dynamic_pointer_cast<ServerAddressNotifiers>(notifiers());
}

void ServerAddressImpl::addObserver(std::weak_ptr<ServerAddressObserver> observer) {
    // The locked pointer lives until the base call returns; an expired observer is passed on as an
    // empty weak pointer.
    UnifiedBusinessObjectImpl::addObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

void ServerAddressImpl::removeObserver(std::weak_ptr<ServerAddressObserver> observer) {
    UnifiedBusinessObjectImpl::removeObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

void ServerAddressImpl::fireOnAddressChanged() {
    fireObservers<ServerAddressObserver>(&ServerAddressObserver::OnAddressChanged);
}

void ServerAddressImpl::fireOnTypeChanged() {
    fireObservers<ServerAddressObserver>(&ServerAddressObserver::OnTypeChanged);
}

}  // namespace DraxelUnified
