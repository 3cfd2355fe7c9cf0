// Invalid-certificate policies, the cache accessor and the failure manager's
// paths that need no user.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/cert/CertVerificationFailureManager.h"
#include "draxelnetutils/cert/CertificateCacheAccessor.h"
#include "draxelnetutils/cert/CertificateValidityCache.h"
#include "draxelnetutils/cert/IgnoreInvalidCertConditionPolicy.h"
#include "draxelnetutils/cert/InvalidCertManagementPolicy.h"
#include "draxelnetutils/cert/InvalidCertNotificationManager.h"

using namespace draxel::cert;
using draxel::common::Policy;
using Set = std::set<CertStatus::Status>;
using Result = Policy::PolicyEnforcingResult;
using Value = InvalidCertManagementPolicy::PolicyValue;
using Interacting = UserInteractingInvalidCertManagementPolicy;
using Ignore = IgnoreInvalidCertConditionPolicy;
using Persist = PersistInvalidCertDecisionPolicy;

namespace {

// Each call builds a new object, so two results of this helper are never the same pointer. Tests
// that compare them have to use equals().
std::shared_ptr<Interacting> prompting() {
    return Interacting::PromptingAvoidableUserInteractingInvalidCertManagementPolicyBuilder().build();
}
std::shared_ptr<Interacting> notifyingFailing() {
    return Interacting::NotifyingFailingAvoidableUserInteractingInvalidCertManagementPolicyBuilder().build();
}
std::shared_ptr<Interacting> notifyingSucceeding() {
    return Interacting::NotifyingSucceedingAvoidableUserInteractingInvalidCertManagementPolicyBuilder().build();
}

// Goes through operator<<, so the checks that use it cover the text a policy value gives in a log
// or stream, not a separate name function.
template <typename T>
std::string print(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

}  // namespace

TEST(ManagementPolicy, SilentPoliciesEnforceWithoutTheUserAndRevokedStaysFailed) {
    // enforce() rewrites the status set in place, so each row gives the set before and after.
    // Under SILENTLY_SUCCEED, {UNTRUSTED_ROOT, CN_NO_MATCH} becomes {VALID}, but a set that also
    // holds INVALID_REVOKED must come back unchanged.
    const struct {
        std::shared_ptr<InvalidCertManagementPolicy> policy;
        Set before;
        // Says whether the policy could be applied, not whether the certificate is accepted.
        // SILENTLY_FAIL gives SUCCESS and leaves {EXPIRED} as it was, so a caller has to look at
        // the set as well.
        Result::EnforcingResult result;
        Set after;
    } cases[] = {
        {InvalidCertManagementPolicy::SILENTLY_SUCCEED_POLICY,
         {CertStatus::UNTRUSTED_ROOT, CertStatus::CN_NO_MATCH},
         Result::SUCCESS,
         {CertStatus::VALID}},
        {InvalidCertManagementPolicy::SILENTLY_SUCCEED_POLICY,
         {CertStatus::INVALID_REVOKED, CertStatus::UNTRUSTED_ROOT},
         Result::SUCCESS,
         {CertStatus::INVALID_REVOKED, CertStatus::UNTRUSTED_ROOT}},
        {InvalidCertManagementPolicy::SILENTLY_FAIL_POLICY,
         {CertStatus::EXPIRED},
         Result::SUCCESS,
         {CertStatus::EXPIRED}},
        {InvalidCertManagementPolicy::SILENTLY_FAIL_POLICY, {}, Result::SUCCESS, {}},
        {prompting(), {CertStatus::EXPIRED}, Result::NOT_ENFORCEABLE, {CertStatus::EXPIRED}},
        {std::make_shared<InvalidCertManagementPolicy>(Value::NOTIFY_USER_AND_SUCCEED, Policy::PolicyFailureClass::SOFT,
                                                       false),
         {CertStatus::EXPIRED},
         Result::NOT_ENFORCEABLE,
         {CertStatus::EXPIRED}},
    };
    for (const auto& c : cases) {
        // The trace names the policy only. Rows that share a policy are told apart by the sets
        // printed with the failure.
        SCOPED_TRACE(c.policy->getName());
        // The row is const and enforce() writes to its argument, so each row works on a copy.
        Set statuses = c.before;
        // Every row passes null as the second argument, so the outcome has to follow from the
        // policy and the statuses alone.
        EXPECT_EQ(c.policy->enforce(statuses, nullptr), c.result);
        EXPECT_EQ(statuses, c.after);
    }
    EXPECT_EQ(InvalidCertManagementPolicy::SILENTLY_FAIL_POLICY->getFailureClass(), Policy::PolicyFailureClass::SOFT);
    EXPECT_FALSE(InvalidCertManagementPolicy::SILENTLY_FAIL_POLICY->interactsWithUser());
    EXPECT_EQ(InvalidCertManagementPolicy::SILENTLY_SUCCEED_POLICY->getNature(),
              Policy::PolicyNature::INVALID_CERT_MANAGEMENT);
    EXPECT_EQ(print(Value::SILENTLY_SUCCEED), "SILENTLY_SUCCEED");
    EXPECT_EQ(print(Value::NOTIFY_USER_AND_SUCCEED), "NOTIFY_USER_AND_SUCCEED");
    // The cast makes a value without a name, for which the stream operator is expected to fall
    // back to the number.
    EXPECT_EQ(print(static_cast<Value::Value>(9)), "9");
    EXPECT_EQ(prompting()->getName(), "PROMPT_USER");
}

TEST(ManagementPolicy, BuildersMakeHardAvoidablePoliciesAndUserInteractingPoliciesAreNeverSoft) {
    // Only the prompting policy needs an answer from the user. The two notifying policies interact
    // with the user as well, but their outcome is fixed beforehand, hence false in the last
    // column.
    const struct {
        std::shared_ptr<Interacting> policy;
        Value::Value value;
        bool requiresInput;
    } built[] = {{prompting(), Value::PROMPT_USER, true},
                 {notifyingFailing(), Value::NOTIFY_USER_AND_FAIL, false},
                 {notifyingSucceeding(), Value::NOTIFY_USER_AND_SUCCEED, false}};
    for (const auto& b : built) {
        SCOPED_TRACE(b.policy->getName());
        EXPECT_EQ(b.policy->getValue(), b.value);
        EXPECT_EQ(b.policy->getFailureClass(), Policy::PolicyFailureClass::HARD);
        EXPECT_TRUE(b.policy->interactsWithUser());
        EXPECT_TRUE(b.policy->isUserInteractionAvoidable());
        EXPECT_EQ(b.policy->requiresUserInput(), b.requiresInput);
        EXPECT_TRUE(b.policy->getAcceptedTransitions().empty());
    }
    // Asked for SOFT, still HARD: a failure to reach the user is never overlooked.
    draxellogger::LogCapture capture;
    auto soft = Interacting::PromptingAvoidableUserInteractingInvalidCertManagementPolicyBuilder().build(
        Value::PROMPT_USER, Policy::PolicyFailureClass::SOFT);
    EXPECT_EQ(soft->getFailureClass(), Policy::PolicyFailureClass::HARD);
    // Calls the constructor without the builder. The change from SOFT to HARD therefore has to
    // hold for every way of making the object shown here, not just for build().
    EXPECT_EQ(Interacting(Value::PROMPT_USER, true, Policy::PolicyFailureClass::SOFT).getFailureClass(),
              Policy::PolicyFailureClass::HARD);
    // The capture was opened before both constructions, so either of them may have logged the
    // text.
    EXPECT_TRUE(capture.contains("always a HARD failure"));

    // The value and the interaction flag are separate pieces of state. This policy reports
    // NOTIFY_USER_AND_FAIL and still says that it does not interact with the user, so one must not
    // be inferred from the other.
    const Interacting plain(true);
    EXPECT_EQ(plain.getValue(), Value::NOTIFY_USER_AND_FAIL);
    EXPECT_FALSE(plain.interactsWithUser());
    EXPECT_FALSE(plain.isUserInteractionAvoidable());

    // Equality: flags and transition maps count.
    EXPECT_TRUE(prompting()->equals(*prompting()));
    EXPECT_FALSE(prompting()->equals(*notifyingFailing()));
    auto withTransition = Interacting::PromptingAvoidableUserInteractingInvalidCertManagementPolicyBuilder()
                              .acceptTransaction(CertStatus::UNTRUSTED_ROOT, CertStatus::EXPIRED)
                              .acceptTransaction(CertStatus::EXPIRED, CertStatus::EXPIRED)
                              .build(Value::PROMPT_USER, Policy::PolicyFailureClass::HARD);
    // Two calls leave one entry, because the transition from EXPIRED to itself adds nothing.
    EXPECT_EQ(withTransition->getAcceptedTransitions().size(), 1u);
    EXPECT_FALSE(prompting()->equals(*withTransition));
    // Value and failure class are the same as in prompting(), so the inequality has to come from
    // the remaining state.
    EXPECT_FALSE(prompting()->equals(Interacting(Value::PROMPT_USER, true, Policy::PolicyFailureClass::HARD)));
    // The argument here is a plain management policy. Comparing with another kind of policy has to
    // answer false and not fail.
    EXPECT_FALSE(prompting()->equals(*InvalidCertManagementPolicy::SILENTLY_FAIL_POLICY));
}

TEST(ManagementPolicy, SettlingWithoutTheUser) {
    // None of the three has accepted transitions, and all must decide alike. Even the
    // notify-and-succeed policy does not accept a status that the first set lacks.
    for (const auto& policy : {prompting(), notifyingFailing(), notifyingSucceeding()}) {
        SCOPED_TRACE(policy->getName());
        // Starts as true so that the false expected below can only have been written by the call.
        bool accept = true;
        // The second set is measured against the first. EXPIRED is not in {UNTRUSTED_ROOT} and no
        // transition leads to it, so accept becomes false. The return value is still SUCCESS,
        // since it only says that a decision was reached.
        EXPECT_EQ(policy->enforceWithoutUserInteraction({CertStatus::UNTRUSTED_ROOT},
                                                        {CertStatus::UNTRUSTED_ROOT, CertStatus::EXPIRED}, accept),
                  Result::SUCCESS);
        EXPECT_FALSE(accept);
        // An empty second set brings nothing that the first one does not cover, so it is accepted.
        EXPECT_EQ(policy->enforceWithoutUserInteraction({CertStatus::UNTRUSTED_ROOT}, {}, accept), Result::SUCCESS);
        EXPECT_TRUE(accept);
    }
    // The transition from UNTRUSTED_ROOT to itself is added after the real one for the same source
    // status. It must not displace the transition to EXPIRED, which the next check relies on.
    auto transitions = Interacting::PromptingAvoidableUserInteractingInvalidCertManagementPolicyBuilder()
                           .acceptTransaction(CertStatus::UNTRUSTED_ROOT, CertStatus::EXPIRED)
                           .acceptTransaction(CertStatus::UNTRUSTED_ROOT, CertStatus::UNTRUSTED_ROOT)
                           .build(Value::PROMPT_USER, Policy::PolicyFailureClass::HARD);
    bool accept = false;
    EXPECT_EQ(transitions->enforceWithoutUserInteraction({CertStatus::UNTRUSTED_ROOT}, {CertStatus::EXPIRED}, accept),
              Result::SUCCESS);
    EXPECT_TRUE(accept);
    // One status without cover is enough to refuse the whole set: UNTRUSTED_ROOT may turn into
    // EXPIRED, but nothing leads to INVALID_REVOKED.
    EXPECT_EQ(transitions->enforceWithoutUserInteraction({CertStatus::UNTRUSTED_ROOT},
                                                         {CertStatus::EXPIRED, CertStatus::INVALID_REVOKED}, accept),
              Result::SUCCESS);
    EXPECT_FALSE(accept);
    // Two empty sets would match trivially, yet this policy may not settle without the user at
    // all. Callers therefore have to check the result before they read accept.
    EXPECT_EQ(Interacting(Value::PROMPT_USER, true, Policy::PolicyFailureClass::HARD)
                  .enforceWithoutUserInteraction({}, {}, accept),
              Result::NOT_ENFORCEABLE);
}

TEST(IgnoreConditionPolicy, EnforceRemovesOnlyWhatItIgnores) {
    // The first three rows take the revocation policy through its three statuses one at a time. In
    // the third, {REVOCATION_STATUS_UNKNOWN, WEAK_KEY, WRONG_USAGE} loses the first and keeps the
    // other two. The weak-key row shows that VALID is left in place too.
    const struct {
        std::shared_ptr<Ignore> policy;
        Set before;
        Set after;
    } cases[] = {
        {Ignore::IGNORE_REVOCATION_INFO_UNAVAILABLE_ERRORS_POLICY,
         {CertStatus::REVOCATION_OFFLINE, CertStatus::UNTRUSTED_ROOT},
         {CertStatus::UNTRUSTED_ROOT}},
        {Ignore::IGNORE_REVOCATION_INFO_UNAVAILABLE_ERRORS_POLICY, {CertStatus::NO_REVOCATION_CHECK}, {}},
        {Ignore::IGNORE_REVOCATION_INFO_UNAVAILABLE_ERRORS_POLICY,
         {CertStatus::REVOCATION_STATUS_UNKNOWN, CertStatus::WEAK_KEY, CertStatus::WRONG_USAGE},
         {CertStatus::WEAK_KEY, CertStatus::WRONG_USAGE}},
        {Ignore::IGNORE_WRONG_KEY_USAGE_ERRORS_POLICY,
         {CertStatus::WRONG_USAGE, CertStatus::WEAK_KEY},
         {CertStatus::WEAK_KEY}},
        {Ignore::IGNORE_WEAK_KEY_ERRORS_POLICY, {CertStatus::WEAK_KEY, CertStatus::VALID}, {CertStatus::VALID}},
        {Ignore::DO_NOT_IGNORE_FALURE_CONDITIONS_POLICY,
         {CertStatus::WEAK_KEY, CertStatus::NO_REVOCATION_CHECK},
         {CertStatus::WEAK_KEY, CertStatus::NO_REVOCATION_CHECK}},
    };
    // Opened before the loop because the messages checked after it are logged by the enforce()
    // calls inside.
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.policy->getName());
        Set statuses = c.before;
        // SUCCESS is expected even from the last row, where there is nothing to remove.
        EXPECT_EQ(c.policy->enforce(statuses), Result::SUCCESS);
        EXPECT_EQ(statuses, c.after);
    }
    // Each of the first five rows removes exactly one status, hence the count of 1. The other
    // message can only come from the last row, which removes none.
    EXPECT_TRUE(
        capture.contains("Ignored statuses have been removed from the verification status. Removed statuses: 1"));
    EXPECT_TRUE(capture.contains("No statuses have been removed from the verification status."));
    // The second row ends with an empty set. Since an empty set counts as success, ignoring the
    // only failure is enough to make a verification pass.
    EXPECT_TRUE(CertStatus::representsVerificationSuccess(Set{}));
    EXPECT_EQ(Ignore::IGNORE_REVOCATION_INFO_UNAVAILABLE_ERRORS_POLICY->getName(),
              "IGNORE_REVOCATION_INFO_UNAVAILABLE_ERRORS");
    EXPECT_EQ(Ignore::DO_NOT_IGNORE_FALURE_CONDITIONS_POLICY->getName(), "DO_NOT_IGNORE_FALURE_CONDITIONS");
    // This name ends in _POLICY, unlike the two checked above. The names composed by stripOut()
    // and merge() in the next test repeat it exactly.
    EXPECT_EQ(Ignore::IGNORE_WEAK_KEY_ERRORS_POLICY->getName(), "IGNORE_WEAK_KEY_ERRORS_POLICY");
    EXPECT_TRUE(Ignore::IGNORE_WEAK_KEY_ERRORS_POLICY->verifyEnforceability());
    EXPECT_TRUE(Ignore::IGNORE_WEAK_KEY_ERRORS_POLICY->isInputIndependent());
}

