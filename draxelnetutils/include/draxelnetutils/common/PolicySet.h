#pragma once
// At most one policy per nature, guarded by a recursive mutex.

#include <map>
#include <memory>
#include <set>
#include <string>

#include "draxel/Mutex.h"
#include "draxelnetutils/common/Policy.h"

namespace draxel {
namespace common {

class PolicySet {
public:
    using PolicyPtr = std::shared_ptr<Policy>;
    using Policies = std::set<PolicyPtr>;

    // Outcome of an enforceability check.
    class VerifyPoliciesResult {
    public:
        VerifyPoliciesResult() = default;
        VerifyPoliciesResult(const VerifyPoliciesResult& other);
        VerifyPoliciesResult& operator=(const VerifyPoliciesResult& other);
        // success = both succeeded; the other's failed policies are added.
        void merge(const VerifyPoliciesResult& other);

        bool success = false;
        Policies failedPolicies;

    private:
        friend class PolicySet;
        mutable draxel::Mutex mutex_;  // recursive: r.merge(r) takes it twice through PairLock
    };

    PolicySet() = default;
    PolicySet(const PolicySet& other);
    PolicySet& operator=(const PolicySet& other);

    // Stores the policy under its nature, replacing any policy of that nature.
    // An empty pointer is ignored.
    void addPolicy(PolicyPtr policy);
    // addPolicy for each element, in the set's order.
    void addAll(const Policies& policies);
    // The stored policy of that nature, else Policy::UNKNOWN_POLICY.
    PolicyPtr getPolicy(Policy::PolicyNature::Nature nature) const;
    void removePolicy(Policy::PolicyNature::Nature nature);
    Policies getAll() const;
    // True when a policy of the same nature is stored and equals the given one.
    bool contains(const PolicyPtr& policy) const;
    // Checks every stored input-independent policy.
    VerifyPoliciesResult verifyInputIndependentPolicies() const;
    // NATURE "[" name "]" per policy in nature order, joined by ", ".
    std::string toString() const;
    void resetForTesting();

private:
    mutable draxel::Mutex mutex_;  // recursive: addAll() calls addPolicy() under it
    std::map<Policy::PolicyNature::Nature, PolicyPtr> policies_ GUARDED_BY(mutex_);
};

}  // namespace common
}  // namespace draxel
