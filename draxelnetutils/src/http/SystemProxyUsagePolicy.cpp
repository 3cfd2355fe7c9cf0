/*
 * Implements the policy that says whether a proxy found in the system configuration may be used.
 * enforce() receives the caller's pointer and either leaves it alone or empties it. The two
 * ready-made policies are created inside helper functions, and the public constants are references
 * to them.
 */
#include "draxelnetutils/http/SystemProxyUsagePolicy.h"
#include "draxel/Immortal.h"

namespace draxel {
namespace http {

using common::Policy;

// The shared policies are never destroyed: a pool thread may still use them
// while the process exits.
static const std::shared_ptr<SystemProxyUsagePolicy>& useSystemProxyWhenRequestedPolicy() {
    // The initialiser runs once, even if several threads make the first call together.
    static const draxel::Immortal<std::shared_ptr<SystemProxyUsagePolicy>> value(
        std::make_shared<SystemProxyUsagePolicy>(SystemProxyUsagePolicy::PolicyValue::USE_SYSTEM_PROXY_WHEN_REQUESTED));
    return *value;
}
// Being a reference, the constant has no destructor that would release the policy at exit.
const std::shared_ptr<SystemProxyUsagePolicy>& SystemProxyUsagePolicy::USE_SYSTEM_PROXY_WHEN_REQUESTED_POLICY =
    useSystemProxyWhenRequestedPolicy();
static const std::shared_ptr<SystemProxyUsagePolicy>& neverUseSystemProxyPolicy() {
    static const draxel::Immortal<std::shared_ptr<SystemProxyUsagePolicy>> value(
        std::make_shared<SystemProxyUsagePolicy>(SystemProxyUsagePolicy::PolicyValue::NEVER_USE_SYSTEM_PROXY));
    return *value;
}
const std::shared_ptr<SystemProxyUsagePolicy>& SystemProxyUsagePolicy::NEVER_USE_SYSTEM_PROXY_POLICY =
    neverUseSystemProxyPolicy();

std::string SystemProxyUsagePolicy::PolicyValue::toString(Value value) {
    switch (value) {
        case USE_SYSTEM_PROXY_WHEN_REQUESTED:
            return "USE_SYSTEM_PROXY_WHEN_REQUESTED";
        case NEVER_USE_SYSTEM_PROXY:
            return "NEVER_USE_SYSTEM_PROXY";
    }
    // A value outside the enumerators is written as its number, so it can still be recognised in a
    // log.
    return std::to_string(static_cast<std::int32_t>(value));
}

// The nature passed here is what Request::resolveSystemProxy() searches for among the default
// policies.
SystemProxyUsagePolicy::SystemProxyUsagePolicy(PolicyValue::Value value)
    : InputIndependentPolicy(PolicyNature::SYSTEM_PROXY_USAGE, PolicyFailureClass::SOFT), value_(value) {}

SystemProxyUsagePolicy::~SystemProxyUsagePolicy() = default;

// The pointer form of dynamic_cast gives null for another class instead of throwing, so such a
// policy is simply unequal. Separate objects with the same value can be equal.
bool SystemProxyUsagePolicy::equals(const Policy& other) const {
    const auto* same = dynamic_cast<const SystemProxyUsagePolicy*>(&other);
    return same != nullptr && InputIndependentPolicy::equals(other) && same->value_ == value_;
}

std::string SystemProxyUsagePolicy::getName() const { return PolicyValue::toString(value_); }

bool SystemProxyUsagePolicy::verifyEnforceability() const { return true; }

Policy::PolicyEnforcingResult::EnforcingResult SystemProxyUsagePolicy::enforce(std::shared_ptr<Proxy>& proxy) const {
    switch (value_) {
        case PolicyValue::USE_SYSTEM_PROXY_WHEN_REQUESTED:
            return PolicyEnforcingResult::SUCCESS;
        case PolicyValue::NEVER_USE_SYSTEM_PROXY:
            // Drops only the caller's reference; other owners, such as the request's cached proxy,
            // keep theirs. An already null pointer is fine.
            proxy.reset();
            return PolicyEnforcingResult::SUCCESS;
    }
    // Reached only with a value outside the enumerators; the proxy is left untouched.
    return PolicyEnforcingResult::ENFORCING_FAILURE;
}

std::ostream& operator<<(std::ostream& out, SystemProxyUsagePolicy::PolicyValue::Value value) {
    return out << SystemProxyUsagePolicy::PolicyValue::toString(value);
}

}  // namespace http
}  // namespace draxel
