// Invalid-certificate prompts: a verifying thread blocked in the notification
// manager, the UI callbacks on the services dispatcher, the answer through the
// shared response object, and the automatic rejection on the background pool.

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "CertTestSupport.h"
#include "InvalidCertificateCallbackResponseImpl.h"
#include "InvalidCertificateHandlerImpl.h"
#include "ServiceEventImpl.h"
#include "SystemServiceTestSupport.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/cert/CertCacheInterface.h"
#include "draxelnetutils/cert/CertificateCacheAccessor.h"
#include "draxelnetutils/cert/CertificateValidityCache.h"
#include "draxelnetutils/cert/InvalidCertNotificationManager.h"
#include "draxelnetutils/cert/PlatformVerificationHandler.h"
#include "servicesframework/UnifiedException.h"
#include "system/ServiceEventManager.h"
#include "systemservice/service/SystemServiceImpl.h"

using namespace DraxelUnified;
using draxel::cert::CertStatus;
using Manager = draxel::cert::InvalidCertNotificationManager;

namespace {

using PromptingBuilder = draxel::cert::UserInteractingInvalidCertManagementPolicy::
    PromptingAvoidableUserInteractingInvalidCertManagementPolicyBuilder;

// What the decision caches remember for a fingerprint and one status.
struct RememberedDecision {
    // The enumerators are unscoped, so this struct gives them a scope of their own. Callers write
    // CachedDecision::UNKNOWN, which cannot be mixed up with CertStatus::UNKNOWN.
    struct CachedDecision {
        enum Decision { YES, NO, UNKNOWN };
    };
    // Looks at the rejections first, so a fingerprint found in both caches reads as NO. A cached
    // entry counts only if it covers all the statuses asked for: an entry for EXPIRED alone does
    // not answer a question about EXPIRED and CN_NO_MATCH together, and the result is then
    // UNKNOWN.
    static CachedDecision::Decision getDecision(const std::string& fingerprint,
                                                const std::set<CertStatus::Status>& statuses) {
        using Validity = draxel::cert::CertificateValidityCache;
        const auto rejected = Validity::getRejectedInvalidCacheValue(fingerprint);
        // std::includes needs both ranges sorted, which std::set gives for the statuses. It also
        // returns true for an empty second range, so without the empty check an empty status set
        // would read as rejected for a fingerprint nobody has decided on.
        if (!rejected.empty() && std::includes(rejected.begin(), rejected.end(), statuses.begin(), statuses.end())) {
            return CachedDecision::NO;
        }
        const auto accepted = Validity::getAcceptedInvalidCacheValue(fingerprint);
        if (!accepted.empty() && std::includes(accepted.begin(), accepted.end(), statuses.begin(), statuses.end())) {
            return CachedDecision::YES;
        }
        return CachedDecision::UNKNOWN;
    }
};

// A warning as a notifying policy gives it.
void warn(const std::string& fingerprint, bool succeed) {
    // One fixed status is enough here, as the warning tests look only at whether a callback is
    // reached and whether an answer is taken.
    std::set<CertStatus::Status> statuses{CertStatus::EXPIRED};
    const draxel::cert::CertificateCacheAccessor accessor(fingerprint, statuses, PromptingBuilder().build());
    Manager::getInstance()->displayCertWarning("server.example.com", "ref", "Display", statuses, fingerprint, "LEAF",
                                               {}, succeed, accessor);
}

// Most arguments are copied, but chain and response keep the shared pointers. That lets a test
// compare their identity between two callbacks and answer the prompt later, from another thread,
// through the stored response.
struct Call {
    std::string fingerprint, identifierToDisplay, commonName, referenceIdentifier;
    std::vector<int> reasons;
    std::string leaf;
    std::shared_ptr<std::vector<std::string>> chain;
    bool decisionRequired = false;
    bool decisionCanBeKept = false;
    std::shared_ptr<InvalidCertificateCallbackResponse> response;
    // Has no initial value; it is meaningful only once OnInvalidCert has filled it in.
    pthread_t thread;
    int sequence = 0;
};

// Numbers calls across all RecordingCallback objects, which is how a test sees the order between
// two of them. The counter is a plain static that runs on from test to test, so compare numbers
// with each other and never with a fixed value. The first one is 1, which leaves 0 for a Call that
// was not numbered.
int nextSequence() {
    static int counter = 0;
    return ++counter;
}

// Records each call (they come on the dispatcher thread) and answers as told.
class RecordingCallback : public InvalidCertificateCallback {
public:
    // Left empty, the callback records the call and leaves the prompt open, which is what the
    // tests that answer later or from another thread rely on.
    std::function<void(InvalidCertificateCallbackResponse&)> answer;
    // Holds what the response object returned for each answer, true if it was taken. The class
    // never fills it; the lambdas that the tests install as answer do.
    std::vector<bool> answers;
    std::vector<Call> calls;

