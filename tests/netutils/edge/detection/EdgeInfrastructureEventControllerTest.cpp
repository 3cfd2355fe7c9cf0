// The edge infrastructure event controller on its reactor thread, over a
// recording global edge state and a hand-moved clock.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "NullGlobalEdgeState.h"
#include "TestSupport.h"
#include "draxel/TimeSource.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/edge/EdgeInfrastructureEventControllerImpl.h"

using draxel::edge::EdgeConfigRequest;
using draxel::edge::EdgeInfrastructureEvent;
using draxel::edge::EdgeInfrastructureEventControllerImpl;
using namespace std::chrono_literals;

namespace {

// Records what the controller asked of the edge state, in order.
class RecordingEdgeState : public NullGlobalEdgeState {
public:
    // Fixed credentials, so that notifyEdgeCredentials() can tell whether the controller passes
    // back exactly what it was given here.
    std::shared_ptr<draxel::edge::Credentials> getEdgeCredentials() override {
        return std::make_shared<draxel::edge::Credentials>("alice", draxel::SecureString("secret"),
                                                           draxel::SecureString());
    }
    void notifyEdgeCredentials(const std::string& username, const draxel::SecureString& password,
                               bool verified) override {
        // The record says whether the password matched and does not contain it, which keeps the
        // expected strings short.
        add("notify " + username + (password == draxel::SecureString("secret") ? " password" : " other") +
            (verified ? " verified" : " failed"));
    }
    void addRecentlyFailedServer(const std::string& host, EdgeConfigRequest::Result code) override {
        add("failed " + host + " " + std::to_string(code));
    }
    void removeEdgeConfig() override { add("remove"); }
    // The argument is part of the record because refetches are recognised by it. The answer is
    // success in both cases.
    Result getEdgeConfiguration(bool useCache) override {
        add(useCache ? "get cached" : "get");
        return Result(Result::SUCCESS);
    }

    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    // A refetch leaves "remove" and then "get cached". Counting the second alone gives one per
    // refetch.
    std::size_t refetches() const {
        std::size_t n = 0;
        for (const auto& call : calls()) n += call == "get cached" ? 1 : 0;
        return n;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
    }

private:
    void add(std::string call) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(std::move(call));
    }
    // The reactor thread adds calls while the test thread reads them. The mutex is mutable so that
    // the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Derives from the reactor's general event type, not from EdgeInfrastructureEvent, in order to
// reach the type check behind enqueueBase().
class ForeignEvent : public draxel::common::Reactor::Event {
public:
    std::string toString() const override { return "foreign"; }
};

class EdgeInfrastructureEventControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = std::make_shared<RecordingEdgeState>();
        clock_ = std::make_shared<draxel::ManualTimeSource>();
        controller_ = std::make_shared<EdgeInfrastructureEventControllerImpl>(state_, clock_);
        controller_->start();
    }
    void TearDown() override { controller_.reset(); }

    // Enqueues and waits until the reactor thread has handled it.
    void send(std::unique_ptr<EdgeInfrastructureEvent> event) {
        // Read before the event is queued. Read afterwards, it might already include this event,
        // and the wait would then run until it timed out.
        const std::uint32_t before = controller_->getCountEventsProcessed();
        controller_->enqueue(std::move(event));
        ASSERT_TRUE(zarviktest::waitFor([&] { return controller_->getCountEventsProcessed() > before; }));
    }
    // The clock is moved before the event is queued, so the handler sees the new time. Offsets
    // count from start_, not from the previous event: 0s, 30s, 61s means gaps of 30 and 31
    // seconds.
    void sendAt(std::chrono::seconds offset, std::unique_ptr<EdgeInfrastructureEvent> event) {
        clock_->setWall(start_ + offset);
        send(std::move(event));
    }
    // The false argument marks a failover that succeeded. Such an event does not ask for a refetch
    // by itself; it is counted toward the threshold.
    std::unique_ptr<EdgeInfrastructureEvent> failover() {
        return controller_->createEdgeConnectionFailedEvent("edge1.test.lan", false);
    }

    std::shared_ptr<RecordingEdgeState> state_;
    std::shared_ptr<draxel::ManualTimeSource> clock_;
    std::shared_ptr<EdgeInfrastructureEventControllerImpl> controller_;
    const std::chrono::system_clock::time_point start_ = std::chrono::system_clock::now();
};

}  // namespace

