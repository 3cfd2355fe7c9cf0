// The verification handler with the notification manager and a listener that
// answers from another thread: prompts, warnings, remembered decisions and
// asynchronous verification on the "AsyncCertValid" pool.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CertPromptSupport.h"
#include "TestSupport.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/cert/CertificateValidityCache.h"
#include "draxelnetutils/cert/IgnoreInvalidCertConditionPolicy.h"
#include "draxelnetutils/cert/InvalidCertManagementPolicy.h"
#include "draxelnetutils/cert/PlatformVerificationHandler.h"
#include "draxelnetutils/common/DefaultPoliciesStore.h"
#include "draxelnetutils/common/FailureManagementPolicy.h"

using namespace draxel::cert;
using namespace certprompt;
using draxel::common::Policy;
using Set = std::set<CertStatus::Status>;
using Answer = TestListener::Answer;
using Interacting = UserInteractingInvalidCertManagementPolicy;

namespace {

std::shared_ptr<Interacting> prompting() {
    return Interacting::PromptingAvoidableUserInteractingInvalidCertManagementPolicyBuilder().build();
}
std::shared_ptr<Interacting> notifyingFailing() {
    return Interacting::NotifyingFailingAvoidableUserInteractingInvalidCertManagementPolicyBuilder().build();
}
std::shared_ptr<Interacting> notifyingSucceeding() {
    return Interacting::NotifyingSucceedingAvoidableUserInteractingInvalidCertManagementPolicyBuilder().build();
}

// Sets only the overall result and the reasons. The other fields keep their defaults, which lets
// the tests see what the handler fills in.
CertResult failed(Set statuses = {CertStatus::UNTRUSTED_ROOT}) {
    CertResult result;
    result.result = CertResult::FAILURE;
    result.invalidReasons = std::move(statuses);
    return result;
}

// With a null policy the handler gets none of its own, and the process-wide defaults apply. A test
// that wants no management policy at all has to remove the default as well.
std::shared_ptr<PlatformVerificationHandler> handlerWith(std::shared_ptr<Policy> policy) {
    auto handler = std::make_shared<PlatformVerificationHandler>();
    if (policy) handler->addPolicy(std::move(policy));
    return handler;
}

// A verification on its own thread.
class Verification {
public:
    // The thread starts inside the constructor and holds copies of the handler, the fingerprint
    // and the statuses, so temporaries passed by the caller may go away at once.
    Verification(std::shared_ptr<PlatformVerificationHandler> handler, std::string fingerprint,
                 Set statuses = {CertStatus::UNTRUSTED_ROOT})
        : thread_([this, handler, fingerprint, statuses] {
              // result_ is written without a lock. It may only be read after the thread has been
              // joined, which is what result() does.
              result_ = handler->handlePlatformVerificationResultSynchronously(failed(statuses), "ref.example.com",
                                                                               "Display", data(fingerprint));
              done_ = true;
          }) {}
    // Destroying a std::thread that is still joinable ends the process, so the destructor joins
    // when result() was not called. It blocks until the verification returns, so an open prompt
    // has to be answered or cleared first.
    ~Verification() {
        if (thread_.joinable()) thread_.join();
    }
    bool done() const { return done_; }
    // Blocks until the verification has ended. Call it once for each object, since a second join
    // on the same thread throws.
    CertResult result() {
        thread_.join();
        return result_;
    }

private:
    CertResult result_;
    std::atomic<bool> done_{false};
    // Has to stay the last member. Members are initialised in the order of declaration, and the
    // thread writes to result_ and done_ as soon as it runs.
    std::thread thread_;
};

class VerificationHandler : public ::testing::Test {
protected:
    // Remembered decisions are process-wide, so without the clear a fingerprint used in an earlier
    // test could be answered from the cache instead of by the new listener.
    void SetUp() override {
        CertificateValidityCache::clear();
        listener = std::make_shared<TestListener>();
        Manager::getInstance()->registerInvalidCertListener(listener);
    }
    // The order matters. Clearing the manager releases requests that still wait, then the
    // listener's threads are joined, and the cache goes last, when they can no longer add to it.
    // Verification objects in the test body have been joined before this runs.
    void TearDown() override {
        Manager::getInstance()->clearForTesting();
        listener->join();
        CertificateValidityCache::clear();
    }
    std::shared_ptr<TestListener> listener;
};

// Keeps every callback with its request id, result and thread, so that tests can check that a
// request was answered exactly once and on which thread.
class Recorder : public CertificateVerificationListener {
public:
    explicit Recorder(bool throwing = false) : throwing_(throwing) {}
    void onCertificateVerified(unsigned int requestId, CertResult result) override {
        {
            draxel::ScopedLock lock(mutex_);
            calls_.push_back({requestId, result, static_cast<long>(syscall(SYS_gettid))});
        }
        // Thrown after the call is recorded and the lock is released, so a throwing listener is
        // still counted. An int also passes by a handler that catches only std::exception.
        if (throwing_) throw 11;  // not a std::exception
    }
    struct Call {
        unsigned int id;
        CertResult result;
        // The kernel's id and not std::thread::id, because the entries under /proc/self/task are
        // named by it.
        long thread;  // kernel thread id
    };
    // Returns a copy taken under the lock, since pool threads may add calls while the test reads.
    std::vector<Call> calls() {
        draxel::ScopedLock lock(mutex_);
        return calls_;
    }

private:
    const bool throwing_;
    draxel::Mutex mutex_;
    std::vector<Call> calls_;
};

}  // namespace

