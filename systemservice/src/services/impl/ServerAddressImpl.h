/*
 * Declares a business object that pairs a server address with its type and offers typed observer
 * registration on top of the generic one in its base class. The fields have no lock; access goes
 * through the dispatcher check, and the fire methods are left to the caller.
 */
#pragma once
// One entry of the system service's server-address list.

#include <memory>
#include <string>

#include "servicesframework/UnifiedBusinessObjectImpl.h"
#include "systemservice/ServerAddress.h"

namespace DraxelUnified {

class UnifiedFactory;

class ServerAddressImpl : public UnifiedBusinessObjectImpl,
                          public virtual ServerAddress,
                          public std::enable_shared_from_this<ServerAddressImpl> {
public:
    static constexpr const char className[] = "ServerAddressImpl";

    explicit ServerAddressImpl(std::shared_ptr<UnifiedFactory> factory);

    void initNotifiers() override;
    using UnifiedBusinessObjectImpl::commitToServicesDispatcher;

    // All four check dispatcher access; the setters notify nobody.
    std::string getAddress() const override;
    virtual void setAddress(const std::string& address);
    ServerTypeEnum::ServerType getType() const override;
    virtual void setType(ServerTypeEnum::ServerType type);
    std::shared_ptr<ServerAddressNotifiers> getServerAddressNotifiers() override;
    using UnifiedBusinessObjectImpl::addObserver;
    using UnifiedBusinessObjectImpl::removeObserver;
    // Declaring this overload alone would hide the base class's addObserver, which the
    // using-declarations above keep callable.
    void addObserver(std::weak_ptr<ServerAddressObserver> observer) override;
    void removeObserver(std::weak_ptr<ServerAddressObserver> observer) override;

    // Call after setAddress, so that observers reading the address see the new one.
    void fireOnAddressChanged();
    void fireOnTypeChanged();

private:
    std::string address_;
    // Has no default here; the constructor must set it.
    ServerTypeEnum::ServerType type_;
};

}  // namespace DraxelUnified