    void OnInvalidCert(std::string fingerprint, std::string identifierToDisplay, std::string commonName,
                       std::string referenceIdentifier,
                       std::shared_ptr<std::vector<InvalidCertReasonEnum::InvalidCertReason>> reasons, std::string leaf,
                       std::shared_ptr<std::vector<std::string>> chain, bool decisionRequired, bool decisionCanBeKept,
                       std::shared_ptr<InvalidCertificateCallbackResponse> response) override {
        Call call;
        call.fingerprint = fingerprint;
        call.identifierToDisplay = identifierToDisplay;
        call.commonName = commonName;
        call.referenceIdentifier = referenceIdentifier;
        // The reasons become plain integers, so expectations can be written as number lists such
        // as {8, 10}.
        for (auto reason : *reasons) {
            call.reasons.push_back(static_cast<int>(reason));
        }
        call.leaf = leaf;
        call.chain = chain;
        call.decisionRequired = decisionRequired;
        call.decisionCanBeKept = decisionCanBeKept;
        call.response = response;
        call.thread = pthread_self();
        call.sequence = nextSequence();
        // The call is stored before the answer runs. An answer that throws therefore still leaves
        // its call behind, and the test with throwing callbacks counts on that.
        calls.push_back(call);
        if (answer) {
            answer(*response);
        }
    }
};

// A verification that asks the user on its own thread and keeps the decision.
class Verifier {
public:
    // The thread starts inside the constructor, so the prompt may already be under way when the
    // constructor returns.
    Verifier(const std::string& fingerprint, std::set<CertStatus::Status> statuses = {CertStatus::EXPIRED})
        : thread_([this, fingerprint, statuses] {
              // Captured values are const in a lambda that is not marked mutable; this local copy
              // gives the accessor a set that is not.
              std::set<CertStatus::Status> decided = statuses;
              const draxel::cert::CertificateCacheAccessor accessor(fingerprint, decided, PromptingBuilder().build());
              const auto result = Manager::getInstance()->promptUserForAction(
                  "server.example.com", "ref.example.com", "Display Name", statuses, fingerprint, "LEAF-PEM",
                  {"CHAIN-1", "CHAIN-2"}, accessor);
              // Stored only after promptUserForAction has returned, so a decision that can be read
              // means the manager has let this thread go.
              decision_.store(static_cast<int>(result));
          }) {}
    // Joining blocks until the prompt is decided. A test has to get it answered, rejected or
    // aborted before the Verifier goes out of scope.
    ~Verifier() { thread_.join(); }

    bool done() const { return decision_.load() != -1; }
    int decision() const { return decision_.load(); }

private:
    // The value -1 stands for "still waiting" and collides with none of the decisions the tests
    // expect, which are 0, 1 and 2. Members are initialised in declaration order, so this one must
    // stay above thread_: the new thread writes to it.
    std::atomic<int> decision_{-1};
    std::thread thread_;
};

class InvalidCertificatePrompt : public ::testing::Test {
protected:
    // The manager is a single instance shared by all tests, so each test registers its own handler
    // there. Clearing the cache matters as well: an answer remembered from an earlier test could
    // otherwise decide a verification before any prompt appears.
    void SetUp() override {
        factory = std::make_shared<UnifiedFactory>();
        factory->Init();
        handler = std::make_shared<InvalidCertificateHandlerImpl>(factory);
        Manager::getInstance()->registerInvalidCertListener(handler);
        draxel::cert::CertCacheInterface::clearInvalidCertificateCache();
    }
    // The manager is cleared first, while the factory that the handler was built on has not been
    // reset yet.
    void TearDown() override {
        Manager::getInstance()->clearForTesting();
        factory->Reset();
    }