TEST_F(VerificationHandler, SynchronousResultsAreMadeConsistent) {
    auto handler = handlerWith(InvalidCertManagementPolicy::SILENTLY_FAIL_POLICY);
    // Only the result and the reasons are set. The identifier, key usage and key strength results
    // checked below have to be filled in by the handler so that they agree with the success.
    CertResult success;
    success.result = CertResult::SUCCESS;
    success.invalidReasons = {CertStatus::VALID};
    auto result =
        handler->handlePlatformVerificationResultSynchronously(success, "ref.example.com", "Display", data("01 "));
    EXPECT_EQ(result.result, CertResult::SUCCESS);
    EXPECT_EQ(result.identifierStatus.result, CertIdentifierStatus::SUCCESS);
    EXPECT_EQ(result.identifierStatus.matchedId, "ref.example.com");
    EXPECT_EQ(result.keyUsageResult, CertKeyUsageResult::SUCCESS);
    EXPECT_EQ(result.keyStrengthResult, CertKeyStrengthResult::SUCCESS);

    // The identifier matched although the verification failed. The handler keeps that match and
    // fills in the matched id, while the key usage result is set to a failure.
    CertResult matching = failed();
    matching.identifierStatus.result = CertIdentifierStatus::SUCCESS;
    result =
        handler->handlePlatformVerificationResultSynchronously(matching, "ref.example.com", "Display", data("02 "));
    EXPECT_EQ(result.result, CertResult::FAILURE);
    EXPECT_EQ(result.identifierStatus.matchedId, "ref.example.com");
    EXPECT_EQ(result.keyUsageResult, CertKeyUsageResult::NO_MATCHING_BASIC_KEY_USAGE_FOUND);
    // A silent policy shows no rejection.
    EXPECT_TRUE(listener->rejections().empty());

    result = handlerWith(InvalidCertManagementPolicy::SILENTLY_SUCCEED_POLICY)
                 ->handlePlatformVerificationResultSynchronously(failed(), "ref", "Display", data("03 "));
    EXPECT_EQ(result.result, CertResult::SUCCESS);
    EXPECT_EQ(result.invalidReasons, Set{CertStatus::VALID});
    // The same policy that accepted the certificate above must not accept a revoked one.
    // INVALID_REVOKED stays in the set, and the result stays FAILURE.
    result = handlerWith(InvalidCertManagementPolicy::SILENTLY_SUCCEED_POLICY)
                 ->handlePlatformVerificationResultSynchronously(failed({CertStatus::INVALID_REVOKED}), "ref",
                                                                 "Display", data("04 "));
    EXPECT_EQ(result.result, CertResult::FAILURE);

    // No management policy: rejected, nothing shown.
    draxel::common::DefaultPoliciesStore::removePolicy(Policy::PolicyNature::INVALID_CERT_MANAGEMENT);
    result =
        handlerWith(nullptr)->handlePlatformVerificationResultSynchronously(failed(), "ref", "Display", data("05 "));
    EXPECT_EQ(result.result, CertResult::FAILURE);
    EXPECT_TRUE(listener->shown().empty());
    EXPECT_TRUE(listener->rejections().empty());
}