TEST(IgnoreConditionPolicy, EqualityIgnoresNamesAndStripOutAndMergeShareObjects) {
    auto renamed = Ignore::IgnoreInvalidCertConditionPolicyBuilder("another name").ignoreWeakKey().build();
    EXPECT_TRUE(renamed->equals(*Ignore::IGNORE_WEAK_KEY_ERRORS_POLICY));
    EXPECT_FALSE(renamed->equals(*Ignore::IGNORE_WRONG_KEY_USAGE_ERRORS_POLICY));
    EXPECT_FALSE(renamed->equals(*Persist::PERSIST_DECISION_POLICY));
    EXPECT_TRUE(Ignore().equals(*Ignore::DO_NOT_IGNORE_FALURE_CONDITIONS_POLICY));
    EXPECT_EQ(Ignore().getName(), "");

    // These are references to the shared pointers themselves. EXPECT_EQ and EXPECT_NE on them
    // below compare addresses, so they check which object is returned and not just what it
    // ignores.
    const auto& weak = Ignore::IGNORE_WEAK_KEY_ERRORS_POLICY;
    const auto& revocation = Ignore::IGNORE_REVOCATION_INFO_UNAVAILABLE_ERRORS_POLICY;
    // When nothing remains, the answer is the shared constant that ignores nothing, not a new
    // empty policy.
    EXPECT_EQ(weak->stripOut(weak), Ignore::DO_NOT_IGNORE_FALURE_CONDITIONS_POLICY);
    // The two policies have no condition in common, so the object returns itself and its name
    // stays as it is.
    EXPECT_EQ(revocation->stripOut(weak), revocation);
    auto everything = Ignore::IgnoreInvalidCertConditionPolicyBuilder("all")
                          .ignoreRevocationNotPerformed()
                          .ignoreRevocationServerOffline()
                          .ignoreRevocationStatusUnknown()
                          .ignoreWrongKeyUsage()
                          .ignoreWeakKey()
                          .build();
    // Five ignored conditions less weak key and wrong key usage leave the three revocation ones,
    // which equals the revocation policy. Each step that removes something appends to the name, so
    // the order of the calls can be read from it.
    auto stripped = everything->stripOut(weak)->stripOut(Ignore::IGNORE_WRONG_KEY_USAGE_ERRORS_POLICY);
    EXPECT_TRUE(stripped->equals(*revocation));
    EXPECT_EQ(stripped->getName(),
              "all stripOut IGNORE_WEAK_KEY_ERRORS_POLICY stripOut IGNORE_WRONG_KEY_USAGE_ERRORS_POLICY");

    // For two equal policies the argument is returned, not the object the method was called on.
    EXPECT_EQ(weak->merge(renamed), renamed);
    // If one policy covers the other, the wider object itself is returned. The next line swaps the
    // roles to show that the side it stands on does not matter.
    EXPECT_EQ(everything->merge(weak), everything);
    EXPECT_EQ(weak->merge(everything), everything);
    // Neither policy covers the other here, so a third object is needed that joins both sets of
    // conditions.
    auto merged = weak->merge(revocation);
    EXPECT_NE(merged, weak);
    EXPECT_NE(merged, revocation);
    EXPECT_TRUE(merged->ignoresWeakKey());
    EXPECT_TRUE(merged->ignoresRevocationStatusUnknown());
    EXPECT_FALSE(merged->ignoresWrongKeyUsage());
    EXPECT_EQ(merged->getName(), "IGNORE_WEAK_KEY_ERRORS_POLICY merge IGNORE_REVOCATION_INFO_UNAVAILABLE_ERRORS");
    // A policy outside a shared pointer answers a copy instead of failing.
    Ignore local("local", false, false, false, false, true);
    // Nothing is stripped, which is the case where a shared policy would return itself. The answer
    // is a separate object here, so only equals() can be used.
    EXPECT_TRUE(local.stripOut(revocation)->equals(local));
}