    // Only watches the size of the queue and runs nothing from it. When it returns true the prompt
    // has been posted but no callback has seen it, which lets a test act in between. A false
    // result means the wait ran out.
    bool waitForQueued(std::size_t n) {
        return zarviktest::waitFor([&] { return factory->getServicesDispatcher()->getQueueSize() >= n; });
    }

    std::shared_ptr<UnifiedFactory> factory;
    std::shared_ptr<InvalidCertificateHandlerImpl> handler;
};

}  // namespace

TEST_F(InvalidCertificatePrompt, BlockedVerifierIsReleasedByTheFirstAnswerOfTwoCallbacksSharingOneResponse) {
    auto first = std::make_shared<RecordingCallback>();
    auto second = std::make_shared<RecordingCallback>();
    // Capturing by reference is enough, as the callbacks run only while this test pumps the
    // dispatcher and both objects are then in scope.
    first->answer = [&](InvalidCertificateCallbackResponse& r) {
        first->answers.push_back(
            r.AcceptInvalidCert(std::make_shared<std::vector<AcceptInvalidCertOptionEnum::AcceptInvalidCertOption>>(
                1, AcceptInvalidCertOptionEnum::ACCEPT_FOR_SESSION)));
    };
    second->answer = [&](InvalidCertificateCallbackResponse& r) { second->answers.push_back(r.RejectInvalidCert()); };
    handler->RegisterInvalidCertificateCallback(first);
    handler->RegisterInvalidCertificateCallback(second);

    Verifier verifier("FP-1", {CertStatus::EXPIRED, CertStatus::CN_NO_MATCH});
    // The prompt waits on the dispatcher; nobody has answered, so the verifier waits too.
    ASSERT_TRUE(waitForQueued(1));
    // These two checks cannot race with the callbacks: queued tasks run only when this thread
    // pumps, and that starts with pumpUntil below.
    EXPECT_FALSE(verifier.done());
    EXPECT_TRUE(first->calls.empty());

    ASSERT_TRUE(certtest::pumpUntil(factory, [&] { return verifier.done(); }));
    EXPECT_EQ(verifier.decision(), Manager::PromptDecision::ACCEPT_FOR_SESSION);
    // Both callbacks answer, in registration order. The first answer settles the prompt and
    // returns true; the second finds it settled and returns false, so its rejection does not
    // change the decision.
    EXPECT_EQ(first->answers, std::vector<bool>{true});
    EXPECT_EQ(second->answers, std::vector<bool>{false});

    ASSERT_EQ(first->calls.size(), 1u);
    ASSERT_EQ(second->calls.size(), 1u);
    const Call& a = first->calls[0];
    const Call& b = second->calls[0];
    // pumpUntil runs the queued prompt on the calling thread, so the callback sees the test's own
    // thread and not the verifier's.
    EXPECT_TRUE(pthread_equal(a.thread, pthread_self()));
    EXPECT_EQ(a.fingerprint, "FP-1");
    EXPECT_EQ(a.identifierToDisplay, "Display Name");
    EXPECT_EQ(a.commonName, "server.example.com");
    EXPECT_EQ(a.referenceIdentifier, "ref.example.com");
    // A reason is its status number less one, so 8 and 10 come from the statuses numbered 9 and
    // 11.
    EXPECT_EQ(a.reasons, (std::vector<int>{8, 10}));
    EXPECT_EQ(a.leaf, "LEAF-PEM");
    EXPECT_EQ(*a.chain, (std::vector<std::string>{"CHAIN-1", "CHAIN-2"}));
    EXPECT_TRUE(a.decisionRequired);
    EXPECT_TRUE(a.decisionCanBeKept);
    EXPECT_EQ(a.response->getCertFingerprint(), "FP-1");
    // One response object and one chain for all, a reason vector of their own each.
    EXPECT_EQ(a.response, b.response);
    EXPECT_EQ(a.chain, b.chain);
    EXPECT_EQ(b.reasons, a.reasons);
    // Registration order.
    EXPECT_LT(a.sequence, b.sequence);
}