TEST_F(VerificationHandler, NoPathAcceptsAnInvalidCertificateWithoutAnExplicitAcceptance) {
    struct Case {
        const char* name;
        std::vector<Answer> answers;
        CertResult::Result expected;
    };
    // A rejection by the user ends in FAILURE. An acceptance without options and a listener that
    // throws are no valid answers, so they end in POLICY_NOT_ENFORCED_ERROR. Only the plain
    // acceptance gives SUCCESS.
    const std::vector<Case> cases = {
        {"accept", {Answer::Accept}, CertResult::SUCCESS},
        {"accept-no-option", {Answer::AcceptWithoutOptions}, CertResult::POLICY_NOT_ENFORCED_ERROR},
        {"reject", {Answer::Reject}, CertResult::FAILURE},
        {"reject-once", {Answer::RejectOnce}, CertResult::FAILURE},
        {"listener-throws", {Answer::Throw}, CertResult::POLICY_NOT_ENFORCED_ERROR},
        {"listener-fails", {Answer::ThrowOther}, CertResult::POLICY_NOT_ENFORCED_ERROR},
    };
    // Whatever failure-management policy the handler has.
    const std::shared_ptr<Policy> failureManagement[] = {
        draxel::common::FailureManagementPolicy::IGNORE_SOFT_FAILURE_POLICY,
        draxel::common::FailureManagementPolicy::IGNORE_HARD_FAILURE_POLICY,
        draxel::common::FailureManagementPolicy::ALWAYS_IGNORE_FAILURE_POLICY};
    // Gives each run its own fingerprint, so an acceptance remembered from one case cannot answer
    // the next. The first round uses fp0 to fp5 and then nolistener6 to nolistener8, and the three
    // rounds together take 27 numbers.
    int n = 0;
    for (const auto& fm : failureManagement) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " / " + fm->getName());
            auto handler = handlerWith(prompting());
            // Added next to the management policy, not in place of it. The expected results are
            // the same for all three failure-management policies.
            handler->addPolicy(fm);
            listener->answerWith(c.answers);
            const std::string fp = "fp" + std::to_string(n++) + " ";
            Verification verification(handler, fp);
            EXPECT_EQ(verification.result().result, c.expected);
        }
        // No listener at all, for prompting and notifying policies alike.
        Manager::getInstance()->clearForTesting();
        // The notify-and-succeed policy is included on purpose: when nobody can be notified, it
        // must not succeed either.
        for (const auto& policy : {prompting(), notifyingFailing(), notifyingSucceeding()}) {
            auto handler = handlerWith(policy);
            handler->addPolicy(fm);
            auto result = handler->handlePlatformVerificationResultSynchronously(
                failed(), "ref", "Display", data("nolistener" + std::to_string(n++) + " "));
            EXPECT_EQ(result.result, CertResult::POLICY_NOT_ENFORCED_ERROR) << policy->getName();
        }
        // The clear above removed the listener, and the next round needs it again for its prompts.
        Manager::getInstance()->registerInvalidCertListener(listener);
    }
    listener->join();
}

TEST_F(VerificationHandler, AListenerThatFailsEndsItsRequestSoTheNextVerificationIsAskedAgain) {
    auto handler = handlerWith(prompting());
    // The queued answers are used up one for each prompt: the first prompt makes the listener
    // throw, the second is accepted.
    listener->answerWith({Answer::ThrowOther, Answer::Accept});
    Verification failing(handler, "fails ");
    EXPECT_EQ(failing.result().result, CertResult::POLICY_NOT_ENFORCED_ERROR);
    // Uses the same fingerprint on purpose. If the failed request were still registered, this
    // verification would wait for it and no second prompt would appear.
    Verification next(handler, "fails ");
    EXPECT_EQ(next.result().result, CertResult::SUCCESS);
    EXPECT_EQ(listener->prompts(), 2u);
    EXPECT_TRUE(Manager::getInstance()->checkIntegrity());
}

