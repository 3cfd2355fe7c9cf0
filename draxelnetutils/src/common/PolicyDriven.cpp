/*
 * Gives an object its own PolicySet, seeded with a fallback for failures and the current defaults.
 * Later additions replace earlier ones of the same nature, so the order of the calls in the
 * constructors decides which policy stays. When the store reports a change, an object that follows
 * the defaults merges them in again.
 */
#include "draxelnetutils/common/PolicyDriven.h"

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/common/FailureManagementPolicy.h"

namespace draxel {
namespace common {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.policies");

// Starts with no policies at all, not even the fallback, so policyFailureCanBeIgnored() answers
// false until a failure management policy is added.
PolicyDriven::PolicyDriven() : followDefaultPolicies_(false) {}

// The flag only makes onDefaultPoliciesStoreUpdate() act; registering with the store is not done
// here.
PolicyDriven::PolicyDriven(bool followDefaults) : followDefaultPolicies_(followDefaults) {
    policySet_.addPolicy(FailureManagementPolicy::IGNORE_SOFT_FAILURE_POLICY);
    // The temporary shared_ptr keeps the set alive until addAll() returns, even if the store drops
    // it meanwhile.
    policySet_.addAll(*DefaultPoliciesStore::getAllPoliciesShared());
    DLOG_DEBUG(kLog, "PolicySet : " << policySet_.toString());
}

PolicyDriven::PolicyDriven(const PolicySet::Policies& policies, bool followDefaults)
    : followDefaultPolicies_(followDefaults) {
    policySet_.addPolicy(FailureManagementPolicy::IGNORE_SOFT_FAILURE_POLICY);
    policySet_.addAll(policies);
    // Added last: where `policies` and the defaults share a nature, the default stays.
    policySet_.addAll(*DefaultPoliciesStore::getAllPoliciesShared());
    DLOG_DEBUG(kLog, "PolicySet : " << policySet_.toString());
}

PolicyDriven::~PolicyDriven() = default;

void PolicyDriven::onDefaultPoliciesStoreUpdate() {
    if (!followDefaultPolicies_) return;
    DLOG_DEBUG(kLog, "DefaultPolicyStore has been updated, storing all the available policies");
    // Merges and never removes: a policy taken out of the store stays here, while one added
    // through addPolicy() is replaced by a default of its nature.
    policySet_.addAll(*DefaultPoliciesStore::getAllPoliciesShared());
}

void PolicyDriven::addPolicy(std::shared_ptr<Policy> policy) { policySet_.addPolicy(std::move(policy)); }

void PolicyDriven::removePolicy(Policy::PolicyNature::Nature nature) {
    DLOG_DEBUG(kLog, "Removing policy with nature " << nature);
    policySet_.removePolicy(nature);
}

std::shared_ptr<Policy> PolicyDriven::getPolicy(Policy::PolicyNature::Nature nature) const {
    return policySet_.getPolicy(nature);
}

PolicySet::VerifyPoliciesResult PolicyDriven::verifyPolicies() { return policySet_.verifyInputIndependentPolicies(); }

// Leaves the fallback alone; the defaults are not added again.
void PolicyDriven::resetForTesting() {
    policySet_.resetForTesting();
    policySet_.addPolicy(FailureManagementPolicy::IGNORE_SOFT_FAILURE_POLICY);
}

PolicySet::Policies PolicyDriven::getAllPolicies() const { return policySet_.getAll(); }

bool PolicyDriven::policyFailureCanBeIgnored(const Policy& failed) const {
    DLOG_DEBUG(kLog, "Checking if the failure of a policy can be ignored by this object");
    const std::shared_ptr<Policy> policy = getPolicy(Policy::PolicyNature::FAILURE_MANAGEMENT);
    const auto* management = dynamic_cast<const FailureManagementPolicy*>(policy.get());
    // `policy` is never null, as a missing one comes back as UNKNOWN_POLICY.
    if (policy->getNature() == Policy::PolicyNature::UNKNOWN || management == nullptr) {
        DLOG_WARNING(kLog, "FailureManagementPolicy policy not available, the failure can't be ignored");
        return false;
    }
    // Stays false if enforce() can't apply its rule, so the ignored return value can't turn into a
    // permission.
    bool canBeIgnored = false;
    management->enforce(failed, canBeIgnored);
    DLOG_DEBUG(kLog, "The policy failure can" << (canBeIgnored ? "" : "not") << " be ignored");
    return canBeIgnored;
}

}  // namespace common
}  // namespace draxel
