// The transition detection controller: routing by label, refused events,
// reset and stop, and the fan-out to its observers.

#include <gtest/gtest.h>

#include <thread>

#include "DetectionFixture.h"
#include "draxellogger/DraxelLogger.h"

using namespace detectiontest;
using draxel::edge::EdgeTransitionDetectionController;
using draxel::edge::EdgeTransitionDetectionControllerImpl;
using namespace std::chrono_literals;

namespace {

// A controller event with any label and no payload.
class LabelledEvent : public EdgeTransitionDetectionController::ControllerEvent {
public:
    // The label is passed on unchanged, so a test can claim any label without the object being the
    // event type that goes with it.
    explicit LabelledEvent(const std::string& label) : ControllerEvent(label) {}
};

// Derives from the reactor's own event type and not from ControllerEvent, so the controller can
// take it from the queue but cannot treat it as one of its events.
class ForeignEvent : public draxel::common::Reactor::Event {
public:
    std::string toString() const override { return "foreign"; }
};

using TransitionControllerTest = DetectionTest;

}  // namespace

// Sends one event of each kind and checks which machine got a machine event from it. The IP
// interface change is the one case that feeds both machines; the last two labels feed neither.
TEST_F(TransitionControllerTest, EventsAreRoutedByLabel) {
    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    struct Case {
        // A factory and not a ready event: the table is const, so a stored unique_ptr could not be
        // moved out of it into the queue.
        std::function<std::unique_ptr<const EdgeTransitionDetectionController::ControllerEvent>()> make;
        std::uint32_t outside;  // machine events created for each machine
        std::uint32_t inside;
    };
    const Case cases[] = {
        {[&] { return controller_->createNetworkActivityEvent(); }, 1, 0},
        {[&] { return controller_->createHintNetworkInterfaceDroppedEvent(); }, 0, 1},
        {[&] { return controller_->createHintNetworkStackNotReadyEvent(); }, 0, 1},
        {[&] { return controller_->createDelayedSensingTimerExpiryEvent(); }, 0, 1},
        {[&] { return controller_->createTimerExpiryEvent("SchedulePollRetry"); }, 1, 0},
        {[&] { return controller_->createIpInterfaceChangedEvent(); }, 1, 1},
        {[&] { return controller_->createApplicationWakeupEvent(); }, 1, 0},
        {[&] { return std::make_unique<LabelledEvent>("LogDiagnositics"); }, 0, 0},
        {[&] { return std::make_unique<LabelledEvent>("SomethingElse"); }, 0, 0},
    };
    // The statistics keep counting from case to case, so the table's increments are summed here
    // before each comparison. After the IP interface change, for example, the totals are 3 outside
    // and 4 inside; the wakeup then makes it 4 and 4.
    std::uint32_t outside = 0;
    std::uint32_t inside = 0;
    for (const Case& c : cases) {
        auto event = c.make();
        // Read the label before the next line moves the event away. The trace names the failing
        // case, which the bare counts would not.
        SCOPED_TRACE(event->getLabel());
        enqueueAndSettle(std::move(event));
        outside += c.outside;
        inside += c.inside;
        EXPECT_EQ(outsideStats().CountFsmEventsCreated, outside);
        EXPECT_EQ(outsideStats().CountFsmEventsProcessed, outside);
        EXPECT_EQ(insideStats().CountFsmEventsCreated, inside);
        EXPECT_EQ(insideStats().CountFsmEventsProcessed, inside);
    }
    EXPECT_TRUE(capture.contains("Discarding unrecognized event with label: SomethingElse"));
    // None of the cases is a start event, so both machines must still be idle, although they
    // counted the events they were given as processed.
    EXPECT_EQ(controller_->getDetectDirectConnectAvailableFsmState(), "Idle");
    EXPECT_EQ(controller_->getDetectDirectConnectUnavailableFsmState(), "Idle");
    EXPECT_TRUE(observer_->findings().empty());
}