TEST_F(InvalidCertificatePrompt, AnswersDecideTheOutcomeAndWhetherItIsRemembered) {
    using Option = AcceptInvalidCertOptionEnum::AcceptInvalidCertOption;
    using Cache = RememberedDecision;
    // One row per kind of answer: the expected return value of promptUserForAction as a number,
    // and what the caches should hold afterwards.
    struct Case {
        const char* fingerprint;
        std::function<bool(InvalidCertificateCallbackResponse&)> answer;
        int decision;
        Cache::CachedDecision::Decision remembered;
    };
    // Takes integers so that the table stays short; each is cast to the option with that number.
    auto options = [](std::vector<int> values) {
        auto list = std::make_shared<std::vector<Option>>();
        for (int v : values) list->push_back(static_cast<Option>(v));
        return list;
    };
    // A list holding option 0 gives decision 0 and is remembered as accepted, even with option 1
    // beside it. Option 1 alone, or a null list, gives decision 2 and leaves nothing behind. Both
    // rejections give decision 1, but only RejectInvalidCert is remembered; RejectInvalidCertOnce
    // leaves the cache at UNKNOWN.
    const std::vector<Case> cases = {
        {"FP-accept", [&](auto& r) { return r.AcceptInvalidCert(options({0})); }, 0, Cache::CachedDecision::YES},
        {"FP-accept-other",
         [&](auto& r) {
             return r.AcceptInvalidCert(options({0, 1}));
         },
         0, Cache::CachedDecision::YES},
        {"FP-accept-unmanaged", [&](auto& r) { return r.AcceptInvalidCert(options({1})); }, 2,
         Cache::CachedDecision::UNKNOWN},
        {"FP-accept-null", [&](auto& r) { return r.AcceptInvalidCert(nullptr); }, 2, Cache::CachedDecision::UNKNOWN},
        {"FP-reject", [](auto& r) { return r.RejectInvalidCert(); }, 1, Cache::CachedDecision::NO},
        {"FP-reject-once", [](auto& r) { return r.RejectInvalidCertOnce(); }, 1, Cache::CachedDecision::UNKNOWN},
    };
    // Every row has its own fingerprint, so a decision remembered for one row cannot answer the
    // prompt of the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fingerprint);
        auto callback = std::make_shared<RecordingCallback>();
        // The lambda is stored inside the very object it refers to. Capturing the shared pointer
        // by reference avoids a cycle; a copy would make the callback own itself and never be
        // freed.
        callback->answer = [&](InvalidCertificateCallbackResponse& r) { callback->answers.push_back(c.answer(r)); };
        handler->RegisterInvalidCertificateCallback(callback);
        Verifier verifier(c.fingerprint);
        ASSERT_TRUE(certtest::pumpUntil(factory, [&] { return verifier.done(); }));
        EXPECT_EQ(verifier.decision(), c.decision);
        EXPECT_EQ(callback->answers, std::vector<bool>{true});
        // Reading the cache here is in time, as the verifier is done and its prompt call, which
        // keeps the decision, has returned.
        EXPECT_EQ(Cache::getDecision(c.fingerprint, {CertStatus::EXPIRED}), c.remembered);
        // Without this the callback would stay registered ahead of the next row's one, answer that
        // prompt first in its own way, and make the next row's answer return false.
        handler->UnRegisterInvalidCertificateCallback(callback);
    }
    // One call has to empty both sides, so an accepted and a rejected fingerprint are each looked
    // up again.
    handler->ClearInvalidCertificateCache();
    EXPECT_EQ(Cache::getDecision("FP-accept", {CertStatus::EXPIRED}), Cache::CachedDecision::UNKNOWN);
    EXPECT_EQ(Cache::getDecision("FP-reject", {CertStatus::EXPIRED}), Cache::CachedDecision::UNKNOWN);
}

