// The inside detection machine driven through the transition controller:
// hint coalescing on a scaled timeline and the quiet period, both on
// simulated time, and what sensing reports when the internal network is gone.

#include <gtest/gtest.h>

#include "DetectionFixture.h"
#include "draxellogger/DraxelLogger.h"

using namespace detectiontest;
using draxel::edge::EdgeServiceRecordData;
using namespace std::chrono_literals;

namespace {

class InsideDetectionTest : public DetectionTest {
protected:
    void startMonitoring(const draxel::edge::DetectionParameters& p) {
        enqueueAndSettle(controller_->createStartMonitoringFromInsideEvent(p));
        ASSERT_EQ(controller_->getDetectDirectConnectUnavailableFsmState(), "Monitoring");
    }
    std::size_t internalProbes(const std::string& domain) { return dns_->srvQueries("_morvane-yelt._tcp." + domain); }
};

}  // namespace

// The example timeline of hints every 2 s with a 5 s delay, a 20 s limit and
// a 100 ms window, scaled down ten times.
TEST_F(InsideDetectionTest, StackNotReadyHintsAreCoalescedUntilTheLimit) {
    controller_->setDelayedSensingDelayForTestOnly(500ms, 2000ms, 10ms);
    startMonitoring(parameters(kEdge, kCorp));

    const auto t0 = clock_->steadyNow();
    for (int i = 0; i < 10; ++i) {  // at 0, 200, ... 1800 ms
        if (i > 0) advance(200ms);
        enqueueAndSettle(controller_->createHintNetworkStackNotReadyEvent());
    }
    EXPECT_EQ(observer_->count("InternalConnectivityAvailable"), 0u);
    advance(1200ms);  // to 3000 ms
    ASSERT_EQ(observer_->count("InternalConnectivityAvailable"), 1u);
    const auto sensed = observer_->findings().at(0);
    EXPECT_EQ(sensed.eventName, "DelayedSensingTimerExpiry");
    // Sensing waited for the limit although hints kept coming ...
    EXPECT_GE(sensed.at - t0, 2000ms);
    // ... the timer was re-armed at each expiry (t+500, 900, 1300, 1700,
    // 2100) and sensing ran once, at the first expiry past the limit.
    EXPECT_EQ(sensed.at - t0, 2100ms);
    EXPECT_EQ(observer_->count("InternalConnectivityAvailable"), 1u);
    EXPECT_GE(insideStats().CountDelayedSensingTimersScheduled, 4u);
    EXPECT_EQ(insideStats().CountDelayedSensingTimersScheduled, 5u);
    EXPECT_EQ(internalProbes(kCorp), 1u);
}

TEST_F(InsideDetectionTest, OneStackNotReadyHintSensesAfterTheDelay) {
    controller_->setDelayedSensingDelayForTestOnly(300ms, 2000ms, 10ms);
    startMonitoring(parameters(kEdge, kCorp));
    const auto t0 = clock_->steadyNow();
    enqueueAndSettle(controller_->createHintNetworkStackNotReadyEvent());
    advance(299ms);
    EXPECT_EQ(observer_->count("InternalConnectivityAvailable"), 0u);
    advance(1ms);
    ASSERT_TRUE(observer_->waitFor("InternalConnectivityAvailable"));
    EXPECT_GE(observer_->findings().at(0).at - t0, 300ms);
    EXPECT_EQ(insideStats().CountDelayedSensingTimersScheduled, 1u);
    EXPECT_EQ(controller_->getDetectDirectConnectUnavailableFsmState(), "Monitoring");
}

