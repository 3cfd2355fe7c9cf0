#pragma once
// A discovered sign-in service: its name, the authenticator that signs in to
// it and its locations. Built, filled and read on the services dispatcher
// thread; complete when published, so it never announces a change.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "servicesframework/UnifiedBusinessObjectImpl.h"
#include "systemservice/AuthenticationService.h"

namespace DraxelUnified {

class UnifiedFactory;

class AuthenticationServiceImpl : public UnifiedBusinessObjectImpl,
                                  public virtual AuthenticationService,
                                  public std::enable_shared_from_this<AuthenticationServiceImpl> {
public:
    static constexpr const char className[] = "AuthenticationServiceImpl";
    using LocationList = std::shared_ptr<std::vector<std::shared_ptr<AuthenticationServiceLocation>>>;

    explicit AuthenticationServiceImpl(std::shared_ptr<UnifiedFactory> factory);

    void initNotifiers() override;
    using UnifiedBusinessObjectImpl::commitToServicesDispatcher;

    std::uint32_t getAuthenticatorId() const override;
    std::string getName() const override;
    // The list itself (shared), or an empty pointer until one is set.
    LocationList getLocation() const override;
    using UnifiedBusinessObjectImpl::addObserver;
    using UnifiedBusinessObjectImpl::removeObserver;
    void addObserver(std::weak_ptr<AuthenticationServiceObserver> observer) override;
    void removeObserver(std::weak_ptr<AuthenticationServiceObserver> observer) override;
    std::shared_ptr<AuthenticationServiceNotifiers> getAuthenticationServiceNotifiers() override;

    void setAuthenticatorId(std::uint32_t authenticatorId);
    void setName(const std::string& name);
    void setLocation(LocationList location);

private:
    std::uint32_t authenticatorId_ = 0;
    std::string name_;
    LocationList location_;
};

}  // namespace DraxelUnified