TEST_F(InvalidCertificatePrompt, SecondVerificationOfTheSameCertificateWaitsAndTakesTheRememberedAnswer) {
    auto callback = std::make_shared<RecordingCallback>();
    handler->RegisterInvalidCertificateCallback(callback);
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    Verifier first("FP-twice");
    // Waiting for the queued prompt makes sure that the first verifier owns the request in
    // progress before the second one starts.
    ASSERT_TRUE(waitForQueued(1));
    Verifier second("FP-twice");
    // The log line is the only outward sign that the second verifier has reached its wait.
    // Answering earlier could let it find the remembered decision straight away, and the waiting
    // path would go untested.
    ASSERT_TRUE(zarviktest::waitFor(
        [&] { return capture.contains("There is an in progress request for this cert. Waiting for its completion"); }));
    ASSERT_TRUE(certtest::pumpUntil(factory, [&] { return callback->calls.size() == 1; }));
    // The callback has no answer set, so having been called does not release the verifier.
    EXPECT_FALSE(first.done());
    // Any thread may answer.
    bool answered = false;
    // The plain bool is written on this thread and read only after join, which orders the two
    // accesses.
    std::thread ui([&] { answered = callback->calls[0].response->RejectInvalidCert(); });
    ui.join();
    EXPECT_TRUE(answered);
    ASSERT_TRUE(certtest::pumpUntil(factory, [&] { return first.done() && second.done(); }));
    EXPECT_EQ(first.decision(), Manager::PromptDecision::DENY);
    EXPECT_EQ(second.decision(), Manager::PromptDecision::DENY);
    // A single call for two verifications: the second took DENY from the first one's answer
    // without a prompt of its own.
    EXPECT_EQ(callback->calls.size(), 1u);
}

TEST_F(InvalidCertificatePrompt, AnswerForAPromptNotInProgressIsRefused) {
    // Nobody is verifying this fingerprint, so the response object has no prompt to settle and
    // each kind of answer returns false, a null option list included.
    InvalidCertificateCallbackResponseImpl stale("FP-none", factory);
    EXPECT_FALSE(stale.RejectInvalidCert());
    EXPECT_FALSE(stale.AcceptInvalidCert(nullptr));
    EXPECT_FALSE(stale.RejectInvalidCertOnce());
}

TEST(InvalidCertificateReasons, StatusesMapToReasonsShiftedByOneWithoutValidAndWeakKey) {
    using Set = std::set<CertStatus::Status>;
    // VALID, WEAK_KEY and the undefined number 99 yield no reason. A status without a reason drops
    // out alone: 99 together with UNTRUSTED_ROOT still gives {5}. The reasons follow the order of
    // the set, so they come out ascending for {0, 23}.
    const struct {
        Set statuses;
        std::vector<int> reasons;
    } cases[] = {
        {{CertStatus::EXPIRED, CertStatus::CN_NO_MATCH}, {8, 10}},
        {{CertStatus::WEAK_KEY}, {}},
        {{CertStatus::UNKNOWN}, {24}},
        {{CertStatus::VALID}, {}},
        {{CertStatus::INVALID_REVOKED, CertStatus::NO_TIME_VALID}, {0, 23}},
        {{CertStatus::NOT_YET_VALID}, {25}},
        {{static_cast<CertStatus::Status>(99), CertStatus::UNTRUSTED_ROOT}, {5}},
    };
    for (const auto& c : cases) {
        std::vector<int> reasons;
        const auto mapped = InvalidCertificateHandlerImpl::toReasons(c.statuses);
        for (auto r : *mapped) reasons.push_back(static_cast<int>(r));
        EXPECT_EQ(reasons, c.reasons);
    }
    // Every status from 1 to 24 is its reason plus one.
    for (int s = 1; s <= 24; ++s) {
        // The ends of the range are status 1, which gives reason 0, and status 24, which gives
        // reason 23.
        auto reasons = InvalidCertificateHandlerImpl::toReasons({static_cast<CertStatus::Status>(s)});
        ASSERT_EQ(reasons->size(), 1u);
        EXPECT_EQ(static_cast<int>((*reasons)[0]), s - 1);
    }
}

TEST_F(InvalidCertificatePrompt, WithoutCallbacksADecisionIsRejectedOnTheBackgroundPool) {
    // Opened before the verifier starts, so the message logged on its thread cannot be missed.
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    Verifier verifier("FP-nobody");
    // No pumping: the answer comes from the background task dispatcher.
    ASSERT_TRUE(zarviktest::waitFor([&] { return verifier.done(); }));
    EXPECT_EQ(verifier.decision(), Manager::PromptDecision::DENY);
    // With no callback registered, nothing is posted to the services dispatcher at all; that is
    // why the verifier gets free although this test never pumps.
    EXPECT_EQ(factory->getServicesDispatcher()->getQueueSize(), 0u);
    EXPECT_EQ(capture.count("No InvalidCertificateCallback available to interact with the User"), 1u);
}

