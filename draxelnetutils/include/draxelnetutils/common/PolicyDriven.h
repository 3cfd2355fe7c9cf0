#pragma once
// Base of every component that obeys policies.

#include <memory>

#include "draxelnetutils/common/DefaultPoliciesStore.h"
#include "draxelnetutils/common/Policy.h"
#include "draxelnetutils/common/PolicySet.h"

namespace draxel {
namespace common {

// A derived object that wants later changes of the defaults builds its base
// with followDefaults true and, once owned by a shared pointer, registers a
// weak pointer to itself with DefaultPoliciesStore::registerForDefaultPoliciesChanges.
class PolicyDriven : public DefaultPoliciesStoreObserver {
public:
    // Empty set, not following the defaults.
    PolicyDriven();
    // Seeds IGNORE_SOFT_FAILURE_POLICY, then every current default.
    explicit PolicyDriven(bool followDefaults);
    // Seeds IGNORE_SOFT_FAILURE_POLICY, then `policies`, then every current
    // default (a default replaces a given policy of the same nature).
    PolicyDriven(const PolicySet::Policies& policies, bool followDefaults);
    ~PolicyDriven() override;

    // With followDefaults, adds every current default; otherwise nothing.
    void onDefaultPoliciesStoreUpdate() override;
    virtual void addPolicy(std::shared_ptr<Policy> policy);
    virtual void removePolicy(Policy::PolicyNature::Nature nature);
    virtual std::shared_ptr<Policy> getPolicy(Policy::PolicyNature::Nature nature) const;
    virtual PolicySet::VerifyPoliciesResult verifyPolicies();
    // Empties the set and seeds IGNORE_SOFT_FAILURE_POLICY again.
    virtual void resetForTesting();

    PolicySet::Policies getAllPolicies() const;
    // Whether the object's failure-management policy lets the failure of
    // `failed` pass; false when the object has none.
    bool policyFailureCanBeIgnored(const Policy& failed) const;

private:
    PolicySet policySet_;
    bool followDefaultPolicies_;
};

}  // namespace common
}  // namespace draxel