// The label picks the handling, but the object must also have the type that the label promises. A
// plain LabelledEvent with a known label passes the first step and fails the second, so it must be
// logged and must not reach a machine.
TEST_F(TransitionControllerTest, MislabelledAndForeignEventsAreRefused) {
    draxellogger::LogCapture capture(draxellogger::Level::Error);
    for (const char* label : {"StartPollingFromOutside", "StartMonitoringFromInside", "TimerExpiry",
                              "DelayedSensingTimerExpiry", "IpInterfaceChanged", "ApplicationWakeup"}) {
        enqueueAndSettle(std::make_unique<LabelledEvent>(label));
    }
    // Six labels and six errors: a label that was accepted silently would leave the count short.
    EXPECT_EQ(capture.count("Downcast error on mis-labelled ControllerEvent."), 6u);
    // ForeignEvent is no ControllerEvent, so it goes in through enqueueBase, which takes the
    // reactor's base event type.
    controller_->enqueueBase(std::make_unique<ForeignEvent>());
    settle();
    EXPECT_TRUE(capture.contains("Reactor::Event object received is not a ControllerEvent."));
    EXPECT_EQ(outsideStats().CountFsmEventsCreated, 0u);
    EXPECT_EQ(insideStats().CountFsmEventsCreated, 0u);
    // The controller keeps serving.
    enqueueAndSettle(controller_->createStartPollingFromOutsideEvent(parameters(kEdge, kOutside)));
    EXPECT_EQ(controller_->getDetectDirectConnectAvailableFsmState(), "Polling");
}

// A second start event hands a running machine new parameters without making it enter its state
// again, hence one entry into Monitoring after two start events.
TEST_F(TransitionControllerTest, StartEventReplacesParametersOfARunningMachine) {
    enqueueAndSettle(controller_->createStartMonitoringFromInsideEvent(parameters(kEdge, kCorp)));
    enqueueAndSettle(controller_->createStartMonitoringFromInsideEvent(parameters(kEdge, kOutside)));
    EXPECT_EQ(controller_->getDetectDirectConnectUnavailableFsmState(), "Monitoring");
    EXPECT_EQ(insideStats().CountMonitoringStateEntered, 1u);
    // Sensing now uses the second parameters' sensor.
    enqueueAndSettle(controller_->createIpInterfaceChangedEvent());
    // An assertion and not an expectation, because the next line indexes the first finding.
    ASSERT_EQ(observer_->findings().size(), 1u);
    EXPECT_EQ(observer_->findings()[0].kind, "DirectConnectivityUnavailableAndEdgeConnectivityAvailable");
}

// A reset must drop three things together: the events still queued, the old machines with their
// statistics, and the timers those machines had armed.
TEST_F(TransitionControllerTest, ResetDiscardsQueuedEventsAndGivesFreshIdleMachines) {
    // The outside machine polls with a retry timer armed.
    enqueueAndSettle(controller_->createStartPollingFromOutsideEvent(parameters(kNoEdge, kOutside)));
    ASSERT_EQ(controller_->getDetectDirectConnectAvailableFsmState(), "Polling");
    // Hold the serving thread in an event, queue more behind it, reset.
    auto slow = std::make_unique<EdgeTransitionDetectionController::IpInterfaceChangedEvent>(300);
    controller_->enqueue(std::move(slow));
    // Each of these would create one event in the outside machine, so if the queue survived the
    // reset the count below would be 5 and not 0.
    for (int i = 0; i < 5; ++i) controller_->enqueue(controller_->createNetworkActivityEvent());
    controller_->reset();
    settle();
    auto s = outsideStats();
    EXPECT_EQ(s.CountFsmEventsCreated, 0u);
    EXPECT_EQ(s.CountPollingStateEntered, 0u);
    EXPECT_EQ(insideStats().CountFsmEventsCreated, 0u);
    EXPECT_EQ(controller_->getDetectDirectConnectAvailableFsmState(), "Idle");
    EXPECT_EQ(controller_->getDetectDirectConnectUnavailableFsmState(), "Idle");

    // The old machine's poll retry never reaches the new one. (The held
    // event may have finished on the old machine before the reset.)
    const std::size_t findings = observer_->findings().size();
    EXPECT_EQ(clock_->pendingTimers(), 0u);  // the old machine's timer died with it
    // Moves the test clock on, so that a timer which outlived its machine would get its chance to
    // fire and show up in the counts below.
    advance(2500ms);
    EXPECT_EQ(outsideStats().CountFsmEventsProcessed, 0u);
    EXPECT_EQ(observer_->findings().size(), findings);
}