TEST_F(InvalidCertificatePrompt, WithoutCallbacksAWarningPostsNothing) {
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    std::thread warner([] { warn("FP-warn", false); });
    // The warning is handled on the calling thread, so once it is joined the queue and the log can
    // be checked without waiting.
    warner.join();
    EXPECT_EQ(factory->getServicesDispatcher()->getQueueSize(), 0u);
    EXPECT_EQ(capture.count("No InvalidCertificateCallback available to interact with the User"), 1u);
    // No rejection reaches the manager afterwards either.
    EXPECT_FALSE(zarviktest::waitFor([&] { return capture.contains("User has rejected the request"); },
                                     std::chrono::milliseconds(300)));
}

TEST_F(InvalidCertificatePrompt, WarningReachesCallbacksWithoutADecisionAndDoesNotWait) {
    auto callback = std::make_shared<RecordingCallback>();
    handler->RegisterInvalidCertificateCallback(callback);
    std::thread warner([] { warn("FP-warn", true); });
    // Joining before any pumping is the proof that a warning does not wait: were the thread held
    // until a callback had run, this join would never return.
    warner.join();
    ASSERT_TRUE(certtest::pumpUntil(factory, [&] { return !callback->calls.empty(); }));
    EXPECT_FALSE(callback->calls[0].decisionRequired);
    // The callback gets a response object for a warning too, but no prompt is in progress behind
    // it, so the answer is refused.
    EXPECT_FALSE(callback->calls[0].response->RejectInvalidCert());
}

TEST_F(InvalidCertificatePrompt, PromptWhoseCallbacksWentAwayBeforeItRanIsStillRejected) {
    auto callback = std::make_shared<RecordingCallback>();
    handler->RegisterInvalidCertificateCallback(callback);
    Verifier verifier("FP-gone");
    // Fixes the order: the prompt is posted while a callback is registered, and the callback is
    // removed before the prompt runs.
    ASSERT_TRUE(waitForQueued(1));
    handler->UnRegisterInvalidCertificateCallback(callback);
    ASSERT_TRUE(certtest::pumpUntil(factory, [&] { return verifier.done(); }));
    EXPECT_EQ(verifier.decision(), Manager::PromptDecision::DENY);
    // The list of callbacks is looked at when the queued prompt runs, so the removed one is not
    // called, and finding nobody leads to the rejection.
    EXPECT_TRUE(callback->calls.empty());
}

TEST_F(InvalidCertificatePrompt, ThrowingCallbacksNeitherHideThePromptNorLeaveTheVerifierWaiting) {
    // One throwing callback before a working one: the working one still gets
    // the prompt and its answer counts.
    auto thrower = std::make_shared<RecordingCallback>();
    thrower->answer = [](InvalidCertificateCallbackResponse&) { throw std::runtime_error("UI failed"); };
    auto answering = std::make_shared<RecordingCallback>();
    answering->answer = [&](InvalidCertificateCallbackResponse& r) {
        answering->answers.push_back(
            r.AcceptInvalidCert(std::make_shared<std::vector<AcceptInvalidCertOptionEnum::AcceptInvalidCertOption>>(
                1, AcceptInvalidCertOptionEnum::ACCEPT_FOR_SESSION)));
    };
    handler->RegisterInvalidCertificateCallback(thrower);
    handler->RegisterInvalidCertificateCallback(answering);
    {
        // The block ends this verifier, thread included, before the set of callbacks is changed
        // for the second half.
        Verifier verifier("FP-throw-one");
        ASSERT_TRUE(certtest::pumpUntil(factory, [&] { return verifier.done(); }));
        EXPECT_EQ(verifier.decision(), Manager::PromptDecision::ACCEPT_FOR_SESSION);
        EXPECT_EQ(answering->answers, std::vector<bool>{true});
    }
    // Only throwing callbacks: nobody took the prompt, so it is rejected.
    handler->UnRegisterInvalidCertificateCallback(answering);
    // Needs a new fingerprint, because the acceptance of the first one is remembered for the
    // session and would be returned without a prompt.
    Verifier verifier("FP-throw-all");
    ASSERT_TRUE(certtest::pumpUntil(factory, [&] { return verifier.done(); }));
    EXPECT_EQ(verifier.decision(), Manager::PromptDecision::DENY);
    // One call for each of the two prompts, recorded although both ended in an exception.
    EXPECT_EQ(thrower->calls.size(), 2u);
}

