/*
 * Stores at most one policy per nature and guards the map with a recursive mutex. Adding replaces
 * the policy of the same nature, and a lookup that finds nothing gives UNKNOWN_POLICY. Copies of a
 * set have their own map and mutex but share the policy objects. Verification gathers its findings
 * in a VerifyPoliciesResult, which has a mutex of its own and can be merged with others.
 */
#include "draxelnetutils/common/PolicySet.h"

#include <sstream>

#include "draxellogger/DraxelLogger.h"

namespace draxel {
namespace common {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.policies");

namespace {

// Locks two mutexes in address order, so that two threads locking the same
// pair in opposite roles cannot deadlock. The mutexes are recursive, so the
// same mutex given twice is simply locked twice.
class SCOPED_CAPABILITY PairLock {
public:
    PairLock(draxel::Mutex& a, draxel::Mutex& b) ACQUIRE(a, b) NO_THREAD_SAFETY_ANALYSIS : first_(&a < &b ? a : b),
                                                                                           second_(&a < &b ? b : a) {}
    ~PairLock() RELEASE() NO_THREAD_SAFETY_ANALYSIS {}
    PairLock(const PairLock&) = delete;
    PairLock& operator=(const PairLock&) = delete;

private:
    // Members are initialised in the order of declaration, so first_ must stay before second_;
    // swapping them would reverse the locking order.
    draxel::ScopedLock first_;
    draxel::ScopedLock second_;
};

}  // namespace

// Only the source is locked: no other thread can know the new object yet.
PolicySet::VerifyPoliciesResult::VerifyPoliciesResult(const VerifyPoliciesResult& other) {
    draxel::ScopedLock lock(other.mutex_);
    success = other.success;
    failedPolicies = other.failedPolicies;
}

PolicySet::VerifyPoliciesResult& PolicySet::VerifyPoliciesResult::operator=(const VerifyPoliciesResult& other) {
    if (this != &other) {
        PairLock lock(mutex_, other.mutex_);
        success = other.success;
        failedPolicies = other.failedPolicies;
    }
    return *this;
}

// Success survives only if both sides have it, and the failed policies add up: true with none,
// merged with false and one failed policy, gives false and that one.
void PolicySet::VerifyPoliciesResult::merge(const VerifyPoliciesResult& other) {
    PairLock lock(mutex_, other.mutex_);
    success = success && other.success;
    failedPolicies.insert(other.failedPolicies.begin(), other.failedPolicies.end());
}

PolicySet::PolicySet(const PolicySet& other) {
    draxel::ScopedLock lock(other.mutex_);
    policies_ = other.policies_;
}

// Both sides are locked, since another thread may be reading this set while a third changes the
// other.
PolicySet& PolicySet::operator=(const PolicySet& other) {
    if (this != &other) {
        PairLock lock(mutex_, other.mutex_);
        policies_ = other.policies_;
    }
    return *this;
}

void PolicySet::addPolicy(PolicyPtr policy) {
    // Keeps null out of the map; the other methods call through the stored pointers without a
    // check.
    if (!policy) return;
    draxel::ScopedLock lock(mutex_);
    const Policy::PolicyNature::Nature nature = policy->getNature();
    policies_[nature] = std::move(policy);
}

void PolicySet::addAll(const Policies& policies) {
    // Held over the whole loop, so other threads see all of the additions or none. addPolicy()
    // locks the same mutex again, which works only because it is recursive.
    draxel::ScopedLock lock(mutex_);
    for (const auto& policy : policies) addPolicy(policy);
}

// Never returns null. The caller shares ownership, so the policy stays valid even if it is removed
// or replaced right afterwards.
PolicySet::PolicyPtr PolicySet::getPolicy(Policy::PolicyNature::Nature nature) const {
    draxel::ScopedLock lock(mutex_);
    auto it = policies_.find(nature);
    if (it != policies_.end()) {
        DLOG_DEBUG(kLog, "Successfully found Policy with nature " << nature << " [" << it->second->getName() << "]");
        return it->second;
    }
    DLOG_DEBUG(kLog, "Policy not found with nature " << nature);
    return Policy::UNKNOWN_POLICY;
}

void PolicySet::removePolicy(Policy::PolicyNature::Nature nature) {
    draxel::ScopedLock lock(mutex_);
    auto it = policies_.find(nature);
    if (it != policies_.end()) {
        DLOG_DEBUG(kLog, "Removing a policy with nature " << nature);
        policies_.erase(it);
    }
}

// The caller can walk this copy without the lock; later changes to the map don't reach it.
PolicySet::Policies PolicySet::getAll() const {
    draxel::ScopedLock lock(mutex_);
    Policies all;
    for (const auto& entry : policies_) all.insert(entry.second);
    return all;
}

// True only if the stored policy of the same nature equals the given one. A missing policy and a
// different one both give false, so DefaultPoliciesStore::setPolicy() goes on to store the new one
// in either case.
bool PolicySet::contains(const PolicyPtr& policy) const {
    if (!policy) return false;
    draxel::ScopedLock lock(mutex_);
    auto it = policies_.find(policy->getNature());
    if (it == policies_.end()) {
        DLOG_DEBUG(kLog, "The provided policy with nature " << policy->getNature() << "[" << policy->getName()
                                                            << "] is NOT already stored");
        return false;
    }
    if (it->second->equals(*policy)) {
        DLOG_DEBUG(kLog, "The provided policy with nature " << policy->getNature() << " [" << policy->getName()
                                                            << "] is already stored");
        return true;
    }
    DLOG_DEBUG(kLog, "A different policy with the same nature [" << policy->getNature() << "] is already stored");
    return false;
}

// An empty set succeeds. The loop doesn't stop at the first failure, so the result names every
// policy that failed, not just one. The checks run while the mutex is held.
PolicySet::VerifyPoliciesResult PolicySet::verifyInputIndependentPolicies() const {
    draxel::ScopedLock lock(mutex_);
    VerifyPoliciesResult result;
    result.success = true;
    for (const auto& entry : policies_) {
        const PolicyPtr& policy = entry.second;
        // Policies that depend on input are passed over and don't affect the result.
        if (!policy->isInputIndependent()) continue;
        const auto* checked = dynamic_cast<const InputIndependentPolicy*>(policy.get());
        // A plain policy (UNKNOWN_POLICY, say) offers no check: nothing to verify.
        if (checked == nullptr) continue;
        if (!checked->verifyEnforceability()) {
            result.success = false;
            result.failedPolicies.insert(policy);
        }
    }
    DLOG_DEBUG(kLog, "Enforceability check " << (result.success ? " succeeded" : " failed"));
    return result;
}

// Gives entries such as "FAILURE_MANAGEMENT[IGNORE_SOFT_FAILURE]", joined by ", " in the order of
// the map; an empty set gives an empty string.
std::string PolicySet::toString() const {
    draxel::ScopedLock lock(mutex_);
    std::ostringstream out;
    bool first = true;
    for (const auto& entry : policies_) {
        if (!first) out << ", ";
        first = false;
        out << entry.first << "[" << entry.second->getName() << "]";
    }
    return out.str();
}

// Afterwards each lookup gives UNKNOWN_POLICY; PolicyDriven::resetForTesting() therefore puts its
// fallback back at once.
void PolicySet::resetForTesting() {
    draxel::ScopedLock lock(mutex_);
    policies_.clear();
}

}  // namespace common
}  // namespace draxel
