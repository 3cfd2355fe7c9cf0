/*
 * Carries server health reports from the calling thread to the services dispatcher. The reporter
 * keeps its own copy of both statuses, against which it works out what changed, while the shared
 * record is written by the posted tasks. commit() queues the task that adds the record to the
 * health manager, and later reports queue tasks that update it and fire its observers. The updates
 * do not check the committed flag. Status reports are posted with the write lock held, so tasks
 * enter the queue in the order in which the stored state changed.
 */
#include "ServerHealth.h"

#include <utility>

#include "ServerHealthInformationImpl.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "system/HealthManager.h"
#include "system/SystemServiceMulticastObserver.h"
#include "systemservice/system/SystemServiceParts.h"
#include "systemservice_interface/SystemService.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("server-health");

using RecordList = std::vector<std::shared_ptr<ServerHealthInformation>>;

}  // namespace

// Looked up anew for each status report or commit and handed on by value or reference; each
// pointer may be null, and its users check for that.
struct ServerHealth::SystemParts {
    std::shared_ptr<HealthManager> manager;
    std::shared_ptr<SystemServiceMulticastObserver> multicast;
    std::shared_ptr<ServicesDispatcher> dispatcher;
};

namespace {

using SystemParts = ServerHealth::SystemParts;

SystemParts systemParts(const std::shared_ptr<UnifiedFactory>& factory) {
    SystemParts parts;
    if (!factory) {
        return parts;
    }
    parts.dispatcher = factory->getServicesDispatcher();
    // If the cast yields null, manager and multicast stay null but the dispatcher is kept, so the
    // record is still updated without the system-wide announcements.
    if (auto service = std::dynamic_pointer_cast<SystemServiceParts>(factory->getService<SystemService>())) {
        parts.manager = service->getHealthManager();
        parts.multicast = service->getMulticastObserver();
    }
    return parts;
}

void post(const std::shared_ptr<ServicesDispatcher>& dispatcher, std::shared_ptr<draxel::Task> task) {
    if (!dispatcher) {
        DLOG_ERROR(kLog, "No services dispatcher: the server health report is dropped");
        return;
    }
    dispatcher->enqueue(std::move(task), false);
}

// Shared last step of the status task and a middle step of the creation task. The manager's flag
// makes one change be announced once: a second task finds it cleared unless the manager has set it
// again.
void announceCombinedStatus(const std::shared_ptr<HealthManager>& manager,
                            const std::shared_ptr<SystemServiceMulticastObserver>& multicast) {
    if (manager && manager->isCombinedServerHealthStatusChanged()) {
        if (multicast) {
            multicast->fireOnCombinedServerHealthStatusChanged();
        }
        // Cleared after the observers were called, so they still find the flag set, and also
        // without a multicast observer, so the change does not stay pending.
        manager->resetCombinedServerHealthStatusChanged();
    }
}

// Compares events by four fields, not by pointer: a newly built event with the same code, service
// id, severity and connection failure counts as the same reason. Two null reasons are equal; one
// null and one event are not.
bool sameReason(const std::shared_ptr<ServiceEvent>& a, const std::shared_ptr<ServiceEvent>& b) {
    if (!a || !b) {
        return !a && !b;
    }
    return a->getCode() == b->getCode() && a->getServiceId() == b->getServiceId() &&
           a->getSeverity() == b->getSeverity() && a->getConnectionFailure() == b->getConnectionFailure();
}

}  // namespace

// --- tasks ---------------------------------------------------------------------

ServerHealthCreatedHandler::ServerHealthCreatedHandler(
    std::shared_ptr<HealthManager> manager, std::shared_ptr<SystemServiceMulticastObserver> multicastObserver,
    std::shared_ptr<ServerHealthInformationImpl> record)
    : manager_(std::move(manager)), multicastObserver_(std::move(multicastObserver)), record_(std::move(record)) {}

// The order matters: the record is committed and added to the manager before anybody is told, so
// an observer that asks the manager in its callback can find it.
void ServerHealthCreatedHandler::execute() {
    if (!record_) {
        return;
    }
    // Committed here, on the dispatcher thread that uses the record from now on.
    record_->commitToServicesDispatcher();
    if (manager_) {
        manager_->addServerHealthInformation(record_);
    }
    if (multicastObserver_) {
        // make_shared with (1, record_) builds a vector of one element, this record; the second
        // list is empty.
        multicastObserver_->fireOnServerHealthInformationChanged(std::make_shared<RecordList>(1, record_),
                                                                 std::make_shared<RecordList>());
    }
    // Comes after the addition, so a combined status change the manager flagged for it is
    // announced in this same task.
    announceCombinedStatus(manager_, multicastObserver_);
    record_->fireOnInfoChanged();
    record_->fireOnAdditionalInformationChanged(
        record_->getAdditionalInformation(),
        std::make_shared<std::vector<std::shared_ptr<ServerHealthAdditionalInformation>>>());
}

