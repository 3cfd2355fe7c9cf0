/*
 * Serves queued controller events on one reactor thread and routes them by label to one or both of
 * two state machines, while the notify methods pass findings on to weakly held observers.
 * processingMutex_ guards the machines and the interface monitor; the observers and the test mocks
 * have mutexes of their own. A reset swaps both machines for new ones, and a reset count and
 * machine generations weed out events and timer expiries meant for the old pair. start() has to
 * run before events reach a machine. A small deadline-based event filter, independent of the
 * controller, closes the code.
 */
#include "draxelnetutils/edge/EdgeTransitionDetectionControllerImpl.h"

#include <exception>
#include <stdexcept>
#include <thread>

#include "draxellogger/DraxelLogger.h"
#include "zarvikcoreutils/ThreadUtils.h"

namespace draxel {
namespace edge {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.edge");

using Impl = EdgeTransitionDetectionControllerImpl;

namespace {
// A controller event on its way through the reactor queue, with the reset
// count at the time it was queued.
class QueuedEvent : public common::Reactor::Event {
public:
    // The event must not be null, because toString() and event() dereference it unchecked;
    // enqueue() turns null away before it builds one of these.
    QueuedEvent(std::unique_ptr<const EdgeTransitionDetectionController::ControllerEvent> event, std::uint64_t resets)
        : event_(std::move(event)), resets_(resets) {}
    std::string toString() const override { return event_->toString(); }
    const EdgeTransitionDetectionController::ControllerEvent& event() const { return *event_; }
    std::uint64_t resets() const { return resets_; }

private:
    std::unique_ptr<const EdgeTransitionDetectionController::ControllerEvent> event_;
    std::uint64_t resets_;
};
}  // namespace

// The controller has to live in a shared_ptr: replaceMachines() hands out weak_from_this(), which
// would be empty for an object nobody shares. For the same reason the machines are built in
// start() and not in the constructor, where no owner exists yet.
std::shared_ptr<Impl> Impl::build() { return std::make_shared<Impl>(); }

Impl::EdgeTransitionDetectionControllerImpl() : common::Reactor("Edge Tran Ctrl") {}

Impl::~EdgeTransitionDetectionControllerImpl() {
    // Stopping comes before the lock is taken, since an event in hand may need processingMutex_ to
    // finish. After an earlier stop() the call returns at once.
    stop();
    draxel::ScopedLock lock(processingMutex_);
    outside_.reset();
    inside_.reset();
    monitor_.reset();
}

// Tells a call made from within the event being handled from one made on another thread. The
// caller must hold processingMutex_, which guards both fields. Such an inner call locks the mutex
// that processEvent() already holds, so the mutex has to admit a second lock by its owner.
// processing_ is tested first because the thread id means nothing between events.
bool Impl::onServingThreadLocked() const {
    return processing_ && pthread_equal(processingThread_, pthread_self()) != 0;
}

// Call with processingMutex_ held and no machine method on the stack, or a machine would be
// destroyed while it runs.
void Impl::replaceMachines() {
    // The old machines go first: destroying them kills their timers, and an
    // expiry already queued carries their generation and is dropped.
    outside_.reset();
    inside_.reset();
    const std::weak_ptr<Impl> self = weak_from_this();
    // Each machine takes a number of its own: if nextGeneration_ is 5, this one gets 5 and the
    // inside one 6, and the next replacement uses 7 and 8.
    outside_ = std::make_unique<DetectDirectConnectAvailableFsm>(self, time_, nextGeneration_++);
    outside_->start();
    inside_ = std::make_unique<DetectDirectConnectUnavailableFsm>(self, time_, nextGeneration_++);
    // Test durations are kept in the controller and applied again here, before the machine starts,
    // so that they survive a reset.
    if (testDurationsSet_) inside_->setDelayedSensingDelayForTestOnly(testDelay_, testLimit_, testWindow_);
    inside_->start();
}

void Impl::start() {
    DLOG_INFO(kLog, "Starting EdgeTransitionDetectionController.");
    {
        draxel::ScopedLock lock(processingMutex_);
        if (onServingThreadLocked()) {
            // The machines are in use by the event in hand; replace them
            // when it is done. The serving thread runs already.
            resetPending_ = true;
            return;
        }
        // The machines exist before the serving thread is started, so the first event it handles
        // finds them in place.
        replaceMachines();
    }
    startServingThread();
    draxel::ScopedLock lock(processingMutex_);
    monitor_ = std::make_unique<IpInterfaceChangeMonitor>(*this);
    monitor_->start();
    stopped_ = false;
}

void Impl::stop() {
    DLOG_INFO(kLog, "Stopping EdgeTransitionDetectionController.");
    {
        draxel::ScopedLock lock(processingMutex_);
        // A repeated stop ends here, so neither the monitor nor the reactor is stopped twice.
        if (stopped_) return;
        stopped_ = true;
        if (monitor_) monitor_->stop();
    }
    // Not under the processing lock: the serving thread may be waiting for it.
    common::Reactor::stop();
}

// Drops what is queued and gives both machines a fresh start. There are three ways out: from
// within an event the swap is left to the end of that event, on a running controller it happens at
// once, and a stopped controller is started again.
void Impl::reset() {
    DLOG_INFO(kLog, "Resetting  EdgeTransitionDetectionController and FSMs.");
    {
        draxel::ScopedLock lock(processingMutex_);
        // Clearing the queue is not enough. An event already taken out may be waiting in
        // processEvent() for this lock, and enqueue() may have read the old count but not yet
        // queued its event; the raised count gets both dropped later.
        ++resets_;
        clearEventsQueue();
        if (onServingThreadLocked()) {
            resetPending_ = true;
            return;
        }
        if (!stopped_) {
            replaceMachines();
            return;
        }
    }
    // Reached only when stopped, and with the lock released again: start() takes it itself and
    // starts the serving thread without it.
    start();
}

// Takes ownership of the raw pointer at once, so the event is freed even if queuing throws. Null
// is ignored.
void Impl::enqueue(const ControllerEvent* event) {
    std::unique_ptr<const ControllerEvent> owned(event);
    if (!owned) return;
    enqueueBase(std::make_unique<QueuedEvent>(std::move(owned), resets_.load()));
}

bool Impl::isIpAddressChanged() {
    draxel::ScopedLock lock(processingMutex_);
    // Without a monitor, that is before the first start, the answer is that the address has
    // changed.
    return monitor_ ? monitor_->isIpAddressChanged() : true;
}

void Impl::registerForInternalConectivityChanges(std::weak_ptr<InternalConnectivityObserver> observer) {
    draxel::ScopedLock lock(observersMutex_);
    observers_.insert(std::move(observer));
}

// ---------------------------------------------------------------- events

void Impl::processEvent(std::unique_ptr<const common::Reactor::Event> event) {
    // Should the owner let go while this event is handled, the last
    // reference goes to the process context's shared pool once the event is
    // done, and the controller is destroyed there: never under the feet of
    // its own machines and serving thread. The context's shut-down joins
    // that pool (or, should it be stopped already, drops the reference on
    // the shutting-down thread).
    std::shared_ptr<Impl> self = weak_from_this().lock();
    // Declared before the lock and therefore destroyed after it: by then Done has run and the
    // mutex is free, so the controller is never handed over while its own mutex is held.
    struct Release {
        std::shared_ptr<Impl>& self;
        ~Release() {
            // A count of 1 means that this local pointer is the last owner. With other owners
            // left, or with no shared owner at all, nothing is handed to the pool.
            if (self && self.use_count() == 1) {
                ZarvikCoreUtils::ThreadUtils::runInThreadPool([last = std::move(self)]() {},
                                                              "EdgeTransitionDetectionController::release");
            }
        }
    } release{self};
    draxel::ScopedLock lock(processingMutex_);
    processing_ = true;
    processingThread_ = pthread_self();
    // Ends the handling whatever happens: a reset asked for by an observer
    // during the event runs now, with nothing of the old machines in use.
    struct Done {
        // Declared after the lock, so its destructor still runs under it, on the early returns and
        // on an exception alike.
        Impl& self;
        ~Done() {
            self.processing_ = false;
            if (self.resetPending_) {
                self.resetPending_ = false;
                // Counted once more because the observer may have queued events after its reset()
                // call. If reset() raised the count from 4 to 5, an event queued next carries 5,
                // and raising it to 6 here makes that event stale too.
                ++self.resets_;
                self.clearEventsQueue();
                self.replaceMachines();
            }
        }
    } done{*this};

    if (!outside_ || !inside_) {
        DLOG_WARNING(kLog,
                     "pDetectDirectConnectAvailableFsm_ or pDetectDirectConnectUnavailableFsm_ are NULL, unable to "
                     "continue. The DetectDirectConnectAvailableFsm was not initialized.");
        return;
    }
    const common::Reactor::Event* received = event.get();
    // Events from enqueue() arrive wrapped and are unwrapped for routing. One that comes without
    // the wrapper carries no count and skips the reset check.
    if (const auto* queued = dynamic_cast<const QueuedEvent*>(received)) {
        if (queued->resets() != resets_.load()) {
            DLOG_DEBUG(kLog, "Dropping event " << queued->toString() << " queued before a reset.");
            return;
        }
        received = &queued->event();
    }
    DLOG_INFO(kLog, "EdgeTransitionDetectionController processing Event "
                        << received->toString() << " with DDCAFsm in state " << outside_->getCurrentStateName()
                        << " and DDCUFsm in state " << inside_->getCurrentStateName());
    const auto* controllerEvent = dynamic_cast<const ControllerEvent*>(received);
    // The exception leaves through Done and Release, so a pending reset is still carried out.
    if (controllerEvent == nullptr) throw std::logic_error("Reactor::Event object received is not a ControllerEvent.");
    route(*controllerEvent);
}

namespace {
// Checks that the class of an event agrees with its label, since the label alone chose the branch.
// A mismatch is a programming error and throws.
template <typename T>
const T& downcast(const EdgeTransitionDetectionController::ControllerEvent& event) {
    const auto* typed = dynamic_cast<const T*>(&event);
    if (typed == nullptr) throw std::logic_error("Downcast error on mis-labelled ControllerEvent.");
    return *typed;
}
}  // namespace

void Impl::route(const ControllerEvent& event) {
    const std::string& label = event.getLabel();
    // Nothing is left to do: processEvent() has already logged the state of both machines.
    if (label == "LogDiagnositics") return;
    if (label == "StartPollingFromOutside") {
        const auto& start = downcast<StartPollingFromOutsideEvent>(event);
        // The parameters go in before the event, so that the machine already has them when it
        // begins to poll.
        outside_->setDetectionParameters(start.getDetectionParameters());
        outside_->processEvent(outside_->createStartPollingEvent(label));
    } else if (label == "StartMonitoringFromInside") {
        const auto& start = downcast<StartMonitoringFromInsideEvent>(event);
        inside_->setDetectionParameters(start.getDetectionParameters());
        inside_->processEvent(inside_->createStartMonitoringEvent(label));
    } else if (label == "NetworkActivity") {
        outside_->processEvent(outside_->createNetworkAccessOpportunityEvent());
    } else if (label == "HintNetworkInterfaceDropped") {
        inside_->processEvent(inside_->createHintNetworkInterfaceDroppedEvent());
    } else if (label == "HintNetworkStackNotReady") {
        inside_->processEvent(inside_->createHintNetworkStackNotReadyEvent());
    } else if (label == "DelayedSensingTimerExpiry") {
        const auto& expiry = downcast<DelayedSensingTimerExpiryEvent>(event);
        // Generation 0 skips the check. Otherwise an expiry of machine 6 is dropped once machine 8
        // has taken its place, so an old timer cannot drive the new machine.
        if (expiry.getMachineGeneration() != 0 && expiry.getMachineGeneration() != inside_->getGeneration()) {
            DLOG_DEBUG(kLog, "Dropping the timer expiry of a replaced DetectDirectConnectUnavailableFsm.");
            return;
        }
        inside_->processEvent(inside_->createDelayedSensingTimerExpiryEvent());
    } else if (label == "TimerExpiry") {
        const auto& expiry = downcast<TimerExpiryEvent>(event);
        if (expiry.getMachineGeneration() != 0 && expiry.getMachineGeneration() != outside_->getGeneration()) {
            DLOG_DEBUG(kLog, "Dropping the timer expiry of a replaced DetectDirectConnectAvailableFsm.");
            return;
        }
        outside_->processEvent(outside_->createTimerExpiryEvent(expiry.getTimerId()));
    } else if (label == "IpInterfaceChanged") {
        const auto& change = downcast<IpInterfaceChangedEvent>(event);
        if (change.getDelayInMilliseconds() != 0) {
            // The wait takes place on the serving thread with processingMutex_ held, so later
            // events and the state getters wait along with it.
            std::this_thread::sleep_for(std::chrono::milliseconds(change.getDelayInMilliseconds()));
        }
        outside_->processEvent(outside_->createIpInterfaceChangedEvent());
        inside_->processEvent(inside_->createIpInterfaceChangedEvent());
    } else if (label == "ApplicationWakeup") {
        // The result is not needed; the call only verifies the event's class.
        downcast<ApplicationWakeupEvent>(event);
        outside_->processEvent(outside_->createApplicationWakeupEvent());
    } else {
        DLOG_WARNING(kLog, "Discarding unrecognized event with label: " << label);
    }
}

// ---------------------------------------------------------------- findings

template <typename Call>
void Impl::notifyObservers(const char* text, const Call& call) {
    // Held for the whole round, so a registration from another thread waits until the observers
    // have been called.
    draxel::ScopedLock lock(observersMutex_);
    DLOG_INFO(kLog, "Notifying " << observers_.size() << text);
    for (const auto& entry : observers_) {
        // The strong reference keeps the observer alive during its call. Entries whose observer is
        // gone are skipped, though the logged number includes them.
        const std::shared_ptr<InternalConnectivityObserver> observer = entry.lock();
        if (!observer) continue;
        // One failing observer neither stops the others nor the machine.
        try {
            call(*observer);
        } catch (const std::exception& e) {
            DLOG_ERROR(kLog, "Internal connectivity observer threw: " << e.what());
        } catch (...) {
            DLOG_ERROR(kLog, "Internal connectivity observer threw an unknown exception");
        }
    }
}

void Impl::notifyDirectConnectAvailable(std::uint32_t sequence, const ServiceRecord& record,
                                        const std::string& eventName) {
    // Capturing by reference is enough, because notifyObservers() makes its calls before it
    // returns.
    notifyObservers(" listeners that direct connectivity is available.", [&](InternalConnectivityObserver& o) {
        o.onInternalConnectivityAvailable(sequence, record, eventName);
    });
}

void Impl::notifyDirectConnectUnavailable(std::uint32_t sequence, const std::string& eventName) {
    notifyObservers(" listeners that direct connectivity is unavailable.",
                    [&](InternalConnectivityObserver& o) { o.onInternalConnectivityUnavailable(sequence, eventName); });
}

void Impl::notifyEdgeConnectAvailable(std::uint32_t sequence, const std::vector<EdgeServiceRecordData>& records,
                                      const std::string& eventName) {
    notifyObservers(" listeners that edge connectivity is available.", [&](InternalConnectivityObserver& o) {
        o.onEdgeConnectivityAvailable(sequence, records, eventName);
    });
}

void Impl::notifyEdgeConnectUnavailable(std::uint32_t sequence, const std::string& eventName) {
    notifyObservers(" listeners that edge connectivity is unavailable.",
                    [&](InternalConnectivityObserver& o) { o.onEdgeConnectivityUnavailable(sequence, eventName); });
}

void Impl::notifyDirectAndEdgeConnectUnavailable(std::uint32_t sequence, const std::string& eventName) {
    notifyObservers(
        " listeners that both direct connectivity and edge connectivity are unavailable.",
        [&](InternalConnectivityObserver& o) { o.onDirectAndEdgeConnectivityUnavailable(sequence, eventName); });
}

// Both findings reach an observer in a single call, so it never sees a state in between with
// neither kind of connectivity.
void Impl::notifyDirectConnectUnavailableAndEdgeConnectAvailable(std::uint32_t sequence,
                                                                 const std::vector<EdgeServiceRecordData>& records,
                                                                 const std::string& eventName) {
    notifyObservers(" listeners that direct connectivity is unavailable and edge connectivity is available.",
                    [&](InternalConnectivityObserver& o) {
                        o.onDirectConnectivityUnavailableAndEdgeConnectivityAvailable(sequence, records, eventName);
                    });
}

void Impl::notifyConfirmingDirectConnectivity(std::uint32_t sequence, const std::string& eventName) {
    notifyObservers(" listeners that confirmation of direct connectivity is in progress",
                    [&](InternalConnectivityObserver& o) { o.onConfirmingDirectConnectivity(sequence, eventName); });
}

// ---------------------------------------------------------------- accessors and test seams

std::string Impl::getDetectDirectConnectAvailableFsmState() {
    // Waits for an event in hand on another thread, so the name is that of a settled state. "Null"
    // stands for a machine not built yet.
    draxel::ScopedLock lock(processingMutex_);
    return outside_ ? outside_->getCurrentStateName() : "Null";
}

std::string Impl::getDetectDirectConnectUnavailableFsmState() {
    draxel::ScopedLock lock(processingMutex_);
    return inside_ ? inside_->getCurrentStateName() : "Null";
}

void Impl::getDetectDirectConnectAvailableFsmStatistics(DetectDirectConnectAvailableFsm::Statistics& out) {
    draxel::ScopedLock lock(processingMutex_);
    // Without a machine the caller's structure is left as it was.
    if (outside_) outside_->getStatistics(out);
}

void Impl::getDetectDirectConnectUnavailableFsmStatistics(DetectDirectConnectUnavailableFsm::Statistics& out) {
    draxel::ScopedLock lock(processingMutex_);
    if (inside_) inside_->getStatistics(out);
}

void Impl::setDelayedSensingDelayForTestOnly(std::chrono::milliseconds delay, std::chrono::milliseconds limit,
                                             std::chrono::milliseconds window) {
    draxel::ScopedLock lock(processingMutex_);
    testDurationsSet_ = true;
    testDelay_ = delay;
    testLimit_ = limit;
    testWindow_ = window;
    // A machine already built gets the durations now; a later one gets them from the stored fields
    // in replaceMachines().
    if (inside_) inside_->setDelayedSensingDelayForTestOnly(delay, limit, window);
}

void Impl::setMockInternalNetworkVisibilityTester(std::shared_ptr<InternalNetworkVisibilityTester> tester) {
    // The mocks have their own mutex, so reading or setting them does not wait for an event in
    // hand.
    draxel::ScopedLock lock(mockMutex_);
    mockInternalTester_ = std::move(tester);
}

void Impl::setMockDirectConnectivityTester(std::shared_ptr<NetworkTester> tester) {
    draxel::ScopedLock lock(mockMutex_);
    mockDirectTester_ = std::move(tester);
}

void Impl::setTimeSourceForTestOnly(std::shared_ptr<draxel::TimeSource> time) {
    draxel::ScopedLock lock(processingMutex_);
    // Only machines built from now on receive this time source; set it before start(), or reset
    // afterwards.
    time_ = std::move(time);
}

std::shared_ptr<InternalNetworkVisibilityTester> Impl::getMockInternalNetworkVisibilityTester() const {
    draxel::ScopedLock lock(mockMutex_);
    return mockInternalTester_;
}

std::shared_ptr<NetworkTester> Impl::getMockDirectConnectivityTester() const {
    draxel::ScopedLock lock(mockMutex_);
    return mockDirectTester_;
}

// ---------------------------------------------------------------- IpInterfaceChangedEventFilter

IpInterfaceChangedEventFilter::IpInterfaceChangedEventFilter(std::uint32_t periodSeconds)
    : period_(periodSeconds),
      deadline_(draxel::TimeSource::real()->steadyNow() + std::chrono::seconds(periodSeconds)) {}

void IpInterfaceChangedEventFilter::addEvent() {
    draxel::FastScopedLock lock(mutex_);
    ++pending_;
    // Each event pushes the deadline a full period ahead: with a period of 5 seconds, events at 0
    // and 3 seconds put it at 8. It follows the real steady clock, not the controller's test time
    // source.
    deadline_ = draxel::TimeSource::real()->steadyNow() + std::chrono::seconds(period_);
}

void IpInterfaceChangedEventFilter::reset() {
    draxel::FastScopedLock lock(mutex_);
    // While running_ is set, the count and deadline stay untouched. Otherwise the count starts at
    // 1, not 0.
    if (running_) return;
    pending_ = 1;
    deadline_ = draxel::TimeSource::real()->steadyNow() + std::chrono::seconds(period_);
}

bool IpInterfaceChangedEventFilter::isRunning() {
    draxel::FastScopedLock lock(mutex_);
    return running_;
}

bool IpInterfaceChangedEventFilter::beforeDeadline() {
    draxel::FastScopedLock lock(mutex_);
    return draxel::TimeSource::real()->steadyNow() < deadline_;
}

void IpInterfaceChangedEventFilter::sleepOnePeriod() const {
    // Sleeps without taking the mutex, so events can be added and move the deadline in the
    // meantime.
    std::this_thread::sleep_for(std::chrono::seconds(period_));
}

}  // namespace edge
}  // namespace draxel
