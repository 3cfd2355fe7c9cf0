/*
 * Keeps a shared list of server health records and answers from it whether the servers as a whole
 * are healthy and whether a status has changed. No combined result is stored: each question walks
 * the records again. Asking about a change does not clear the flags, so a caller asks first and
 * then calls resetCombinedServerHealthStatusChanged.
 */
#include "system/HealthManager.h"

#include <string>
#include <utility>

#include "ServerHealthInformationImpl.h"
#include "servicesframework/AccessGuard.h"

namespace DraxelUnified {

namespace {
constexpr int kBad = 2;
constexpr int kGood = 1;
}  // namespace

HealthManager::HealthManager(std::shared_ptr<SystemServiceMulticastObserver> multicastObserver,
                             std::shared_ptr<AccessGuard> accessGuard)
    : records_(std::make_shared<std::vector<std::shared_ptr<ServerHealthInformation>>>()),
      multicastObserver_(std::move(multicastObserver)),
      accessGuard_(std::move(accessGuard)) {}

void HealthManager::check(const char* operation) const {
    if (accessGuard_) {
        accessGuard_->check(std::string("HealthManager::") + operation, true);
    }
}

void HealthManager::addServerHealthInformation(std::shared_ptr<ServerHealthInformation> record) {
    check("addServerHealthInformation");
    records_->push_back(std::move(record));
}

// The list is shared, not copied, so a holder sees records added later. It must not iterate while
// a record is being added, because push_back can move the elements.
HealthManager::RecordList HealthManager::getServerHealthInformation() {
    check("getServerHealthInformation");
    return records_;
}

ServerHealthStatusEnum::ServerHealthStatus HealthManager::getCombinedServerHealthStatus() {
    check("getCombinedServerHealthStatus");
    // One status of 2 decides the result: 1, 3, 2 gives 2, while 1, 3 gives 1. An empty list and
    // null records count as good.
    for (const auto& record : *records_) {
        if (record && static_cast<int>(record->getHealthStatus()) == kBad) {
            return static_cast<ServerHealthStatusEnum::ServerHealthStatus>(kBad);
        }
    }
    return static_cast<ServerHealthStatusEnum::ServerHealthStatus>(kGood);
}

bool HealthManager::isCombinedServerHealthStatusChanged() {
    check("isCombinedServerHealthStatusChanged");
    for (const auto& record : *records_) {
        // The flag is read through the implementation type, so null records and other
        // implementations are skipped.
        auto impl = std::dynamic_pointer_cast<ServerHealthInformationImpl>(record);
        if (impl && impl->isHealthStatusChanged()) {
            return true;
        }
    }
    return false;
}

void HealthManager::resetCombinedServerHealthStatusChanged() {
    check("resetCombinedServerHealthStatusChanged");
    for (const auto& record : *records_) {
        if (auto impl = std::dynamic_pointer_cast<ServerHealthInformationImpl>(record)) {
            impl->setHealthStatusChanged(false);
        }
    }
}

}  // namespace DraxelUnified