TEST_F(EdgeInfrastructureEventControllerTest, EachEventKindRecordsTheServerAndRefetchesAsItShould) {
    struct Case {
        // A function and not a ready event, because an event is handed over as a unique_ptr and
        // could not be moved out of the const table.
        std::function<std::unique_ptr<EdgeInfrastructureEvent>()> make;
        std::vector<std::string> calls;
    };
    auto& c = *controller_;
    // The order is part of the expectation: the old configuration is removed before a new one is
    // asked for.
    const std::vector<std::string> refetch = {"remove", "get cached"};
    // An expired login reports the current credentials as failed and does not touch the
    // configuration. A required authentication does the reverse. The other known kinds record the
    // server with a result code first, and a refetch follows unless the failover succeeded.
    const Case cases[] = {
        {[&] { return c.createEdgeOauthExpiredEvent("e.test.lan"); }, {"notify alice password failed"}},
        {[&] { return c.createEdgeAuthenticationRequiredEvent("e.test.lan"); }, refetch},
        {[&] { return c.createEdgeConnectionFailedEvent("e.test.lan", true); },
         {"failed e.test.lan 4", "remove", "get cached"}},
        {[&] { return c.createEdgeUnresolvedHostEvent("e.test.lan", true); },
         {"failed e.test.lan 6", "remove", "get cached"}},
        // A successful failover is only counted (one so far: below the threshold).
        {[&] { return c.createEdgeUnresolvedHostEvent("e.test.lan", false); }, {"failed e.test.lan 6"}},
        {[&] { return c.createEdgeNextHopFailedEvent("e.test.lan"); }, {"failed e.test.lan 8", "remove", "get cached"}},
        {[&] { return c.createEdgeInternalServerErrorEvent("e.test.lan"); },
         {"failed e.test.lan 8", "remove", "get cached"}},
        {[&] { return c.createServiceUnavailableEvent("e.test.lan"); },
         {"failed e.test.lan 8", "remove", "get cached"}},
        {[&] { return std::make_unique<EdgeInfrastructureEvent>("SomethingElse", "e.test.lan"); }, {}},
    };
    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    std::chrono::seconds at = 0s;
    for (const Case& k : cases) {
        auto event = k.make();
        SCOPED_TRACE(event->toString());
        state_->clear();
        // The steps add up, so each case runs 61 seconds after the one before. The next test shows
        // that 30 seconds are too few for a second refetch and 61 are enough.
        at += 61s;  // every refetch is due
        sendAt(at, std::move(event));
        EXPECT_EQ(state_->calls(), k.calls);
    }
    EXPECT_TRUE(capture.contains("unknown label: SomethingElse"));

    // This event cannot go through send(), which takes the derived type, so the warning is the
    // sign that it was handled.
    controller_->enqueueBase(std::make_unique<ForeignEvent>());
    EXPECT_TRUE(zarviktest::waitFor(
        [&] { return capture.contains("Reactor::Event object received is not a EdgeInfrastructureEvent."); }));
}

TEST_F(EdgeInfrastructureEventControllerTest, RefetchesAtMostOncePerPeriod) {
    sendAt(0s, controller_->createEdgeAuthenticationRequiredEvent("e.test.lan"));
    // Only 30 seconds after the first refetch, so the event is handled without another one. The
    // period runs from the last refetch, which makes the event at 61s due.
    sendAt(30s, controller_->createEdgeAuthenticationRequiredEvent("e.test.lan"));
    EXPECT_EQ(state_->refetches(), 1u);
    sendAt(61s, controller_->createEdgeAuthenticationRequiredEvent("e.test.lan"));
    EXPECT_EQ(state_->refetches(), 2u);

    // A stop forgets the last refetch.
    controller_->stop();
    controller_->start();
    // One second after the refetch at 61s this would be far too early, so it passes only because
    // stop() cleared the time of the last one.
    sendAt(62s, controller_->createEdgeAuthenticationRequiredEvent("e.test.lan"));
    EXPECT_EQ(state_->refetches(), 3u);

    // A tuned period.
    controller_->setMinimumRefetchPeriodInSeconds(5);
    // With a period of 5 seconds and the last refetch at 62s, 66s is 4 seconds later and too
    // early, while 68s is 6 seconds later and due. That makes four in all.
    sendAt(66s, controller_->createEdgeAuthenticationRequiredEvent("e.test.lan"));
    sendAt(68s, controller_->createEdgeAuthenticationRequiredEvent("e.test.lan"));
    EXPECT_EQ(state_->refetches(), 4u);
}

