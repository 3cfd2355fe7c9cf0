// The outside detection machine driven through the transition controller,
// against the loopback DNS and a TCP listener, on simulated time (quiet
// periods and timers).

#include <gtest/gtest.h>

#include <sstream>

#include "DetectionFixture.h"
#include "draxellogger/DraxelLogger.h"

using namespace detectiontest;
using draxel::edge::DetectDirectConnectAvailableFsm;
using draxel::edge::EdgeServiceRecordData;

namespace {

// Feeds events to the machine through the controller and judges it by the observer's findings, the
// state name and the number of internal SRV queries. A start event enters Polling and tests the
// edge; a later trigger probes the internal network, and a hit there leads through Confirming to
// Idle. Time moves only when a test advances the clock, which is why intervals can be compared
// exactly.
class OutsideDetectionTest : public DetectionTest {
protected:
    // A failed ASSERT in a helper leaves only the helper, so the calling test would go on with a
    // machine that is not in Polling.
    void startPolling(const draxel::edge::DetectionParameters& p) {
        enqueueAndSettle(controller_->createStartPollingFromOutsideEvent(p));
        ASSERT_EQ(controller_->getDetectDirectConnectAvailableFsmState(), "Polling");
    }
    // Findings caused by this trigger carry the event name "NetworkAccessOpportunity".
    void networkActivity() { enqueueAndSettle(controller_->createNetworkActivityEvent()); }
    // One probe of a domain sends one query for this label in the tests below, so the count stands
    // for the number of probes.
    std::size_t internalProbes(const std::string& domain) { return dns_->srvQueries("_morvane-yelt._tcp." + domain); }
};

}  // namespace

TEST_F(OutsideDetectionTest, PublishedEdgeRecordGivesOneReportAndNoRetry) {
    startPolling(parameters(kEdge, kOutside));
    ASSERT_TRUE(observer_->waitFor("EdgeConnectivityAvailable"));
    const auto findings = observer_->findings();
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].eventName, "StartPolling");
    EXPECT_EQ(findings[0].edge,
              (std::vector<EdgeServiceRecordData>{{"edge1.edge.test.lan", 443}, {"edge2.edge.test.lan", 8443}}));
    // No poll retry is armed: nothing more happens after its two seconds.
    EXPECT_EQ(clock_->pendingTimers(), 0u);
    // Goes past the 2000 ms after which an absent edge record would be retried.
    advance(std::chrono::milliseconds(2500));
    EXPECT_EQ(observer_->findings().size(), 1u);
    // Entering Polling tests the edge only; the internal network is not asked until a trigger or a
    // retry.
    EXPECT_EQ(internalProbes(kOutside), 0u);
}

TEST_F(OutsideDetectionTest, AbsentEdgeRecordRetriesOnceThenProbes) {
    startPolling(parameters(kNoEdge, kOutside));
    ASSERT_TRUE(observer_->waitFor("EdgeConnectivityUnavailable", 1));
    // One millisecond short of the retry, then the last one: together they pin the expiry at
    // exactly 2000 ms.
    advance(std::chrono::milliseconds(1999));
    EXPECT_EQ(observer_->findings().size(), 1u);
    advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(observer_->waitFor("EdgeConnectivityUnavailable", 2));
    const auto findings = observer_->findings();
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_EQ(findings[0].eventName, "StartPolling");
    EXPECT_EQ(findings[1].eventName, "TimerExpiry");
    EXPECT_GE(findings[1].at - findings[0].at, std::chrono::milliseconds(1900));
    EXPECT_EQ(findings[1].at - findings[0].at, std::chrono::milliseconds(2000));
    // Sequence numbers must rise from one report to the next, so the two can be told apart by
    // order as well as by time.
    EXPECT_LT(findings[0].sequence, findings[1].sequence);
    EXPECT_EQ(internalProbes(kOutside), 1u);  // the retry probed the internal network once
    // ... and armed no further retry.
    EXPECT_EQ(clock_->pendingTimers(), 0u);
    advance(std::chrono::milliseconds(2500));
    EXPECT_EQ(observer_->findings().size(), 2u);
    EXPECT_EQ(internalProbes(kOutside), 1u);
    EXPECT_EQ(controller_->getDetectDirectConnectAvailableFsmState(), "Polling");
}

