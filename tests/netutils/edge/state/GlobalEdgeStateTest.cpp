#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "EdgeStateFixture.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/edge/RecentlyUsedServers.h"
#include "systemmonitor/SystemMonitor.h"

namespace edgestate {
namespace {

using namespace draxel::edge;
using R = GlobalEdgeState::GetEdgeConfigurationResult;
using T = GlobalEdgeState::TerminateEdgeSessionResult;
using std::chrono::seconds;

std::string printed(R::Result r) {
    std::ostringstream out;
    out << r;
    return out.str();
}

// ---------------------------------------------------------------------------
// Visibility and observers

TEST_F(EdgeStateTest, EmptyDomainReadsNothingAndTheFirstQueryNotifiesOnce) {
    state_ = build("");
    EXPECT_EQ(controller_->reads(), 0);
    EXPECT_EQ(controller_->observerCount(), 0U);
    auto observer = std::make_shared<RecordingObserver>();
    state_->registerForConnectivityChanges(observer);
    state_->registerForConnectivityChanges(observer);  // kept once
    state_->unregister(std::make_shared<RecordingObserver>());

    EXPECT_TRUE(state_->isEdgeConnectivityAvailable());
    EXPECT_EQ(controller_->reads(), 1);
    EXPECT_EQ(observer->connectivity.load(), 1);
    EXPECT_FALSE(state_->isInternalConnectivityAvailable());
    EXPECT_TRUE(state_->isEdgeConnectivityAvailable());
    EXPECT_EQ(controller_->reads(), 1);
    EXPECT_EQ(observer->connectivity.load(), 1);

    // A change is read again and told to each observer once.
    controller_->set(false, true);
    controller_->fire();
    EXPECT_EQ(observer->connectivity.load(), 2);
    EXPECT_FALSE(state_->isEdgeConnectivityAvailable());
    EXPECT_TRUE(state_->isInternalConnectivityAvailable());
}

TEST_F(EdgeStateTest, StopAnswersFalseUntilANewDomainReactivates) {
    state_ = build();
    EXPECT_EQ(controller_->reads(), 1);
    EXPECT_EQ(controller_->observerCount(), 1U);
    auto observer = std::make_shared<RecordingObserver>();
    state_->registerForConnectivityChanges(observer);

    state_->stop();
    EXPECT_EQ(controller_->observerCount(), 0U);
    EXPECT_EQ(state_->getEdgeDomain(), "");
    const int reads = controller_->reads();
    EXPECT_FALSE(state_->isEdgeConnectivityAvailable());
    EXPECT_FALSE(state_->isInternalConnectivityAvailable());
    state_->onVisibilityChange();
    EXPECT_EQ(controller_->reads(), reads);
    EXPECT_EQ(observer->connectivity.load(), 0);
    EXPECT_EQ(state_->getEdgeConfiguration(std::set<std::string>()).result, R::EDGE_CONNECTIVITY_UNAVAILABLE);

    state_->setEdgeDomain("");
    EXPECT_FALSE(state_->isEdgeConnectivityAvailable());

    state_->setEdgeDomain("example.com");
    EXPECT_EQ(observer->connectivity.load(), 1);
    EXPECT_EQ(controller_->observerCount(), 1U);
    EXPECT_EQ(state_->getEdgeDomain(), "example.com");
    EXPECT_TRUE(state_->isEdgeConnectivityAvailable());
}

TEST_F(EdgeStateTest, AReadingThatAStopOvertookIsReadAgainAtReactivation) {
    state_ = build();
    state_->stop();
    // A stop lands inside the reactivation's reading: the reading is marked
    // done although the stop has dropped the registration.
    controller_->duringNextReading([this] { state_->stop(); });
    state_->setEdgeDomain("example.com");
    EXPECT_EQ(controller_->observerCount(), 0U);

    const int reads = controller_->reads();
    state_->setEdgeDomain("example.com");
    EXPECT_GT(controller_->reads(), reads);
    EXPECT_EQ(controller_->observerCount(), 1U);
    EXPECT_TRUE(state_->isEdgeConnectivityAvailable());
}

TEST_F(EdgeStateTest, ANewerChangeStopsAnOlderNotificationPass) {
    state_ = build();
    auto first = std::make_shared<RecordingObserver>();
    auto second = std::make_shared<RecordingObserver>();
    state_->registerForConnectivityChanges(first);
    state_->registerForConnectivityChanges(second);
    first->holdFirstCall();

    controller_->set(true, true);  // the older reading: a change
    std::thread older([&] { controller_->fire(); });
    ASSERT_TRUE(first->waitUntilHeld());
    controller_->set(false, false);
    controller_->fire();  // the newer reading, told to both
    EXPECT_EQ(second->connectivity.load(), 1);
    first->release();
    older.join();
    EXPECT_EQ(first->connectivity.load(), 2);
    EXPECT_EQ(second->connectivity.load(), 1) << "the older pass went on after a newer reading";
    EXPECT_FALSE(state_->isEdgeConnectivityAvailable());
}

// The controller sends its notices from a task of its own, so a notice can
// come after the state has already read what it announces (a sign-in page
// that an observer cancels on a change must not be cancelled for it), and a
// configuration request can come before the notice of the reading it needs.
TEST_F(EdgeStateTest, ObserversHearOfChangesOnlyAndARequestReadsANoticeStillOnItsWay) {
    state_ = build();
    auto observer = std::make_shared<RecordingObserver>();
    state_->registerForConnectivityChanges(observer);
    controller_->fire();  // nothing changed
    EXPECT_EQ(observer->connectivity.load(), 0);
    controller_->setRecords({{"edge2.example.com", 8443}});
    controller_->fire();
    EXPECT_EQ(observer->connectivity.load(), 1) << "a new edge server is a change";

    controller_->set(false, false);
    controller_->fire();
    EXPECT_EQ(observer->connectivity.load(), 2);
    EXPECT_EQ(state_->getEdgeConfiguration(std::set<std::string>()).result, R::EDGE_CONNECTIVITY_UNAVAILABLE);

    // The edge server is visible again, its notice not yet delivered.
    controller_->set(true, false);
    controller_->setRecords({{"edge1.example.com", gateways_[0]->port()}});
    EXPECT_EQ(state_->getEdgeConfiguration(std::set<std::string>()).result, R::SUCCESS);
    EXPECT_EQ(observer->connectivity.load(), 3);
    controller_->fire();  // the late notice
    EXPECT_EQ(observer->connectivity.load(), 3);
}

// Asks the state for its visibility on a thread of its own and waits for
// the answer, as the edge detector does while it holds a lock of its own
// (an edge transition's requests ask the state for its visibility). False
// when no answer came within the (generous) limit; the thread is joined by
// the caller once the state's locks are free again.
class AskFromAnotherThread {
public:
    bool ask(GlobalEdgeStateImpl& state) {
        thread_ = std::thread([this, &state] {
            state.isInternalConnectivityAvailable();
            std::lock_guard<std::mutex> lock(mutex_);
            answered_ = true;
            changed_.notify_all();
        });
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, seconds(60), [this] { return answered_; });
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool answered_ = false;
};

class AskingObserver : public GlobalEdgeStateObserver {
public:
    explicit AskingObserver(std::function<void()> onChange) : onChange_(std::move(onChange)) {}
    void onGlobalEdgeStateConnectivityChanges() override {
        if (onChange_) std::exchange(onChange_, nullptr)();
    }
    void onGlobalEdgeConfigAvailable() override {}

private:
    std::function<void()> onChange_;
};

// The edge detector holds its lock while its requests ask the state for its
// visibility, and the state calls it (the credentials manager's init check,
// the connectivity observers): neither call may come while the state holds
// its visibility lock, or the two threads wait on each other for ever.
TEST_F(EdgeStateTest, CallsOutWithoutItsVisibilityLockHeld) {
    struct Case {
        const char* name;
        bool throughObserver;  // else through the credentials manager
    };
    for (const Case& c : {Case{"the credentials manager's init check", false},
                          Case{"a connectivity observer of a first reading", true}}) {
        SCOPED_TRACE(c.name);
        AskFromAnotherThread other;
        bool answered = false;
        std::shared_ptr<AskingObserver> observer;
        auto state = build(c.throughObserver ? "" : "example.com");
        if (c.throughObserver) {
            observer = std::make_shared<AskingObserver>([&] { answered = other.ask(*state); });
            state->registerForConnectivityChanges(observer);
            EXPECT_TRUE(state->isEdgeConnectivityAvailable());
        } else {
            credentials_->duringNextInitCheck([&] { answered = other.ask(*state); });
            EXPECT_EQ(state->getEdgeConfiguration(std::set<std::string>{"_morvane-yelt"}).result, R::SUCCESS);
        }
        other.join();
        EXPECT_TRUE(answered) << "the other thread waited for the state's visibility lock";
        finish(state);
    }
}

TEST_F(EdgeStateTest, PrintsResultNames) {
    EXPECT_EQ(printed(R::SUCCESS), "SUCCESS");
    EXPECT_EQ(printed(R::TOO_MANY_REQUESTS), "TOO_MANY_REQUESTS");
    EXPECT_EQ(printed(static_cast<R::Result>(13)), "Unexpected value (13)");
    std::ostringstream out;
    out << static_cast<T::Result>(3) << "," << T::UNKNOWN_ERROR;
    EXPECT_EQ(out.str(), "Unexpected value (3),UNKNOWN_ERROR");
}

// ---------------------------------------------------------------------------
// Fetch and failover

TEST_F(EdgeStateTest, FailsOverInSrvOrderAndRemembersTheFirstFailure) {
    gateways_[0]->setStatus(503);
    state_ = build();
    auto observer = std::make_shared<RecordingObserver>();
    state_->registerForConnectivityChanges(observer);

    const R first = state_->getEdgeConfiguration(std::set<std::string>{"_morvane-yelt"});
    ASSERT_EQ(first.result, R::SUCCESS);
    EXPECT_EQ(first.edgeConfig.getHttpEdgeService().locations.at(0).address, "edge2.example.com");
    EXPECT_EQ(requestsTo(1), 1U);
    EXPECT_EQ(requestsTo(2), 1U);
    EXPECT_EQ(credentials_->verified.load(), 1);
    EXPECT_TRUE(zarviktest::waitFor([&] { return observer->configAvailable.load() == 1; }));

    // A valid held configuration is answered without traffic.
    EXPECT_EQ(state_->getEdgeConfiguration(std::set<std::string>{"_morvane-yelt"}).result, R::SUCCESS);
    EXPECT_EQ(state_->getEdgeConfiguration(false).result, R::SUCCESS);
    EXPECT_EQ(requestsTo(1) + requestsTo(2), 2U);

    // Without it, the failed first server is skipped for a while.
    gateways_[0]->setStatus(200);
    state_->removeEdgeConfig();
    EXPECT_FALSE(state_->isEdgeConfigAvailable());
    EXPECT_EQ(state_->getEdgeConfiguration(std::set<std::string>()).result, R::SUCCESS);
    EXPECT_EQ(requestsTo(1), 1U);
    EXPECT_EQ(requestsTo(2), 2U);
}

TEST_F(EdgeStateTest, TheLastCandidateIsNeverRemembered) {
    gateways_[1]->setStatus(503);
    state_ = build();
    controller_->setRecords({{"edge2.example.com", gateways_[1]->port()}});
    for (int round = 1; round <= 2; ++round) {
        EXPECT_EQ(state_->getEdgeConfiguration(std::set<std::string>()).result, R::INTERNAL_ERROR);
        EXPECT_EQ(requestsTo(2), static_cast<std::size_t>(round));
    }
    // A failure reported from outside is not remembered for the last server either.
    state_->addRecentlyFailedServer("edge2.example.com", EdgeConfigRequest::CONNECTION_FAILED);
    gateways_[1]->setStatus(200);
    EXPECT_EQ(state_->getEdgeConfiguration(std::set<std::string>()).result, R::SUCCESS);
}

TEST_F(EdgeStateTest, StopsOnARateLimitAndSkipsThatServerNextTime) {
    gateways_[0]->setStatus(429);
    state_ = build();
    EXPECT_EQ(state_->getEdgeConfiguration(std::set<std::string>()).result, R::TOO_MANY_REQUESTS);
    EXPECT_EQ(requestsTo(1), 1U);
    EXPECT_EQ(requestsTo(2), 0U);
    EXPECT_EQ(state_->getEdgeConfiguration(std::set<std::string>()).result, R::SUCCESS);
    EXPECT_EQ(requestsTo(1), 1U);
    EXPECT_EQ(requestsTo(2), 1U);
}

TEST_F(EdgeStateTest, RejectedCredentialsStopTheLoopAndAreNotSentAgain) {
    credentials_->set("edgeuser@example.com", "wrong");
    state_ = build();
    EXPECT_EQ(state_->getEdgeConfiguration(std::set<std::string>()).result, R::EDGE_AUTHENTICATION_FAILED);
    EXPECT_EQ(requestsTo(1), 2U);  // the short name, then the whole one
    EXPECT_EQ(requestsTo(2), 0U);
    EXPECT_EQ(credentials_->failed.load(), 1);

    EXPECT_EQ(state_->getEdgeConfiguration(std::set<std::string>()).result, R::EDGE_AUTHENTICATION_FAILED);
    EXPECT_EQ(requestsTo(1), 2U);
    EXPECT_EQ(credentials_->failed.load(), 2);

    state_->setEdgeDomain("other.example.com");
    EXPECT_EQ(state_->getEdgeConfiguration(std::set<std::string>()).result, R::EDGE_AUTHENTICATION_FAILED);
    EXPECT_EQ(requestsTo(1), 4U);

    // New credentials are sent at once.
    credentials_->set("edgeuser@example.com", "edge-pass");
    EXPECT_EQ(state_->getEdgeConfiguration(std::set<std::string>()).result, R::SUCCESS);
}

TEST_F(EdgeStateTest, RetriesWithTheWholeUserNameOnlyWhenItHasAnAtSign) {
    const struct {
        const char* gatewayUser;
        const char* user;
        R::Result result;
        std::size_t requests;
    } cases[] = {
        {"edgeuser@example.com", "edgeuser@example.com", R::SUCCESS, 2},
        {"edgeuser", "edgeuser@example.com", R::SUCCESS, 1},
        {"someone", "edgeuser", R::EDGE_AUTHENTICATION_FAILED, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user + std::string(" against ") + c.gatewayUser);
        zarviktest::EdgeGatewayOptions options;
        options.user = c.gatewayUser;
        restartGateway(1, options);
        credentials_->set(c.user, "edge-pass");
        auto state = build();
        controller_->setRecords({{"edge1.example.com", gateways_[0]->port()}});
        EXPECT_EQ(state->getEdgeConfiguration(std::set<std::string>()).result, c.result);
        EXPECT_EQ(requestsTo(1), c.requests);
        finish(state);
    }
}

TEST_F(EdgeStateTest, AnswersWithoutTrafficWhenNothingCanBeAsked) {
    state_ = build();
    // A missing service: every candidate is asked, the configuration stays.
    EXPECT_EQ(state_->getEdgeConfiguration(std::set<std::string>{"_morvane-yelt", "_missing"}).result,
              R::SERVICE_NAME_UNAVAILABLE);
    EXPECT_EQ(requestsTo(1) + requestsTo(2), 2U);
    EXPECT_TRUE(state_->isEdgeConfigAvailable());

    // A different user forces a new request.
    credentials_->set("other@example.com", "edge-pass");
    EXPECT_EQ(state_->getEdgeConfiguration(std::set<std::string>()).result, R::EDGE_AUTHENTICATION_FAILED);

    credentials_->set("", "");
    EXPECT_EQ(state_->getEdgeConfiguration(std::set<std::string>()).result, R::CREDENTIALS_NOT_SET);
    controller_->setRecords({});
    credentials_->set("edgeuser@example.com", "edge-pass");
    state_->removeEdgeConfig();
    EXPECT_EQ(state_->getEdgeConfiguration(std::set<std::string>()).result,
              R::EDGE_SERVER_CONNECTION_PARAMS_UNAVAILABLE);
    controller_->set(false, false);
    controller_->fire();
    EXPECT_EQ(state_->getEdgeConfiguration(std::set<std::string>()).result, R::EDGE_CONNECTIVITY_UNAVAILABLE);
    EXPECT_EQ(requestsTo(1) + requestsTo(2), 4U);
}

TEST_F(EdgeStateTest, AHeldRequestDoesNotBlockOtherCallersForever) {
    state_ = build();
    state_->setServerAttemptWait(std::chrono::milliseconds(300));
    http_->holdNext();
    R first;
    std::thread held([&] { first = state_->getEdgeConfiguration(std::set<std::string>()); });
    ASSERT_TRUE(http_->waitUntilHeld());

    // Queries answer, and a second loop gives up instead of queueing behind it.
    EXPECT_TRUE(state_->isEdgeConnectivityAvailable());
    EXPECT_EQ(state_->getEdgeDomain(), "example.com");
    EXPECT_FALSE(state_->isEdgeConfigAvailable());
    EXPECT_EQ(state_->getEdgeConfiguration(std::set<std::string>()).result, R::INTERNAL_ERROR);

    http_->release();
    held.join();
    EXPECT_EQ(first.result, R::SUCCESS);
    EXPECT_EQ(requestsTo(1), 1U);
}

TEST_F(EdgeStateTest, ALoopQueuedBehindTwoSlowAttemptsStillGetsItsTurn) {
    // Three loops at once against one slow server: the last to get the gate
    // waits for two attempts, longer than the bound but never longer than it
    // for one of them.
    state_ = build();
    controller_->setRecords({{"edge1.example.com", gateways_[0]->port()}});
    gateways_[0]->setStatus(503);  // nothing is remembered, every loop asks
    state_->setServerAttemptWait(std::chrono::milliseconds(3000));
    http_->setDelay(std::chrono::milliseconds(1800));
    draxellogger::LogCapture capture;
    std::vector<std::thread> loops;
    std::atomic<int> internalErrors{0};
    for (int n = 0; n < 3; ++n) {
        loops.emplace_back([&] {
            if (state_->getEdgeConfiguration(std::set<std::string>()).result == R::INTERNAL_ERROR) ++internalErrors;
        });
    }
    for (auto& loop : loops) loop.join();
    http_->setDelay(std::chrono::milliseconds(0));
    EXPECT_EQ(internalErrors.load(), 3);  // the server's 503
    EXPECT_EQ(requestsTo(1), 3U) << "a loop gave up waiting for the gate";
    EXPECT_FALSE(capture.contains("Timed out waiting on serverAttemptMutex"));
}

// ---------------------------------------------------------------------------
// Session

TEST_F(EdgeStateTest, RefreshDelayIsTheRateOfTheRemainingLifetime) {
    const struct {
        long left;
        long delay;
    } cases[] = {{3600, 2520}, {100, 70}, {2, 1}, {1, 1}, {0, 1}};
    for (const auto& c : cases) EXPECT_EQ(GlobalEdgeStateImpl::computeRefreshDelay(c.left, 0.7F), c.delay) << c.left;

    draxellogger::LogCapture capture;
    state_ = build();
    ASSERT_EQ(state_->getEdgeConfiguration(std::set<std::string>()).result, R::SUCCESS);
    const bool armed = capture.contains("About to set the EdgeRefreshTimer to be 2520 seconds") ||
                       capture.contains("About to set the EdgeRefreshTimer to be 2519 seconds");
    EXPECT_TRUE(armed);
}

TEST_F(EdgeStateTest, AnExpiredCookieIsNotAcceptedAndFailsOver) {
    gateways_[0]->setCookieLifetime(seconds(-30));
    state_ = build();
    const R answer = state_->getEdgeConfiguration(std::set<std::string>());
    ASSERT_EQ(answer.result, R::SUCCESS);
    EXPECT_EQ(answer.edgeConfig.getHttpEdgeService().locations.at(0).address, "edge2.example.com");
    EXPECT_EQ(requestsTo(1), 1U);
    EXPECT_EQ(requestsTo(2), 1U);
}

TEST_F(EdgeStateTest, TheRefreshCarriesTheCookieToTheServerOfTheConfiguration) {
    // Long enough that a refresh slowed down by a loaded machine still
    // reaches the gateway before the cookie ends (it is sent after 4.2 s).
    gateways_[0]->setCookieLifetime(seconds(6));
    state_ = build();
    ASSERT_EQ(state_->getEdgeConfiguration(std::set<std::string>()).result, R::SUCCESS);
    ASSERT_TRUE(zarviktest::waitFor([&] { return requestsTo(1, "get_edge_refresh") >= 1; }, seconds(20)));
    bool carried = false;
    for (const auto& r : gateways_[0]->received()) {
        if (r.target.find("get_edge_refresh") != std::string::npos) {
            carried = r.header("Cookie").find("X-Auth=token-1") != std::string::npos;
            break;
        }
    }
    EXPECT_TRUE(carried);
    // The refresh's answer may still be on its way back.
    EXPECT_TRUE(zarviktest::waitFor([&] { return state_->isEdgeConfigAvailable(); }, seconds(5)));
}

TEST_F(EdgeStateTest, ACookieWithOneSecondLeftStillRefreshes) {
    gateways_[0]->setCookieLifetime(seconds(2));
    state_ = build();
    ASSERT_EQ(state_->getEdgeConfiguration(std::set<std::string>()).result, R::SUCCESS);
    gateways_[0]->setCookieLifetime(seconds(3600));
    EXPECT_TRUE(zarviktest::waitFor([&] { return requestsTo(1) >= 2; }, seconds(15)));
}

TEST_F(EdgeStateTest, TerminationSendsOneTtlZeroRefreshToTheSupplier) {
    // The session is ended with the whole user name; this gateway knows only one form.
    credentials_->set("edgeuser", "edge-pass");
    gateways_[0]->setStatus(503);
    state_ = build();
    EXPECT_EQ(state_->terminateEdgeSession(), static_cast<T::Result>(3));
    ASSERT_EQ(state_->getEdgeConfiguration(std::set<std::string>()).result, R::SUCCESS);
    EXPECT_EQ(state_->terminateEdgeSession(), T::SUCCESS);
    EXPECT_EQ(requestsTo(2, "get_edge_refresh?ttl=0"), 1U);
    EXPECT_EQ(requestsTo(1, "ttl=0"), 0U);
    EXPECT_FALSE(state_->isEdgeConfigAvailable());
    EXPECT_EQ(state_->terminateEdgeSession(), static_cast<T::Result>(3));

    // Without edge connectivity nothing is sent.
    gateways_[0]->setStatus(200);
    ASSERT_EQ(state_->getEdgeConfiguration(std::set<std::string>()).result, R::SUCCESS);
    controller_->set(false, false);
    controller_->fire();
    EXPECT_EQ(state_->terminateEdgeSession(), T::EDGE_CONNECTIVITY_UNAVAILABLE);
    EXPECT_EQ(requestsTo(1, "ttl=0") + requestsTo(2, "ttl=0"), 1U);
}

TEST_F(EdgeStateTest, TheAsynchronousListenerIsToldExactlyOnce) {
    state_ = build();
    unsigned int id = 99;
    EXPECT_EQ(state_->getEdgeConfigurationAsync(id, nullptr).result, R::INVALID_ARGUMENT);
    EXPECT_EQ(id, 0U);

    auto listener = std::make_shared<RecordingListener>();
    ASSERT_EQ(state_->getEdgeConfigurationAsync(id, listener).result, R::REQUEST_SUBMITTED);
    EXPECT_GT(id, 0U);
    ASSERT_TRUE(zarviktest::waitFor([&] { return listener->calls().size() == 1; }));
    EXPECT_EQ(listener->calls()[0].id, id);
    EXPECT_EQ(listener->calls()[0].result, R::SUCCESS);

    // Stopped right after queueing: still one answer.
    state_->removeEdgeConfig();
    auto raced = std::make_shared<RecordingListener>();
    unsigned int racedId = 0;
    const R::Result submitted = state_->getEdgeConfigurationAsync(racedId, raced).result;
    ASSERT_TRUE(submitted == R::REQUEST_SUBMITTED || submitted == R::EDGE_CONNECTIVITY_UNAVAILABLE) << submitted;
    state_->stop();
    ASSERT_TRUE(zarviktest::waitFor([&] { return raced->calls().size() == 1; }));
    EXPECT_EQ(raced->calls()[0].id, racedId);
    EXPECT_GT(racedId, id);

    // Stopped before asking: answered at once, the listener never told.
    auto late = std::make_shared<RecordingListener>();
    EXPECT_EQ(state_->getEdgeConfigurationAsync(id, late).result, R::EDGE_CONNECTIVITY_UNAVAILABLE);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(late->calls().empty());
    EXPECT_EQ(raced->calls().size(), 1U);
}

TEST_F(EdgeStateTest, TheCachedConfigurationAnswersFromItsEncryptedFile) {
    state_ = build();
    EXPECT_EQ(state_->getEdgeConfiguration(true).result, R::EDGE_CONNECTIVITY_UNAVAILABLE);
    // The background fetch still runs and fills the cache file.
    ASSERT_TRUE(zarviktest::waitFor([&] { return state_->isEdgeConfigAvailable(); }));
    EXPECT_EQ(requestsTo(1), 1U);
    std::ifstream file(RecentlyUsedServers::cacheFilePath(), std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.find("getEdgeConfigResponse"), std::string::npos) << "the cache is stored in the clear";
    finish(state_);

    state_ = build();
    const R cached = state_->getEdgeConfiguration(true);
    ASSERT_EQ(cached.result, R::SUCCESS);
    EXPECT_EQ(cached.edgeConfig.getHttpEdgeService().locations.at(0).address, "edge1.example.com");
    ASSERT_TRUE(zarviktest::waitFor([&] { return state_->isEdgeConfigAvailable(); }));
}

TEST_F(EdgeStateTest, ARefreshHeldByACertificatePromptHoldsUpNoOtherCaller) {
    auto monitor = DraxelSystemMonitor::SystemMonitorFactory::getInstance();
    using App = DraxelSystemMonitor::AppStateEventTypeEnum;
    state_ = build();
    state_->registerForiOSBackgroundEvent();
    state_->setEdgeConfigWait(std::chrono::milliseconds(300));
    ASSERT_EQ(state_->getEdgeConfiguration(std::set<std::string>()).result, R::SUCCESS);
    http_->holdNext();
    state_->setRefreshTimerFireTime(static_cast<long>(std::time(nullptr)) - 10);
    monitor->setAppStatus(App::WAKEUP_IN_BACKGROUND);
    ASSERT_TRUE(http_->waitUntilHeld());  // the refresh waits on the prompt

    // Each of these would wait for the prompt's answer.
    EXPECT_EQ(state_->getEdgeConfiguration(std::set<std::string>()).result, R::INTERNAL_ERROR);
    std::thread other([&] {
        EXPECT_TRUE(state_->isEdgeConnectivityAvailable());
        EXPECT_FALSE(state_->isEdgeConfigAvailable());
        auto listener = std::make_shared<RecordingListener>();
        unsigned int id = 0;
        EXPECT_EQ(state_->getEdgeConfigurationAsync(id, listener).result, R::INTERNAL_ERROR);
        EXPECT_EQ(state_->terminateEdgeSession(), T::UNKNOWN_ERROR);
        state_->setEdgeDomain("other.example.com");
        state_->stop();
    });
    other.join();
    EXPECT_FALSE(state_->isEdgeConnectivityAvailable());

    // The refresh ends and carries out the stop it held up: nothing of the
    // session is left and nothing was sent to end it.
    http_->release();
    ASSERT_TRUE(zarviktest::waitFor([&] { return state_->getEdgeDomain().empty(); }));
    EXPECT_FALSE(state_->isEdgeConfigAvailable());
    EXPECT_EQ(requestsTo(1, "ttl=0"), 0U);
    state_->setEdgeDomain("example.com");
    EXPECT_EQ(state_->getEdgeConfiguration(std::set<std::string>()).result, R::SUCCESS);
    EXPECT_EQ(requestsTo(1, "get_edge_config"), 2U);
}

TEST_F(EdgeStateTest, AWakeUpRefreshesOnlyAnOverdueTimer) {
    auto monitor = DraxelSystemMonitor::SystemMonitorFactory::getInstance();
    using App = DraxelSystemMonitor::AppStateEventTypeEnum;
    state_ = build();
    state_->registerForiOSBackgroundEvent();
    monitor->setAppStatus(App::WAKEUP_IN_BACKGROUND);  // no timer yet
    ASSERT_EQ(state_->getEdgeConfiguration(std::set<std::string>()).result, R::SUCCESS);

    monitor->setAppStatus(App::WAKEUP_IN_BACKGROUND);  // not yet due
    monitor->setAppStatus(App::ENTERING_BACKGROUND);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(requestsTo(1, "get_edge_refresh"), 0U);

    state_->setRefreshTimerFireTime(static_cast<long>(std::time(nullptr)) - 10);
    monitor->setAppStatus(App::WAKEUP_IN_BACKGROUND);
    ASSERT_TRUE(zarviktest::waitFor([&] { return requestsTo(1, "get_edge_refresh") == 1; }));
    // The refresh armed a new timer that is not due: nothing more.
    ASSERT_TRUE(zarviktest::waitFor([&] { return state_->isEdgeConfigAvailable(); }));
    monitor->setAppStatus(App::WAKEUP_IN_BACKGROUND);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(requestsTo(1, "get_edge_refresh"), 1U);
}

}  // namespace
}  // namespace edgestate
