/*
 * Looks for a way onto the internal network and confirms it before reporting it. A start event
 * takes the machine from Idle to Polling; a probe that sees the internal network moves it to
 * Confirming, where repeated direct tests end in a notification and Idle, or send it back to
 * Polling. Polling also checks the edge record and reports whether it is visible. Timers enqueue
 * events on the controller instead of calling the machine, which takes no lock itself, so events
 * must be fed in one at a time. Events that arrive before start() are dropped.
 */
#include "draxelnetutils/edge/DetectDirectConnectAvailableFsm.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <optional>

#include "draxel/Timer.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/common/SequenceNumber.h"
#include "draxelnetutils/edge/EdgeTransitionDetectionControllerImpl.h"
#include "draxelnetutils/edge/NetworkSensors.h"

namespace draxel {
namespace edge {

// The sibling machine's source also defines kLog and an Fsm alias, there naming a different class,
// so the two sources cannot be joined into one translation unit.
static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.edge");

using Fsm = DetectDirectConnectAvailableFsm;

// Confirming compares these ids to tell its own test timer from a poll retry left over from
// Polling. Polling accepts either one.
const std::string Fsm::SCHEDULE_CONFIRM_TEST = "ScheduleConfirmTest";
const std::string Fsm::SCHEDULE_POLL_RETRY = "SchedulePollRetry";

namespace {
constexpr unsigned kDirectTestTimeoutSeconds = 5;
// The log line in PollingState::onEntry() spells out "two seconds", so a new value here needs a
// new text there.
constexpr std::int32_t kPollRetryMilliseconds = 2000;
}  // namespace

// Prints the kind as its number, so reordering the enum changes what the logs show.
std::string Fsm::FsmEvent::toString() const { return "FsmEvent: " + std::to_string(static_cast<int>(kind_)); }

std::string Fsm::StartPollingEvent::toString() const {
    return "DetectDirectConnectAvailableFsm::StartPollingEvent: " + label_;
}

// ---------------------------------------------------------------- timer

// Posts a "TimerExpiry" event, tagged with the machine's generation; touches
// nothing of the machine.
class Fsm::TestTimer : public draxel::Timer {
public:
    TestTimer(std::weak_ptr<EdgeTransitionDetectionControllerImpl> controller, std::string timerId,
              std::uint64_t generation, std::shared_ptr<draxel::TimeSource> time)
        : draxel::Timer(std::move(time)),
          controller_(std::move(controller)),
          timerId_(std::move(timerId)),
          generation_(generation) {}
    // The kill has to happen in this destructor: by the time the base destructor runs, the members
    // that onTimer() reads are already destroyed.
    ~TestTimer() override { killTimer(); }

protected:
    void onTimer() override {
        // Catches everything, so that a failed allocation or an exception from enqueue() does not
        // escape into the code that runs the callback.
        try {
            DLOG_INFO(kLog, "DetectDirectConnectAvailableFsm::TestTimer::onTimer");
            const std::shared_ptr<EdgeTransitionDetectionControllerImpl> controller = controller_.lock();
            if (!controller) {
                DLOG_DEBUG(kLog,
                           "Unable to lock EdgeTransitionDetectionController, will not enqueue a TimerExpiryEvent.");
                return;
            }
            // This is the controller's event class, which carries the generation. The machine's
            // own TimerExpiryEvent is a different class, built by createTimerExpiryEvent() from
            // the id alone.
            controller->enqueue(
                std::make_unique<EdgeTransitionDetectionController::TimerExpiryEvent>(timerId_, generation_));
        } catch (const std::exception& e) {
            DLOG_ERROR(kLog, "Test timer expiry failed: " << e.what());
        } catch (...) {
            DLOG_ERROR(kLog, "Test timer expiry failed");
        }
    }

private:
    // Weak, so that a pending timer does not keep the controller alive.
    const std::weak_ptr<EdgeTransitionDetectionControllerImpl> controller_;
    const std::string timerId_;
    const std::uint64_t generation_;
};

// ---------------------------------------------------------------- states

class Fsm::State {
public:
    State(std::string name, Fsm& machine) : name_(std::move(name)), machine_(machine) {}
    virtual ~State() = default;
    virtual void onEntry() = 0;
    // By default an event is logged and dropped; a state overrides just the handlers it reacts to.
    // A new event kind needs a handler here, a case in processEvent() and a create method.
    virtual void onStartPollingEvent(const StartPollingEvent& event) { ignore(event); }
    virtual void onTimerExpiryEvent(const TimerExpiryEvent& event) { ignore(event); }
    virtual void onNetworkAccessOpportunityEvent(const NetworkAccessOpportunityEvent& event) { ignore(event); }
    virtual void onIpInterfaceChangedEvent(const IpInterfaceChangedEvent& event) { ignore(event); }
    virtual void onApplicationWakeupEvent(const ApplicationWakeupEvent& event) { ignore(event); }
    const std::string& getName() const { return name_; }

protected:
    std::string prefix() const { return machine_.getName() + "." + name_ + ": "; }
    void ignore(const FsmEvent& event) const { DLOG_DEBUG(kLog, prefix() << "Ignoring event " << event.toString()); }
    void processing(const FsmEvent& event) const {
        DLOG_INFO(kLog, prefix() << "Processing event " << event.toString());
    }