// The observer calls reset() while the start event is still being handled. The reset must wait
// until that event is finished, and then leave fresh, idle machines.
TEST_F(TransitionControllerTest, ResetFromAnObserverRunsAfterTheEvent) {
    struct Resetter : RecordingObserver {
        // Weak, so that the observer does not keep the controller alive; the fixture remains its
        // owner.
        std::weak_ptr<EdgeTransitionDetectionControllerImpl> controller;
        void onEdgeConnectivityAvailable(std::uint32_t s, const std::vector<draxel::edge::EdgeServiceRecordData>& r,
                                         const std::string& e) override {
            // Record first, so that the finding is counted whatever the reset does.
            RecordingObserver::onEdgeConnectivityAvailable(s, r, e);
            if (auto c = controller.lock()) c->reset();
        }
    };
    auto resetter = std::make_shared<Resetter>();
    resetter->controller = controller_;
    controller_->registerForInternalConectivityChanges(resetter);
    enqueueAndSettle(controller_->createStartPollingFromOutsideEvent(parameters(kEdge, kOutside)));
    // Shows that the callback ran. Without it the reset would not have been asked for, and the
    // checks below would mean nothing.
    ASSERT_EQ(resetter->count("EdgeConnectivityAvailable"), 1u);
    EXPECT_EQ(controller_->getDetectDirectConnectAvailableFsmState(), "Idle");
    EXPECT_EQ(outsideStats().CountFsmEventsCreated, 0u);
    enqueueAndSettle(controller_->createNetworkActivityEvent());
    // The new machine counts from zero: this is its first event, and the start event handled by
    // the old machine is not included.
    EXPECT_EQ(outsideStats().CountFsmEventsProcessed, 1u);
}

// Stopping is repeatable: each call logs its own message, but the reactor is stopped only once.
TEST_F(TransitionControllerTest, StopTwiceAndResetWhileStopped) {
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    controller_->stop();
    controller_->stop();
    EXPECT_EQ(capture.count("Stopping EdgeTransitionDetectionController."), 2u);
    EXPECT_EQ(capture.count("Reactor will stop"), 1u);
    // Stopped: events wait in the queue.
    controller_->enqueue(controller_->createNetworkActivityEvent());
    controller_->reset();  // starts again, with the queue emptied
    EXPECT_TRUE(capture.contains("Starting EdgeTransitionDetectionController."));
    settle();
    // The event queued while stopped would have raised this to 1 had the reset kept it.
    EXPECT_EQ(outsideStats().CountFsmEventsCreated, 0u);
    enqueueAndSettle(controller_->createStartPollingFromOutsideEvent(parameters(kEdge, kOutside)));
    EXPECT_EQ(controller_->getDetectDirectConnectAvailableFsmState(), "Polling");
    EXPECT_TRUE(controller_->isIpAddressChanged());
}

