/*
 * Implements the base of all policies: a nature, a failure class and a flag for input
 * independence. PolicySet files a policy under its nature, FailureManagementPolicy judges a
 * failure by its class, and the flag selects the policies that can be verified in advance.
 * InputIndependentPolicy fixes that flag to true for its subclasses.
 */
#include "draxelnetutils/common/Policy.h"
#include "draxel/Immortal.h"

namespace draxel {
namespace common {

// The shared policies are never destroyed: a pool thread may still use them
// while the process exits.
static const std::shared_ptr<Policy>& unknownPolicy() {
    static const draxel::Immortal<std::shared_ptr<Policy>> value(
        std::make_shared<Policy>(Policy::PolicyNature::UNKNOWN, Policy::PolicyFailureClass::HARD, true));
    return *value;
}
// PolicySet::getPolicy() returns this object when it finds nothing, so its callers test for the
// nature UNKNOWN instead of null.
const std::shared_ptr<Policy>& Policy::UNKNOWN_POLICY = unknownPolicy();

Policy::Policy(PolicyNature::Nature nature, PolicyFailureClass::FailureClass failureClass, bool inputIndependent)
    : nature_(nature), failureClass_(failureClass), inputIndependent_(inputIndependent) {}

// Without an explicit class a failure is HARD, which IGNORE_SOFT_FAILURE does not let pass.
Policy::Policy(PolicyNature::Nature nature, bool inputIndependent)
    : Policy(nature, PolicyFailureClass::HARD, inputIndependent) {}

Policy::~Policy() = default;

// Compares only the base fields, not the dynamic type. A subclass with state of its own has to
// extend this, or PolicySet::contains() will report a differing policy as already stored.
bool Policy::equals(const Policy& other) const {
    return nature_ == other.nature_ && inputIndependent_ == other.inputIndependent_ &&
           failureClass_ == other.failureClass_;
}

// The fallback for a policy type without a name of its own, whatever its nature.
std::string Policy::getName() const { return "UNKNOWN"; }

std::ostream& operator<<(std::ostream& out, Policy::PolicyNature::Nature nature) {
    switch (nature) {
        case Policy::PolicyNature::EDGE_USAGE:
            return out << "EDGE_USAGE";
        case Policy::PolicyNature::FAILURE_MANAGEMENT:
            return out << "FAILURE_MANAGEMENT";
        case Policy::PolicyNature::INVALID_CERT_MANAGEMENT:
            return out << "INVALID_CERT_MANAGEMENT";
        case Policy::PolicyNature::IGNORE_INVALID_CERT_CONDITION:
            return out << "IGNORE_INVALID_CERT_CONDITION";
        case Policy::PolicyNature::EDGE_CAPABILITY:
            return out << "EDGE_CAPABILITY";
        case Policy::PolicyNature::PERSIST_INVALID_CERT_DECISION:
            return out << "PERSIST_INVALID_CERT_DECISION";
        case Policy::PolicyNature::IP_FAMILY_PREFERENCE:
            return out << "IP_FAMILY_PREFERENCE";
        case Policy::PolicyNature::SYSTEM_PROXY_USAGE:
            return out << "SYSTEM_PROXY_USAGE";
        case Policy::PolicyNature::UNKNOWN:
            return out << "UNKNOWN";
    }
    // The cast is needed: streaming `nature` itself would call this same operator again without
    // end.
    return out << static_cast<std::int32_t>(nature);
}

std::ostream& operator<<(std::ostream& out, Policy::PolicyEnforcingResult::EnforcingResult result) {
    switch (result) {
        case Policy::PolicyEnforcingResult::SUCCESS:
            return out << "SUCCESS";
        case Policy::PolicyEnforcingResult::NOT_ENFORCEABLE:
            return out << "NOT_ENFORCEABLE";
        case Policy::PolicyEnforcingResult::ENFORCING_FAILURE:
            return out << "ENFORCING_FAILURE";
    }
    // Cast for the same reason as in the operator above.
    return out << static_cast<std::int32_t>(result);
}

InputIndependentPolicy::InputIndependentPolicy(PolicyNature::Nature nature)
    : Policy(nature, PolicyFailureClass::HARD, true) {}

// Passing true is only half of the contract: PolicySet also casts to this type before it calls
// verifyEnforceability(), since a plain Policy can carry the flag too.
InputIndependentPolicy::InputIndependentPolicy(PolicyNature::Nature nature,
                                               PolicyFailureClass::FailureClass failureClass)
    : Policy(nature, failureClass, true) {}

InputIndependentPolicy::~InputIndependentPolicy() = default;

}  // namespace common
}  // namespace draxel
