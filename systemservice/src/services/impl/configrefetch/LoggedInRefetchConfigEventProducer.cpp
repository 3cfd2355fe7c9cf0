/*
 * Turns a sign-in into one delayed refetch event for a consumer. start() stores the consumer,
 * finds and connects to the life cycle, then looks at the state; later notifications go through
 * stateHeard() to onStateChanged(), which arms the timer, and onTimer() delivers the event. Fields
 * under mutex_ are shared between the dispatcher and timer threads, so methods copy what they need
 * in a short locked scope and do the rest unlocked. The state last heard is kept separately as an
 * atomic, which lets other threads ask about sign-in without touching the life cycle.
 */
#include "configrefetch/LoggedInRefetchConfigEventProducer.h"

#include <utility>

#include "configrefetch/LongRunningTimer.h"
#include "configrefetch/RefetchConfigEventConsumer.h"
#include "draxel/TaskSafety.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/PropertyNotifier.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice_interface/LifeCycle.h"
#include "systemservice_interface/LifeCycleObserver.h"
#include "systemservice_interface/SystemService.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("config-refetch");

// An empty factory or a missing dispatcher counts as being off the dispatcher, so callers fall
// back to what they already know.
bool onDispatcher(const std::shared_ptr<UnifiedFactory>& factory) {
    auto dispatcher = factory ? factory->getServicesDispatcher() : nullptr;
    return dispatcher && dispatcher->checkForUpdateAccess();
}

}  // namespace

std::shared_ptr<LoggedInRefetchConfigEventProducer> LoggedInRefetchConfigEventProducer::build(
    const std::shared_ptr<UnifiedFactory>& factory, std::shared_ptr<draxel::common::BackgroundTimer> timer,
    std::shared_ptr<draxel::TimeSource> time) {
    // stop(), onStateChanged() and isTimerSet() use timer_ without a check and rely on this
    // refusal. Creating the object through make_shared also matters, because weak_from_this() is
    // empty for an object no shared_ptr owns.
    if (!factory || !timer) return nullptr;
    return std::make_shared<LoggedInRefetchConfigEventProducer>(factory, std::move(timer), std::move(time));
}

LoggedInRefetchConfigEventProducer::LoggedInRefetchConfigEventProducer(
    const std::shared_ptr<UnifiedFactory>& factory, std::shared_ptr<draxel::common::BackgroundTimer> timer,
    std::shared_ptr<draxel::TimeSource> time)
    : factory_(factory), timer_(std::move(timer)), random_(refetchRandomSeed(time)) {
    DLOG_INFO(kLog, "LoggedInRefetchConfigEventProducer created");
}

LoggedInRefetchConfigEventProducer::~LoggedInRefetchConfigEventProducer() {
    // The state connection stays with the notifier (which belongs to the
    // dispatcher thread, and this may be another); it calls back weakly.
    try {
        if (timer_) timer_->cancelTimer();
        DLOG_INFO(kLog, "LoggedInRefetchConfigEventProducer destroyed");
    } catch (...) {
        // An exception leaving a destructor would end the process, so it stops here.
        DLOG_ERROR(kLog, "Ending the LoggedInRefetchConfigEventProducer failed");
    }
}

bool LoggedInRefetchConfigEventProducer::connectLocked(const std::shared_ptr<LifeCycle>& lifeCycle) {
    auto connection = stateConnection_.lock();
    // Makes repeated calls harmless: watchLifeCycle() and start() both come here, and a second
    // live connection would run stateHeard() twice per change.
    if (connection && connection->connected()) return true;
    auto notifiers = lifeCycle ? lifeCycle->getLifeCycleNotifiers() : nullptr;
    auto notifier = notifiers ? notifiers->getStateNotifier() : nullptr;
    if (!notifier) return false;
    stateConnection_ = notifier->connect(
        draxel::safeTask(this, [](LoggedInRefetchConfigEventProducer& producer) { producer.stateHeard(); }));
    // A notification reports only later changes, so the current state is read once here; otherwise
    // a user already signed in would look signed out to other threads until the next change.
    heardState_.store(static_cast<int>(lifeCycle->getState()));
    // Only a weak reference is held, so success means the connection still exists and is connected
    // after the call.
    connection = stateConnection_.lock();
    return connection && connection->connected();
}

void LoggedInRefetchConfigEventProducer::watchLifeCycle(const std::shared_ptr<LifeCycle>& lifeCycle) {
    if (!lifeCycle) return;
    draxel::ScopedLock lock(mutex_);
    lifeCycle_ = lifeCycle;
    // The life cycle stays remembered even when this fails, so a later start() gets it from
    // getLifeCycle() and tries to connect again.
    if (!connectLocked(lifeCycle)) {
        DLOG_WARNING(kLog, "Unable to hear the LifeCycle state: no state notifier");
    }
}

std::shared_ptr<LifeCycle> LoggedInRefetchConfigEventProducer::getLifeCycle() {
    {
        // The scope ends before the lookup below because watchLifeCycle() takes mutex_ itself.
        draxel::ScopedLock lock(mutex_);
        if (auto known = lifeCycle_.lock()) return known;
    }
    auto factory = factory_.lock();
    if (!factory) {
        DLOG_WARNING(kLog, "getLifeCycle failed: unable to lock the the UnifiedFactory weak pointer");
        return nullptr;
    }
    if (!onDispatcher(factory)) {
        // Never waits for the dispatcher (see the header).
        DLOG_WARNING(kLog, "getLifeCycle failed: no LifeCycle known yet off the services dispatcher thread");
        return nullptr;
    }
    auto service = factory->getService<SystemService>();
    auto lifeCycle = service ? service->getLifeCycle() : nullptr;
    if (lifeCycle) watchLifeCycle(lifeCycle);
    return lifeCycle;
}