TEST_F(VerificationHandler, TwoVerificationsOfOneCertificateShareOnePromptAndAnAcceptanceReleasesBoth) {
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    auto handler = handlerWith(prompting());
    // No answer is queued, so the prompt stays open until the test gives one.
    Verification first(handler, "shared ");
    // The second verification may start only when the first has its prompt open. Otherwise it
    // would not be certain which of them owns the request.
    ASSERT_TRUE(zarviktest::waitFor([&] { return listener->prompts() == 1; }));
    Verification second(handler, "shared ");
    // The log line is the only outside sign that the second verification has joined the open
    // request. If the answer came earlier, the second could be served from the cache, and the test
    // would pass without any sharing.
    ASSERT_TRUE(zarviktest::waitFor(
        [&] { return capture.contains("There is an in progress request for this cert. Waiting for its completion"); }));
    EXPECT_FALSE(first.done());
    EXPECT_FALSE(second.done());
    // The user answers from another thread.
    std::thread ui([] { EXPECT_TRUE(TestListener::give("shared ", Answer::Accept)); });
    ui.join();
    const auto a = first.result();
    const auto b = second.result();
    EXPECT_EQ(a.result, CertResult::SUCCESS);
    EXPECT_EQ(b.result, CertResult::SUCCESS);
    // The acceptance also rewrites the reasons, so the caller does not get a success that still
    // lists UNTRUSTED_ROOT.
    EXPECT_EQ(a.invalidReasons, Set{CertStatus::VALID});
    // Two verifications and one prompt: the second took the answer given to the first.
    EXPECT_EQ(listener->prompts(), 1u);
    const auto info = listener->shown().at(0);
    EXPECT_EQ(info.fingerprint, "shared ");
    EXPECT_EQ(info.commonName, "server.example.com");
    EXPECT_EQ(info.referenceIdentifier, "ref.example.com");
    EXPECT_EQ(info.leafPem, "LEAF");
    EXPECT_EQ(info.chainPems, std::vector<std::string>{"CHAIN-1"});
    EXPECT_EQ(info.statuses, Set{CertStatus::UNTRUSTED_ROOT});
    EXPECT_TRUE(info.userCanTakeDecision);
    // Remembered for the session: the same or fewer statuses pass without a prompt.
    Verification third(handler, "shared ");
    // There is no open request any more, so this success comes from the remembered acceptance, and
    // the prompt count stays at 1.
    EXPECT_EQ(third.result().result, CertResult::SUCCESS);
    EXPECT_EQ(listener->prompts(), 1u);
    EXPECT_TRUE(Manager::getInstance()->checkIntegrity());
}

TEST_F(VerificationHandler, ARejectionOnceIsNotRememberedSoTheWaitingVerificationPromptsAgain) {
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    auto handler = handlerWith(prompting());
    Verification first(handler, "once ");
    ASSERT_TRUE(zarviktest::waitFor([&] { return listener->prompts() == 1; }));
    Verification second(handler, "once ");
    ASSERT_TRUE(zarviktest::waitFor(
        [&] { return capture.contains("There is an in progress request for this cert. Waiting for its completion"); }));
    // Queued before the first prompt is rejected. The rejection wakes the second verification on
    // its own thread, and it may prompt at once.
    listener->answerWith({Answer::Accept});
    // Answers the prompt that is already open. The queued acceptance is left for the prompt of the
    // second verification.
    EXPECT_TRUE(TestListener::give("once ", Answer::RejectOnce));
    EXPECT_EQ(first.result().result, CertResult::FAILURE);
    EXPECT_EQ(second.result().result, CertResult::SUCCESS);
    EXPECT_EQ(listener->prompts(), 2u);
    EXPECT_EQ(listener->rejections().size(), 1u);
    // A rejection for one time must leave no entry, as the second verification would otherwise
    // have been refused without a prompt.
    EXPECT_TRUE(CertificateValidityCache::getRejectedInvalidCacheValue("once ").empty());
    // A plain rejection is remembered: no third prompt, a rejection report.
    Verification denied(handler, "denied ");
    // The count runs on through the test: two prompts for the first fingerprint and one for this
    // one.
    ASSERT_TRUE(zarviktest::waitFor([&] { return listener->prompts() == 3; }));
    EXPECT_TRUE(TestListener::give("denied ", Answer::Reject));
    EXPECT_EQ(denied.result().result, CertResult::FAILURE);
    Verification again(handler, "denied ");
    EXPECT_EQ(again.result().result, CertResult::FAILURE);
    EXPECT_EQ(listener->prompts(), 3u);
    // One report for the rejection given once, one for the plain rejection and one for the repeat
    // answered from the cache.
    EXPECT_EQ(listener->rejections().size(), 3u);
}