    const std::string name_;
    Fsm& machine_;
};

// Reacts to the start event alone. An expiry that is still queued when a sequence ends therefore
// has no effect here.
class Fsm::IdleState : public Fsm::State {
public:
    explicit IdleState(Fsm& machine) : State("Idle", machine) {}
    void onEntry() override {
        DLOG_INFO(kLog, prefix() << "State entered");
        ++machine_.statistics_.CountIdleStateEntered;
    }
    void onStartPollingEvent(const StartPollingEvent& event) override {
        processing(event);
        DLOG_INFO(kLog, prefix() << "StartPollingEvent: " << event.toString()
                                 << ". Detection parameters: " << machine_.parameters_);
        machine_.setCurrentState(machine_.polling_.get());
    }
};

// Probes for the internal network on each event it handles and reports the edge record whenever
// the probe fails. The poll retry timer is armed on entry only; a later probe that finds nothing
// arms no new one.
class Fsm::PollingState : public Fsm::State {
public:
    explicit PollingState(Fsm& machine) : State("Polling", machine) {}

    void onEntry() override {
        DLOG_INFO(kLog, prefix() << "State entered");
        // Forgetting the last reading ends any quiet period, so the first network opportunity
        // after each entry probes at once.
        lastReading_ = Timestamp::never();
        lastReadingSteady_.reset();
        ++machine_.statistics_.CountPollingStateEntered;
        // A return from Confirming after a failed test is also reported under the name
        // "StartPolling". When the edge record is visible no retry is armed, and the next probe
        // waits for a network or wakeup event.
        if (machine_.testPontraEdgeVisibility("StartPolling")) return;
        machine_.cancelTimer();
        DLOG_INFO(kLog, prefix() << "After _pontra-edge not found, scheduling poll retry in two seconds.");
        machine_.armTimer(SCHEDULE_POLL_RETRY, kPollRetryMilliseconds);
    }
    void onNetworkAccessOpportunityEvent(const NetworkAccessOpportunityEvent& event) override {
        processing(event);
        // Opportunity events are the one kind held back by the quiet period. The other handlers
        // pass false and probe regardless, but their probes restart the period too.
        doNetworkSensing(true, event.getEventName());
    }
    void onIpInterfaceChangedEvent(const IpInterfaceChangedEvent& event) override {
        processing(event);
        doNetworkSensing(false, event.getEventName());
    }
    void onApplicationWakeupEvent(const ApplicationWakeupEvent& event) override {
        processing(event);
        doNetworkSensing(false, event.getEventName());
    }
    void onTimerExpiryEvent(const TimerExpiryEvent& event) override {
        processing(event);
        doNetworkSensing(false, event.getEventName());
    }

private:
    void doNetworkSensing(bool observeQuietPeriod, const std::string& eventName) {
        const std::int32_t quiet = machine_.parameters_.pollingStateQuietPeriodInSeconds;
        DLOG_DEBUG(kLog, prefix() << "Control data: { PollingStateQuietPeriodInSeconds " << quiet
                                  << " }, observeQuietPeriod: " << (observeQuietPeriod ? "true" : "false"));
        const Timestamp now;
        const auto steadyNow = machine_.time_->steadyNow();
        // With a quiet period of 10, a reading at second 100 suppresses an opportunity at 107 (7 <
        // 10), while one at 110 probes (10 < 10 is false). A period of 0 suppresses nothing, and
        // neither does a missing last reading.
        if (observeQuietPeriod && lastReadingSteady_ && steadyNow - *lastReadingSteady_ < std::chrono::seconds(quiet)) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(steadyNow - *lastReadingSteady_);
            DLOG_INFO(kLog, prefix() << "not probing network, in a quiet period of " << quiet << " seconds, with "
                                     << elapsed.count() << " seconds elapsed.");
            return;
        }
        DLOG_INFO(kLog, prefix() << "Will probe internal network visibility, old timestamp: " << lastReading_
                                 << ", now: " << now);
        const bool seen = machine_.testInternalNetworkVisibility();
        // Both times were taken before the probe, so the quiet period counts from its start and a
        // slow probe does not lengthen it.
        lastReading_ = now;
        lastReadingSteady_ = steadyNow;
        DLOG_INFO(kLog, prefix() << "Did " << (seen ? "" : "not ") << "see internal network");
        if (seen) {
            // The state has to change before the expiry event is processed below: Polling would
            // take that event as a reason to probe again instead of running the direct test.
            // Entering Confirming also sets the success count back to zero.
            machine_.setCurrentState(machine_.confirming_.get());
            machine_.notifyConfirmingDirectConnectivity(eventName);
            // The first direct test runs at once, inside this event.
            machine_.processEvent(machine_.createTimerExpiryEvent(SCHEDULE_CONFIRM_TEST));
            return;
        }
        machine_.testPontraEdgeVisibility(eventName);
    }

