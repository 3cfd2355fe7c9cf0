/*
 * Tells a libcurl handle to resolve names to IPv4 only, to IPv6 only or to either. A policy object
 * gets its value at construction, and enforce translates it to CURLOPT_IPRESOLVE on the handle it
 * is given, so it has to run before that handle is performed. Three shared instances, one for each
 * value, are built by function-local statics and exposed as static references.
 */
#include "draxelnetutils/ip/IpFamilyPreferencePolicy.h"

#include <curl/curl.h>

#include "draxel/Immortal.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/common/CurlLibrary.h"

namespace draxel {
namespace ip {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.netutils.ip");

using common::Policy;

// The shared policies are never destroyed: a pool thread may still use them
// while the process exits.
static const std::shared_ptr<IpFamilyPreferencePolicy>& ipv4OnlyPolicy() {
    // Built on the first call; the language guarantees that a function-local static is initialised
    // once even if several threads arrive together.
    static const draxel::Immortal<std::shared_ptr<IpFamilyPreferencePolicy>> value(
        std::make_shared<IpFamilyPreferencePolicy>(IpFamilyPreferencePolicy::PolicyValue::IPV4_ONLY));
    return *value;
}
// Bound while this file's statics are initialised, so static initialisers in other files must not
// rely on it. The same goes for the two references below.
const std::shared_ptr<IpFamilyPreferencePolicy>& IpFamilyPreferencePolicy::IPV4_ONLY_POLICY = ipv4OnlyPolicy();
static const std::shared_ptr<IpFamilyPreferencePolicy>& ipv6OnlyPolicy() {
    static const draxel::Immortal<std::shared_ptr<IpFamilyPreferencePolicy>> value(
        std::make_shared<IpFamilyPreferencePolicy>(IpFamilyPreferencePolicy::PolicyValue::IPV6_ONLY));
    return *value;
}
const std::shared_ptr<IpFamilyPreferencePolicy>& IpFamilyPreferencePolicy::IPV6_ONLY_POLICY = ipv6OnlyPolicy();
static const std::shared_ptr<IpFamilyPreferencePolicy>& dualStackPolicy() {
    static const draxel::Immortal<std::shared_ptr<IpFamilyPreferencePolicy>> value(
        std::make_shared<IpFamilyPreferencePolicy>(IpFamilyPreferencePolicy::PolicyValue::DUAL_STACK));
    return *value;
}
const std::shared_ptr<IpFamilyPreferencePolicy>& IpFamilyPreferencePolicy::DUAL_STACK_POLICY = dualStackPolicy();

std::string IpFamilyPreferencePolicy::PolicyValue::toString(Value value) {
    switch (value) {
        case IPV4_ONLY:
            return "IPV4_ONLY";
        case IPV6_ONLY:
            return "IPV6_ONLY";
        case DUAL_STACK:
            return "DUAL_STACK";
    }
    // For a value outside the three enumerators, which enforce refuses.
    return std::to_string(static_cast<std::int32_t>(value));
}

// The nature passed to the base class is the one ConnectionInformation asks getPolicy for when it
// looks for this policy.
IpFamilyPreferencePolicy::IpFamilyPreferencePolicy(PolicyValue::Value value)
    : InputIndependentPolicy(PolicyNature::IP_FAMILY_PREFERENCE, PolicyFailureClass::SOFT), value_(value) {}

IpFamilyPreferencePolicy::~IpFamilyPreferencePolicy() = default;

// The cast has to come first: for a policy of another type it gives null, and the chain stops
// before value_ is read.
bool IpFamilyPreferencePolicy::equals(const Policy& other) const {
    const auto* same = dynamic_cast<const IpFamilyPreferencePolicy*>(&other);
    return same != nullptr && InputIndependentPolicy::equals(other) && same->value_ == value_;
}

std::string IpFamilyPreferencePolicy::getName() const { return PolicyValue::toString(value_); }

// Makes no test of its own: whether the preference can be applied shows in the result of enforce.
bool IpFamilyPreferencePolicy::verifyEnforceability() const { return true; }

Policy::PolicyEnforcingResult::EnforcingResult IpFamilyPreferencePolicy::enforce(void* curlHandle) const {
    // A long and not an enum or int, because the variadic easy_setopt reads a long for this
    // option.
    long resolve = CURL_IPRESOLVE_WHATEVER;
    switch (value_) {
        case PolicyValue::IPV4_ONLY:
            resolve = CURL_IPRESOLVE_V4;
            break;
        case PolicyValue::IPV6_ONLY:
            resolve = CURL_IPRESOLVE_V6;
            break;
        case PolicyValue::DUAL_STACK:
            // Set explicitly, not skipped, so that a reused handle loses an IPv4-only or IPv6-only
            // setting from before.
            resolve = CURL_IPRESOLVE_WHATEVER;
            break;
        default:
            // An unknown value fails here, before the handle is looked at or changed.
            return PolicyEnforcingResult::ENFORCING_FAILURE;
    }
    if (curlHandle == nullptr) {
        DLOG_ERROR(kLog, "No libcurl handle to apply the IP family preference to");
        return PolicyEnforcingResult::ENFORCING_FAILURE;
    }
    // The cast from void* is unchecked: the caller must pass a libcurl easy handle.
    const CURLcode code = netutils::curl().easy_setopt(static_cast<CURL*>(curlHandle), CURLOPT_IPRESOLVE, resolve);
    if (code != CURLE_OK) {
        DLOG_ERROR(kLog, "Setting the IP family preference failed: " << netutils::curl().easy_strerror(code));
        return PolicyEnforcingResult::ENFORCING_FAILURE;
    }
    return PolicyEnforcingResult::SUCCESS;
}

std::ostream& operator<<(std::ostream& out, IpFamilyPreferencePolicy::PolicyValue::Value value) {
    return out << IpFamilyPreferencePolicy::PolicyValue::toString(value);
}

}  // namespace ip
}  // namespace draxel
