#include "draxelnetutils/common/DefaultPoliciesStore.h"

#include <vector>

#include "draxellogger/DraxelLogger.h"

namespace draxel {
namespace common {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.policies");

// Never destroyed: a detached pool thread may still read the policies or
// notify observers while the process exits.
PolicySet& DefaultPoliciesStore::policies_ = *new PolicySet();
draxel::Mutex& DefaultPoliciesStore::observersMutex_ = *new draxel::Mutex();
DefaultPoliciesStore::Observers& DefaultPoliciesStore::observers_ = *new Observers();

void DefaultPoliciesStore::setPolicy(std::shared_ptr<Policy> policy) {
    if (!policy) return;
    if (policies_.contains(policy)) return;
    policies_.addPolicy(policy);
    DLOG_DEBUG(kLog, "Policy set : " << policy->getNature() << "[" << policy->getName() << "]");
    notifyObservers();
}

std::shared_ptr<Policy> DefaultPoliciesStore::getPolicy(Policy::PolicyNature::Nature nature) {
    return policies_.getPolicy(nature);
}

PolicySet::Policies DefaultPoliciesStore::getAllPolicies() { return policies_.getAll(); }

void DefaultPoliciesStore::removePolicy(Policy::PolicyNature::Nature nature) { policies_.removePolicy(nature); }

void DefaultPoliciesStore::registerForDefaultPoliciesChanges(std::weak_ptr<DefaultPoliciesStoreObserver> observer) {
    draxel::ScopedLock lock(observersMutex_);
    DLOG_DEBUG(kLog, "Registering an observer for policies changes");
    observers_.insert(std::move(observer));
}

void DefaultPoliciesStore::unregister(std::weak_ptr<DefaultPoliciesStoreObserver> observer) {
    draxel::ScopedLock lock(observersMutex_);
    DLOG_DEBUG(kLog, "Unregistering an observer for policies changes");
    observers_.erase(observer);
}

std::size_t DefaultPoliciesStore::getNumObservers() {
    draxel::ScopedLock lock(observersMutex_);
    return observers_.size();
}

void DefaultPoliciesStore::notifyObservers() {
    std::vector<std::shared_ptr<DefaultPoliciesStoreObserver>> live;
    {
        draxel::ScopedLock lock(observersMutex_);
        DLOG_DEBUG(kLog, "Notifying my observers");
        for (auto it = observers_.begin(); it != observers_.end();) {
            if (auto observer = it->lock()) {
                live.push_back(std::move(observer));
                ++it;
            } else {
                it = observers_.erase(it);
            }
        }
    }
    for (const auto& observer : live) {
        observer->onDefaultPoliciesStoreUpdate();
    }
    if (!live.empty()) {
        DLOG_DEBUG(kLog, "Notified " << live.size() << " observers");
    }
}

void DefaultPoliciesStore::reset() {
    policies_ = PolicySet();
    draxel::ScopedLock lock(observersMutex_);
    observers_.clear();
}

}  // namespace common
}  // namespace draxel