UpdateServerHealthStateTask::UpdateServerHealthStateTask(
    std::shared_ptr<HealthManager> manager, std::shared_ptr<SystemServiceMulticastObserver> multicastObserver,
    std::shared_ptr<ServerHealthInformationImpl> record, bool connectionChanged, bool healthChanged,
    ServerConnectionStatusEnum::ServerConnectionStatus connection, ServerHealthStatusEnum::ServerHealthStatus health)
    : manager_(std::move(manager)),
      multicastObserver_(std::move(multicastObserver)),
      record_(std::move(record)),
      connectionChanged_(connectionChanged),
      healthChanged_(healthChanged),
      connection_(connection),
      health_(health) {}

// Uses the flags and values copied when the report was made, so a later report cannot alter this
// task. With both flags false the record is left alone, but a pending combined change is still
// announced.
void UpdateServerHealthStateTask::execute() {
    if (!record_) {
        return;
    }
    if (connectionChanged_) {
        // Value and changed flag are stored before firing, so observers that read the record in
        // their callback see the new status.
        record_->setConnectionStatus(connection_);
        record_->setConnectionStatusChanged(true);
        record_->fireOnConnectionStatusChanged();
    }
    if (healthChanged_) {
        record_->setHealthStatus(health_);
        record_->setHealthStatusChanged(true);
        record_->fireOnHealthStatusChanged();
    }
    announceCombinedStatus(manager_, multicastObserver_);
}

UpdateServerInfoTask::UpdateServerInfoTask(std::shared_ptr<ServerHealthInformationImpl> record, std::string address,
                                           IPAddressFamilyEnum::IPAddressFamily family,
                                           std::shared_ptr<ServiceEvent> errorReason, std::string friendlyName,
                                           std::string port, std::string transportProtocol,
                                           ServerTypeEnum::ServerType type)
    : record_(std::move(record)),
      address_(std::move(address)),
      family_(family),
      errorReason_(std::move(errorReason)),
      friendlyName_(std::move(friendlyName)),
      port_(std::move(port)),
      transportProtocol_(std::move(transportProtocol)),
      type_(type) {}

// The comparison is made here and not when posting, because only now have the earlier tasks run:
// of two equal reports in a row, the second finds the first one's values and returns without
// notifying.
void UpdateServerInfoTask::execute() {
    if (!record_) {
        return;
    }
    if (record_->getAddress() == address_ && record_->getAddressFamily() == family_ &&
        record_->getFriendlyName() == friendlyName_ && record_->getPort() == port_ &&
        record_->getTransportProtocol() == transportProtocol_ && record_->getType() == type_ &&
        sameReason(record_->getErrorReason(), errorReason_)) {
        return;
    }
    // One differing detail rewrites all seven, and observers are told once at the end, so they do
    // not see a half-written mix.
    record_->setAddress(address_);
    record_->setAddressFamily(family_);
    record_->setErrorReason(errorReason_);
    record_->setFriendlyName(friendlyName_);
    record_->setPort(port_);
    record_->setTransportProtocol(transportProtocol_);
    record_->setType(type_);
    record_->fireOnInfoChanged();
}

// --- reporter ------------------------------------------------------------------

ServerHealth::ServerHealth(std::shared_ptr<UnifiedFactory> factory, const std::string& address,
                           IPAddressFamilyEnum::IPAddressFamily family, const std::string& friendlyName,
                           std::int32_t port, const std::string& transportProtocol, ServerTypeEnum::ServerType type,
                           ConnectionStatus connection, HealthStatus health)
    : factory_(std::move(factory)),
      info_(std::make_shared<ServerHealthInformationImpl>(factory_, true)),
      state_(std::make_shared<HealthState>()) {
    // No lock is needed while the object is being built. The record was created from factory_, not
    // from the moved-from parameter, which relies on factory_ being declared before info_.
    info_->setAddress(address);
    info_->setAddressFamily(family);
    // The record keeps the port as text, so 443 is stored as "443"; updateInfo() takes text too,
    // and the two are compared as strings.
    info_->setPort(std::to_string(port));
    info_->setFriendlyName(friendlyName);
    info_->setTransportProtocol(transportProtocol);
    info_->setType(type);
    info_->setConnectionStatus(connection);
    info_->setHealthStatus(health);
    info_->setReconnectionTimer(-1);
    state_->connectionStatus = {connection, true};
    state_->healthStatus = {health, true};
}