TEST_F(VerificationHandler, NotifyAndFailIsRememberedAsARejection) {
    auto handler = handlerWith(notifyingFailing());
    auto result = handler->handlePlatformVerificationResultSynchronously(
        failed({CertStatus::UNTRUSTED_ROOT, CertStatus::EXPIRED}), "ref", "Display", data("warned "));
    EXPECT_EQ(result.result, CertResult::FAILURE);
    ASSERT_EQ(listener->shown().size(), 1u);
    // The listener is told that this is a warning only, so it can show it without offering a
    // choice.
    EXPECT_FALSE(listener->shown()[0].userCanTakeDecision);
    EXPECT_EQ(listener->rejections().size(), 1u);
    // Fewer statuses the next time: no second warning, only the rejection report.
    result = handler->handlePlatformVerificationResultSynchronously(failed({CertStatus::EXPIRED}), "ref", "Display",
                                                                    data("warned "));
    EXPECT_EQ(result.result, CertResult::FAILURE);
    // The remembered set {UNTRUSTED_ROOT, EXPIRED} covers {EXPIRED}, so the rejection is reused.
    // The warning count stays at 1 while the rejection reports rise to 2.
    EXPECT_EQ(listener->shown().size(), 1u);
    EXPECT_EQ(listener->rejections().size(), 2u);
    // Notify and succeed warns and lets the connection go on.
    result = handlerWith(notifyingSucceeding())
                 ->handlePlatformVerificationResultSynchronously(failed(), "ref", "Display", data("notified "));
    EXPECT_EQ(result.result, CertResult::SUCCESS);
    EXPECT_EQ(listener->shown().size(), 2u);
}

TEST_F(VerificationHandler, AnswersForUnknownOrAnsweredFingerprintsAreRefused) {
    auto manager = Manager::getInstance();
    // No request is open for this fingerprint, so all three kinds of answer have to return false.
    EXPECT_FALSE(manager->acceptInvalidCert("unknown ", {Manager::AcceptanceOptions::ACCEPT_FOR_SESSION}));
    EXPECT_FALSE(manager->rejectInvalidCert("unknown "));
    EXPECT_FALSE(manager->rejectInvalidCertOnce("unknown "));
    auto handler = handlerWith(prompting());
    Verification pending(handler, "pending ");
    ASSERT_TRUE(zarviktest::waitFor([&] { return listener->prompts() == 1; }));
    std::atomic<int> accepted{0};
    std::vector<std::thread> answerers;
    // Four threads answer the same prompt at once. Exactly one call may return true, whichever
    // thread comes first.
    for (int i = 0; i < 4; ++i) {
        answerers.emplace_back([&] {
            if (TestListener::give("pending ", Answer::Reject)) ++accepted;
        });
    }
    for (auto& thread : answerers) thread.join();
    EXPECT_EQ(accepted.load(), 1);
    EXPECT_EQ(pending.result().result, CertResult::FAILURE);
    // An answered request is treated like an unknown one, so a late answer cannot change the
    // decision.
    EXPECT_FALSE(manager->rejectInvalidCert("pending "));
    EXPECT_TRUE(manager->checkIntegrity());
}

