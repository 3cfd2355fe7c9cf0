/*
 * Carries a host name and port number as a shared business object: the setters take the values,
 * the getters hand them out, and observers are registered through weak pointers.
 */
#pragma once
// One location (host and port) of a discovered sign-in service. Built,
// filled and read on the services dispatcher thread; never announces a change.

#include <cstdint>
#include <memory>
#include <string>

#include "servicesframework/UnifiedBusinessObjectImpl.h"
#include "systemservice/AuthenticationServiceLocation.h"

namespace DraxelUnified {

class UnifiedFactory;

// shared_from_this() works only once a shared_ptr owns the object, so it cannot be used in the
// constructor.
class AuthenticationServiceLocationImpl : public UnifiedBusinessObjectImpl,
                                          public virtual AuthenticationServiceLocation,
                                          public std::enable_shared_from_this<AuthenticationServiceLocationImpl> {
public:
    static constexpr const char className[] = "AuthenticationServiceLocationImpl";

    explicit AuthenticationServiceLocationImpl(std::shared_ptr<UnifiedFactory> factory);

    void initNotifiers() override;
    using UnifiedBusinessObjectImpl::commitToServicesDispatcher;

    // Returned by value, so a caller's copy survives a later setHost.
    std::string getHost() const override;
    std::uint32_t getPort() const override;
    using UnifiedBusinessObjectImpl::addObserver;
    using UnifiedBusinessObjectImpl::removeObserver;
    // Without the using declarations above, this overload and the next would hide the base class's
    // overloads of the same names.
    void addObserver(std::weak_ptr<AuthenticationServiceLocationObserver> observer) override;
    void removeObserver(std::weak_ptr<AuthenticationServiceLocationObserver> observer) override;
    std::shared_ptr<AuthenticationServiceLocationNotifiers> getAuthenticationServiceLocationNotifiers() override;

    void setHost(const std::string& host);
    void setPort(std::uint32_t port);

private:
    std::uint32_t port_ = 0;
    std::string host_;
};

}  // namespace DraxelUnified
