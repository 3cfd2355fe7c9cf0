// Authentication handler with authenticators registered through the factory.

#include <gtest/gtest.h>

#include <algorithm>

#include <pthread.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "AuthenticationHandlerImpl.h"
#include "ServiceEventImpl.h"
#include "SystemServiceTestSupport.h"
#include "draxel/Event.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/UnifiedFactory.h"

using namespace DraxelUnified;
using systemservicetest::Journal;
using systemservicetest::pumpUntil;

namespace {

// The scripted answer, used for authentication and clean-up alike. Succeed gives an empty list,
// which is not the same as NullResult: an empty list counts as success, a null pointer as failure.
enum class Behaviour { Succeed, TwoEvents, Throw, NullResult };

class TestAuthenticator : public Authenticator {
public:
    TestAuthenticator(Behaviour behaviour, Journal& journal) : behaviour_(behaviour), journal_(journal) {}

    ServiceEventVectorPtr Authenticate() override {
        journal_.add("authenticate-begin");
        // The begin entry is written before this wait, so a test can tell that the call has
        // started and is being held. Without a gate the call runs straight through.
        if (gate) {
            gate->wait();
        }
        // Written before the answer is produced, so the entry appears even when the answer is an
        // exception.
        journal_.add("authenticate-end");
        return answer();
    }
    ServiceEventVectorPtr AuthenticatorCleanup() override {
        journal_.add("cleanup");
        return answer();
    }
    std::vector<AuthenticatorKeyInfo> GetAuthenticatorKeys() override { return {}; }

    // Set this and the events before queuing a request, because the background thread reads both
    // without a lock.
    std::shared_ptr<draxel::Event> gate;
    ServiceEventVectorPtr events;

private:
    ServiceEventVectorPtr answer() {
        switch (behaviour_) {
            case Behaviour::Succeed:
                return std::make_shared<ServiceEventVector>();
            case Behaviour::TwoEvents:
                return events;
            case Behaviour::Throw:
                throw std::runtime_error("server went away");
            case Behaviour::NullResult:
                return nullptr;
        }
        // Reached only for a value outside the enumeration.
        return nullptr;
    }
    Behaviour behaviour_;
    Journal& journal_;
};

class RecordingCallback : public AuthenticationHandlerCallback {
public:
    explicit RecordingCallback(pthread_t dispatcherThread) : dispatcherThread_(dispatcherThread) {}
    void OnAuthenticated() override { record("authenticated", nullptr); }
    void OnAuthenticationFailed(ServiceEventVectorPtr events) override { record("failed", events); }
    void OnAuthenticatorCleanedup(ServiceEventVectorPtr events) override { record("cleanedup", events); }

    Journal calls;
    // Overwritten by every callback, and null after a successful authentication, which carries no
    // events.
    ServiceEventVectorPtr lastEvents;
    // Never set back to false, so one check at the end of a test covers all the callbacks before
    // it.
    std::atomic<bool> offDispatcher{false};

private:
    void record(const std::string& what, ServiceEventVectorPtr events) {
        if (!pthread_equal(pthread_self(), dispatcherThread_)) {
            offDispatcher = true;
        }
        // Stored before the journal entry is added, so a test that sees the new entry also finds
        // the events belonging to it.
        lastEvents = std::move(events);
        calls.add(what);
    }
    pthread_t dispatcherThread_;
};

class AuthenticationHandlerTest : public ::testing::Test {
protected:
    // Callbacks still queued are run first, while the fixture's journal and callback exist, and
    // only then is the factory reset.
    void TearDown() override {
        factory->getServicesDispatcher()->pumpAll();
        factory->Reset();
    }
    std::shared_ptr<TestAuthenticator> registerAuthenticator(unsigned id, Behaviour behaviour) {
        auto authenticator = std::make_shared<TestAuthenticator>(behaviour, authenticatorCalls);
        // Id 1201, for example, is registered as "TEST1201" with the display name "Test 1201".
        factory->setAuthenticator(id, "TEST" + std::to_string(id), "Test " + std::to_string(id), authenticator);
        return authenticator;
    }
    // The one event expected whenever no usable answer came from an authenticator: unknown id,
    // exception, null result or dropped request. A failed ASSERT leaves only this helper, and the
    // calling test carries on.
    void expectUnknownAuthenticatorEvent(const ServiceEventVectorPtr& events) {
        ASSERT_TRUE(events);
        ASSERT_EQ(1u, events->size());
        EXPECT_EQ(4u, events->front()->getCode());
        EXPECT_EQ(1000u, events->front()->getServiceId());
        EXPECT_EQ(3, static_cast<int>(events->front()->getSeverity()));
        EXPECT_TRUE(events->front()->getConnectionFailure());
    }

