// The system-side edge state: connectivity answers, registration codes,
// subscription to the network library's edge state and the fan-out.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CertTestSupport.h"
#include "GlobalEdgeStateImpl.h"
#include "draxellogger/DraxelLogger.h"

using namespace DraxelUnified;
using Access = draxel::netutils::GlobalEdgeStateControllerTestAccess;

namespace {

// Stores the call before running onCall, so a callback that unregisters itself from within still
// leaves its entry in calls.
class RecordingEdgeCallback : public GlobalEdgeStateCallback {
public:
    std::vector<std::string> calls;
    std::function<void()> onCall;
    void OnInternalConnectivityAvailable() override { record("internal"); }
    void OnNoConnectivityAvailable() override { record("none"); }
    void OnEdgeRequired() override { record("edge"); }

private:
    void record(const std::string& what) {
        calls.push_back(what);
        if (onCall) onCall();
    }
};

// The state object is built before a test installs an edge state, so it has to look that state up
// when it is used and not in its constructor.
class SystemEdgeState : public ::testing::Test {
protected:
    void SetUp() override {
        factory = std::make_shared<UnifiedFactory>();
        factory->Init();
        state = std::make_shared<GlobalEdgeStateImpl>(factory);
    }
    // The edge state is installed through static functions and would outlast the fixture. Clearing
    // it lets the next test begin with none.
    void TearDown() override { Access::clear(); }

    std::shared_ptr<certtest::FakeEdgeState> install() {
        auto fake = std::make_shared<certtest::FakeEdgeState>();
        Access::install(fake);
        return fake;
    }

    std::shared_ptr<UnifiedFactory> factory;
    std::shared_ptr<GlobalEdgeStateImpl> state;
};

}  // namespace

// With no edge state, all three questions give the same answer, 1, which is distinct from the
// values 2 to 7 given once one exists. Each question logs its own message, hence the count of 3.
TEST_F(SystemEdgeState, BeforeTheEdgeStateExistsQuestionsAnswerOneAndRegistrationTwo) {
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    EXPECT_EQ(state->isInternalConnectivityAvailable(), 1);
    EXPECT_EQ(state->isNoConnectivityAvailable(), 1);
    EXPECT_EQ(state->isEdgeRequired(), 1);
    EXPECT_EQ(capture.count("draxel::edge::GlobalEdgeState is not initialized."), 3u);

    auto callback = std::make_shared<RecordingEdgeCallback>();
    EXPECT_EQ(state->RegisterForConnectivityChange(callback), ConnectivityRegistrationEnum::EDGE_STATE_NOT_INITIALIZED);
    EXPECT_TRUE(capture.contains("Error: draxel::edge::GlobalEdgeState is not initialized!"));
    // A refused registration must not keep the callback, or it would be counted without any
    // subscription behind it.
    EXPECT_EQ(state->callbackCount(), 0u);
    EXPECT_EQ(state->UnRegisterForConnectivityChange(callback),
              ConnectivityRegistrationEnum::EDGE_STATE_NOT_INITIALIZED);

    // No edge state exists here either, yet the answer is EMPTY_CALLBACK, so the parameter is
    // checked first.
    EXPECT_EQ(state->RegisterForConnectivityChange(nullptr), ConnectivityRegistrationEnum::EMPTY_CALLBACK);
    EXPECT_EQ(state->UnRegisterForConnectivityChange(nullptr), ConnectivityRegistrationEnum::EMPTY_CALLBACK);
    EXPECT_EQ(capture.count("Invalid parameter passed in: GlobalEdgeStateCallback is empty!"), 2u);
}