TEST_F(OutsideDetectionTest, QuietPeriodRefusesASecondOpportunity) {
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    startPolling(parameters(kEdge, kOutside));  // edge visible: no retry timer
    networkActivity();                          // the first one after entering Polling probes
    EXPECT_EQ(internalProbes(kOutside), 1u);

    clock_->advance(std::chrono::seconds(30));
    networkActivity();
    EXPECT_EQ(internalProbes(kOutside), 1u);
    EXPECT_TRUE(capture.contains("not probing network, in a quiet period of 60 seconds, with 30 seconds elapsed."));

    // Other triggers do not observe the quiet period.
    enqueueAndSettle(controller_->createIpInterfaceChangedEvent());
    // This probe also restarts the quiet period, as does the wakeup below, although neither is
    // held back by it.
    EXPECT_EQ(internalProbes(kOutside), 2u);
    enqueueAndSettle(controller_->createApplicationWakeupEvent());
    EXPECT_EQ(internalProbes(kOutside), 3u);

    // Now 89 s after the first probe but only 59 s after the wakeup probe at 30 s. The refusal
    // shows that the period runs from the latest probe, whatever triggered it.
    clock_->advance(std::chrono::seconds(59));
    networkActivity();
    EXPECT_EQ(internalProbes(kOutside), 3u);
    // At exactly 60 s the period is over, so the bound itself is no longer quiet.
    clock_->advance(std::chrono::seconds(1));
    networkActivity();
    EXPECT_EQ(internalProbes(kOutside), 4u);
    // One report for the start and one for each of the four probes; the two refused opportunities
    // report nothing.
    EXPECT_EQ(observer_->count("EdgeConnectivityAvailable"), 5u);
}

TEST_F(OutsideDetectionTest, InternalRecordsAndReachableServerConfirmDirectConnectivity) {
    auto p = parameters(kEdge, kCorp);
    p.confirmingStateRequiredTestCount = 3;
    startPolling(p);
    networkActivity();
    ASSERT_TRUE(advanceUntil([&] { return observer_->count("InternalConnectivityAvailable") == 1; },
                             std::chrono::milliseconds(50)));
    settle();
    const auto findings = observer_->findings();
    // The edge report from the start, the notice that confirming began, and the final
    // confirmation.
    ASSERT_EQ(findings.size(), 3u);
    EXPECT_EQ(findings[1].kind, "ConfirmingDirectConnectivity");
    EXPECT_EQ(findings[1].eventName, "NetworkAccessOpportunity");
    EXPECT_EQ(findings[2].eventName, "TimerExpiry");
    EXPECT_EQ(findings[2].record.label, "_morvane-yelt");
    ASSERT_EQ(findings[2].record.endpoints.size(), 1u);
    EXPECT_EQ(findings[2].record.endpoints[0].port, listener_->port());
    // Three tests: one at once, two more one delay apart.
    EXPECT_GE(findings[2].at - findings[1].at, std::chrono::milliseconds(100));
    // With three tests required and the first run at once, two delays of 50 ms remain: 2 * 50 =
    // 100 ms.
    EXPECT_EQ(findings[2].at - findings[1].at, std::chrono::milliseconds(100));
    EXPECT_EQ(controller_->getDetectDirectConnectAvailableFsmState(), "Idle");

    const auto s = outsideStats();
    // One entry per state: a single pass from Polling through Confirming to Idle, with no return
    // to Polling.
    EXPECT_EQ(s.CountPollingStateEntered, 1u);
    EXPECT_EQ(s.CountConfirmingStateEntered, 1u);
    EXPECT_EQ(s.CountIdleStateEntered, 1u);
    EXPECT_EQ(s.CountConfirmingDirectConnectivityNotified, 1u);
    EXPECT_EQ(s.CountDirectConnectAvailableNotified, 1u);
    EXPECT_EQ(s.CountEdgeConnectAvailableNotified, 1u);
    // Start, opportunity, the nested first test and two timer expiries.
    EXPECT_EQ(s.CountFsmEventsCreated, 5u);
    EXPECT_EQ(s.CountFsmEventsProcessed, 5u);
}

TEST_F(OutsideDetectionTest, UnreachableServerReturnsTheMachineToPolling) {
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    startPolling(parameters(kEdge, kCorp));
    // Stopped only after Polling is reached. The DNS still publishes the server, so the probe
    // succeeds and it is the connection test in Confirming that fails.
    listener_->stop();
    networkActivity();
    // The first report came from the start, the second from entering Polling again after the
    // abandoned tests.
    ASSERT_TRUE(observer_->waitFor("EdgeConnectivityAvailable", 2));
    EXPECT_TRUE(capture.contains("Direct connectivity is unavailable.  Abandoning test sequence."));
    EXPECT_EQ(controller_->getDetectDirectConnectAvailableFsmState(), "Polling");
    const auto findings = observer_->findings();
    EXPECT_EQ(findings.back().eventName, "StartPolling");  // Polling's entry re-tested the edge
    EXPECT_EQ(observer_->count("InternalConnectivityAvailable"), 0u);

    // Reachable again: the next probe (after the quiet period) confirms.
    listener_->start();
    // The failed attempt began with a probe, so its quiet period must run out before another
    // opportunity is accepted.
    clock_->advance(std::chrono::seconds(60));
    networkActivity();
    ASSERT_TRUE(advanceUntil([&] { return observer_->count("InternalConnectivityAvailable") == 1; },
                             std::chrono::milliseconds(50)));
    settle();
    EXPECT_EQ(controller_->getDetectDirectConnectAvailableFsmState(), "Idle");
    // Once at the start and once after the abandoned sequence; the successful second attempt ends
    // in Idle and adds none.
    EXPECT_EQ(outsideStats().CountPollingStateEntered, 2u);
}

