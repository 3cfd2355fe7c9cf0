/*
 * Watches an existing connection to the internal network and reports when it is lost. A start
 * event moves the machine from Idle to Monitoring, where hints and interface changes lead to a
 * probe, at once or after a delay. While the internal network is seen, the machine reports it and
 * keeps monitoring; once it is not, the machine looks up the edge record, sends one combined
 * notification and returns to Idle, where a new start event is needed. The delay timer only
 * enqueues an event on the controller, and start() must precede the first event.
 */
#include "draxelnetutils/edge/DetectDirectConnectUnavailableFsm.h"

#include <algorithm>
#include <exception>
#include <iterator>

#include "draxel/Timer.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/common/BackgroundTaskMarker.h"
#include "draxelnetutils/common/SequenceNumber.h"
#include "draxelnetutils/edge/EdgeTransitionDetectionControllerImpl.h"
#include "draxelnetutils/edge/NetworkSensors.h"

namespace draxel {
namespace edge {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.edge");

using Fsm = DetectDirectConnectUnavailableFsm;
using SteadyTime = std::chrono::steady_clock::time_point;

std::string Fsm::FsmEvent::toString() const { return "FsmEvent: " + std::to_string(static_cast<int>(kind_)); }

std::string Fsm::StartMonitoringEvent::toString() const {
    return "DetectDirectConnectUnavailableFsm::StartMonitoringEvent: " + label_;
}

// ---------------------------------------------------------------- timer

class Fsm::DelayedSensingTimer : public draxel::Timer {
public:
    DelayedSensingTimer(std::weak_ptr<EdgeTransitionDetectionControllerImpl> controller, std::uint64_t generation,
                        std::shared_ptr<draxel::TimeSource> time)
        : draxel::Timer(std::move(time)), controller_(std::move(controller)), generation_(generation) {}
    // Killing the timer here, while the members still exist, keeps onTimer() from running on a
    // partly destroyed object.
    ~DelayedSensingTimer() override { killTimer(); }

protected:
    void onTimer() override {
        try {
            DLOG_INFO(kLog, "DetectDirectConnectUnavailableFsm::DelayedSensingTimer::onTimer");
            // Holding the shared pointer keeps the controller alive until enqueue() has returned.
            const std::shared_ptr<EdgeTransitionDetectionControllerImpl> controller = controller_.lock();
            if (!controller) {
                DLOG_DEBUG(kLog,
                           "Unable to lock EdgeTransitionDetectionController, will not enqueue a "
                           "DelayedSensingTimerExpiryEvent.");
                return;
            }
            // Carries no timer id, since this machine has just one kind of timer; the generation
            // is the only tag.
            controller->enqueue(
                std::make_unique<EdgeTransitionDetectionController::DelayedSensingTimerExpiryEvent>(generation_));
        } catch (const std::exception& e) {
            DLOG_ERROR(kLog, "Delayed sensing timer expiry failed: " << e.what());
        } catch (...) {
            DLOG_ERROR(kLog, "Delayed sensing timer expiry failed");
        }
    }

private:
    const std::weak_ptr<EdgeTransitionDetectionControllerImpl> controller_;
    const std::uint64_t generation_;
};

// ---------------------------------------------------------------- states

class Fsm::State {
public:
    State(std::string name, Fsm& machine) : name_(std::move(name)), machine_(machine) {}
    virtual ~State() = default;
    virtual void onEntry() = 0;
    // Each event is ignored unless a state overrides its handler; only onEntry() must be supplied.
    virtual void onStartMonitoringEvent(const StartMonitoringEvent& event) { ignore(event); }
    virtual void onHintNetworkInterfaceDroppedEvent(const HintNetworkInterfaceDroppedEvent& event) { ignore(event); }
    virtual void onHintNetworkStackNotReadyEvent(const HintNetworkStackNotReadyEvent& event) { ignore(event); }
    virtual void onDelayedSensingTimerEvent(const DelayedSensingTimerExpiryEvent& event) { ignore(event); }
    virtual void onIpInterfaceChangedEvent(const IpInterfaceChangedEvent& event) { ignore(event); }
    const std::string& getName() const { return name_; }

protected:
    std::string prefix() const { return machine_.getName() + "." + name_ + ": "; }
    void ignore(const FsmEvent& event) const { DLOG_INFO(kLog, prefix() << "Ignoring event " << event.toString()); }
    void processing(const FsmEvent& event) const {
        DLOG_INFO(kLog, prefix() << "Processing event " << event.toString());
    }