TEST(PersistPolicy, EnforceSetsTheFlagAndPrintsItsName) {
    bool persist = false;
    EXPECT_EQ(Persist::PERSIST_DECISION_POLICY->enforce(persist), Result::SUCCESS);
    EXPECT_TRUE(persist);
    EXPECT_EQ(Persist::DO_NOT_PERSIST_DECISION_POLICY->enforce(persist), Result::SUCCESS);
    EXPECT_FALSE(persist);
    // Set to true so that a failing enforce() that cleared the flag would be noticed. A value the
    // policy does not know has to leave the caller's flag as it was.
    persist = true;
    EXPECT_EQ(Persist(static_cast<Persist::PolicyValue::Value>(5)).enforce(persist), Result::ENFORCING_FAILURE);
    EXPECT_TRUE(persist);
    EXPECT_EQ(Persist::PERSIST_DECISION_POLICY->getFailureClass(), Policy::PolicyFailureClass::SOFT);
    EXPECT_EQ(Persist::PERSIST_DECISION_POLICY->getNature(), Policy::PolicyNature::PERSIST_INVALID_CERT_DECISION);
    EXPECT_TRUE(Persist::PERSIST_DECISION_POLICY->equals(Persist(Persist::PolicyValue::PERSIST_DECISION)));
    EXPECT_FALSE(Persist::PERSIST_DECISION_POLICY->equals(*Persist::DO_NOT_PERSIST_DECISION_POLICY));
    EXPECT_EQ(print(Persist::PolicyValue::DO_NOT_PERSIST_DECISION), "DO_NOT_PERSIST_DECISION");
    EXPECT_EQ(print(static_cast<Persist::PolicyValue::Value>(5)), "5");
    EXPECT_EQ(Persist::PERSIST_DECISION_POLICY->getName(), "PERSIST_DECISION");
}