    // The wall-clock form for the logs; the quiet period is measured on the
    // machine's steady clock.
    Timestamp lastReading_ = Timestamp::never();
    std::optional<std::chrono::steady_clock::time_point> lastReadingSteady_;
};

// Counts direct tests that succeed in a row. Timer expiry is the only event it handles, so each
// further test depends on the timer armed after the previous one. A single failure discards the
// count.
class Fsm::ConfirmingState : public Fsm::State {
public:
    explicit ConfirmingState(Fsm& machine) : State("Confirming", machine) {}

    void onEntry() override {
        DLOG_INFO(kLog, prefix() << "State entered");
        successes_ = 0;
        ++machine_.statistics_.CountConfirmingStateEntered;
    }
    void onTimerExpiryEvent(const TimerExpiryEvent& event) override {
        processing(event);
        // The poll retry is not cancelled when Polling hands over, so it can still expire here.
        // Without this check it would count as an extra test, run ahead of the configured delay.
        if (event.getTimerId() != SCHEDULE_CONFIRM_TEST) {
            DLOG_INFO(kLog, prefix() << "Ignoring TimerExpiryEvent with timerid " << event.getTimerId());
            return;
        }
        if (!machine_.testDirectConnectivity()) {
            DLOG_INFO(kLog, prefix() << "Direct connectivity is unavailable.  Abandoning test sequence.");
            // Polling's entry code runs inside this call, so the edge record is looked up and
            // reported before the handler returns.
            machine_.setCurrentState(machine_.polling_.get());
            return;
        }
        // With a required count of 3, the first and second success (1 < 3, 2 < 3) each arm another
        // test, and the third (3 < 3 is false) completes the sequence.
        ++successes_;
        // A required count of 0 or less completes with the first success.
        if (successes_ < machine_.parameters_.confirmingStateRequiredTestCount) {
            machine_.cancelTimer();
            DLOG_INFO(kLog, prefix() << "Direct connectivity is available.  Scheduling next test.");
            machine_.armTimer(SCHEDULE_CONFIRM_TEST,
                              machine_.parameters_.confirmingStateDelayBetweenTestsInMilliseconds);
            return;
        }
        DLOG_INFO(kLog, prefix() << "Direct connectivity is available. Test sequence completed.");
        // The tester can be absent when a substitute from the controller answered the probe, since
        // that path never builds one. The notification then carries an empty record.
        const ServiceRecord record =
            machine_.internalTester_ ? machine_.internalTester_->getInternalServiceRecord() : ServiceRecord{};
        machine_.notifyDirectConnectAvailable(record, "TimerExpiry");
        machine_.setCurrentState(machine_.idle_.get());
    }

private:
    std::int32_t successes_ = 0;
};

// ---------------------------------------------------------------- machine

Fsm::DetectDirectConnectAvailableFsm(std::weak_ptr<EdgeTransitionDetectionControllerImpl> controller,
                                     std::shared_ptr<draxel::TimeSource> time, std::uint64_t generation)
    : name_("DetectDirectConnectAvailable"),
      controller_(std::move(controller)),
      time_(draxel::orReal(time)),
      generation_(generation) {}

Fsm::~DetectDirectConnectAvailableFsm() {
    // The timer goes first: its expiry must not outlive what it refers to.
    timer_.reset();
}

// Makes Idle current without calling its onEntry(), so CountIdleStateEntered does not include the
// initial state. No probing begins until a start event is processed.
void Fsm::start() {
    idle_ = std::make_unique<IdleState>(*this);
    polling_ = std::make_unique<PollingState>(*this);
    confirming_ = std::make_unique<ConfirmingState>(*this);
    current_ = idle_.get();
    started_ = true;
}

// The tester is built from the parameters, so it is replaced along with them; otherwise it would
// go on probing with the old domain and endpoints.
void Fsm::setDetectionParameters(const DetectionParameters& parameters) {
    parameters_ = parameters;
    internalTester_ = std::make_unique<InternalNetworkVisibilityTester>(
        parameters_.domainName, parameters_.serverEndpoints, parameters_.internalNetworkSensor);
}

// Takes ownership of the event, which lives until the handler has returned. Null events and events
// before start() are not counted as processed; events that a state ignores are.
void Fsm::processEvent(std::unique_ptr<const FsmEvent> event) {
    if (!event) return;
    if (!started_ || current_ == nullptr) {
        DLOG_DEBUG(kLog, "DetectDirectConnectAvailableFsm is not started! Ignore FsmEvent.");
        return;
    }
    // A handler may change current_ while it runs. The state objects stay alive across a
    // transition, because setCurrentState() only moves a plain pointer, so the running handler can
    // still use its own members.
    State* state = current_;
    switch (event->getKind()) {
        case START_POLLING:
            // Both the kind and the dynamic type must match. An event whose kind disagrees with
            // its class reaches no handler, yet is counted below.
            if (auto* e = dynamic_cast<const StartPollingEvent*>(event.get())) state->onStartPollingEvent(*e);
            break;
        case TIMER_EXPIRY:
            if (auto* e = dynamic_cast<const TimerExpiryEvent*>(event.get())) state->onTimerExpiryEvent(*e);
            break;
        case NETWORK_ACCESS_OPPORTUNITY:
            if (auto* e = dynamic_cast<const NetworkAccessOpportunityEvent*>(event.get())) {
                state->onNetworkAccessOpportunityEvent(*e);
            }
            break;
        case IP_INTERFACE_CHANGED:
            if (auto* e = dynamic_cast<const IpInterfaceChangedEvent*>(event.get()))
                state->onIpInterfaceChangedEvent(*e);
            break;
        case APPLICATION_WAKEUP:
            if (auto* e = dynamic_cast<const ApplicationWakeupEvent*>(event.get())) state->onApplicationWakeupEvent(*e);
            break;
    }
    // Counted after the handler, so the confirm test that Polling processes from inside its own
    // event is counted before the outer event.
    ++statistics_.CountFsmEventsProcessed;
}

std::string Fsm::getCurrentStateName() const { return current_ ? current_->getName() : "Null"; }

// The create methods keep CountFsmEventsCreated up to date; an event constructed directly would be
// missing from it.
std::unique_ptr<Fsm::StartPollingEvent> Fsm::createStartPollingEvent(const std::string& label) {
    ++statistics_.CountFsmEventsCreated;
    return std::make_unique<StartPollingEvent>(label);
}

std::unique_ptr<Fsm::TimerExpiryEvent> Fsm::createTimerExpiryEvent(const std::string& timerId) {
    ++statistics_.CountFsmEventsCreated;
    return std::make_unique<TimerExpiryEvent>(timerId);
}

std::unique_ptr<Fsm::NetworkAccessOpportunityEvent> Fsm::createNetworkAccessOpportunityEvent() {
    ++statistics_.CountFsmEventsCreated;
    return std::make_unique<NetworkAccessOpportunityEvent>();
}

std::unique_ptr<Fsm::IpInterfaceChangedEvent> Fsm::createIpInterfaceChangedEvent() {
    ++statistics_.CountFsmEventsCreated;
    return std::make_unique<IpInterfaceChangedEvent>();
}

std::unique_ptr<Fsm::ApplicationWakeupEvent> Fsm::createApplicationWakeupEvent() {
    ++statistics_.CountFsmEventsCreated;
    return std::make_unique<ApplicationWakeupEvent>();
}

void Fsm::cancelTimer() {
    if (!timer_) return;
    DLOG_DEBUG(kLog, "Cancelling existing timer.");
    timer_.reset();  // the destructor kills the timer
}

// Replaces any timer already armed, so at most one is pending. The lower bound of 1 also covers
// negative delays: -5 becomes 1, where the bare cast to unsigned would give a delay of billions of
// milliseconds.
void Fsm::armTimer(const std::string& timerId, std::int32_t milliseconds) {
    timer_ = std::make_unique<TestTimer>(controller_, timerId, generation_, time_);
    // A zero delay would disarm a POSIX timer instead of firing it.
    const int result = timer_->setOneShotTimer(static_cast<unsigned>(std::max<std::int32_t>(milliseconds, 1)));
    if (result != 0) DLOG_WARNING(kLog, "Setting timer returned: " << result);
}

// Runs the new state's entry code before returning, so a caller's next statements already see its
// effects, such as a timer armed by Polling.
void Fsm::setCurrentState(State* state) {
    current_ = state;
    current_->onEntry();
}

namespace {
// Shared by the notify methods for the case where the weak pointer no longer locks. The
// notification is then dropped, not kept for later.
void controllerGone(const char* operation) {
    DLOG_WARNING(kLog, "Unable to lock EdgeTransitionDetectionController, will not " << operation << ".");
}
}  // namespace

void Fsm::notifyConfirmingDirectConnectivity(const std::string& eventName) {
    // Counted before the lock, here and in the other notify methods, so the statistics include
    // notifications that found no controller. A sequence number is fetched only when there is one.
    ++statistics_.CountConfirmingDirectConnectivityNotified;
    if (auto controller = controller_.lock()) {
        controller->notifyConfirmingDirectConnectivity(common::SequenceNumber::getSequenceNumber(), eventName);
    } else {
        controllerGone("notifyConfirmingDirectConnectivity");
    }
}

void Fsm::notifyDirectConnectAvailable(const ServiceRecord& record, const std::string& eventName) {
    ++statistics_.CountDirectConnectAvailableNotified;
    if (auto controller = controller_.lock()) {
        controller->notifyDirectConnectAvailable(common::SequenceNumber::getSequenceNumber(), record, eventName);
    } else {
        controllerGone("notifyDirectConnectAvailable");
    }
}

void Fsm::notifyEdgeConnectAvailable(const std::vector<EdgeServiceRecordData>& records, const std::string& eventName) {
    ++statistics_.CountEdgeConnectAvailableNotified;
    if (auto controller = controller_.lock()) {
        controller->notifyEdgeConnectAvailable(common::SequenceNumber::getSequenceNumber(), records, eventName);
    } else {
        controllerGone("notifyEdgeConnectAvailable");
    }
}

void Fsm::notifyEdgeConnectUnavailable(const std::string& eventName) {
    ++statistics_.CountEdgeConnectUnavailableNotified;
    if (auto controller = controller_.lock()) {
        controller->notifyEdgeConnectUnavailable(common::SequenceNumber::getSequenceNumber(), eventName);
    } else {
        controllerGone("notifyEdgeConnectUnavailable");
    }
}

// A substitute from the controller answers first and bypasses everything below, leaving
// directTester_ as it was. Otherwise a tester is built on demand from the stored parameters if
// none was set up yet.
bool Fsm::testInternalNetworkVisibility() {
    if (auto controller = controller_.lock()) {
        if (auto substitute = controller->getMockInternalNetworkVisibilityTester()) return substitute->test();
    }
    if (!internalTester_) setDetectionParameters(parameters_);
    const bool visible = internalTester_->test();
    if (visible) {
        // Dropped before the record is read, so that a record without endpoints cannot leave a
        // tester for an earlier endpoint in use.
        directTester_.reset();
        const ServiceRecord record = internalTester_->getInternalServiceRecord();
        if (!record.endpoints.empty()) {
            // Only the first endpoint of the record is used for the direct tests.
            directTester_ =
                std::make_unique<DirectConnectivityTester>(record.endpoints.front(), kDirectTestTimeoutSeconds);
        } else {
            DLOG_WARNING(
                kLog, "No available data on Internal Server Endpoints. No DirectConnectivityTester will be created.");
        }
    }
    return visible;
}

// Each call sends exactly one notification, available or unavailable, even if the result equals
// the previous one. Only Polling's entry code uses the return value, to decide whether a retry is
// needed.
bool Fsm::testPontraEdgeVisibility(const std::string& eventName) {
    PontraEdgeServiceSensor sensor(PontraEdgeServiceSensorStrategy::FIND_PONTRA_EDGE_RECORD, parameters_.domainName);
    std::vector<EdgeServiceRecordData> records;
    const bool visible = sensor.evaluate(std::back_inserter(records));
    if (visible) {
        DLOG_INFO(kLog, "The _pontra-edge record is visible");
        notifyEdgeConnectAvailable(records, eventName);
    } else {
        DLOG_INFO(kLog, "The _pontra-edge record is not visible");
        notifyEdgeConnectUnavailable(eventName);
    }
    return visible;
}

// Asks the controller's substitute first, then the tester made by the last successful internal
// probe. With neither at hand the result is true, so the step counts as a success in Confirming.
bool Fsm::testDirectConnectivity() {
    if (auto controller = controller_.lock()) {
        if (auto substitute = controller->getMockDirectConnectivityTester()) return substitute->test();
    }
    if (directTester_) return directTester_->test();
    DLOG_WARNING(kLog, "Skipping Direct Connectivity Test.");
    return true;
}

// Writes one counter per line, with a newline after the last. The labels are typed by hand, so a
// new counter has to be added here as well.
std::ostream& operator<<(std::ostream& out, const Fsm::Statistics& s) {
    return out << "CountFsmEventsCreated: " << s.CountFsmEventsCreated << "\n"
               << "CountFsmEventsProcessed: " << s.CountFsmEventsProcessed << "\n"
               << "CountIdleStateEntered: " << s.CountIdleStateEntered << "\n"
               << "CountPollingStateEntered: " << s.CountPollingStateEntered << "\n"
               << "CountConfirmingStateEntered: " << s.CountConfirmingStateEntered << "\n"
               << "CountDirectConnectAvailableNotified: " << s.CountDirectConnectAvailableNotified << "\n"
               << "CountEdgeConnectAvailableNotified: " << s.CountEdgeConnectAvailableNotified << "\n"
               << "CountEdgeConnectUnavailableNotified: " << s.CountEdgeConnectUnavailableNotified << "\n"
               << "CountConfirmingDirectConnectivityNotified: " << s.CountConfirmingDirectConnectivityNotified << "\n";
}

}  // namespace edge
}  // namespace draxel