TEST_F(InsideDetectionTest, IpChangeAlwaysSensesDroppedInterfaceHintsObserveTheQuietPeriod) {
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    startMonitoring(parameters(kEdge, kCorp));
    enqueueAndSettle(controller_->createHintNetworkInterfaceDroppedEvent());  // first one senses
    EXPECT_EQ(internalProbes(kCorp), 1u);
    enqueueAndSettle(controller_->createIpInterfaceChangedEvent());
    enqueueAndSettle(controller_->createIpInterfaceChangedEvent());
    EXPECT_EQ(internalProbes(kCorp), 3u);

    clock_->advance(3s);
    enqueueAndSettle(controller_->createHintNetworkInterfaceDroppedEvent());
    EXPECT_EQ(internalProbes(kCorp), 3u);
    EXPECT_TRUE(capture.contains("not probing network, in a quite period of 10 seconds, with 3 seconds elapsed."));
    clock_->advance(9s);
    enqueueAndSettle(controller_->createHintNetworkInterfaceDroppedEvent());
    EXPECT_EQ(internalProbes(kCorp), 4u);

    const auto findings = observer_->findings();
    ASSERT_EQ(findings.size(), 4u);
    for (const auto& f : findings) EXPECT_EQ(f.kind, "InternalConnectivityAvailable");
    EXPECT_EQ(findings[1].eventName, "IpInterfaceChanged");
    EXPECT_EQ(findings[3].eventName, "HintNetworkInterfaceDropped");
    EXPECT_EQ(findings[3].record.label, "_morvane-yelt");
    EXPECT_EQ(controller_->getDetectDirectConnectUnavailableFsmState(), "Monitoring");
}

TEST_F(InsideDetectionTest, InternalNetworkGoneReportsTheEdgeAndGoesIdle) {
    struct Case {
        const char* domain;
        const char* kind;
        std::vector<EdgeServiceRecordData> edge;
    };
    const Case cases[] = {
        {kEdge,
         "DirectConnectivityUnavailableAndEdgeConnectivityAvailable",
         {{"edge1.edge.test.lan", 443}, {"edge2.edge.test.lan", 8443}}},
        {kNoEdge, "DirectAndEdgeConnectivityUnavailable", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.domain);
        observer_->clear();
        startMonitoring(parameters(c.domain, kOutside));
        enqueueAndSettle(controller_->createIpInterfaceChangedEvent());
        const auto findings = observer_->findings();
        ASSERT_EQ(findings.size(), 1u);
        EXPECT_EQ(findings[0].kind, c.kind);
        EXPECT_EQ(findings[0].eventName, "IpInterfaceChanged");
        EXPECT_EQ(findings[0].edge, c.edge);
        EXPECT_EQ(controller_->getDetectDirectConnectUnavailableFsmState(), "Idle");
        // Hints reaching Idle change nothing.
        enqueueAndSettle(controller_->createHintNetworkInterfaceDroppedEvent());
        enqueueAndSettle(controller_->createIpInterfaceChangedEvent());
        EXPECT_EQ(observer_->findings().size(), 1u);
    }
    const auto s = insideStats();
    EXPECT_EQ(s.CountMonitoringStateEntered, 2u);
    EXPECT_EQ(s.CountIdleStateEntered, 2u);
    EXPECT_EQ(s.CountDirectConnectUnavailableAndEdgeConnectAvailableNotified, 1u);
    EXPECT_EQ(s.CountDirectAndEdgeConnectUnavailableNotified, 1u);
}

// A delayed sensing pending when sensing moves the machine to Idle is
// dropped with that monitoring period: the next period senses on its own
// stack-not-ready hints.
TEST_F(InsideDetectionTest, PendingDelayedSensingEndsWithItsMonitoringPeriod) {
    controller_->setDelayedSensingDelayForTestOnly(300ms, 2000ms, 10ms);
    startMonitoring(parameters(kNoEdge, kOutside));
    enqueueAndSettle(controller_->createHintNetworkStackNotReadyEvent());
    enqueueAndSettle(controller_->createIpInterfaceChangedEvent());  // senses: gone, Idle
    ASSERT_EQ(controller_->getDetectDirectConnectUnavailableFsmState(), "Idle");
    EXPECT_EQ(clock_->pendingTimers(), 0u);
    advance(500ms);  // the cancelled expiry would have come by now
    EXPECT_EQ(observer_->count("DirectAndEdgeConnectivityUnavailable"), 1u);

    startMonitoring(parameters(kNoEdge, kOutside));
    enqueueAndSettle(controller_->createHintNetworkStackNotReadyEvent());
    advance(300ms);
    ASSERT_TRUE(observer_->waitFor("DirectAndEdgeConnectivityUnavailable", 2));
    EXPECT_EQ(observer_->findings().back().eventName, "DelayedSensingTimerExpiry");
    EXPECT_EQ(insideStats().CountDelayedSensingTimersScheduled, 2u);
}