TEST_F(VerificationHandler, ClearingWhilePromptsWaitReleasesThemAndNothingIsAccepted) {
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    auto handler = handlerWith(prompting());
    Verification first(handler, "cleared ");
    ASSERT_TRUE(zarviktest::waitFor([&] { return listener->prompts() == 1; }));
    Verification second(handler, "cleared ");
    // Both kinds of waiting have to be in place before the clear: the first verification waits for
    // the user, the second for the first.
    ASSERT_TRUE(zarviktest::waitFor(
        [&] { return capture.contains("There is an in progress request for this cert. Waiting for its completion"); }));
    Manager::getInstance()->clearForTesting();
    // An aborted request is reported as an error and not as FAILURE, since nobody rejected the
    // certificate.
    EXPECT_EQ(first.result().result, CertResult::POLICY_NOT_ENFORCED_ERROR);
    EXPECT_EQ(second.result().result, CertResult::POLICY_NOT_ENFORCED_ERROR);
    EXPECT_TRUE(capture.contains("No decision to report. The request has been aborted"));
    EXPECT_TRUE(CertificateValidityCache::getAcceptedInvalidCacheValue("cleared ").empty());
}

TEST_F(VerificationHandler, ThePersistFlagFollowsTheDefaultPolicy) {
    // The same handler is used before and after the default changes, so the default has to be
    // looked up at each verification and not when the handler is made. The fingerprints differ
    // because a remembered rejection would suppress the second warning.
    draxel::common::DefaultPoliciesStore::setPolicy(PersistInvalidCertDecisionPolicy::DO_NOT_PERSIST_DECISION_POLICY);
    auto handler = handlerWith(notifyingFailing());
    (void)handler->handlePlatformVerificationResultSynchronously(failed(), "ref", "Display", data("p1 "));
    draxel::common::DefaultPoliciesStore::setPolicy(PersistInvalidCertDecisionPolicy::PERSIST_DECISION_POLICY);
    (void)handler->handlePlatformVerificationResultSynchronously(failed(), "ref", "Display", data("p2 "));
    const auto shown = listener->shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_FALSE(shown[0].decisionCanBePersisted);
    EXPECT_TRUE(shown[1].decisionCanBePersisted);
}

TEST_F(VerificationHandler, RejectionWithAnEmptyPemListHasAnEmptyLeafAndNoChain) {
    // The leaf and the chain are both taken from the PEM list. With no entries in it, the
    // rejection report still has to be made, with both parts empty.
    auto handler = handlerWith(notifyingFailing());
    (void)handler->handlePlatformVerificationResultSynchronously(
        failed(), "ref", "Display", std::make_shared<FakeCertificateData>("nopem ", "", std::vector<std::string>{}));
    const auto rejections = listener->rejections();
    ASSERT_EQ(rejections.size(), 1u);
    EXPECT_EQ(rejections[0].leaf, "");
    EXPECT_TRUE(rejections[0].chain.empty());
    EXPECT_EQ(listener->shown().at(0).commonName, "Unknown");
}