TEST(CacheAccessor, RememberedDecisionsTransitionsAndTheEmptyFingerprint) {
    using Cache = CertificateValidityCache;
    // The cache is static and outlives a test. The blocks below also build on each other through
    // the entries for fp, so their order matters: accepted, dropped, rejected and accepted, then
    // widened.
    Cache::clear();
    const std::string fp = "01 02 ";
    Cache::addAcceptedInvalidCertificate(fp, Set{CertStatus::UNTRUSTED_ROOT});
    {
        // The accessor works on the caller's set and not on a copy, as the check after the call
        // shows. The set has to outlive the accessor.
        Set statuses{CertStatus::UNTRUSTED_ROOT};
        EXPECT_EQ(CertificateCacheAccessor(fp, statuses, prompting()).buildDecisionFromCache(),
                  CertAcceptanceDecision::YES);
        // A remembered acceptance replaces the failures with VALID, so code that looks at the set
        // afterwards sees a success.
        EXPECT_EQ(statuses, Set{CertStatus::VALID});
    }
    {
        // Wider failures do not settle under the system's policies: the
        // remembered acceptance is dropped and the user is asked again.
        Set statuses{CertStatus::UNTRUSTED_ROOT, CertStatus::EXPIRED};
        EXPECT_EQ(CertificateCacheAccessor(fp, statuses, prompting()).buildDecisionFromCache(),
                  CertAcceptanceDecision::UNKNOWN);
        EXPECT_EQ(statuses, (Set{CertStatus::UNTRUSTED_ROOT, CertStatus::EXPIRED}));
        EXPECT_TRUE(Cache::getAcceptedInvalidCacheValue(fp).empty());
    }
    // Both kinds of entry now exist for one fingerprint, and each covers {UNTRUSTED_ROOT}. Only
    // the order of the lookups can decide between them.
    Cache::addRejectedInvalidCertificate(fp, Set{CertStatus::UNTRUSTED_ROOT, CertStatus::CN_NO_MATCH});
    Cache::addAcceptedInvalidCertificate(fp, Set{CertStatus::UNTRUSTED_ROOT});
    {
        // Rejection is checked first.
        Set statuses{CertStatus::UNTRUSTED_ROOT};
        EXPECT_EQ(CertificateCacheAccessor(fp, statuses, prompting()).buildDecisionFromCache(),
                  CertAcceptanceDecision::NO);
        EXPECT_EQ(statuses, Set{CertStatus::UNTRUSTED_ROOT});
    }
    {
        // Neither policy can settle without the user: the first is silent, the second interacts
        // but is not avoidable. The remembered rejection is not applied, and it has to survive,
        // since the next block widens it.
        Set statuses{CertStatus::UNTRUSTED_ROOT};
        EXPECT_EQ(CertificateCacheAccessor(fp, statuses, InvalidCertManagementPolicy::SILENTLY_FAIL_POLICY)
                      .buildDecisionFromCache(),
                  CertAcceptanceDecision::UNKNOWN);
        EXPECT_EQ(
            CertificateCacheAccessor(
                fp, statuses, std::make_shared<Interacting>(Value::PROMPT_USER, true, Policy::PolicyFailureClass::HARD))
                .buildDecisionFromCache(),
            CertAcceptanceDecision::UNKNOWN);
    }
    {
        // A transition the policy accepts settles and widens the entry.
        auto policy = Interacting::PromptingAvoidableUserInteractingInvalidCertManagementPolicyBuilder()
                          .acceptTransaction(CertStatus::CN_NO_MATCH, CertStatus::EXPIRED)
                          .build(Value::PROMPT_USER, Policy::PolicyFailureClass::HARD);
        // EXPIRED is not in the rejected set {UNTRUSTED_ROOT, CN_NO_MATCH}, but the policy lets
        // CN_NO_MATCH turn into it. The rejection applies, and the entry grows to all three
        // statuses.
        Set statuses{CertStatus::EXPIRED};
        EXPECT_EQ(CertificateCacheAccessor(fp, statuses, policy).buildDecisionFromCache(), CertAcceptanceDecision::NO);
        EXPECT_EQ(Cache::getRejectedInvalidCacheValue(fp),
                  (Set{CertStatus::UNTRUSTED_ROOT, CertStatus::CN_NO_MATCH, CertStatus::EXPIRED}));
    }
    {
        Set statuses{CertStatus::EXPIRED};
        const CertificateCacheAccessor accessor("", statuses, prompting());
        accessor.updateCacheAccepted();
        accessor.updateCacheRejected();
        EXPECT_EQ(accessor.buildDecisionFromCache(), CertAcceptanceDecision::UNKNOWN);
        EXPECT_TRUE(Cache::getAcceptedInvalidCacheValue("").empty());
        EXPECT_TRUE(Cache::getRejectedInvalidCacheValue("").empty());
    }
    {
        Set statuses{CertStatus::EXPIRED};
        // The accessor is const and can still update the cache, because the entries are kept in
        // the static cache and not in the accessor.
        const CertificateCacheAccessor accessor("03 ", statuses, prompting());
        accessor.updateCacheAccepted();
        EXPECT_EQ(Cache::getAcceptedInvalidCacheValue("03 "), Set{CertStatus::EXPIRED});
    }
    // Leaves no remembered decision behind for tests that run later in the same process.
    Cache::clear();
}