bool LoggedInRefetchConfigEventProducer::isSignedInLifeCycleState() {
    // Also guards the heard state: off the dispatcher, a life cycle that no longer exists gives
    // false here, even if SIGNEDIN was the last state heard.
    auto lifeCycle = getLifeCycle();
    if (!lifeCycle) {
        DLOG_WARNING(kLog, "isSignedInLifeCycleState failed: unable to get a valid pointer to LifeCycle");
        return false;
    }
    auto factory = factory_.lock();
    if (!factory) {
        DLOG_WARNING(kLog, "No UnifiedFactory pointer available in isSignedInLifeCycleState. Unexpected behavior");
        return false;
    }
    if (onDispatcher(factory)) {
        return lifeCycle->getState() == LifeCycleStateEnum::SIGNEDIN;
    }
    return heardState_.load() == static_cast<int>(LifeCycleStateEnum::SIGNEDIN);
}

bool LoggedInRefetchConfigEventProducer::start(const std::shared_ptr<RefetchConfigEventConsumer>& consumer) {
    DLOG_DEBUG(kLog, "Starting this LoggedInRefetchConfigEventProducer");
    if (!consumer) {
        DLOG_WARNING(kLog, "Start failed: empty consumer pointer");
        return false;
    }
    {
        draxel::ScopedLock lock(mutex_);
        consumer_ = consumer;
    }
    auto lifeCycle = getLifeCycle();
    if (!lifeCycle) {
        DLOG_WARNING(kLog, "Start failed: unable to get a valid pointer to LifeCycle");
        return false;
    }
    {
        draxel::ScopedLock lock(mutex_);
        if (!connectLocked(lifeCycle)) {
            DLOG_WARNING(kLog, "Start failed: unable to connect the property notifier for LifeCycle state");
            return false;
        }
        // Must be set before the timer can be armed below, since onTimer() drops an expiry while
        // this is false.
        started_ = true;
    }
    // The user may already be signed in, in which case no state change would come to arm the
    // timer.
    onStateChanged();
    DLOG_INFO(kLog, "LoggedInRefetchConfigEventProducer started");
    return true;
}

void LoggedInRefetchConfigEventProducer::stop() {
    {
        draxel::ScopedLock lock(mutex_);
        if (!started_) return;
        // Cleared before the cancel, so an expiry that slips in between finds false in onTimer()
        // and is ignored.
        started_ = false;
    }
    timer_->cancelTimer();
    DLOG_INFO(kLog, "LoggedInRefetchConfigEventProducer stopped");
}

bool LoggedInRefetchConfigEventProducer::isStarted() const {
    draxel::ScopedLock lock(mutex_);
    return started_;
}

void LoggedInRefetchConfigEventProducer::stateHeard() {
    bool started = false;
    {
        draxel::ScopedLock lock(mutex_);
        // Stored even when not started, because isSignedInLifeCycleState() answers other threads
        // from it regardless of start().
        if (auto lifeCycle = lifeCycle_.lock()) heardState_.store(static_cast<int>(lifeCycle->getState()));
        started = started_;
    }
    if (started) onStateChanged();
}

void LoggedInRefetchConfigEventProducer::onStateChanged() {
    std::int64_t delay = 0;
    {
        draxel::ScopedLock lock(mutex_);
        if (consumer_.expired()) {
            DLOG_WARNING(kLog,
                         "Received a notification from LifeCycle state connection with no consumers registered. "
                         "Unexpected behavior");
        }
    }
    // Called with mutex_ released, as getLifeCycle() locks it. Any other state just returns: a
    // delay already pending is left running here, and stop() is what cancels it.
    if (!isSignedInLifeCycleState()) return;
    {
        draxel::ScopedLock lock(mutex_);
        // The draw is in minutes and the timer is set in seconds: a draw of 1 gives 60, 3 gives
        // 180 and 5 gives 300. The generator changes with each draw, hence the lock.
        delay = minutes_(random_) * 60;
    }
    DLOG_INFO(kLog, "LifeCycle state is '" << static_cast<int>(LifeCycleStateEnum::SIGNEDIN)
                                           << "' setting a background timer firing in " << delay << " seconds");
    // Passing a weak reference means a pending delay does not keep the producer alive.
    timer_->setTimer(weak_from_this(), delay);
}

void LoggedInRefetchConfigEventProducer::onTimer() {
    std::shared_ptr<RefetchConfigEventConsumer> consumer;
    {
        draxel::ScopedLock lock(mutex_);
        if (!started_) {
            // An expiry already on its way when stop() cancelled the delay.
            DLOG_INFO(kLog, "Background timer has fired after the producer stopped. Ignored");
            return;
        }
        // The strong reference keeps the consumer alive through the call below, which runs after
        // mutex_ is released so that the consumer may call back into this producer.
        consumer = consumer_.lock();
    }
    if (!consumer) {
        DLOG_WARNING(kLog, "Background timer has fired while no consumers registered. Unexpected behavior");
        return;
    }
    DLOG_INFO(kLog, "Background timer has fired. Notifying the consumer");
    consumer->onRefetchConfigEvent(ConfigRefetchEventLabel::kLoggedIn);
}

bool LoggedInRefetchConfigEventProducer::isTimerSet() const { return timer_->isSet(); }

}  // namespace DraxelUnified
