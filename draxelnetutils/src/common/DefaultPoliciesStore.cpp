#include "draxelnetutils/common/DefaultPoliciesStore.h"

#include "draxellogger/DraxelLogger.h"

namespace draxel {
namespace common {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.policies");

// Never destroyed: a detached pool thread may still read the policies or
// notify observers while the process exits.
PolicySet& DefaultPoliciesStore::policies_ = *new PolicySet();
DefaultPoliciesStore::Observers& DefaultPoliciesStore::observers_ = *new DefaultPoliciesStore::Observers();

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
    DLOG_DEBUG(kLog, "Registering an observer for policies changes");
    observers_.add(observer.lock());
}

void DefaultPoliciesStore::unregister(std::weak_ptr<DefaultPoliciesStoreObserver> observer) {
    DLOG_DEBUG(kLog, "Unregistering an observer for policies changes");
    observers_.remove(observer);
}

std::size_t DefaultPoliciesStore::getNumObservers() { return observers_.entryCount(); }

void DefaultPoliciesStore::notifyObservers() {
    DLOG_DEBUG(kLog, "Notifying my observers");
    const std::size_t notified =
        observers_.notify([](DefaultPoliciesStoreObserver& observer) { observer.onDefaultPoliciesStoreUpdate(); });
    if (notified != 0) {
        DLOG_DEBUG(kLog, "Notified " << notified << " observers");
    }
}

void DefaultPoliciesStore::reset() {
    policies_ = PolicySet();
    observers_.clear();
}

}  // namespace common
}  // namespace draxel
