/*
 * Holds two plain records: an authentication service with its authenticator id, name and
 * locations, and a single location with host and port. Every getter and setter calls
 * EnsureUpdateAccess(true) before it touches its field, and the setters then do no more than store
 * the value. Observers and notifiers are left to the common base class, with thin wrappers that
 * convert to and from the specific types.
 */
#include "AuthenticationServiceImpl.h"

#include <utility>

#include "systemservice/service/AuthenticationServiceLocationImpl.h"

namespace DraxelUnified {

// --- service -------------------------------------------------------------------

AuthenticationServiceImpl::AuthenticationServiceImpl(std::shared_ptr<UnifiedFactory> factory)
    : UnifiedBusinessObjectImpl(std::move(factory), false, className) {}

// The access call precedes reads as well as writes; a new accessor should keep that order.
std::uint32_t AuthenticationServiceImpl::getAuthenticatorId() const {
    EnsureUpdateAccess(true);
    return authenticatorId_;
}

std::string AuthenticationServiceImpl::getName() const {
    EnsureUpdateAccess(true);
    return name_;
}

AuthenticationServiceImpl::LocationList AuthenticationServiceImpl::getLocation() const {
    EnsureUpdateAccess(true);
    return location_;
}

void AuthenticationServiceImpl::setAuthenticatorId(std::uint32_t authenticatorId) {
    EnsureUpdateAccess(true);
    authenticatorId_ = authenticatorId;
}

void AuthenticationServiceImpl::setName(const std::string& name) {
    EnsureUpdateAccess(true);
    name_ = name;
}

// Replaces the whole list instead of adding to it. The parameter is taken by value, so it can be
// moved into the field.
void AuthenticationServiceImpl::setLocation(LocationList location) {
    EnsureUpdateAccess(true);
    location_ = std::move(location);
}

// An expired observer arrives at the base class as an empty weak pointer.
void AuthenticationServiceImpl::addObserver(std::weak_ptr<AuthenticationServiceObserver> observer) {
    UnifiedBusinessObjectImpl::addObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

void AuthenticationServiceImpl::removeObserver(std::weak_ptr<AuthenticationServiceObserver> observer) {
    UnifiedBusinessObjectImpl::removeObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

// The notifiers must be initialised before they are fetched; the cast yields null for a set of
// another type.
std::shared_ptr<AuthenticationServiceNotifiers> AuthenticationServiceImpl::getAuthenticationServiceNotifiers() {
    initNotifiers();
    return std::dynamic_pointer_cast<AuthenticationServiceNotifiers>(notifiers());
}

// --- location ------------------------------------------------------------------

AuthenticationServiceLocationImpl::AuthenticationServiceLocationImpl(std::shared_ptr<UnifiedFactory> factory)
    : UnifiedBusinessObjectImpl(std::move(factory), false, className) {}

std::string AuthenticationServiceLocationImpl::getHost() const {
    EnsureUpdateAccess(true);
    return host_;
}

std::uint32_t AuthenticationServiceLocationImpl::getPort() const {
    EnsureUpdateAccess(true);
    return port_;
}

void AuthenticationServiceLocationImpl::setHost(const std::string& host) {
    EnsureUpdateAccess(true);
    host_ = host;
}

// Stores the number as given; keeping it within the port range of 0 to 65535 is up to the caller.
void AuthenticationServiceLocationImpl::setPort(std::uint32_t port) {
    EnsureUpdateAccess(true);
    port_ = port;
}

void AuthenticationServiceLocationImpl::addObserver(std::weak_ptr<AuthenticationServiceLocationObserver> observer) {
    UnifiedBusinessObjectImpl::addObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

void AuthenticationServiceLocationImpl::removeObserver(std::weak_ptr<AuthenticationServiceLocationObserver> observer) {
    UnifiedBusinessObjectImpl::removeObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

// Works as getAuthenticationServiceNotifiers does, with the same need to initialise first.
std::shared_ptr<AuthenticationServiceLocationNotifiers>
AuthenticationServiceLocationImpl::getAuthenticationServiceLocationNotifiers() {
    initNotifiers();
    return std::dynamic_pointer_cast<AuthenticationServiceLocationNotifiers>(notifiers());
}

}  // namespace DraxelUnified
