#pragma once
// One server's health record (address, transport, type, connection and
// health status, the reason as a service event, free name/value items) and
// the name/value item. Made detached by a ServerHealth reporter and
// committed when the health manager takes it in; from then on every
// accessor checks that it runs on the services dispatcher thread. No locks.
// Setters never notify; the fire operations do.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "servicesframework/UnifiedBusinessObjectImpl.h"
#include "systemservice/ServerHealthAdditionalInformation.h"
#include "systemservice/ServerHealthInformation.h"

namespace DraxelUnified {

class ServiceEvent;
class UnifiedFactory;

class ServerHealthAdditionalInformationImpl
    : public UnifiedBusinessObjectImpl,
      public virtual ServerHealthAdditionalInformation,
      public std::enable_shared_from_this<ServerHealthAdditionalInformationImpl> {
public:
    static constexpr const char className[] = "ServerHealthAdditionalInformationImpl";

    explicit ServerHealthAdditionalInformationImpl(std::shared_ptr<UnifiedFactory> factory, bool detached = false);

    void initNotifiers() override;
    using UnifiedBusinessObjectImpl::commitToServicesDispatcher;

    std::string getName() const override;
    void setName(const std::string& name);
    std::string getValue() const override;
    void setValue(const std::string& value);
    void fireName();
    void fireValue();

    using UnifiedBusinessObjectImpl::addObserver;
    using UnifiedBusinessObjectImpl::removeObserver;
    void addObserver(std::weak_ptr<ServerHealthAdditionalInformationObserver> observer) override;
    void removeObserver(std::weak_ptr<ServerHealthAdditionalInformationObserver> observer) override;
    std::shared_ptr<ServerHealthAdditionalInformationNotifiers> getServerHealthAdditionalInformationNotifiers()
        override;

private:
    std::string name_;
    std::string value_;
};

class ServerHealthInformationImpl : public UnifiedBusinessObjectImpl,
                                    public virtual ServerHealthInformation,
                                    public std::enable_shared_from_this<ServerHealthInformationImpl> {
public:
    static constexpr const char className[] = "ServerHealthInformationImpl";
    using ItemList = std::shared_ptr<std::vector<std::shared_ptr<ServerHealthAdditionalInformation>>>;
    using AddressFamily = IPAddressFamilyEnum::IPAddressFamily;
    using ConnectionStatus = ServerConnectionStatusEnum::ServerConnectionStatus;
    using HealthStatus = ServerHealthStatusEnum::ServerHealthStatus;
    using Type = ServerTypeEnum::ServerType;

    // Initial values: error reason a new detached event (code 1, service
    // 1000, severity 7, connection failure), no items, connection status 0,
    // health status 2, type 0, address family 2, reconnection timer -1.
    explicit ServerHealthInformationImpl(std::shared_ptr<UnifiedFactory> factory);
    ServerHealthInformationImpl(std::shared_ptr<UnifiedFactory> factory, bool detached);

    void initNotifiers() override;
    using UnifiedBusinessObjectImpl::commitToServicesDispatcher;

    std::string getAddress() const override;
    void setAddress(const std::string& address);
    AddressFamily getAddressFamily() const override;
    void setAddressFamily(AddressFamily family);
    std::shared_ptr<ServiceEvent> getErrorReason() const override;
    void setErrorReason(std::shared_ptr<ServiceEvent> reason);
    std::string getFriendlyName() const override;
    void setFriendlyName(const std::string& name);
    std::string getPort() const override;
    void setPort(const std::string& port);
    std::string getTransportProtocol() const override;
    void setTransportProtocol(const std::string& protocol);
    Type getType() const override;
    void setType(Type type);
    ConnectionStatus getConnectionStatus() const override;
    void setConnectionStatus(ConnectionStatus status);
    HealthStatus getHealthStatus() const override;
    void setHealthStatus(HealthStatus status);
    // The shared vector itself.
    ItemList getAdditionalInformation() const override;
    void setAdditionalInformation(ItemList items);
    std::int32_t getReconnectionTimer() const override;
    void setReconnectionTimer(std::int32_t timer);

    // Plain flag access, no access check.
    void setConnectionStatusChanged(bool changed) { connectionStatusChanged_ = changed; }
    void setHealthStatusChanged(bool changed) { healthStatusChanged_ = changed; }
    bool isConnectionStatusChanged() const { return connectionStatusChanged_; }
    bool isHealthStatusChanged() const { return healthStatusChanged_; }

    // Appends the item and notifies it as added.
    void addAdditionalInformation(std::shared_ptr<ServerHealthAdditionalInformation> item);
    // Notifies the item as removed, then removes the first item of the same
    // GUID; nothing when there is none. A null item is logged and ignored.
    void removeAdditionalInformation(std::shared_ptr<ServerHealthAdditionalInformation> item);

    using UnifiedBusinessObjectImpl::addObserver;
    using UnifiedBusinessObjectImpl::removeObserver;
    void addObserver(std::weak_ptr<ServerHealthInformationObserver> observer) override;
    void removeObserver(std::weak_ptr<ServerHealthInformationObserver> observer) override;
    std::shared_ptr<ServerHealthInformationNotifiers> getServerHealthInformationNotifiers() override;

    void fireOnAddressChanged();
    void fireOnAddressFamilyChanged();
    void fireOnErrorReasonChanged();
    void fireOnFriendlyNameChanged();
    void fireOnPortChanged();
    void fireOnTransportProtocolChanged();
    void fireOnTypeChanged();
    void fireOnConnectionStatusChanged();
    void fireOnHealthStatusChanged();
    void fireOnAdditionalInformationChanged(ItemList added, ItemList removed);
    void fireOnReconnectionTimerChanged();

private:
    std::shared_ptr<ServiceEvent> errorReason_;
    ItemList additionalInformation_;
    ConnectionStatus connectionStatus_;
    HealthStatus healthStatus_;
    Type type_;
    std::string address_;
    AddressFamily addressFamily_;
    std::string friendlyName_;
    std::string port_;
    std::string transportProtocol_;
    bool connectionStatusChanged_ = false;
    bool healthStatusChanged_ = false;
    std::int32_t reconnectionTimer_ = -1;
};

}  // namespace DraxelUnified