void ServerHealth::commit() {
    // Looked up before the lock: a first look-up may wait for the dispatcher.
    const SystemParts parts = systemParts(factory_);
    draxel::ScopedWriteRWLock lock(lock_);
    // Posting under the write lock keeps reset() from swapping info_ between the post and the
    // flag.
    post(parts.dispatcher, std::make_shared<ServerHealthCreatedHandler>(parts.manager, parts.multicast, info_));
    // Set once the task is handed over, so isCommitted() can be true before the manager holds the
    // record.
    committed_ = true;
}

bool ServerHealth::isCommitted() {
    draxel::ScopedReadRWLock lock(lock_);
    return committed_;
}

HealthState ServerHealth::getState() {
    draxel::ScopedReadRWLock lock(lock_);
    // Returns a copy, which later reports do not change.
    return *state_;
}

std::shared_ptr<ServerHealthInformation> ServerHealth::getInfo() {
    draxel::ScopedReadRWLock lock(lock_);
    // The lock covers only the pointer; the record behind it is shared and goes on being changed
    // by dispatcher tasks.
    return info_;
}

void ServerHealth::updateConnectionStatus(ConnectionStatus status) {
    const SystemParts parts = systemParts(factory_);
    draxel::ScopedWriteRWLock lock(lock_);
    // Must be worked out before the value is overwritten. The health flag keeps its last setting:
    // right after construction both are true, so reporting the same connection status clears this
    // flag, yet the task still writes the health status.
    state_->connectionStatus.changed = status != state_->connectionStatus.value;
    state_->connectionStatus.value = status;
    doUpdate(parts);
}

void ServerHealth::updateHealthStatus(HealthStatus status) {
    const SystemParts parts = systemParts(factory_);
    draxel::ScopedWriteRWLock lock(lock_);
    // The mirror case: the connection flag stays as the last report left it and travels with this
    // task.
    state_->healthStatus.changed = status != state_->healthStatus.value;
    state_->healthStatus.value = status;
    doUpdate(parts);
}

void ServerHealth::updateState(ConnectionStatus connection, HealthStatus health) {
    const SystemParts parts = systemParts(factory_);
    draxel::ScopedWriteRWLock lock(lock_);
    // Both flags are recomputed, so nothing carries over from earlier reports, and a single task
    // applies both statuses.
    state_->connectionStatus.changed = connection != state_->connectionStatus.value;
    state_->connectionStatus.value = connection;
    state_->healthStatus.changed = health != state_->healthStatus.value;
    state_->healthStatus.value = health;
    doUpdate(parts);
}

void ServerHealth::updateState(const HealthState& state) {
    // The changed flags in the argument are ignored and worked out against the stored state. No
    // lock is taken here, since the called overload takes it.
    updateState(state.connectionStatus.value, state.healthStatus.value);
}

// Called with the write lock held, so the four state values are read together and the post keeps
// its place in the order of reports.
void ServerHealth::doUpdate(const SystemParts& parts) {
    post(parts.dispatcher,
         std::make_shared<UpdateServerHealthStateTask>(parts.manager, parts.multicast, info_,
                                                       state_->connectionStatus.changed, state_->healthStatus.changed,
                                                       state_->connectionStatus.value, state_->healthStatus.value));
}

void ServerHealth::updateInfo(const std::string& address, IPAddressFamilyEnum::IPAddressFamily family,
                              std::shared_ptr<ServiceEvent> errorReason, const std::string& friendlyName,
                              const std::string& port, const std::string& transportProtocol,
                              ServerTypeEnum::ServerType type) {
    std::shared_ptr<ServerHealthInformationImpl> info;
    {
        // Held just long enough to copy the pointer; the dispatcher look-up below may wait and
        // must not block other reporters.
        draxel::ScopedReadRWLock lock(lock_);
        info = info_;
    }
    post(factory_ ? factory_->getServicesDispatcher() : nullptr,
         std::make_shared<UpdateServerInfoTask>(std::move(info), address, family, std::move(errorReason), friendlyName,
                                                port, transportProtocol, type));
}

void ServerHealth::reset() {
    // Built before the lock is taken, to keep the locked part short.
    auto fresh = std::make_shared<ServerHealthInformationImpl>(factory_, true);
    draxel::ScopedWriteRWLock lock(lock_);
    // Tasks already queued hold the old record through their own pointers and still update that
    // one, not the fresh record.
    info_ = std::move(fresh);
    // With both flags set, the next single-status report also carries the other status:
    // updateConnectionStatus(0) clears its own flag but still sends health status 1 as changed.
    state_->connectionStatus = {static_cast<ConnectionStatus>(0), true};
    state_->healthStatus = {static_cast<HealthStatus>(1), true};
    // The fresh record is unknown to the health manager until commit() is called again.
    committed_ = false;
}

}  // namespace DraxelUnified