TEST_F(VerificationHandler, AsynchronousVerification) {
    auto recorder = std::make_shared<Recorder>();
    CertResult result;
    // A value that no call here should return, so the zeros expected below must have been written
    // by the handler. It is set again before each call for the same reason.
    unsigned int id = 99;

    // Known at once: a valid certificate, no policy, a notifying policy.
    CertResult valid;
    valid.result = CertResult::SUCCESS;
    handlerWith(prompting())
        ->handlePlatformVerificationResultAsynchronously(data("a "), "ref", "Display", recorder, valid, result, id);
    // An id of 0 means that the answer is already in result and that the recorder will not be
    // called. Any other id means that the answer comes later.
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(result.result, CertResult::SUCCESS);
    draxel::common::DefaultPoliciesStore::removePolicy(Policy::PolicyNature::INVALID_CERT_MANAGEMENT);
    id = 99;
    handlerWith(nullptr)->handlePlatformVerificationResultAsynchronously(data("b "), "ref", "Display", recorder,
                                                                         failed(), result, id);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(result.result, CertResult::FAILURE);
    id = 99;
    handlerWith(notifyingFailing())
        ->handlePlatformVerificationResultAsynchronously(data("c "), "ref", "Display", recorder, failed(), result, id);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(result.result, CertResult::FAILURE);
    EXPECT_EQ(listener->shown().size(), 1u);
    // The three calls so far were answered on the calling thread, so no pool thread may exist yet.
    EXPECT_EQ(zarviktest::countThreadsNamedAfterJoin("AsyncCertValid", 0), 0u);

    // Remembered as accepted for wider statuses: success at once, empty set.
    CertificateValidityCache::addAcceptedInvalidCertificate("d ", Set{CertStatus::UNTRUSTED_ROOT, CertStatus::EXPIRED});
    id = 99;
    handlerWith(prompting())
        ->handlePlatformVerificationResultAsynchronously(data("d "), "ref.example.com", "Display", recorder, failed(),
                                                         result, id);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(result.result, CertResult::SUCCESS);
    // A cached acceptance leaves the set empty here, while the synchronous acceptances above end
    // with {VALID}. Code that reads the reasons has to take both as success.
    EXPECT_TRUE(result.invalidReasons.empty());
    EXPECT_EQ(result.identifierStatus.matchedId, "ref.example.com");

    // Remembered as rejected: failure at once with a rejection report.
    CertificateValidityCache::addRejectedInvalidCertificate("e ", Set{CertStatus::UNTRUSTED_ROOT});
    id = 99;
    handlerWith(prompting())
        ->handlePlatformVerificationResultAsynchronously(data("e "), "ref", "Display", recorder, failed(), result, id);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(result.result, CertResult::FAILURE);
    // One report comes from the notifying policy for the third certificate and one from this
    // remembered rejection. The call without a policy reported nothing.
    EXPECT_EQ(listener->rejections().size(), 2u);
    // None of the five calls answered at once may also reach the verification listener.
    EXPECT_TRUE(recorder->calls().empty());

    // Unknown: the first request of the process gets id 1, the next 2; the
    // listener is called once per request on a pool thread.
    listener->answerWith({Answer::Accept, Answer::Reject});
    auto handler = handlerWith(prompting());
    unsigned int first = 0, second = 0;
    handler->handlePlatformVerificationResultAsynchronously(data("f "), "ref", "Display", recorder, failed(), result,
                                                            first);
    // Holds only while no earlier test in the process starts an asynchronous request that has to
    // wait. The other test in this file that does so comes later.
    EXPECT_EQ(first, 1u);
    // While the request is open, the result handed back is a failure, so a caller that overlooks
    // the id does not take the certificate as accepted.
    EXPECT_EQ(result.result, CertResult::FAILURE);
    // Waits for the first answer before the second request starts. This ties the queued Accept to
    // the first certificate and the Reject to the second, and fixes the order of the recorded
    // calls.
    ASSERT_TRUE(zarviktest::waitFor([&] { return recorder->calls().size() == 1; }));
    handler->handlePlatformVerificationResultAsynchronously(data("g "), "ref", "Display", recorder, failed(), result,
                                                            second);
    EXPECT_EQ(second, 2u);
    ASSERT_TRUE(zarviktest::waitFor([&] { return recorder->calls().size() == 2; }));
    const auto calls = recorder->calls();
    EXPECT_EQ(calls[0].id, 1u);
    EXPECT_EQ(calls[0].result.result, CertResult::SUCCESS);
    EXPECT_EQ(calls[1].id, 2u);
    EXPECT_EQ(calls[1].result.result, CertResult::FAILURE);
    // The pool names a thread after its task while it runs, then after the pool.
    for (const auto& call : calls) {
        const std::string comm = "/proc/self/task/" + std::to_string(call.thread) + "/comm";
        // Polls because the callback is recorded while the task still runs and the thread has the
        // name of the task. The file ends its text with a newline, hence the one in the
        // comparison.
        EXPECT_TRUE(zarviktest::waitFor([&] { return zarviktest::readFile(comm) == "AsyncCertValid\n"; }))
            << zarviktest::readFile(comm);
    }
    // No second call for either request.
    EXPECT_FALSE(zarviktest::waitFor([&] { return recorder->calls().size() > 2; }, std::chrono::milliseconds(200)));
}