TEST_F(InvalidCertificatePrompt, PromptDroppedByTheDispatcherIsStillRejected) {
    // This callback would not answer even if it ran, so a DENY can only come from the prompt being
    // dropped.
    handler->RegisterInvalidCertificateCallback(std::make_shared<RecordingCallback>());
    Verifier verifier("FP-dropped");
    ASSERT_TRUE(waitForQueued(1));
    // Discards the queued prompt without running it. The wait that follows does not pump, so the
    // rejection must reach the verifier without help from the services dispatcher.
    factory->getServicesDispatcher()->clear();
    ASSERT_TRUE(zarviktest::waitFor([&] { return verifier.done(); }));
    EXPECT_EQ(verifier.decision(), Manager::PromptDecision::DENY);
}

TEST_F(InvalidCertificatePrompt, RejectedCertificateBecomesServiceEvent101) {
    auto service = std::make_shared<SystemServiceImpl>(factory);
    // The number the service is registered under is the one expected from getServiceId on the
    // event below.
    factory->setService<SystemService>(1000, service);
    // The certificate is reported from a thread that is not the dispatcher's; the event shows up
    // in the list only once this thread pumps.
    std::thread verifying([] {
        Manager::getInstance()->reportRejectedCert("FP-rej", "server.example.com", "Display Name",
                                                   {CertStatus::EXPIRED}, "LEAF", {"CHAIN"});
    });
    verifying.join();
    auto manager = service->getEventManager();
    ASSERT_TRUE(certtest::pumpUntil(factory, [&] { return manager->getEvents()->size() == 1; }));
    // rfind with start position 0 tests for a prefix and compares nothing further along. The rest
    // of the task name is an address that differs from run to run.
    EXPECT_EQ(factory->getServicesDispatcher()->getLastTaskName().rfind("&ServiceEventManager::addEvent 0x", 0), 0u);
    auto event = std::dynamic_pointer_cast<ServiceEventImpl>(manager->getEvents()->at(0));
    ASSERT_TRUE(event);
    EXPECT_EQ(event->getCode(), 101u);
    EXPECT_EQ(event->getServiceId(), 1000u);
    EXPECT_EQ(static_cast<int>(event->getSeverity()), 4);
    EXPECT_TRUE(event->getConnectionFailure());
    EXPECT_EQ(event->getPriority(), 1000u);
    // The order differs from the reporting call: common name and display name come first, the
    // fingerprint last.
    EXPECT_EQ(event->getDescriptionArguments(),
              (std::vector<std::string>{"server.example.com", "Display Name", "FP-rej"}));
    // The event and its manager hold each other until the event leaves the list.
    event->Delete();
}

TEST_F(InvalidCertificatePrompt, RegistrationRefusesNullKeepsOneEntryAndNeedsTheDispatcher) {
    // Written out instead of using EXPECT_THROW, as the text of the exception is checked too.
    try {
        handler->RegisterInvalidCertificateCallback(nullptr);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Unable to register InvalidCertificateCallback. Received a null pointer argument");
    }
    auto callback = std::make_shared<RecordingCallback>();
    handler->RegisterInvalidCertificateCallback(callback);
    // Registering the same object twice leaves one entry, so a prompt would reach it once.
    handler->RegisterInvalidCertificateCallback(callback);
    EXPECT_EQ(handler->callbackCount(), 1u);
    // Removing a callback that was never registered is no error and leaves the others in place.
    handler->UnRegisterInvalidCertificateCallback(std::make_shared<RecordingCallback>());
    EXPECT_EQ(handler->callbackCount(), 1u);

    bool refused = false;
    std::thread other([&] {
        try {
            // Throws before anything is added, as the count at the end shows. The exception has to
            // be caught inside the thread function, since one that escapes it would end the
            // process.
            handler->RegisterInvalidCertificateCallback(std::make_shared<RecordingCallback>());
        } catch (const DispatcherAccessException&) {
            refused = true;
        }
    });
    other.join();
    EXPECT_TRUE(refused);
    EXPECT_EQ(handler->callbackCount(), 1u);
}