TEST_F(EdgeInfrastructureEventControllerTest, FrequentSuccessfulFailoversRefetch) {
    struct Case {
        const char* name;
        std::vector<std::chrono::seconds> failovers;
        std::size_t refetches;
    };
    // The first failover is checked at once; later ones are only stored until
    // the window has passed since that check, then all stored are counted.
    const Case cases[] = {
        {"three within the window at the second check", {0s, 10s, 20s, 91s}, 1},
        {"two within the window at the second check", {0s, 10s, 100s}, 0},
        {"stored but not yet checked", {0s, 10s, 20s, 30s, 40s}, 0},
    };
    // In the first case the check at 91s finds those at 10s, 20s and 91s, which is enough. In the
    // second, the check at 100s finds only those at 10s and 100s, as the one at 0s is too old by
    // then. In the third, five have come by 40s but no second check is due.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A new controller for each case, since the stored failovers, the last check and the last
        // refetch would carry over, and the clock is set back to the start.
        controller_ = std::make_shared<EdgeInfrastructureEventControllerImpl>(state_, clock_);
        controller_->start();
        state_->clear();
        for (auto at : k.failovers) sendAt(at, failover());
        EXPECT_EQ(state_->refetches(), k.refetches);
    }

    // A tuned threshold and window.
    controller_ = std::make_shared<EdgeInfrastructureEventControllerImpl>(state_, clock_);
    controller_->setSuccessfulFailoverThreshold(1);
    controller_->setFailoverMonitoringWindowsInSeconds(10);
    controller_->start();
    state_->clear();
    // The failover at 0s is checked at once, the one at 5s is stored, and 11s lies beyond the
    // 10-second window, so a second check takes place. One refetch is expected over the three.
    for (auto at : {0s, 5s, 11s}) sendAt(at, failover());
    EXPECT_EQ(state_->refetches(), 1u);
}

TEST_F(EdgeInfrastructureEventControllerTest, EventsOnHoldAreDroppedAndNeverReplayed) {
    controller_->hold();
    // sendAt() returns although the event is dropped, so dropped events are included in the count
    // of processed ones.
    sendAt(0s, controller_->createEdgeAuthenticationRequiredEvent("e.test.lan"));
    sendAt(1s, controller_->createEdgeOauthExpiredEvent("e.test.lan"));
    sendAt(2s, controller_->createEdgeConnectionFailedEvent("e.test.lan", true));
    EXPECT_TRUE(state_->calls().empty());

    controller_->activate();
    sendAt(3s, controller_->createEdgeNextHopFailedEvent("e.test.lan"));
    // The calls belong to the one event sent after activation. That it refetches at 3s also shows
    // that the dropped events did not start a refetch period.
    EXPECT_EQ(state_->calls(), (std::vector<std::string>{"failed e.test.lan 8", "remove", "get cached"}));
}

TEST_F(EdgeInfrastructureEventControllerTest, TuningAndHoldMayChangeWhileEventsAreProcessed) {
    std::thread tuner([&] {
        // The remainders bring in zero for the period, the window and the threshold as well, so
        // these limits are also tried under load.
        for (unsigned i = 0; i < 200; ++i) {
            controller_->setMinimumRefetchPeriodInSeconds(i % 3);
            controller_->setFailoverMonitoringWindowsInSeconds(i % 5);
            controller_->setSuccessfulFailoverThreshold(i % 2);
            if (i % 2 == 0) {
                controller_->hold();
            } else {
                controller_->activate();
            }
        }
        controller_->activate();
    });
    for (int i = 0; i < 200; ++i) {
        // Queued directly and not through send(), which would wait for each event. This way the
        // queue can fill while the settings change.
        controller_->enqueue(i % 2 == 0 ? failover() : controller_->createEdgeAuthenticationRequiredEvent("e"));
    }
    tuner.join();
    // What each event did depends on timing, so only the total is checked: all 200 must be
    // counted, whether they were handled or dropped during a hold.
    EXPECT_TRUE(zarviktest::waitFor([&] { return controller_->getCountEventsProcessed() == 200u; }));
}