TEST_F(VerificationHandler, APolicyThatCannotBeEnforcedFailsClosedWhateverItsFailureClass) {
    // An unmanaged value of failure class SOFT: the failure manager answers a
    // policy-enforcement error.
    const auto unmanaged = std::make_shared<InvalidCertManagementPolicy>(
        static_cast<InvalidCertManagementPolicy::PolicyValue::Value>(7), Policy::PolicyFailureClass::SOFT, false);
    struct Case {
        const char* name;
        std::shared_ptr<Policy> management;
        CertResult::Result expected;
    };
    const std::vector<Case> cases = {
        {"not enforceable", unmanaged, CertResult::POLICY_NOT_ENFORCED_ERROR},
        {"fails on purpose", InvalidCertManagementPolicy::SILENTLY_FAIL_POLICY, CertResult::FAILURE},
        {"succeeds on purpose", InvalidCertManagementPolicy::SILENTLY_SUCCEED_POLICY, CertResult::SUCCESS},
    };
    for (const auto& fm : {draxel::common::FailureManagementPolicy::IGNORE_SOFT_FAILURE_POLICY,
                           draxel::common::FailureManagementPolicy::IGNORE_HARD_FAILURE_POLICY,
                           draxel::common::FailureManagementPolicy::ALWAYS_IGNORE_FAILURE_POLICY}) {
        // All nine runs use one fingerprint, and their expected results alternate. A decision
        // remembered from the policy that succeeds would show up as a wrong result in the next
        // round.
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " / " + fm->getName());
            auto handler = handlerWith(c.management);
            handler->addPolicy(fm);
            EXPECT_EQ(
                handler->handlePlatformVerificationResultSynchronously(failed(), "ref", "Display", data("u ")).result,
                c.expected);
        }
    }
}

TEST_F(VerificationHandler, EveryRequestIsAnsweredOnceWhateverTheListenersThrow) {
    // Stays on for the whole test, so each of the three rejection reports below throws.
    listener->throwOnRejection(true);
    // Synchronously: the rejection report throws, the caller gets its failure.
    const CertResult warned =
        handlerWith(notifyingFailing())
            ->handlePlatformVerificationResultSynchronously(failed(), "ref", "Display", data("t1 "));
    EXPECT_EQ(warned.result, CertResult::FAILURE);
    EXPECT_EQ(listener->rejections().size(), 1u);

    // Asynchronously: the user rejects, the rejection report throws, and the
    // holder of the request id still hears once; so does a listener that
    // throws itself.
    listener->answerWith({Answer::Reject, Answer::Reject});
    auto handler = handlerWith(prompting());
    for (bool throwing : {false, true}) {
        SCOPED_TRACE(throwing ? "throwing verification listener" : "verification listener");
        auto recorder = std::make_shared<Recorder>(throwing);
        CertResult result;
        unsigned int id = 0;
        // The fingerprints have to differ. The rejection in the first round is remembered, and the
        // same certificate would then be answered at once with id 0.
        const std::string fingerprint = throwing ? "t3 " : "t2 ";
        handler->handlePlatformVerificationResultAsynchronously(data(fingerprint), "ref", "Display", recorder, failed(),
                                                                result, id);
        // Stops the test if the request was answered at once, because the recorder would then
        // never be called and the wait below could only time out.
        ASSERT_NE(id, 0u);
        ASSERT_TRUE(zarviktest::waitFor([&] { return recorder->calls().size() == 1; }));
        EXPECT_EQ(recorder->calls()[0].id, id);
        EXPECT_EQ(recorder->calls()[0].result.result, CertResult::FAILURE);
        // The exception from the listener must not lead to a second delivery of the same answer.
        EXPECT_FALSE(zarviktest::waitFor([&] { return recorder->calls().size() > 1; }, std::chrono::milliseconds(200)));
    }
    // One report from the synchronous call and one from each of the two asynchronous rounds, so a
    // report that throws is not made again.
    EXPECT_EQ(listener->rejections().size(), 3u);
}