    // Declaration order matters: the handler is constructed from the factory. The callback notes
    // the constructing thread, which is also the one that pumps the dispatcher in the tests.
    std::shared_ptr<UnifiedFactory> factory = std::make_shared<UnifiedFactory>();
    std::shared_ptr<AuthenticationHandlerImpl> handler = std::make_shared<AuthenticationHandlerImpl>(factory);
    std::shared_ptr<RecordingCallback> callback = std::make_shared<RecordingCallback>(pthread_self());
    Journal authenticatorCalls;
};

}  // namespace

TEST_F(AuthenticationHandlerTest, SuccessGivesExactlyOneOnAuthenticatedOnTheDispatcherThread) {
    registerAuthenticator(1000, Behaviour::Succeed);
    handler->Authenticate(1000, callback);
    // Not pumped: the authenticator finishes, the callback waits for the dispatcher.
    ASSERT_TRUE(zarviktest::waitFor([&]() { return authenticatorCalls.size() == 2; }));
    // Waits until the callback is queued without running it. The zero below then shows that it was
    // not called directly from the background thread.
    ASSERT_TRUE(zarviktest::waitFor([&]() { return factory->getServicesDispatcher()->getQueueSize() == 1; }));
    EXPECT_EQ(0u, callback->calls.size());

    ASSERT_TRUE(pumpUntil(factory, [&]() { return callback->calls.size() == 1; }));
    // Runs anything left over, so a second callback would show in the exact comparison below.
    factory->getServicesDispatcher()->pumpAll();
    EXPECT_EQ(std::vector<std::string>{"authenticated"}, callback->calls.entries());
    EXPECT_EQ("AuthenticationHandlerCallback::OnAuthenticated", factory->getServicesDispatcher()->getLastTaskName());
    EXPECT_FALSE(callback->offDispatcher);
}

TEST_F(AuthenticationHandlerTest, UnknownIdGivesOneUnknownAuthenticatorEvent) {
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    handler->Authenticate(4242, callback);
    handler->AuthenticatorCleanup(4242, callback);
    ASSERT_TRUE(pumpUntil(factory, [&]() { return callback->calls.size() == 2; }));
    // The two requests run on different pool threads, one after the other but
    // in either order.
    std::vector<std::string> calls = callback->calls.entries();
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ((std::vector<std::string>{"cleanedup", "failed"}), calls);
    // Whichever request finished last, its list must hold the same single event, so this check
    // does not depend on the order.
    expectUnknownAuthenticatorEvent(callback->lastEvents);
    EXPECT_EQ(2u, capture.count("Authenticator 4242 not found"));
    EXPECT_FALSE(callback->offDispatcher);
}

TEST_F(AuthenticationHandlerTest, FailureEventsArePassedOnUnchanged) {
    auto authenticator = registerAuthenticator(1200, Behaviour::TwoEvents);
    authenticator->events = std::make_shared<ServiceEventVector>();
    authenticator->events->push_back(std::make_shared<ServiceEventImpl>(
        factory, 1001, 1000, static_cast<ServiceEventSeverityEnum::ServiceEventSeverity>(3), true, true));
    authenticator->events->push_back(std::make_shared<ServiceEventImpl>(
        factory, 1002, 1000, static_cast<ServiceEventSeverityEnum::ServiceEventSeverity>(4), true, true));
    // Copies the list, not the events. The comparisons below would therefore notice entries added,
    // removed or replaced in the shared list itself.
    const auto sent = *authenticator->events;

    handler->Authenticate(1200, callback);
    ASSERT_TRUE(pumpUntil(factory, [&]() { return callback->calls.size() == 1; }));
    EXPECT_EQ(std::vector<std::string>{"failed"}, callback->calls.entries());
    ASSERT_TRUE(callback->lastEvents);
    EXPECT_EQ(sent, *callback->lastEvents);

    // A clean-up forwards whatever the authenticator returned.
    handler->AuthenticatorCleanup(1200, callback);
    ASSERT_TRUE(pumpUntil(factory, [&]() { return callback->calls.size() == 2; }));
    EXPECT_EQ(sent, *callback->lastEvents);
}