// The controller does not keep its observers alive, so one that has gone must be passed over
// without harm to the others.
TEST_F(TransitionControllerTest, ExpiredObserversAreSkippedAndObserversHeldOnce) {
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    controller_->registerForInternalConectivityChanges(observer_);  // held once
    auto gone = std::make_shared<RecordingObserver>();
    controller_->registerForInternalConectivityChanges(gone);
    // Destroys the observer while its registration stays behind.
    gone.reset();
    enqueueAndSettle(controller_->createStartPollingFromOutsideEvent(parameters(kEdge, kOutside)));
    EXPECT_EQ(observer_->count("EdgeConnectivityAvailable"), 1u);
    // The logged number includes the expired entry: observer_ once plus the one that is gone makes
    // 2. Had the repeated registration been kept, it would read 3.
    EXPECT_TRUE(capture.contains("Notifying 2 listeners that edge connectivity is available."));
}

// Works without the fixture because it needs a controller that has not been started and so has no
// machines yet.
TEST(TransitionControllerLifecycle, EventsBeforeStartAreDroppedAndDestructionStops) {
    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    auto controller = EdgeTransitionDetectionControllerImpl::build();
    EXPECT_EQ(controller->getDetectDirectConnectAvailableFsmState(), "Null");
    draxel::edge::DetectDirectConnectAvailableFsm::Statistics untouched;
    // A marker value: if the getter wrote statistics without having a machine, 42 would be lost.
    untouched.CountFsmEventsCreated = 42;
    controller->getDetectDirectConnectAvailableFsmStatistics(untouched);
    EXPECT_EQ(untouched.CountFsmEventsCreated, 42u);
    controller->enqueue(controller->createNetworkActivityEvent());
    controller->startServingThread();  // a serving thread without machines
    // The event is handled on the serving thread, so its count has to be waited for. It counts as
    // processed even though no machine received it.
    ASSERT_TRUE(zarviktest::waitFor([&] { return controller->getCountEventsProcessed() == 1; }));
    EXPECT_TRUE(capture.contains("pDetectDirectConnectAvailableFsm_ or pDetectDirectConnectUnavailableFsm_ are NULL"));
    controller->start();
    // This is the shared_ptr's reset, not the controller's: it drops the reference held here and
    // so destroys the controller.
    controller.reset();  // stops the serving thread and kills the machines' timers
    EXPECT_EQ(zarviktest::countThreadsNamedAfterJoin("Edge Tran Ctrl", 0), 0u);
}

// Covers two small helpers: the address list, whose comparison depends on order, and the filter
// that merges interface changes into single calls.
TEST(IpInterfaceChangeHelpers, LocalAddressListsAndEventFilter) {
    draxel::edge::IpInterfaceChangeLocalAddress a;
    draxel::edge::IpInterfaceChangeLocalAddress b;
    a.addLocalIPAddress("192.0.2.1");
    a.addLocalIPAddress("2001:db8::1");
    b.addLocalIPAddress("2001:db8::1");
    b.addLocalIPAddress("192.0.2.1");
    EXPECT_NE(a, b);  // same addresses, other order
    draxel::edge::IpInterfaceChangeLocalAddress c = a;
    EXPECT_EQ(a, c);

    // One pending event from construction: dispatched once, then nothing
    // until another arrives.
    draxel::edge::IpInterfaceChangedEventFilter filter(0);
    int calls = 0;
    filter.dispatchEvents([&] { ++calls; }, true);
    EXPECT_TRUE(filter.isRunning());
    // The first dispatch used up the pending event, so this one makes no call and the count stays
    // at 1.
    filter.dispatchEvents([&] { ++calls; }, false);
    EXPECT_EQ(calls, 1);
    // Two arrivals before a dispatch merge into one call, which takes the count from 1 to 2 and
    // not to 3.
    filter.addEvent();
    filter.addEvent();
    filter.run([&] { ++calls; });  // a zero period: the deadline has passed
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(filter.isRunning());
    // A reset makes an event pending again, as construction does, so the next run calls back
    // without a new addEvent.
    filter.reset();
    filter.run([&] { ++calls; });
    EXPECT_EQ(calls, 3);
}