    const std::string name_;
    Fsm& machine_;
};

// Leaves Idle on the start event alone. Hints, interface changes and late timer expiries are
// logged and dropped by the base class, so nothing is probed before monitoring begins.
class Fsm::IdleState : public Fsm::State {
public:
    explicit IdleState(Fsm& machine) : State("Idle", machine) {}
    void onEntry() override {
        DLOG_INFO(kLog, prefix() << "State entered");
        ++machine_.statistics_.CountIdleStateEntered;
    }
    void onStartMonitoringEvent(const StartMonitoringEvent& event) override {
        processing(event);
        DLOG_INFO(kLog, prefix() << "StartMonitoringEvent: " << event.toString());
        DLOG_INFO(kLog, prefix() << "Detection parameters: " << machine_.parameters_);
        machine_.setCurrentState(machine_.monitoring_.get());
    }
};

// Keeps the times that limit probing: the last reading for the quiet period, and two deadlines
// that merge a burst of stack-not-ready hints into one delayed probe.
class Fsm::MonitoringState : public Fsm::State {
public:
    explicit MonitoringState(Fsm& machine) : State("Monitoring", machine) {}

    void onEntry() override {
        DLOG_INFO(kLog, prefix() << "State entered");
        // Clears the reading only. The delayed sensing fields need no reset here, because
        // doNetworkSensing() clears scheduled_ on the way to Idle.
        lastReading_ = Timestamp::never();
        lastReadingSteady_.reset();
        ++machine_.statistics_.CountMonitoringStateEntered;
    }
    void onHintNetworkInterfaceDroppedEvent(const HintNetworkInterfaceDroppedEvent& event) override {
        processing(event);
        const std::int32_t quiet = machine_.parameters_.monitoringStateQuietPeriodInSeconds;
        const SteadyTime now = machine_.time_->steadyNow();
        // With a quiet period of 30, a hint 12 seconds after the last reading is dropped (12 < 30)
        // and one after 30 seconds probes. The first hint after entry finds no reading and probes
        // too.
        if (lastReadingSteady_ && now - *lastReadingSteady_ < std::chrono::seconds(quiet)) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *lastReadingSteady_);
            DLOG_INFO(kLog, prefix() << "not probing network, in a quite period of " << quiet << " seconds, with "
                                     << elapsed.count() << " seconds elapsed.");
            return;
        }
        doNetworkSensing(event.getEventName());
    }
    void onHintNetworkStackNotReadyEvent(const HintNetworkStackNotReadyEvent& event) override {
        processing(event);
        // Deadlines and timers count the machine's time source.
        const SteadyTime now = machine_.time_->steadyNow();
        // Each hint pushes this deadline out, even while a timer is running. The timer is left
        // alone; its expiry handler compares against the moved deadline and waits again if need
        // be.
        hintDeadline_ = now + machine_.delayedSensingDelay_;
        if (scheduled_) return;
        // Set by the first hint of a burst and not moved by later ones, so a steady stream of
        // hints cannot put off the probe forever.
        sensingDeadline_ = now + machine_.sensingTimeLimit_;
        scheduled_ = true;
        machine_.scheduleDelayedSensingTimer(hintDeadline_);
    }
    void onDelayedSensingTimerEvent(const DelayedSensingTimerExpiryEvent& event) override {
        processing(event);
        machine_.cancelTimer();  // the expired one
        const SteadyTime now = machine_.time_->steadyNow();
        // Say the delay is 1000 ms, the window 100 and the limit 5000. Hints at 0 and 600 put the
        // hint deadline at 1600. The expiry at 1000 is before 1500 and before 5000, so the timer
        // is set for the remaining 600 ms; the expiry at 1600 probes. The limit is checked on
        // expiry and does not shorten a running timer.
        if (now < hintDeadline_ - machine_.hintWindow_ && now < sensingDeadline_) {
            machine_.scheduleDelayedSensingTimer(hintDeadline_);
            return;
        }
        // Cleared before the probe, so that the next stack-not-ready hint starts a new burst with
        // its own limit if monitoring goes on.
        scheduled_ = false;
        doNetworkSensing("DelayedSensingTimerExpiry");
    }
    void onIpInterfaceChangedEvent(const IpInterfaceChangedEvent& event) override {
        processing(event);
        // Skips the quiet period check, but the probe records its time and so delays later
        // interface-dropped hints.
        doNetworkSensing(event.getEventName());
    }

private:
    void doNetworkSensing(const std::string& eventName) {
        DLOG_INFO(kLog, prefix() << "Control data: { MonitoringStateQuietPeriodInSeconds "
                                 << machine_.parameters_.monitoringStateQuietPeriodInSeconds << " }");
        netutils::BackgroundTaskMarker marker("MonitoringState.doNetworkSensing");
        const Timestamp now;
        const SteadyTime steadyNow = machine_.time_->steadyNow();
        DLOG_INFO(kLog, prefix() << "Will probe internal network visibility, old timestamp: " << lastReading_
                                 << ", now: " << now);
        // Declared outside the lock's scope because the tester reference below may point into it;
        // the shared pointer keeps the substitute alive until the probe and the record lookup are
        // done.
        std::shared_ptr<InternalNetworkVisibilityTester> substitute;
        if (auto controller = machine_.controller_.lock())
            substitute = controller->getMockInternalNetworkVisibilityTester();
        // Must come before the reference is bound: setDetectionParameters() replaces
        // internalTester_, and a reference taken earlier would dangle. With a substitute present
        // the machine's own tester may stay null.
        if (!substitute && !machine_.internalTester_) machine_.setDetectionParameters(machine_.parameters_);
        InternalNetworkVisibilityTester& tester = substitute ? *substitute : *machine_.internalTester_;
        const bool seen = tester.test();
        lastReading_ = now;
        // Uses the time from before the probe, so the probe's own duration counts towards the
        // quiet period.
        lastReadingSteady_ = steadyNow;
        DLOG_INFO(kLog, prefix() << "Did " << (seen ? "" : "not ") << "see internal network");
        if (seen) {
            // Sent after every successful probe, not just after a change. The state stays
            // Monitoring, and a delayed sensing that is already scheduled remains in force.
            machine_.notifyDirectConnectAvailable(tester.getInternalServiceRecord(), eventName);
        } else {
            PontraEdgeServiceSensor sensor(PontraEdgeServiceSensorStrategy::FIND_PONTRA_EDGE_RECORD,
                                           machine_.parameters_.domainName);
            std::vector<EdgeServiceRecordData> records;
            // The lookup fills the records that go out with the notification. Either way a single
            // call reports the direct and the edge result together.
            if (sensor.evaluate(std::back_inserter(records))) {
                machine_.notifyDirectConnectUnavailableAndEdgeConnectAvailable(records, eventName);
            } else {
                machine_.notifyDirectAndEdgeConnectUnavailable(eventName);
            }
            // A delayed sensing still pending belongs to this monitoring
            // period: without this, the next period would only move the hint
            // deadline and never sense on stack-not-ready hints.
            machine_.cancelTimer();
            scheduled_ = false;
            machine_.setCurrentState(machine_.idle_.get());
        }
        // Reached on both outcomes, but not when a probe or a notification throws.
        marker.markProgress();
    }

