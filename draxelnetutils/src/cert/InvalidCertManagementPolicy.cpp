/*
 * Decides what becomes of a certificate that failed verification: reject or accept it silently,
 * notify the user, or ask the user. The verdict travels in the caller's status set, which becomes
 * {VALID} on acceptance and otherwise keeps its errors, while the returned result only says
 * whether the policy could be applied. A revoked certificate is not accepted by any of these
 * paths. Policies made by the builders also carry a table of status transitions, with which
 * enforceWithoutUserInteraction() can judge a new set of errors against an earlier one without
 * involving the user.
 */
#include "draxelnetutils/cert/InvalidCertManagementPolicy.h"

#include <stdexcept>

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/cert/CertificateCacheAccessor.h"
#include "draxelnetutils/cert/InvalidCertNotificationManager.h"

namespace draxel {
namespace cert {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.cert");

using common::Policy;
using Result = Policy::PolicyEnforcingResult;
using Statuses = InvalidCertManagementPolicy::Statuses;

namespace {

const char kRevoked[] =
    "Invalid certificate management policy enforcement does not manage failures reporting INVALID_REVOKED error";

// Called from the constructors' initializer lists, so a softer class is corrected before the base
// is built: passing SOFT logs a warning and yields HARD.
Policy::PolicyFailureClass::FailureClass hardOnly(Policy::PolicyFailureClass::FailureClass failureClass) {
    if (failureClass != Policy::PolicyFailureClass::HARD) {
        DLOG_WARNING(kLog, "A user-interacting invalid certificate management policy is always a HARD failure");
    }
    return Policy::PolicyFailureClass::HARD;
}

}  // namespace

// The two silent policies are SOFT, unlike the user-interacting ones, which are HARD.
const std::shared_ptr<InvalidCertManagementPolicy> InvalidCertManagementPolicy::SILENTLY_FAIL_POLICY =
    std::make_shared<InvalidCertManagementPolicy>(PolicyValue::SILENTLY_FAIL, PolicyFailureClass::SOFT, false);
const std::shared_ptr<InvalidCertManagementPolicy> InvalidCertManagementPolicy::SILENTLY_SUCCEED_POLICY =
    std::make_shared<InvalidCertManagementPolicy>(PolicyValue::SILENTLY_SUCCEED, PolicyFailureClass::SOFT, false);

// A value outside the enumeration comes back as its number, so the log lines that print a policy
// value stay readable.
std::string InvalidCertManagementPolicy::PolicyValue::atString(Value value) {
    switch (value) {
        case SILENTLY_FAIL:
            return "SILENTLY_FAIL";
        case SILENTLY_SUCCEED:
            return "SILENTLY_SUCCEED";
        case PROMPT_USER:
            return "PROMPT_USER";
        case NOTIFY_USER_AND_SUCCEED:
            return "NOTIFY_USER_AND_SUCCEED";
        case NOTIFY_USER_AND_FAIL:
            return "NOTIFY_USER_AND_FAIL";
    }
    return std::to_string(static_cast<std::int32_t>(value));
}

std::ostream& operator<<(std::ostream& out, InvalidCertManagementPolicy::PolicyValue::Value value) {
    return out << InvalidCertManagementPolicy::PolicyValue::atString(value);
}

// `interactsWithUser` is stored as given and not derived from `value`, so the caller must keep the
// two consistent. hasUserInteractingValue() looks at the value alone.
InvalidCertManagementPolicy::InvalidCertManagementPolicy(PolicyValue::Value value,
                                                         PolicyFailureClass::FailureClass failureClass,
                                                         bool interactsWithUser)
    : Policy(PolicyNature::INVALID_CERT_MANAGEMENT, failureClass, false),
      value_(value),
      interactsWithUser_(interactsWithUser) {}

InvalidCertManagementPolicy::~InvalidCertManagementPolicy() = default;

// Both the value and the interaction flag must match, on top of what the base class compares.
bool InvalidCertManagementPolicy::equals(const Policy& other) const {
    const auto* management = dynamic_cast<const InvalidCertManagementPolicy*>(&other);
    return management != nullptr && Policy::equals(other) && value_ == management->value_ &&
           interactsWithUser_ == management->interactsWithUser_;
}

std::string InvalidCertManagementPolicy::getName() const { return PolicyValue::atString(value_); }

bool InvalidCertManagementPolicy::hasUserInteractingValue() const {
    return value_ == PolicyValue::PROMPT_USER || value_ == PolicyValue::NOTIFY_USER_AND_SUCCEED ||
           value_ == PolicyValue::NOTIFY_USER_AND_FAIL;
}

// Only the value matters; the statuses and the certificate are not looked at. The values that
// involve the user are refused, because this class has no means of reaching the user.
bool InvalidCertManagementPolicy::verifyEnforceability(const Statuses&, std::shared_ptr<CertificateData>) const {
    if (value_ == PolicyValue::SILENTLY_FAIL || value_ == PolicyValue::SILENTLY_SUCCEED) return true;
    DLOG_WARNING(kLog, "Unable to enforce this " << static_cast<std::int32_t>(value_)
                                                 << " InvalidCertManagementPolicy, unmanaged policy");
    return false;
}

// SUCCESS means that the policy was applied, not that the certificate is accepted: SILENTLY_FAIL
// also returns it and leaves the errors in `statuses`. Callers must read the verdict from the set.
Result::EnforcingResult InvalidCertManagementPolicy::enforce(Statuses& statuses,
                                                             std::shared_ptr<CertificateData> certificateData) const {
    if (!verifyEnforceability(statuses, certificateData)) return Result::NOT_ENFORCEABLE;
    // A verification that already succeeded has nothing to manage, so its statuses stay as they
    // are.
    if (CertStatus::representsVerificationSuccess(statuses)) return Result::SUCCESS;
    // Must come before the switch: otherwise SILENTLY_SUCCEED would replace the revocation error
    // with VALID.
    if (statuses.count(CertStatus::INVALID_REVOKED) != 0) {
        DLOG_WARNING(kLog, kRevoked);
        return Result::SUCCESS;
    }
    switch (value_) {
        case PolicyValue::SILENTLY_FAIL:
            return Result::SUCCESS;
        case PolicyValue::SILENTLY_SUCCEED:
            // Replaces the whole set instead of adding to it, so no error remains next to VALID:
            // {WEAK_KEY, WRONG_USAGE} becomes {VALID}.
            statuses = {CertStatus::VALID};
            return Result::SUCCESS;
        // This class's verifyEnforceability() lets only the two silent values through, so this
        // branch catches a value that is added there but not handled here.
        default:
            DLOG_WARNING(kLog, "Unable to enforce this " << value_ << " InvalidCertManagementPolicy, unmanaged policy");
            return Result::ENFORCING_FAILURE;
    }
}

// ---- User-interacting policy ----

UserInteractingInvalidCertManagementPolicy::UserInteractingInvalidCertManagementPolicy(bool requiresUserInput)
    : InvalidCertManagementPolicy(PolicyValue::NOTIFY_USER_AND_FAIL, PolicyFailureClass::HARD, false),
      userInteractionAvoidable_(false),
      requiresUserInput_(requiresUserInput) {}

// Without a transition table every decision needs the user, so enforceWithoutUserInteraction()
// answers NOT_ENFORCEABLE. The flag and the failure class come in the opposite order from the
// constructor that takes transitions.
UserInteractingInvalidCertManagementPolicy::UserInteractingInvalidCertManagementPolicy(
    PolicyValue::Value value, bool requiresUserInput, PolicyFailureClass::FailureClass failureClass)
    : InvalidCertManagementPolicy(value, hardOnly(failureClass), true),
      userInteractionAvoidable_(false),
      requiresUserInput_(requiresUserInput) {}

// Marks the interaction as avoidable even if `transitions` is empty;
// enforceWithoutUserInteraction() then runs, but rejects any new set that contains a status.
UserInteractingInvalidCertManagementPolicy::UserInteractingInvalidCertManagementPolicy(
    PolicyValue::Value value, PolicyFailureClass::FailureClass failureClass, bool requiresUserInput,
    Transitions transitions)
    : InvalidCertManagementPolicy(value, hardOnly(failureClass), true),
      userInteractionAvoidable_(true),
      requiresUserInput_(requiresUserInput),
      transitions_(std::move(transitions)) {}

// The transition table is part of the identity: two prompting policies that accept different
// transitions are not equal.
bool UserInteractingInvalidCertManagementPolicy::equals(const Policy& other) const {
    const auto* interacting = dynamic_cast<const UserInteractingInvalidCertManagementPolicy*>(&other);
    return interacting != nullptr && InvalidCertManagementPolicy::equals(other) &&
           userInteractionAvoidable_ == interacting->userInteractionAvoidable_ &&
           requiresUserInput_ == interacting->requiresUserInput_ && transitions_ == interacting->transitions_;
}

// Needs a value that involves the user and an initialized notification manager. The certificate
// details are not examined, so a refusal says nothing about the certificate.
bool UserInteractingInvalidCertManagementPolicy::verifyEnforceability(Statuses&, const std::string&, const std::string&,
                                                                      const std::string&, const std::string&,
                                                                      const std::string&,
                                                                      const std::vector<std::string>&) const {
    if (!hasUserInteractingValue()) {
        DLOG_WARNING(kLog, "Unable to enforce this " << static_cast<std::int32_t>(getValue())
                                                     << " InvalidCertManagementPolicy, unmanaged policy");
        return false;
    }
    return InvalidCertNotificationManager::getInstance()->isInitialized();
}

// Reaches the user through the notification manager and turns the outcome into statuses. Already
// successful and revoked sets return before the manager is asked to show anything, so no user
// choice can override a revocation.
Result::EnforcingResult UserInteractingInvalidCertManagementPolicy::enforce(
    Statuses& statuses, const std::string& commonName, const std::string& referenceIdentifier,
    const std::string& identifierToDisplay, const std::string& fingerprint, const std::string& leafPem,
    const std::vector<std::string>& chainPems, const CertificateCacheAccessor& cacheAccessor) const {
    if (!verifyEnforceability(statuses, commonName, referenceIdentifier, identifierToDisplay, fingerprint, leafPem,
                              chainPems)) {
        DLOG_WARNING(kLog, "The policy can't be enforced.");
        return Result::NOT_ENFORCEABLE;
    }
    if (CertStatus::representsVerificationSuccess(statuses)) return Result::SUCCESS;
    if (statuses.count(CertStatus::INVALID_REVOKED) != 0) {
        DLOG_WARNING(kLog, kRevoked);
        return Result::SUCCESS;
    }
    // Copied before the try block, so that the manager gets the original errors and both handlers
    // can put them back.
    const Statuses shown = statuses;
    try {
        auto manager = InvalidCertNotificationManager::getInstance();
        switch (getValue()) {
            case PolicyValue::NOTIFY_USER_AND_SUCCEED:
                // The warning comes before the acceptance: if the manager throws, the set has not
                // yet been made VALID and the certificate stays rejected. The boolean matches the
                // verdict, true here and false for NOTIFY_USER_AND_FAIL.
                manager->displayCertWarning(commonName, referenceIdentifier, identifierToDisplay, shown, fingerprint,
                                            leafPem, chainPems, true, cacheAccessor);
                statuses = {CertStatus::VALID};
                return Result::SUCCESS;
            case PolicyValue::NOTIFY_USER_AND_FAIL:
                manager->displayCertWarning(commonName, referenceIdentifier, identifierToDisplay, shown, fingerprint,
                                            leafPem, chainPems, false, cacheAccessor);
                // The errors stay in `statuses`, and that is what rejects the certificate; SUCCESS
                // only reports that the user was notified.
                return Result::SUCCESS;
            case PolicyValue::PROMPT_USER: {
                const auto decision =
                    manager->promptUserForAction(commonName, referenceIdentifier, identifierToDisplay, shown,
                                                 fingerprint, leafPem, chainPems, cacheAccessor);
                // Only an explicit acceptance for the session accepts.
                if (decision == InvalidCertNotificationManager::PromptDecision::ACCEPT_FOR_SESSION) {
                    statuses = {CertStatus::VALID};
                    return Result::SUCCESS;
                }
                // A denial is a properly enforced decision, hence SUCCESS with the errors kept.
                // Any answer other than these two is reported as ENFORCING_FAILURE, also with the
                // errors kept.
                if (decision == InvalidCertNotificationManager::PromptDecision::DENY) return Result::SUCCESS;
                DLOG_WARNING(kLog, "Unable to manage user decision " << decision);
                DLOG_WARNING(kLog, "Unable to enforce user decision. Policy enforcement failed.");
                return Result::ENFORCING_FAILURE;
            }
            default:
                DLOG_WARNING(
                    kLog, "Unable to enforce this " << getValue() << " InvalidCertManagementPolicy, unmanaged policy");
                DLOG_WARNING(kLog, "Fail to enforce this " << getValue() << " InvalidCertManagementPolicy.");
                return Result::ENFORCING_FAILURE;
        }
    } catch (const std::logic_error& e) {
        // std::logic_error derives from std::exception, so this handler has to stand first to be
        // reached. Both handlers restore the errors and return ENFORCING_FAILURE; they differ only
        // in what they log.
        DLOG_ERROR(kLog, "Unable to enforce the policy, received a logic_error from InvalidCertNotificationManager: "
                             << e.what());
        statuses = shown;
        return Result::ENFORCING_FAILURE;
    } catch (const std::exception& e) {
        // Verification runs inside TLS callbacks: nothing may leave it.
        DLOG_ERROR(kLog, "Unable to enforce the policy, the InvalidCertNotificationManager failed: " << e.what());
        statuses = shown;
        return Result::ENFORCING_FAILURE;
    }
}

// Judges `newStatuses` by the transitions allowed from `decidedStatuses`. `accept` is written only
// when the result is SUCCESS; with NOT_ENFORCEABLE it keeps the caller's value, so check the
// result first.
Result::EnforcingResult UserInteractingInvalidCertManagementPolicy::enforceWithoutUserInteraction(
    const Statuses& decidedStatuses, const Statuses& newStatuses, bool& accept) const {
    DLOG_DEBUG(kLog, "About to verify enforceability without user interaction- old status:"
                         << decidedStatuses << " and new status:" << newStatuses);
    if (!userInteractionAvoidable_) {
        DLOG_WARNING(kLog, "Policy is not enforceable.");
        return Result::NOT_ENFORCEABLE;
    }
    // Checked ahead of the table, so a revoked certificate is refused even if a transition to
    // INVALID_REVOKED was registered.
    if (newStatuses.count(CertStatus::INVALID_REVOKED) != 0) {
        DLOG_WARNING(kLog, kRevoked);
        accept = false;
        return Result::SUCCESS;
    }
    accept = evaluateTransition(decidedStatuses, newStatuses);
    return Result::SUCCESS;
}

// Every new status must be reachable from some old one, so a single unlisted status rejects the
// whole set. With WEAK_KEY to WRONG_USAGE as the only transition and {WEAK_KEY} decided,
// {WRONG_USAGE} is accepted but {WRONG_USAGE, REVOCATION_OFFLINE} is not. An empty new set is
// accepted, since nothing in it can fail.
bool UserInteractingInvalidCertManagementPolicy::evaluateTransition(const Statuses& decidedStatuses,
                                                                    const Statuses& newStatuses) const {
    DLOG_DEBUG(kLog, "About to evaluate transition with old status:" << decidedStatuses
                                                                     << " and new status:" << newStatuses << ".");
    const Statuses acceptable = buildAcceptableStatuses(decidedStatuses);
    for (auto status : newStatuses) {
        if (acceptable.count(status) == 0) return false;
    }
    return true;
}

// Joins the targets of all decided statuses, one step deep: with A to B and B to C registered,
// deciding A allows B but not C. The decided statuses themselves are not added.
Statuses UserInteractingInvalidCertManagementPolicy::buildAcceptableStatuses(const Statuses& decidedStatuses) const {
    Statuses acceptable;
    for (auto status : decidedStatuses) {
        // find() is used because operator[] would insert missing keys and cannot be called on a
        // map in a const method; a status without transitions simply contributes nothing.
        auto found = transitions_.find(status);
        if (found != transitions_.end()) acceptable.insert(found->second.begin(), found->second.end());
    }
    return acceptable;
}

// ---- Builders ----

using Builder = UserInteractingInvalidCertManagementPolicy::AvoidableUserInteractingInvalidCertManagementPolicyBuilder;

Builder::AvoidableUserInteractingInvalidCertManagementPolicyBuilder(bool requiresUserInput)
    : requiresUserInput_(requiresUserInput) {}

// Without arguments the policy notifies the user and fails; the derived builders replace this with
// their own fixed value.
std::shared_ptr<UserInteractingInvalidCertManagementPolicy> Builder::build() {
    return build(PolicyValue::NOTIFY_USER_AND_FAIL, PolicyFailureClass::HARD);
}

// The table is copied into the policy, so transitions added to the builder afterwards affect only
// policies built later.
std::shared_ptr<UserInteractingInvalidCertManagementPolicy> Builder::build(
    PolicyValue::Value value, PolicyFailureClass::FailureClass failureClass) {
    return std::make_shared<UserInteractingInvalidCertManagementPolicy>(value, failureClass, requiresUserInput_,
                                                                        transitions_);
}

// Registers one direction only; the reverse needs its own call. A pair with equal ends is ignored
// without an error, and repeating a pair changes nothing.
Builder& Builder::acceptTransaction(CertStatus::Status from, CertStatus::Status to) {
    if (from != to) transitions_[from].insert(to);
    return *this;
}

// Passes false for `requiresUserInput`, since a notification does not wait for an answer from the
// user to reach its verdict.
UserInteractingInvalidCertManagementPolicy::NotifyingFailingAvoidableUserInteractingInvalidCertManagementPolicyBuilder::
    NotifyingFailingAvoidableUserInteractingInvalidCertManagementPolicyBuilder()
    : Builder(false) {}

// The Builder:: qualifier is required: this build() hides the base overloads, including the one
// that takes a value and a failure class.
std::shared_ptr<UserInteractingInvalidCertManagementPolicy> UserInteractingInvalidCertManagementPolicy::
    NotifyingFailingAvoidableUserInteractingInvalidCertManagementPolicyBuilder::build() {
    return Builder::build(PolicyValue::NOTIFY_USER_AND_FAIL, PolicyFailureClass::HARD);
}

UserInteractingInvalidCertManagementPolicy::
    NotifyingSucceedingAvoidableUserInteractingInvalidCertManagementPolicyBuilder::
        NotifyingSucceedingAvoidableUserInteractingInvalidCertManagementPolicyBuilder()
    : Builder(false) {}

// The resulting policy accepts the certificate once the warning has been handed to the manager,
// unless it is revoked.
std::shared_ptr<UserInteractingInvalidCertManagementPolicy> UserInteractingInvalidCertManagementPolicy::
    NotifyingSucceedingAvoidableUserInteractingInvalidCertManagementPolicyBuilder::build() {
    return Builder::build(PolicyValue::NOTIFY_USER_AND_SUCCEED, PolicyFailureClass::HARD);
}

// The one builder here that passes true: with PROMPT_USER the verdict depends on the user's
// answer.
UserInteractingInvalidCertManagementPolicy::PromptingAvoidableUserInteractingInvalidCertManagementPolicyBuilder::
    PromptingAvoidableUserInteractingInvalidCertManagementPolicyBuilder()
    : Builder(true) {}

// The prompt is used by enforce(); enforceWithoutUserInteraction() on the same policy consults
// only the registered transitions.
std::shared_ptr<UserInteractingInvalidCertManagementPolicy> UserInteractingInvalidCertManagementPolicy::
    PromptingAvoidableUserInteractingInvalidCertManagementPolicyBuilder::build() {
    return Builder::build(PolicyValue::PROMPT_USER, PolicyFailureClass::HARD);
}

}  // namespace cert
}  // namespace draxel