// Each question has its own pair of answers: 2 or 3 for internal connectivity, 4 or 5 for none at
// all, 6 or 7 for the edge being required. With only the edge reachable they are 3, 4 and 6.
// Internal connectivity takes precedence, so the edge reading makes no difference in the first two
// rows.
TEST_F(SystemEdgeState, ConnectivityAnswersAndNotificationsFollowTheReadings) {
    auto fake = install();
    auto callback = std::make_shared<RecordingEdgeCallback>();
    ASSERT_EQ(state->RegisterForConnectivityChange(callback), ConnectivityRegistrationEnum::REGISTRATION_DONE);
    const struct {
        bool internal, edge;
        int q1, q2, q3;
        const char* call;
        const char* text;
    } cases[] = {
        {true, true, 2, 4, 7, "internal",
         "Notifying 1 DraxelUnified::GlobalEdgeState observers Internal Connectivity is "
         "Available(OnInternalConnectivityAvailable)."},
        {true, false, 2, 4, 7, "internal",
         "Notifying 1 DraxelUnified::GlobalEdgeState observers Internal Connectivity is "
         "Available(OnInternalConnectivityAvailable)."},
        {false, true, 3, 4, 6, "edge",
         "Notifying 1 DraxelUnified::GlobalEdgeState observers Only Edge Connectivity is Available(OnEdgeRequired)."},
        {false, false, 3, 5, 7, "none",
         "Notifying 1 DraxelUnified::GlobalEdgeState observers No Connectivity is "
         "Available(OnNoConnectivityAvailable)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.internal ? "internal " : "") + (c.edge ? "edge" : ""));
        fake->set(c.internal, c.edge);
        EXPECT_EQ(state->isInternalConnectivityAvailable(), c.q1);
        EXPECT_EQ(state->isNoConnectivityAvailable(), c.q2);
        EXPECT_EQ(state->isEdgeRequired(), c.q3);
        // Created anew for each row and after the questions, so the comparison below sees the
        // messages of this one notification and would fail on an extra one.
        draxellogger::LogCapture capture(draxellogger::Level::Info);
        callback->calls.clear();
        fake->notify();
        EXPECT_EQ(callback->calls, std::vector<std::string>{c.call});
        EXPECT_EQ(capture.messages(), std::vector<std::string>{c.text});
    }
}

// The subscription to the network library follows the number of distinct callbacks. Registering a
// twice and b once gives 2 callbacks and 1 subscription, which ends when b, the last one, leaves.
TEST_F(SystemEdgeState, SubscribedExactlyWhileACallbackIsRegistered) {
    auto fake = install();
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    auto a = std::make_shared<RecordingEdgeCallback>();
    auto b = std::make_shared<RecordingEdgeCallback>();
    EXPECT_EQ(state->RegisterForConnectivityChange(a), 1);
    EXPECT_EQ(state->RegisterForConnectivityChange(a), 1);
    EXPECT_EQ(state->RegisterForConnectivityChange(b), 1);
    EXPECT_EQ(state->callbackCount(), 2u);
    EXPECT_EQ(fake->registrations(), 1);
    EXPECT_EQ(fake->observerCount(), 1u);

    EXPECT_EQ(state->UnRegisterForConnectivityChange(a), 1);
    EXPECT_EQ(fake->observerCount(), 1u);
    // Removing a callback that is already gone gives the same answer as a real removal and just
    // logs. It must not be taken for the departure of the last one, so b's subscription stays.
    EXPECT_EQ(state->UnRegisterForConnectivityChange(a), 1);
    EXPECT_TRUE(
        capture.contains("This GlobalEdgeStateCallback is not registed. No element is removed from "
                         "_globalEdgeStateListeners."));
    EXPECT_EQ(fake->unregistrations(), 0);
    EXPECT_EQ(state->UnRegisterForConnectivityChange(b), 1);
    EXPECT_EQ(fake->unregistrations(), 1);
    EXPECT_EQ(fake->observerCount(), 0u);
    EXPECT_TRUE(
        capture.contains("Register DraxelUnified::GlobalEdgeState as an observer to draxel::edge::GlobalEdgeState."));
    EXPECT_TRUE(capture.contains("Unregister DraxelUnified::GlobalEdgeState from draxel::edge::GlobalEdgeState."));
}

// The callback list shrinks from 3 to 0 while it is being notified, and the last removal also
// unsubscribes from the fake in the middle of its own notify. Each callback must still be called
// exactly once, with none skipped because an earlier one left.
TEST_F(SystemEdgeState, CallbackThatUnregistersItselfDuringTheFanOutIsSafe) {
    auto fake = install();
    fake->set(false, true);
    std::vector<std::shared_ptr<RecordingEdgeCallback>> callbacks;
    for (int i = 0; i < 3; ++i) {
        callbacks.push_back(std::make_shared<RecordingEdgeCallback>());
    }
    for (auto& callback : callbacks) {
        // The callback owns onCall, so capturing a shared pointer there would make it own itself
        // and never be freed. The vector keeps it alive, so lock succeeds during the fan-out.
        std::weak_ptr<RecordingEdgeCallback> weak = callback;
        callback->onCall = [this, weak] { state->UnRegisterForConnectivityChange(weak.lock()); };
        state->RegisterForConnectivityChange(callback);
    }
    fake->notify();
    for (auto& callback : callbacks) {
        EXPECT_EQ(callback->calls, std::vector<std::string>{"edge"});
    }
    EXPECT_EQ(state->callbackCount(), 0u);
    EXPECT_EQ(fake->observerCount(), 0u);
}
