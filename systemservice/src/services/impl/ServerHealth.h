#pragma once
// The reporter through which a module outside this library tells the
// system service about one of its servers. It owns one health record and
// turns every report into a task on the services dispatcher, where the
// record changes and the observers are told, in the order posted.
//
// Threading: every operation may be called on any thread. lock_ guards
// info_, state_ and committed_ (write lock in commit, reset and the status
// updates; read lock in isCommitted, getState, getInfo and updateInfo).

#include <cstdint>
#include <memory>
#include <string>

#include "draxel/RWLock.h"
#include "draxel/Task.h"
#include "systemservice/records/ServerHealthEnums.h"
#include "systemservice/records/ServerTypeEnum.h"

namespace DraxelUnified {

class HealthManager;
class ServerHealthInformation;
class ServerHealthInformationImpl;
class ServiceEvent;
class SystemServiceMulticastObserver;
class UnifiedFactory;

// A value and whether it changed.
template <typename T>
struct Attribute {
    T value{};
    bool changed = false;
};

struct HealthState {
    Attribute<ServerConnectionStatusEnum::ServerConnectionStatus> connectionStatus;
    Attribute<ServerHealthStatusEnum::ServerHealthStatus> healthStatus;
};

// Dispatcher thread: takes a committed reporter's record into the health
// manager and announces it.
class ServerHealthCreatedHandler : public draxel::Task {
public:
    ServerHealthCreatedHandler(std::shared_ptr<HealthManager> manager,
                               std::shared_ptr<SystemServiceMulticastObserver> multicastObserver,
                               std::shared_ptr<ServerHealthInformationImpl> record);
    void execute() override;

private:
    std::shared_ptr<HealthManager> manager_;
    std::shared_ptr<SystemServiceMulticastObserver> multicastObserver_;
    std::shared_ptr<ServerHealthInformationImpl> record_;
};

// Dispatcher thread: applies announced status changes to the record.
class UpdateServerHealthStateTask : public draxel::Task {
public:
    UpdateServerHealthStateTask(std::shared_ptr<HealthManager> manager,
                                std::shared_ptr<SystemServiceMulticastObserver> multicastObserver,
                                std::shared_ptr<ServerHealthInformationImpl> record, bool connectionChanged,
                                bool healthChanged, ServerConnectionStatusEnum::ServerConnectionStatus connection,
                                ServerHealthStatusEnum::ServerHealthStatus health);
    void execute() override;

private:
    std::shared_ptr<HealthManager> manager_;
    std::shared_ptr<SystemServiceMulticastObserver> multicastObserver_;
    std::shared_ptr<ServerHealthInformationImpl> record_;
    bool connectionChanged_;
    bool healthChanged_;
    ServerConnectionStatusEnum::ServerConnectionStatus connection_;
    ServerHealthStatusEnum::ServerHealthStatus health_;
};

// Dispatcher thread: writes new server details when any of them differs.
class UpdateServerInfoTask : public draxel::Task {
public:
    UpdateServerInfoTask(std::shared_ptr<ServerHealthInformationImpl> record, std::string address,
                         IPAddressFamilyEnum::IPAddressFamily family, std::shared_ptr<ServiceEvent> errorReason,
                         std::string friendlyName, std::string port, std::string transportProtocol,
                         ServerTypeEnum::ServerType type);
    void execute() override;

private:
    std::shared_ptr<ServerHealthInformationImpl> record_;
    std::string address_;
    IPAddressFamilyEnum::IPAddressFamily family_;
    std::shared_ptr<ServiceEvent> errorReason_;
    std::string friendlyName_;
    std::string port_;
    std::string transportProtocol_;
    ServerTypeEnum::ServerType type_;
};

class ServerHealth {
public:
    using ConnectionStatus = ServerConnectionStatusEnum::ServerConnectionStatus;
    using HealthStatus = ServerHealthStatusEnum::ServerHealthStatus;

    // Makes a detached record with these values (reconnection timer -1);
    // both statuses count as changed; not committed.
    ServerHealth(std::shared_ptr<UnifiedFactory> factory, const std::string& address,
                 IPAddressFamilyEnum::IPAddressFamily family, const std::string& friendlyName, std::int32_t port,
                 const std::string& transportProtocol, ServerTypeEnum::ServerType type, ConnectionStatus connection,
                 HealthStatus health);
    virtual ~ServerHealth() = default;

    // Posts the record's addition to the health manager (committing it to
    // the services dispatcher there). A second commit adds it again.
    void commit();
    bool isCommitted();
    HealthState getState();
    std::shared_ptr<ServerHealthInformation> getInfo();

    // A status given is marked changed exactly when it differs from the
    // stored one; a task applying both statuses and flags is posted.
    void updateConnectionStatus(ConnectionStatus status);
    void updateHealthStatus(HealthStatus status);
    void updateState(ConnectionStatus connection, HealthStatus health);
    void updateState(const HealthState& state);
    // Posts new server details (nothing changes when they are all equal).
    void updateInfo(const std::string& address, IPAddressFamilyEnum::IPAddressFamily family,
                    std::shared_ptr<ServiceEvent> errorReason, const std::string& friendlyName, const std::string& port,
                    const std::string& transportProtocol, ServerTypeEnum::ServerType type);
    // Starts over with a fresh uncommitted record (connection status 0,
    // health status 1, both marked changed); the old record stays listed.
    void reset();

    // Where reports go: the system service's health manager and multicast
    // observer, and the services dispatcher (defined with the operations).
    struct SystemParts;

private:
    void doUpdate(const SystemParts& parts) REQUIRES(lock_);

    std::shared_ptr<UnifiedFactory> factory_;
    std::shared_ptr<ServerHealthInformationImpl> info_;
    draxel::RWLock lock_;
    std::shared_ptr<HealthState> state_;  // the record it points to is lock_'s
    bool committed_ GUARDED_BY(lock_) = false;
};

}  // namespace DraxelUnified
