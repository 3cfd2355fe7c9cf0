/*
 * Keeps the default policies of the current process context and tells observers when one is set.
 * Changes run under changeMutex and drop the cached shared set, which the next
 * getAllPoliciesShared() builds again. Observers are called after that mutex is released, because
 * they may read the store from their callback, as PolicyDriven does. Removing a policy or
 * resetting the store notifies nobody.
 */
#include "draxelnetutils/common/DefaultPoliciesStore.h"

#include "draxel/FastMutex.h"
#include "draxel/ProcessContext.h"
#include "draxel/ThreadAnnotations.h"
#include "draxellogger/DraxelLogger.h"

namespace draxel {
namespace common {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.policies");

// Lock order is changeMutex first, then the mutex inside PolicySet; plain reads of `policies` take
// only the latter.
struct DefaultPoliciesStore::Store : draxel::ContextPart {
    // Taken around every change of `policies` and around `shared`, so that
    // a shared set is never built from policies older than the last change.
    draxel::FastMutex changeMutex;
    PolicySet policies;
    // The policies as getAllPoliciesShared() gives them; empty after a change.
    std::shared_ptr<const PolicySet::Policies> shared GUARDED_BY(changeMutex);
    Observers observers;
};

std::shared_ptr<DefaultPoliciesStore::Store> DefaultPoliciesStore::store() {
    return draxel::ProcessContext::current()->part<Store>(draxel::contextkeys::kDefaultPoliciesStore);
}

// A null policy is ignored. One that equals the stored policy of its nature changes nothing and
// causes no notification.
void DefaultPoliciesStore::setPolicy(std::shared_ptr<Policy> policy) {
    if (!policy) return;
    const auto held = store();
    {
        // Covers both the check and the change, so two threads setting equal policies can't both
        // pass contains() and notify twice.
        draxel::FastScopedLock lock(held->changeMutex);
        if (held->policies.contains(policy)) return;
        held->policies.addPolicy(policy);
        held->shared.reset();
    }
    DLOG_DEBUG(kLog, "Policy set : " << policy->getNature() << "[" << policy->getName() << "]");
    // Must stay outside the block above: an observer that calls getAllPoliciesShared() takes
    // changeMutex on this same thread.
    notifyObservers();
}

std::shared_ptr<Policy> DefaultPoliciesStore::getPolicy(Policy::PolicyNature::Nature nature) {
    return store()->policies.getPolicy(nature);
}

PolicySet::Policies DefaultPoliciesStore::getAllPolicies() { return store()->policies.getAll(); }

// Callers share one immutable set until the next change. A caller that still holds an older set
// keeps it unchanged, since a change only drops the store's own pointer.
std::shared_ptr<const PolicySet::Policies> DefaultPoliciesStore::getAllPoliciesShared() {
    const auto held = store();
    draxel::FastScopedLock lock(held->changeMutex);
    if (!held->shared) held->shared = std::make_shared<const PolicySet::Policies>(held->policies.getAll());
    return held->shared;
}

// Drops the cached set even when no policy of this nature was stored; the cost is one rebuild.
void DefaultPoliciesStore::removePolicy(Policy::PolicyNature::Nature nature) {
    const auto held = store();
    draxel::FastScopedLock lock(held->changeMutex);
    held->policies.removePolicy(nature);
    held->shared.reset();
}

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

// Observers are removed as well, so they must register again to hear of later changes.
void DefaultPoliciesStore::reset() {
    const auto held = store();
    {
        draxel::FastScopedLock lock(held->changeMutex);
        held->policies = PolicySet();
        held->shared.reset();
    }
    held->observers.clear();
}

}  // namespace common
}  // namespace draxel