TEST_F(AuthenticationHandlerTest, ThrowingOrEmptyAnsweringAuthenticatorsFailOnce) {
    struct Case {
        unsigned id;
        Behaviour behaviour;
    };
    // Each case has its own id because both register with the same factory.
    const std::vector<Case> cases = {{1500, Behaviour::Throw}, {1800, Behaviour::NullResult}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        registerAuthenticator(c.id, c.behaviour);
        // A fresh callback for each case, so the expected counts start from zero.
        auto perCase = std::make_shared<RecordingCallback>(pthread_self());
        handler->Authenticate(c.id, perCase);
        // Waiting here before asking for the clean-up fixes the order of the two callbacks, so the
        // list below can be compared without sorting.
        ASSERT_TRUE(pumpUntil(factory, [&]() { return perCase->calls.size() == 1; }));
        handler->AuthenticatorCleanup(c.id, perCase);
        ASSERT_TRUE(pumpUntil(factory, [&]() { return perCase->calls.size() == 2; }));
        // Give a stray second call every chance to show up.
        zarviktest::waitFor(
            [&]() {
                // The condition never becomes true, so the wait lasts its full 100 ms and keeps
                // pumping the dispatcher throughout.
                factory->getServicesDispatcher()->pumpAll();
                return false;
            },
            std::chrono::milliseconds(100));
        EXPECT_EQ((std::vector<std::string>{"failed", "cleanedup"}), perCase->calls.entries());
        expectUnknownAuthenticatorEvent(perCase->lastEvents);
    }
}

TEST_F(AuthenticationHandlerTest, CleanupStartsOnlyAfterTheAuthenticationReturned) {
    auto authenticator = registerAuthenticator(1000, Behaviour::Succeed);
    authenticator->gate = std::make_shared<draxel::Event>(false);
    handler->Authenticate(1000, callback);
    // One entry means the authentication has begun and is held at the gate. Queuing the clean-up
    // earlier could let it run first.
    ASSERT_TRUE(zarviktest::waitFor([&]() { return authenticatorCalls.size() == 1; }));
    handler->AuthenticatorCleanup(1000, callback);
    // The clean-up is queued on a free pool thread, but waits for the running call.
    zarviktest::waitFor([]() { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(std::vector<std::string>{"authenticate-begin"}, authenticatorCalls.entries());
    // Needed for the test to finish: until the gate opens, neither the authentication nor the
    // clean-up behind it can complete.
    authenticator->gate->set();

    ASSERT_TRUE(pumpUntil(factory, [&]() { return callback->calls.size() == 2; }));
    EXPECT_EQ((std::vector<std::string>{"authenticate-begin", "authenticate-end", "cleanup"}),
              authenticatorCalls.entries());
    EXPECT_EQ((std::vector<std::string>{"authenticated", "cleanedup"}), callback->calls.entries());
}

TEST_F(AuthenticationHandlerTest, DisplayNameComesFromTheFactory) {
    registerAuthenticator(1201, Behaviour::Succeed);
    EXPECT_EQ("Test 1201", handler->getAuthenticatorDisplayName(1201));
    EXPECT_EQ("AuthenticationHandler", handler->getInterfaceName());
}

TEST_F(AuthenticationHandlerTest, RequestsDroppedByTheBackgroundPoolStillReportFailure) {
    auto dropping = std::make_shared<systemservicetest::DroppingFactory>();
    auto stalledHandler = std::make_shared<AuthenticationHandlerImpl>(dropping);
    // Built by hand because the fixture's helper registers with the fixture's factory, not with
    // this one.
    auto authenticator = std::make_shared<TestAuthenticator>(Behaviour::Succeed, authenticatorCalls);
    dropping->setAuthenticator(1000, "TEST1000", "Test 1000", authenticator);
    auto dropped = std::make_shared<RecordingCallback>(pthread_self());

    // Stalling first keeps both requests in the queue, so they can be dropped before either has
    // started.
    dropping->stall();
    stalledHandler->Authenticate(1000, dropped);
    stalledHandler->AuthenticatorCleanup(1000, dropped);
    ASSERT_EQ(2u, dropping->queued());
    dropping->dropQueued();

    ASSERT_TRUE(pumpUntil(dropping, [&]() { return dropped->calls.size() == 2; }));
    EXPECT_EQ((std::vector<std::string>{"failed", "cleanedup"}), dropped->calls.entries());
    expectUnknownAuthenticatorEvent(dropped->lastEvents);
    EXPECT_FALSE(dropped->offDispatcher);
    // The authenticator would have succeeded, so an empty journal confirms that the failures come
    // from the dropped requests and not from a call to it.
    EXPECT_EQ(0u, authenticatorCalls.size());
    // The fixture's TearDown resets only its own factory, so this one is reset here.
    dropping->Reset();
}