TEST_F(OutsideDetectionTest, ConfirmingIgnoresOtherTimersAndStartEvents) {
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    auto p = parameters(kEdge, kCorp);
    // The first test runs at once and the next would be due after 60 s. The clock is not advanced
    // in this test, so the machine waits between the two.
    p.confirmingStateDelayBetweenTestsInMilliseconds = 60000;  // stays in Confirming
    startPolling(p);
    networkActivity();
    ASSERT_EQ(controller_->getDetectDirectConnectAvailableFsmState(), "Confirming");
    // A poll retry expiry carries a different timer id from the one Confirming waits for. Taken as
    // its own, it would run the next connection test early.
    enqueueAndSettle(controller_->createTimerExpiryEvent(DetectDirectConnectAvailableFsm::SCHEDULE_POLL_RETRY));
    EXPECT_TRUE(capture.contains("Ignoring TimerExpiryEvent with timerid SchedulePollRetry"));
    enqueueAndSettle(controller_->createStartPollingFromOutsideEvent(p));
    EXPECT_EQ(controller_->getDetectDirectConnectAvailableFsmState(), "Confirming");
    // Neither event may count as a passed test, or direct connectivity would be reported too soon.
    EXPECT_EQ(observer_->count("InternalConnectivityAvailable"), 0u);
}

// Drives the machine directly, without the controller, so the order of start, parameters and event
// is up to the test.
TEST(OutsideDetectionMachine, WithoutControllerOrStartNothingIsReported) {
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    // The braces matter: with parentheses this line would declare a function. The empty weak
    // pointer stands for a controller that is already gone.
    DetectDirectConnectAvailableFsm fsm{std::weak_ptr<draxel::edge::EdgeTransitionDetectionControllerImpl>()};
    EXPECT_EQ(fsm.getCurrentStateName(), "Null");
    fsm.processEvent(fsm.createNetworkAccessOpportunityEvent());
    EXPECT_TRUE(capture.contains("DetectDirectConnectAvailableFsm is not started! Ignore FsmEvent."));
    DetectDirectConnectAvailableFsm::Statistics s;
    fsm.getStatistics(s);
    // Creating an event counts at once, while an event ignored before start() does not count as
    // processed.
    EXPECT_EQ(s.CountFsmEventsCreated, 1u);
    EXPECT_EQ(s.CountFsmEventsProcessed, 0u);

    // Started, with an edge record that cannot be found here: the report is
    // dropped with a warning, the state still changes.
    fsm.start();
    draxel::edge::DetectionParameters p;
    p.domainName = "refused.example";
    p.internalNetworkSensor = std::make_shared<draxel::edge::EnterpriseNetworkSensor>(
        draxel::edge::EnterpriseNetworkSensorStrategy::NEVER_VISIBLE, "refused.example");
    // Set before the event is processed, because this start event carries only a name and entering
    // Polling already needs the domain.
    fsm.setDetectionParameters(p);
    fsm.processEvent(fsm.createStartPollingEvent("StartPollingFromOutside"));
    EXPECT_EQ(fsm.getCurrentStateName(), "Polling");
    EXPECT_TRUE(
        capture.contains("Unable to lock EdgeTransitionDetectionController, will not notifyEdgeConnectUnavailable."));
    fsm.getStatistics(s);
    std::ostringstream text;
    text << s;
    // The event created before start() is still counted, hence 2 created and 1 processed. The
    // unavailable notification counts 1 although its report was dropped, so the counter records
    // attempts, not deliveries. The comparison also fixes the order and spelling of the printed
    // fields.
    EXPECT_EQ(text.str(),
              "CountFsmEventsCreated: 2\nCountFsmEventsProcessed: 1\nCountIdleStateEntered: 0\n"
              "CountPollingStateEntered: 1\nCountConfirmingStateEntered: 0\nCountDirectConnectAvailableNotified: 0\n"
              "CountEdgeConnectAvailableNotified: 0\nCountEdgeConnectUnavailableNotified: 1\n"
              "CountConfirmingDirectConnectivityNotified: 0\n");
}
