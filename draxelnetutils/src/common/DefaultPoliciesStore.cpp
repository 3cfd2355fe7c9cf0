#include "draxelnetutils/common/DefaultPoliciesStore.h"

#include "draxel/ProcessContext.h"
#include "draxellogger/DraxelLogger.h"

namespace draxel {
namespace common {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.policies");

struct DefaultPoliciesStore::Store : draxel::ContextPart {
    PolicySet policies;
    Observers observers;
};

std::shared_ptr<DefaultPoliciesStore::Store> DefaultPoliciesStore::store() {
    return draxel::ProcessContext::current()->part<Store>("DefaultPoliciesStore", draxel::ContextStage::kStores);
}

void DefaultPoliciesStore::setPolicy(std::shared_ptr<Policy> policy) {
    if (!policy) return;
    const auto held = store();
    if (held->policies.contains(policy)) return;
    held->policies.addPolicy(policy);
    DLOG_DEBUG(kLog, "Policy set : " << policy->getNature() << "[" << policy->getName() << "]");
    notifyObservers();
}

std::shared_ptr<Policy> DefaultPoliciesStore::getPolicy(Policy::PolicyNature::Nature nature) {
    return store()->policies.getPolicy(nature);
}

PolicySet::Policies DefaultPoliciesStore::getAllPolicies() { return store()->policies.getAll(); }

void DefaultPoliciesStore::removePolicy(Policy::PolicyNature::Nature nature) { store()->policies.removePolicy(nature); }

void DefaultPoliciesStore::registerForDefaultPoliciesChanges(std::weak_ptr<DefaultPoliciesStoreObserver> observer) {
    DLOG_DEBUG(kLog, "Registering an observer for policies changes");
    store()->observers.add(observer.lock());
}

void DefaultPoliciesStore::unregister(std::weak_ptr<DefaultPoliciesStoreObserver> observer) {
    DLOG_DEBUG(kLog, "Unregistering an observer for policies changes");
    store()->observers.remove(observer);
}

std::size_t DefaultPoliciesStore::getNumObservers() { return store()->observers.entryCount(); }

void DefaultPoliciesStore::notifyObservers() {
    DLOG_DEBUG(kLog, "Notifying my observers");
    const std::size_t notified = store()->observers.notify(
        [](DefaultPoliciesStoreObserver& observer) { observer.onDefaultPoliciesStoreUpdate(); });
    if (notified != 0) {
        DLOG_DEBUG(kLog, "Notified " << notified << " observers");
    }
}

void DefaultPoliciesStore::reset() {
    const auto held = store();
    held->policies = PolicySet();
    held->observers.clear();
}

}  // namespace common
}  // namespace draxel