TEST(InvalidCertificatePromptDropped, RejectionDroppedByTheBackgroundPoolStillReleasesTheVerifier) {
    // Built without the fixture, because the background pool must come from a factory that can
    // hold tasks back and drop them.
    auto factory = std::make_shared<systemservicetest::DroppingFactory>();
    factory->Init();
    auto handler = std::make_shared<InvalidCertificateHandlerImpl>(factory);
    Manager::getInstance()->registerInvalidCertListener(handler);
    draxel::cert::CertCacheInterface::clearInvalidCertificateCache();

    // Must come before the verifier starts; otherwise the pool could run the rejection at once and
    // there would be nothing left to drop.
    factory->stall();
    {
        // No callback: the rejection is queued behind the stall and dropped.
        Verifier verifier("FP-pool-dropped");
        // Releases the verifier before it is joined, should an assertion fail.
        struct Abort {
            // Locals are destroyed in reverse order, so declaring this after the verifier is what
            // makes it run first. It also clears the manager when the test passes, since no
            // TearDown does it here.
            ~Abort() { Manager::getInstance()->clearForTesting(); }
        } abort;
        ASSERT_TRUE(zarviktest::waitFor([&] { return factory->queued() == 1; }));
        EXPECT_FALSE(verifier.done());
        // The rejection never runs, so the verifier can only be released by the dropping of the
        // task itself.
        factory->dropQueued();
        ASSERT_TRUE(zarviktest::waitFor([&] { return verifier.done(); }));
        EXPECT_EQ(verifier.decision(), Manager::PromptDecision::DENY);
    }
    factory->Reset();
}

namespace {

class FixedCertificateData : public draxel::cert::CertificateData {
public:
    explicit FixedCertificateData(std::string fingerprint) : fingerprint_(std::move(fingerprint)) {}
    std::string getFingerprint() const override { return fingerprint_; }
    // The first entry is the leaf, which the end-to-end test expects back in the callback's leaf
    // argument.
    std::vector<std::string> getPem() const override { return {"LEAF-PEM", "CHAIN-1"}; }
    std::string getCommonName() const override { return "server.example.com"; }

private:
    std::string fingerprint_;
};

}  // namespace

TEST_F(InvalidCertificatePrompt, VerificationsOfOneCertificateShareOnePromptAnsweredThroughTheResponseObject) {
    auto callback = std::make_shared<RecordingCallback>();
    handler->RegisterInvalidCertificateCallback(callback);
    auto verifier = std::make_shared<draxel::cert::PlatformVerificationHandler>();
    verifier->addPolicy(PromptingBuilder().build());
    // A platform result with one reason for failure, which gives the prompting policy something to
    // ask the user about.
    draxel::cert::CertResult initial;
    initial.invalidReasons = {CertStatus::UNTRUSTED_ROOT};
    auto data = std::make_shared<FixedCertificateData>("FP-e2e");
    // Atomic because both verifying threads may add to it at the same time.
    std::atomic<int> successes{0};
    auto verify = [&] {
        const auto result =
            verifier->handlePlatformVerificationResultSynchronously(initial, "ref.example.com", "Display", data);
        if (result.result == draxel::cert::CertResult::SUCCESS) ++successes;
    };
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    std::thread first(verify);
    // Pumping until the callback was called leaves the first verification blocked on an unanswered
    // prompt, which the second one then has to join.
    ASSERT_TRUE(certtest::pumpUntil(factory, [&] { return callback->calls.size() == 1; }));
    std::thread second(verify);
    ASSERT_TRUE(zarviktest::waitFor(
        [&] { return capture.contains("There is an in progress request for this cert. Waiting for its completion"); }));
    // The user interface answers from a thread of its own.
    auto response = callback->calls[0].response;
    std::thread ui([response] {
        EXPECT_TRUE(response->AcceptInvalidCert(
            std::make_shared<std::vector<AcceptInvalidCertOptionEnum::AcceptInvalidCertOption>>(
                1, AcceptInvalidCertOptionEnum::ACCEPT_FOR_SESSION)));
    });
    ui.join();
    // Both joins work without further pumping: the answer releases the waiting threads directly
    // and needs no task on the dispatcher.
    first.join();
    second.join();
    // The two verifications succeed on one acceptance, the second through the remembered answer.
    EXPECT_EQ(successes.load(), 2);
    EXPECT_EQ(callback->calls.size(), 1u);
    EXPECT_TRUE(callback->calls[0].decisionRequired);
    EXPECT_EQ(callback->calls[0].leaf, "LEAF-PEM");
}
