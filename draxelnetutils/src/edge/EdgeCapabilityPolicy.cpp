/*
 * Models the policy that can hide the edge from the rest of the program. Two shared instances, one
 * per value, are built on first use and published through static references. A caller hands its
 * current visibility to enforce, which either leaves it alone or clears it and reports how that
 * went. Comparison, naming and printing all work from the one stored value.
 */
#include "draxelnetutils/edge/EdgeCapabilityPolicy.h"

#include "draxel/Immortal.h"
#include "draxellogger/DraxelLogger.h"

namespace draxel {
namespace edge {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.edge.capability.EdgeCapabilityPolicy");

// The shared policies are never destroyed: a pool thread may still use them
// while the process exits.
static const std::shared_ptr<EdgeCapabilityPolicy>& edgeEnabledPolicy() {
    static const draxel::Immortal<std::shared_ptr<EdgeCapabilityPolicy>> value(
        std::make_shared<EdgeCapabilityPolicy>(EdgeCapabilityPolicy::PolicyValue::EDGE_ENABLED));
    return *value;
}
// Binding this reference at namespace scope calls the function during static initialisation, which
// builds the policy then at the latest.
const std::shared_ptr<EdgeCapabilityPolicy>& EdgeCapabilityPolicy::EDGE_ENABLED_POLICY = edgeEnabledPolicy();
static const std::shared_ptr<EdgeCapabilityPolicy>& edgeDisabledPolicy() {
    static const draxel::Immortal<std::shared_ptr<EdgeCapabilityPolicy>> value(
        std::make_shared<EdgeCapabilityPolicy>(EdgeCapabilityPolicy::PolicyValue::EDGE_DISABLED));
    return *value;
}
const std::shared_ptr<EdgeCapabilityPolicy>& EdgeCapabilityPolicy::EDGE_DISABLED_POLICY = edgeDisabledPolicy();

std::string EdgeCapabilityPolicy::PolicyValue::atString(Value value) {
    switch (value) {
        case EDGE_ENABLED:
            return "EDGE_ENABLED";
        case EDGE_DISABLED:
            return "EDGE_DISABLED";
    }
    // A number cast to the enum without being one of its names ends up here and is shown as its
    // integer.
    return std::to_string(static_cast<int>(value));
}

EdgeCapabilityPolicy::EdgeCapabilityPolicy(PolicyValue::Value value)
    : InputIndependentPolicy(PolicyNature::EDGE_CAPABILITY, PolicyFailureClass::SOFT), value_(value) {}

EdgeCapabilityPolicy::~EdgeCapabilityPolicy() = default;

bool EdgeCapabilityPolicy::equals(const common::Policy& other) const {
    // The base comparison runs first; the cast then rejects another kind of policy, so two are
    // equal only if the base agrees and the values match.
    if (!InputIndependentPolicy::equals(other)) {
        return false;
    }
    auto* same = dynamic_cast<const EdgeCapabilityPolicy*>(&other);
    return same != nullptr && same->value_ == value_;
}

std::string EdgeCapabilityPolicy::getName() const { return PolicyValue::atString(value_); }

common::Policy::PolicyEnforcingResult::EnforcingResult EdgeCapabilityPolicy::enforce(bool& visible) const {
    if (!verifyEnforceability()) {
        DLOG_WARNING(kLog, "Policy " << *this << " not enforceable");
        return PolicyEnforcingResult::NOT_ENFORCEABLE;
    }
    switch (value_) {
        case PolicyValue::EDGE_ENABLED:
            return PolicyEnforcingResult::SUCCESS;
        case PolicyValue::EDGE_DISABLED:
            // Only this case writes the flag. Enabled keeps what the caller passed in, so the
            // policy can turn true into false but never false into true.
            visible = false;
            return PolicyEnforcingResult::SUCCESS;
    }
    // Reached only for a value outside the two names; the caller's flag is still untouched here.
    DLOG_WARNING(kLog, "Policy not managed! Enforcing failed");
    return PolicyEnforcingResult::ENFORCING_FAILURE;
}

std::ostream& operator<<(std::ostream& out, const EdgeCapabilityPolicy& policy) {
    switch (policy.getValue()) {
        case EdgeCapabilityPolicy::PolicyValue::EDGE_ENABLED:
            return out << "ENABLED";
        case EdgeCapabilityPolicy::PolicyValue::EDGE_DISABLED:
            return out << "DISABLED";
    }
    return out << static_cast<int>(policy.getValue());
}

}  // namespace edge
}  // namespace draxel
