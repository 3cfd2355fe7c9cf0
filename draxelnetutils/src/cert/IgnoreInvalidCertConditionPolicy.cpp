/*
 * Removes tolerated errors from a certificate's verification statuses, and separately tells a
 * caller whether a decision about an invalid certificate is to be kept. An ignore policy is a name
 * plus five flags, normally collected by the builder; enforce() erases the matching status from
 * the caller's set for each flag that is on. stripOut() and merge() derive new policies from two
 * existing ones without changing either. The shared constants are created during static
 * initialization, so static initializers in other source files must not rely on them.
 */
#include "draxelnetutils/cert/IgnoreInvalidCertConditionPolicy.h"

#include "draxellogger/DraxelLogger.h"

namespace draxel {
namespace cert {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.cert");

using common::Policy;
using Result = Policy::PolicyEnforcingResult;
using Ignore = IgnoreInvalidCertConditionPolicy;

// Covers just the cases where revocation could not be determined; a certificate reported as
// revoked keeps that status, because no flag here maps to INVALID_REVOKED.
const std::shared_ptr<Ignore> Ignore::IGNORE_REVOCATION_INFO_UNAVAILABLE_ERRORS_POLICY =
    Ignore::IgnoreInvalidCertConditionPolicyBuilder("IGNORE_REVOCATION_INFO_UNAVAILABLE_ERRORS")
        .ignoreRevocationNotPerformed()
        .ignoreRevocationServerOffline()
        .ignoreRevocationStatusUnknown()
        .build();
const std::shared_ptr<Ignore> Ignore::IGNORE_WRONG_KEY_USAGE_ERRORS_POLICY =
    Ignore::IgnoreInvalidCertConditionPolicyBuilder("IGNORE_WRONG_KEY_USAGE_ERRORS_POLICY")
        .ignoreWrongKeyUsage()
        .build();
const std::shared_ptr<Ignore> Ignore::IGNORE_WEAK_KEY_ERRORS_POLICY =
    Ignore::IgnoreInvalidCertConditionPolicyBuilder("IGNORE_WEAK_KEY_ERRORS_POLICY").ignoreWeakKey().build();
// Has no flag on, so enforcing it removes nothing. stripOut() also returns it when both operands
// carry the same flags.
const std::shared_ptr<Ignore> Ignore::DO_NOT_IGNORE_FALURE_CONDITIONS_POLICY =
    Ignore::IgnoreInvalidCertConditionPolicyBuilder("DO_NOT_IGNORE_FALURE_CONDITIONS").build();

// The setters only switch a flag on and return the builder for chaining; none switches one off, so
// a narrower policy needs a new builder or stripOut().
Ignore::IgnoreInvalidCertConditionPolicyBuilder&
Ignore::IgnoreInvalidCertConditionPolicyBuilder::ignoreRevocationNotPerformed() {
    revocationNotPerformed_ = true;
    return *this;
}

Ignore::IgnoreInvalidCertConditionPolicyBuilder&
Ignore::IgnoreInvalidCertConditionPolicyBuilder::ignoreRevocationServerOffline() {
    revocationServerOffline_ = true;
    return *this;
}

Ignore::IgnoreInvalidCertConditionPolicyBuilder&
Ignore::IgnoreInvalidCertConditionPolicyBuilder::ignoreRevocationStatusUnknown() {
    revocationStatusUnknown_ = true;
    return *this;
}

Ignore::IgnoreInvalidCertConditionPolicyBuilder&
Ignore::IgnoreInvalidCertConditionPolicyBuilder::ignoreWrongKeyUsage() {
    wrongKeyUsage_ = true;
    return *this;
}

Ignore::IgnoreInvalidCertConditionPolicyBuilder& Ignore::IgnoreInvalidCertConditionPolicyBuilder::ignoreWeakKey() {
    weakKey_ = true;
    return *this;
}

// Leaves the builder unchanged, so it can be called again and gives a separate policy each time.
// Creating the object through make_shared is what lets self() later find its owner.
std::shared_ptr<Ignore> Ignore::IgnoreInvalidCertConditionPolicyBuilder::build() const {
    return std::make_shared<Ignore>(name_, revocationNotPerformed_, revocationServerOffline_, revocationStatusUnknown_,
                                    wrongKeyUsage_, weakKey_);
}

Ignore::IgnoreInvalidCertConditionPolicy()
    : InputIndependentPolicy(PolicyNature::IGNORE_INVALID_CERT_CONDITION, PolicyFailureClass::HARD) {}

// The five booleans go in the order not performed, server offline, status unknown, wrong usage,
// weak key. build(), self(), stripOut() and merge() pass them by position, and a swapped pair
// would still compile, so change all of them together.
Ignore::IgnoreInvalidCertConditionPolicy(std::string name, bool revocationNotPerformed, bool revocationServerOffline,
                                         bool revocationStatusUnknown, bool wrongKeyUsage, bool weakKey)
    : InputIndependentPolicy(PolicyNature::IGNORE_INVALID_CERT_CONDITION, PolicyFailureClass::HARD),
      revocationNotPerformed_(revocationNotPerformed),
      revocationServerOffline_(revocationServerOffline),
      revocationStatusUnknown_(revocationStatusUnknown),
      wrongKeyUsage_(wrongKeyUsage),
      weakKey_(weakKey),
      name_(std::move(name)) {}

Ignore::~IgnoreInvalidCertConditionPolicy() = default;

// The name is not compared: two policies with different names and the same flags can be equal,
// which the shortcuts in stripOut() and merge() rely on.
bool Ignore::equals(const Policy& other) const {
    const auto* ignore = dynamic_cast<const Ignore*>(&other);
    return ignore != nullptr && InputIndependentPolicy::equals(other) &&
           revocationNotPerformed_ == ignore->revocationNotPerformed_ &&
           revocationServerOffline_ == ignore->revocationServerOffline_ &&
           revocationStatusUnknown_ == ignore->revocationStatusUnknown_ && wrongKeyUsage_ == ignore->wrongKeyUsage_ &&
           weakKey_ == ignore->weakKey_;
}

// Edits the caller's set in place and succeeds even when nothing matched. With only the weak key
// flag on, {WEAK_KEY, WRONG_USAGE} becomes {WRONG_USAGE}. If every status is ignored the set ends
// up empty; VALID is not added here.
Result::EnforcingResult Ignore::enforce(std::set<CertStatus::Status>& statuses) const {
    std::size_t removed = 0;
    // erase() on a set returns 0 or 1, so the sum counts statuses that were really present, not
    // flags that are on.
    auto drop = [&](bool ignored, CertStatus::Status status) {
        if (ignored) removed += statuses.erase(status);
    };
    drop(revocationNotPerformed_, CertStatus::NO_REVOCATION_CHECK);
    drop(revocationServerOffline_, CertStatus::REVOCATION_OFFLINE);
    drop(revocationStatusUnknown_, CertStatus::REVOCATION_STATUS_UNKNOWN);
    drop(wrongKeyUsage_, CertStatus::WRONG_USAGE);
    drop(weakKey_, CertStatus::WEAK_KEY);
    if (removed > 0) {
        DLOG_DEBUG(kLog,
                   "Ignored statuses have been removed from the verification status. Removed statuses: " << removed);
    } else {
        DLOG_DEBUG(kLog, "No statuses have been removed from the verification status.");
    }
    DLOG_DEBUG(kLog, "Policy enforced");
    return Result::SUCCESS;
}

// Uses weak_from_this() because its lock() gives null for an object without a shared owner, where
// shared_from_this() would throw. The const cast is needed since this method is const but the
// result type is not.
std::shared_ptr<Ignore> Ignore::self() const {
    // A policy built outside a shared pointer answers a copy of itself.
    auto shared = std::const_pointer_cast<Ignore>(weak_from_this().lock());
    if (shared) return shared;
    return std::make_shared<Ignore>(name_, revocationNotPerformed_, revocationServerOffline_, revocationStatusUnknown_,
                                    wrongKeyUsage_, weakKey_);
}

// Keeps the flags that are on here and off in `other`; a null `other` takes nothing away.
// Stripping the weak key policy from one that ignores weak keys and wrong usage leaves wrong usage
// only, named "<this> stripOut <other>".
std::shared_ptr<Ignore> Ignore::stripOut(const std::shared_ptr<Ignore>& other) const {
    if (!other) return self();
    // Equal flags would cancel out completely, so the shared empty policy is returned instead of a
    // new object.
    if (equals(*other)) return DO_NOT_IGNORE_FALURE_CONDITIONS_POLICY;
    auto stripped = std::make_shared<Ignore>(name_ + " stripOut " + other->name_,
                                             revocationNotPerformed_ && !other->revocationNotPerformed_,
                                             revocationServerOffline_ && !other->revocationServerOffline_,
                                             revocationStatusUnknown_ && !other->revocationStatusUnknown_,
                                             wrongKeyUsage_ && !other->wrongKeyUsage_, weakKey_ && !other->weakKey_);
    // The operands had no flag in common, so this policy is returned under its own name rather
    // than a renamed duplicate.
    if (stripped->equals(*this)) return self();
    return stripped;
}

// Turns on each flag that is on in either policy. Merging the wrong key usage policy with the weak
// key policy ignores both conditions, under the name "<this> merge <other>".
std::shared_ptr<Ignore> Ignore::merge(const std::shared_ptr<Ignore>& other) const {
    if (!other) return self();
    if (equals(*other)) return other;
    auto merged = std::make_shared<Ignore>(name_ + " merge " + other->name_,
                                           revocationNotPerformed_ || other->revocationNotPerformed_,
                                           revocationServerOffline_ || other->revocationServerOffline_,
                                           revocationStatusUnknown_ || other->revocationStatusUnknown_,
                                           wrongKeyUsage_ || other->wrongKeyUsage_, weakKey_ || other->weakKey_);
    // When one operand already covers the other, that operand is returned, so repeated merging
    // with the same policy does not make the name grow.
    if (merged->equals(*this)) return self();
    if (merged->equals(*other)) return other;
    return merged;
}

// ---- Persistence policy ----

const std::shared_ptr<PersistInvalidCertDecisionPolicy> PersistInvalidCertDecisionPolicy::PERSIST_DECISION_POLICY =
    std::make_shared<PersistInvalidCertDecisionPolicy>(PolicyValue::PERSIST_DECISION);
const std::shared_ptr<PersistInvalidCertDecisionPolicy>
    PersistInvalidCertDecisionPolicy::DO_NOT_PERSIST_DECISION_POLICY =
        std::make_shared<PersistInvalidCertDecisionPolicy>(PolicyValue::DO_NOT_PERSIST_DECISION);

// A number outside the enumeration is returned as decimal text, so logging an unexpected value
// still shows what it was.
std::string PersistInvalidCertDecisionPolicy::PolicyValue::asString(Value value) {
    switch (value) {
        case PERSIST_DECISION:
            return "PERSIST_DECISION";
        case DO_NOT_PERSIST_DECISION:
            return "DO_NOT_PERSIST_DECISION";
    }
    return std::to_string(static_cast<std::int32_t>(value));
}

std::ostream& operator<<(std::ostream& out, PersistInvalidCertDecisionPolicy::PolicyValue::Value value) {
    return out << PersistInvalidCertDecisionPolicy::PolicyValue::asString(value);
}

PersistInvalidCertDecisionPolicy::PersistInvalidCertDecisionPolicy(PolicyValue::Value value)
    : InputIndependentPolicy(PolicyNature::PERSIST_INVALID_CERT_DECISION, PolicyFailureClass::SOFT), value_(value) {}

PersistInvalidCertDecisionPolicy::~PersistInvalidCertDecisionPolicy() = default;

// The value is compared as well, so the persist and do-not-persist policies differ although they
// share nature and failure class.
bool PersistInvalidCertDecisionPolicy::equals(const Policy& other) const {
    const auto* persist = dynamic_cast<const PersistInvalidCertDecisionPolicy*>(&other);
    return persist != nullptr && InputIndependentPolicy::equals(other) && value_ == persist->value_;
}

std::string PersistInvalidCertDecisionPolicy::getName() const { return PolicyValue::asString(value_); }

// Writes the decision into `persist` and does not store anything itself. For an unknown value
// `persist` keeps what the caller put there and the result is ENFORCING_FAILURE, so the result
// must be checked before the flag is read.
Result::EnforcingResult PersistInvalidCertDecisionPolicy::enforce(bool& persist) const {
    switch (value_) {
        case PolicyValue::PERSIST_DECISION:
            persist = true;
            DLOG_DEBUG(kLog, "Policy enforced");
            return Result::SUCCESS;
        case PolicyValue::DO_NOT_PERSIST_DECISION:
            persist = false;
            DLOG_DEBUG(kLog, "Policy enforced");
            return Result::SUCCESS;
    }
    DLOG_WARNING(kLog, "Policy not managed! Enforcing failed");
    return Result::ENFORCING_FAILURE;
}

}  // namespace cert
}  // namespace draxel