    Timestamp lastReading_ = Timestamp::never();
    std::optional<SteadyTime> lastReadingSteady_;
    // Time at which the latest hint's delay has run out; it has meaning only while scheduled_ is
    // true.
    SteadyTime hintDeadline_{};
    SteadyTime sensingDeadline_{};
    // True from the first stack-not-ready hint until its probe starts or monitoring ends. While it
    // is set, further hints move hintDeadline_ and arm nothing.
    bool scheduled_ = false;
};

// ---------------------------------------------------------------- machine

Fsm::DetectDirectConnectUnavailableFsm(std::weak_ptr<EdgeTransitionDetectionControllerImpl> controller,
                                       std::shared_ptr<draxel::TimeSource> time, std::uint64_t generation)
    : name_("DetectDirectConnectUnavailable"),
      controller_(std::move(controller)),
      time_(draxel::orReal(time)),
      generation_(generation) {}

Fsm::~DetectDirectConnectUnavailableFsm() { timer_.reset(); }

// The states are created before current_ points at one. Idle's onEntry() is not called, so the
// initial state is missing from CountIdleStateEntered.
void Fsm::start() {
    idle_ = std::make_unique<IdleState>(*this);
    monitoring_ = std::make_unique<MonitoringState>(*this);
    current_ = idle_.get();
    started_ = true;
}

// Rebuilds the tester so that it matches the new parameters. It neither changes the state nor
// clears the last reading, so a running quiet period continues, measured against the new length.
void Fsm::setDetectionParameters(const DetectionParameters& parameters) {
    parameters_ = parameters;
    internalTester_ = std::make_unique<InternalNetworkVisibilityTester>(
        parameters_.domainName, parameters_.serverEndpoints, parameters_.internalNetworkSensor);
}

