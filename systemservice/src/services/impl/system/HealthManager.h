#pragma once
// The system service's server health records and their combined status.
//
// Threading: services dispatcher thread only; every operation but
// getMulticastObserver first asks the access guard ("HealthManager::" +
// operation) and throws the dispatcher access exception elsewhere. No locks.

#include <memory>
#include <vector>

#include "systemservice/records/ServerHealthEnums.h"

namespace DraxelUnified {

class AccessGuard;
class ServerHealthInformation;
class SystemServiceMulticastObserver;

class HealthManager {
public:
    using RecordList = std::shared_ptr<std::vector<std::shared_ptr<ServerHealthInformation>>>;

    HealthManager(std::shared_ptr<SystemServiceMulticastObserver> multicastObserver,
                  std::shared_ptr<AccessGuard> accessGuard);
    virtual ~HealthManager() = default;

    // Appends (a record added twice is listed twice).
    void addServerHealthInformation(std::shared_ptr<ServerHealthInformation> record);
    // The shared vector itself.
    RecordList getServerHealthInformation();
    // 2 if any record's health status is 2, else 1 (also with no records).
    ServerHealthStatusEnum::ServerHealthStatus getCombinedServerHealthStatus();
    // Whether any record announced a health change not yet reset.
    bool isCombinedServerHealthStatusChanged();
    void resetCombinedServerHealthStatusChanged();
    std::shared_ptr<SystemServiceMulticastObserver> getMulticastObserver() const { return multicastObserver_; }

private:
    void check(const char* operation) const;

    RecordList records_;
    std::shared_ptr<SystemServiceMulticastObserver> multicastObserver_;
    std::shared_ptr<AccessGuard> accessGuard_;
};

}  // namespace DraxelUnified
