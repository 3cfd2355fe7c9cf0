/*
 * Decides whether the failure of another policy may be ignored. Each object carries one of four
 * values, and enforce() compares that value with the failure class of the failed policy. Four
 * shared instances, one per value, serve the whole process. PolicyDriven looks this policy up by
 * its nature and asks it through enforce().
 */
#include "draxelnetutils/common/FailureManagementPolicy.h"
#include "draxel/Immortal.h"

namespace draxel {
namespace common {

using Value = FailureManagementPolicy::PolicyValue::Value;

// The shared policies are never destroyed: a pool thread may still use them
// while the process exits.
static const std::shared_ptr<FailureManagementPolicy>& ignoreSoftFailurePolicy() {
    static const draxel::Immortal<std::shared_ptr<FailureManagementPolicy>> value(
        std::make_shared<FailureManagementPolicy>(FailureManagementPolicy::PolicyValue::IGNORE_SOFT_FAILURE));
    return *value;
}
// A reference, not a second shared_ptr: a copy here would be destroyed at exit and break the rule
// that these objects outlive all threads. The same holds for the three below.
const std::shared_ptr<FailureManagementPolicy>& FailureManagementPolicy::IGNORE_SOFT_FAILURE_POLICY =
    ignoreSoftFailurePolicy();
static const std::shared_ptr<FailureManagementPolicy>& ignoreHardFailurePolicy() {
    static const draxel::Immortal<std::shared_ptr<FailureManagementPolicy>> value(
        std::make_shared<FailureManagementPolicy>(FailureManagementPolicy::PolicyValue::IGNORE_HARD_FAILURE));
    return *value;
}
const std::shared_ptr<FailureManagementPolicy>& FailureManagementPolicy::IGNORE_HARD_FAILURE_POLICY =
    ignoreHardFailurePolicy();
static const std::shared_ptr<FailureManagementPolicy>& alwaysIgnoreFailurePolicy() {
    static const draxel::Immortal<std::shared_ptr<FailureManagementPolicy>> value(
        std::make_shared<FailureManagementPolicy>(FailureManagementPolicy::PolicyValue::ALWAYS_IGNORE_FAILURE));
    return *value;
}
const std::shared_ptr<FailureManagementPolicy>& FailureManagementPolicy::ALWAYS_IGNORE_FAILURE_POLICY =
    alwaysIgnoreFailurePolicy();
static const std::shared_ptr<FailureManagementPolicy>& neverIgnoreFailurePolicy() {
    static const draxel::Immortal<std::shared_ptr<FailureManagementPolicy>> value(
        std::make_shared<FailureManagementPolicy>(FailureManagementPolicy::PolicyValue::NEVER_IGNORE_FAILURE));
    return *value;
}
const std::shared_ptr<FailureManagementPolicy>& FailureManagementPolicy::NEVER_IGNORE_FAILURE_POLICY =
    neverIgnoreFailurePolicy();

// The switch has no default, so a compiler can warn when a new enumerator is left out. A value
// outside the four is given as its number.
std::string FailureManagementPolicy::PolicyValue::toString(Value value) {
    switch (value) {
        case IGNORE_SOFT_FAILURE:
            return "IGNORE_SOFT_FAILURE";
        case IGNORE_HARD_FAILURE:
            return "IGNORE_HARD_FAILURE";
        case ALWAYS_IGNORE_FAILURE:
            return "ALWAYS_IGNORE_FAILURE";
        case NEVER_IGNORE_FAILURE:
            return "NEVER_IGNORE_FAILURE";
    }
    return std::to_string(static_cast<std::int32_t>(value));
}

// The class is HARD whatever the value, and the nature is fixed, so a PolicySet holds at most one
// such policy: adding another replaces it.
FailureManagementPolicy::FailureManagementPolicy(PolicyValue::Value value)
    : InputIndependentPolicy(PolicyNature::FAILURE_MANAGEMENT, PolicyFailureClass::HARD), value_(value) {}

FailureManagementPolicy::~FailureManagementPolicy() = default;

// The value has to be compared too. IGNORE_SOFT_FAILURE and NEVER_IGNORE_FAILURE agree in nature,
// class and input independence; without the last test DefaultPoliciesStore::setPolicy would take
// one for the other and skip the change.
bool FailureManagementPolicy::equals(const Policy& other) const {
    const auto* same = dynamic_cast<const FailureManagementPolicy*>(&other);
    return same != nullptr && InputIndependentPolicy::equals(other) && same->value_ == value_;
}

std::string FailureManagementPolicy::getName() const { return PolicyValue::toString(value_); }

// There is no condition to check, so this policy never appears among the failed ones of
// PolicySet::verifyInputIndependentPolicies().
bool FailureManagementPolicy::verifyEnforceability() const { return true; }

// The return value says whether the rule could be applied; the answer itself is in canBeIgnored.
// With IGNORE_SOFT_FAILURE and a failed policy of class HARD, the result is SUCCESS and
// canBeIgnored is false.
Policy::PolicyEnforcingResult::EnforcingResult FailureManagementPolicy::enforce(const Policy& failed,
                                                                                bool& canBeIgnored) const {
    // Tested separately, so a failure class that is neither of the two can be ignored only under
    // ALWAYS_IGNORE_FAILURE.
    const bool soft = failed.getFailureClass() == PolicyFailureClass::SOFT;
    const bool hard = failed.getFailureClass() == PolicyFailureClass::HARD;
    switch (value_) {
        case PolicyValue::IGNORE_SOFT_FAILURE:
            canBeIgnored = soft;
            return PolicyEnforcingResult::SUCCESS;
        case PolicyValue::IGNORE_HARD_FAILURE:
            canBeIgnored = hard;
            return PolicyEnforcingResult::SUCCESS;
        case PolicyValue::ALWAYS_IGNORE_FAILURE:
            canBeIgnored = true;
            return PolicyEnforcingResult::SUCCESS;
        case PolicyValue::NEVER_IGNORE_FAILURE:
            canBeIgnored = false;
            return PolicyEnforcingResult::SUCCESS;
    }
    // Reached for a value outside the four. canBeIgnored is left untouched here, so callers must
    // initialise it, as PolicyDriven does with false.
    return PolicyEnforcingResult::ENFORCING_FAILURE;
}

std::ostream& operator<<(std::ostream& out, FailureManagementPolicy::PolicyValue::Value value) {
    switch (value) {
        case FailureManagementPolicy::PolicyValue::IGNORE_SOFT_FAILURE:
            return out << "INGNORE_SOFT_FAILURE";
        case FailureManagementPolicy::PolicyValue::IGNORE_HARD_FAILURE:
            return out << "INGNORE_HARD_FAILURE";
        default:
            return out << FailureManagementPolicy::PolicyValue::toString(value);
    }
}

std::ostream& operator<<(std::ostream& out, const FailureManagementPolicy& policy) { return out << policy.getValue(); }

}  // namespace common
}  // namespace draxel