TEST(FailureManager, PathsThatNeedNoUser) {
    CertificateValidityCache::clear();
    // The notification manager is a singleton. Clearing it removes a listener that another test
    // may have registered, so nobody can be asked here.
    InvalidCertNotificationManager::getInstance()->clearForTesting();
    Set success{CertStatus::VALID};
    // A status set that already means success gives YES without a usable policy or certificate
    // data. With a failure in the set, the same arguments give NO in the next check.
    EXPECT_EQ(CertVerificationFailureManager::manageCertValidationFailure(nullptr, "ref", "Display", success,
                                                                          Policy::UNKNOWN_POLICY),
              CertAcceptanceDecision::YES);
    Set failed{CertStatus::UNTRUSTED_ROOT};
    EXPECT_EQ(CertVerificationFailureManager::manageCertValidationFailure(nullptr, "ref", "Display", failed,
                                                                          Policy::UNKNOWN_POLICY),
              CertAcceptanceDecision::NO);
    EXPECT_EQ(CertVerificationFailureManager::checkCertificateCachedDecision(nullptr, failed, Policy::UNKNOWN_POLICY),
              CertAcceptanceDecision::UNKNOWN);
    EXPECT_EQ(CertVerificationFailureManager::checkCertificateCachedDecision(
                  nullptr, failed, InvalidCertManagementPolicy::SILENTLY_FAIL_POLICY),
              CertAcceptanceDecision::UNKNOWN);
    // Comes last among the calls that use this set, because the policy rewrites it from
    // {UNTRUSTED_ROOT} to {VALID}.
    EXPECT_EQ(CertVerificationFailureManager::manageCertValidationFailure(
                  nullptr, "ref", "Display", failed, InvalidCertManagementPolicy::SILENTLY_SUCCEED_POLICY),
              CertAcceptanceDecision::YES);
    EXPECT_EQ(failed, Set{CertStatus::VALID});

    // No listener: a user-interacting policy is not enforceable, and the
    // manager is never asked.
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    Set prompt{CertStatus::EXPIRED};
    EXPECT_EQ(
        CertVerificationFailureManager::manageCertValidationFailure(nullptr, "ref", "Display", prompt, prompting()),
        CertAcceptanceDecision::POLICY_ENFORCEMENT_ERROR);
    EXPECT_EQ(prompt, Set{CertStatus::EXPIRED});
    EXPECT_TRUE(capture.contains("The policy can't be enforced."));
    // The missing log line is the evidence that the request stopped before the notification
    // manager was reached.
    EXPECT_FALSE(capture.contains("Prompting the user"));
    // The certificate data is null in this call, so there is no common name to show.
    EXPECT_TRUE(capture.contains("The certificate common name is empty, replacing with Unknown."));
    // An empty set counts as success, so an enforced policy gives YES. The check after it has the
    // same set but a failed enforcement, and that must win over the statuses.
    EXPECT_EQ(CertVerificationFailureManager::managePolicyEnforcementResult(Result::SUCCESS, {}),
              CertAcceptanceDecision::YES);
    EXPECT_EQ(CertVerificationFailureManager::managePolicyEnforcementResult(Result::ENFORCING_FAILURE, {}),
              CertAcceptanceDecision::POLICY_ENFORCEMENT_ERROR);
}