// Does not touch a timer that is already armed. The delay is read at each hint, the limit at the
// first hint of a burst and the window at each expiry.
void Fsm::setDelayedSensingDelayForTestOnly(std::chrono::milliseconds delay, std::chrono::milliseconds limit,
                                            std::chrono::milliseconds window) {
    delayedSensingDelay_ = delay;
    sensingTimeLimit_ = limit;
    hintWindow_ = window;
}

// Owns the event for the length of the call, so handlers must not keep references to it. Null
// events, and events before start(), return early and leave the processed count unchanged.
void Fsm::processEvent(std::unique_ptr<const FsmEvent> event) {
    if (!event) return;
    if (!started_ || current_ == nullptr) {
        DLOG_DEBUG(kLog, "DetectDirectConnectUnavailableFsm is not started! Ignore FsmEvent.");
        return;
    }
    // Monitoring can switch the machine to Idle from within its handler. It is still safe to
    // finish that handler, as the transition changes a pointer and destroys no state.
    State* state = current_;
    switch (event->getKind()) {
        case START_MONITORING:
            if (auto* e = dynamic_cast<const StartMonitoringEvent*>(event.get())) state->onStartMonitoringEvent(*e);
            break;
        case HINT_NETWORK_INTERFACE_DROPPED:
            // The cast guards against an event whose kind and class disagree; such an event is
            // skipped but still counted.
            if (auto* e = dynamic_cast<const HintNetworkInterfaceDroppedEvent*>(event.get())) {
                state->onHintNetworkInterfaceDroppedEvent(*e);
            }
            break;
        case HINT_NETWORK_STACK_NOT_READY:
            if (auto* e = dynamic_cast<const HintNetworkStackNotReadyEvent*>(event.get())) {
                state->onHintNetworkStackNotReadyEvent(*e);
            }
            break;
        case DELAYED_SENSING_TIMER_EXPIRY:
            if (auto* e = dynamic_cast<const DelayedSensingTimerExpiryEvent*>(event.get())) {
                state->onDelayedSensingTimerEvent(*e);
            }
            break;
        case IP_INTERFACE_CHANGED:
            if (auto* e = dynamic_cast<const IpInterfaceChangedEvent*>(event.get()))
                state->onIpInterfaceChangedEvent(*e);
            break;
    }
    ++statistics_.CountFsmEventsProcessed;
}

std::string Fsm::getCurrentStateName() const { return current_ ? current_->getName() : "Null"; }

// Counts the event as created whether or not it is processed later, so the created and processed
// counters may differ.
std::unique_ptr<Fsm::StartMonitoringEvent> Fsm::createStartMonitoringEvent(const std::string& label) {
    ++statistics_.CountFsmEventsCreated;
    return std::make_unique<StartMonitoringEvent>(label);
}

std::unique_ptr<Fsm::HintNetworkInterfaceDroppedEvent> Fsm::createHintNetworkInterfaceDroppedEvent() {
    ++statistics_.CountFsmEventsCreated;
    return std::make_unique<HintNetworkInterfaceDroppedEvent>();
}

std::unique_ptr<Fsm::HintNetworkStackNotReadyEvent> Fsm::createHintNetworkStackNotReadyEvent() {
    ++statistics_.CountFsmEventsCreated;
    return std::make_unique<HintNetworkStackNotReadyEvent>();
}

std::unique_ptr<Fsm::DelayedSensingTimerExpiryEvent> Fsm::createDelayedSensingTimerExpiryEvent() {
    ++statistics_.CountFsmEventsCreated;
    return std::make_unique<DelayedSensingTimerExpiryEvent>();
}

std::unique_ptr<Fsm::IpInterfaceChangedEvent> Fsm::createIpInterfaceChangedEvent() {
    ++statistics_.CountFsmEventsCreated;
    return std::make_unique<IpInterfaceChangedEvent>();
}

// Calls onEntry() synchronously, so the new state is fully set up when this returns.
void Fsm::setCurrentState(State* state) {
    current_ = state;
    current_->onEntry();
}

// Takes a point in time, not a delay, and works out what is left on the same time source that the
// deadlines use. The counter goes up for each re-arm as well, so one burst of hints can add
// several.
void Fsm::scheduleDelayedSensingTimer(SteadyTime deadline) {
    ++statistics_.CountDelayedSensingTimersScheduled;
    // Rounds down to whole milliseconds: 999.6 ms left becomes 999, so an expiry can come slightly
    // ahead of the deadline. The hint window lets such an expiry probe instead of arming another
    // tiny timer. A deadline already past gives a negative value, which becomes 1 below.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - time_->steadyNow());
    // A zero delay would disarm a POSIX timer instead of firing it.
    const auto milliseconds = static_cast<unsigned>(std::max<std::int64_t>(left.count(), 1));
    // Assigning the new timer destroys the previous one, whose destructor kills it, so two are
    // never left pending.
    timer_ = std::make_unique<DelayedSensingTimer>(controller_, generation_, time_);
    DLOG_INFO(kLog, name_ << ": Scheduling delayed sensing in " << milliseconds << " ms");
    const int result = timer_->setOneShotTimer(milliseconds);
    if (result != 0) DLOG_WARNING(kLog, "Setting delayed sensing timer failed. It returned: " << result);
}

// Does nothing when no timer exists. It cannot take back an expiry event that was already
// enqueued.
void Fsm::cancelTimer() { timer_.reset(); }

namespace {
// Logs a notification that is dropped because the controller no longer exists; nothing is retried.
void controllerGone(const char* operation) {
    DLOG_WARNING(kLog, "Unable to lock EdgeTransitionDetectionController, will not " << operation << ".");
}
}  // namespace

void Fsm::notifyDirectConnectAvailable(const ServiceRecord& record, const std::string& eventName) {
    // The counters in the notify methods record attempts: they go up before the lock, whether or
    // not a controller is left to receive the call.
    ++statistics_.CountDirectConnectAvailableNotified;
    if (auto controller = controller_.lock()) {
        controller->notifyDirectConnectAvailable(common::SequenceNumber::getSequenceNumber(), record, eventName);
    } else {
        controllerGone("notifyDirectConnectAvailable");
    }
}

void Fsm::notifyDirectConnectUnavailable(const std::string& eventName) {
    ++statistics_.CountDirectConnectUnavailableNotified;
    if (auto controller = controller_.lock()) {
        controller->notifyDirectConnectUnavailable(common::SequenceNumber::getSequenceNumber(), eventName);
    } else {
        controllerGone("notifyDirectConnectUnavailable");
    }
}

void Fsm::notifyDirectAndEdgeConnectUnavailable(const std::string& eventName) {
    ++statistics_.CountDirectAndEdgeConnectUnavailableNotified;
    if (auto controller = controller_.lock()) {
        controller->notifyDirectAndEdgeConnectUnavailable(common::SequenceNumber::getSequenceNumber(), eventName);
    } else {
        controllerGone("notifyDirectAndEdgeConnectUnavailable");
    }
}

// The records are those found by the probe that just failed to see the internal network, so the
// receiver gets the loss and the alternative in one call.
void Fsm::notifyDirectConnectUnavailableAndEdgeConnectAvailable(const std::vector<EdgeServiceRecordData>& records,
                                                                const std::string& eventName) {
    ++statistics_.CountDirectConnectUnavailableAndEdgeConnectAvailableNotified;
    if (auto controller = controller_.lock()) {
        controller->notifyDirectConnectUnavailableAndEdgeConnectAvailable(common::SequenceNumber::getSequenceNumber(),
                                                                          records, eventName);
    } else {
        controllerGone("notifyDirectConnectUnavailableAndEdgeConnectAvailable");
    }
}

// Each counter gets its own line and the output ends with a newline. A counter added to Statistics
// appears here only if a line is added for it.
std::ostream& operator<<(std::ostream& out, const Fsm::Statistics& s) {
    return out << "CountFsmEventsCreated: " << s.CountFsmEventsCreated << "\n"
               << "CountFsmEventsProcessed: " << s.CountFsmEventsProcessed << "\n"
               << "CountIdleStateEntered: " << s.CountIdleStateEntered << "\n"
               << "CountMonitoringStateEntered: " << s.CountMonitoringStateEntered << "\n"
               << "CountDelayedSensingTimersScheduled: " << s.CountDelayedSensingTimersScheduled << "\n"
               << "CountDirectConnectUnavailableNotified: " << s.CountDirectConnectUnavailableNotified << "\n"
               << "CountDirectConnectAvailableNotified: " << s.CountDirectConnectAvailableNotified << "\n"
               << "CountDirectConnectUnavailableAndEdgeConnectAvailableNotified: "
               << s.CountDirectConnectUnavailableAndEdgeConnectAvailableNotified << "\n"
               << "CountDirectAndEdgeConnectUnavailableNotified: " << s.CountDirectAndEdgeConnectUnavailableNotified
               << "\n";
}

}  // namespace edge
}  // namespace draxel
