/*
 * Notifies a callback once after a number of seconds, also when the delay runs out in the
 * background. BackgroundTimer owns at most one BackgroundTimerImpl and replaces or drops it under
 * its own mutex. The impl has two routes to expiry, the core timer's ticks and wall-clock checks
 * on app and power events; both meet at changeStateToExpired, where the first to arrive wins and
 * posts the callback to the thread pool. Where both locks are held, the outer mutex is taken
 * before the impl's.
 */
#include "draxelnetutils/common/BackgroundTimer.h"

#include <time.h>

#include <exception>
#include <limits>

#include "draxellogger/DraxelLogger.h"
#include "systemmonitor/SystemMonitor.h"
#include "zarvikcoreutils/ThreadUtils.h"

namespace draxel {
namespace common {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.backgroundtimer");

namespace {

using DraxelSystemMonitor::AppStateEventTypeEnum;
using DraxelSystemMonitor::PowerEventTypeEnum;

// The longest count the core timer takes.
constexpr std::uint64_t kMaxArmMs = std::numeric_limits<std::uint32_t>::max();

std::string formatLocalTime(std::int64_t secondsSinceEpoch) {
    if (secondsSinceEpoch > std::numeric_limits<time_t>::max() ||
        secondsSinceEpoch < std::numeric_limits<time_t>::min()) {
        return "out of range";
    }
    const time_t t = static_cast<time_t>(secondsSinceEpoch);
    struct tm local {};
    if (localtime_r(&t, &local) == nullptr) return "out of range";
    char text[64];
    if (strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) return "out of range";
    return text;
}

std::int64_t toEpochSeconds(std::chrono::system_clock::time_point tp) {
    return std::chrono::duration_cast<std::chrono::seconds>(tp.time_since_epoch()).count();
}

}  // namespace

// The base class is built first, while time is still set; time_ then takes it by move. startTime_
// therefore reads time_, which the class must declare ahead of it.
BackgroundTimerImpl::BackgroundTimerImpl(std::weak_ptr<BackgroundTimerCallback> callback, std::int64_t seconds,
                                         std::shared_ptr<draxel::TimeSource> time)
    : draxel::Timer(time),
      duration_(seconds),
      time_(std::move(time)),
      startTime_(draxel::wallNow(time_.get())),
      callback_(std::move(callback)) {
    if (duration_ <= 0) {
        DLOG_WARNING(kLog, "duration of timer cannot be 0");
        // Marked as expired without a notification: the timer is not armed, and a later event
        // finds the state already changed.
        expired_ = true;
        return;
    }
    const std::int64_t start = toEpochSeconds(startTime_);
    // Tests for overflow before adding. The text is only for the log, so "out of range" does not
    // stop the timer from being armed.
    expectedFireTime_ = duration_ > std::numeric_limits<std::int64_t>::max() - start
                            ? std::string("out of range")
                            : formatLocalTime(start + duration_);

    // Milliseconds to wait, saturated; served in n equal periods of at most
    // kMaxArmMs, rounded up so the delay never ends early.
    const std::uint64_t totalMs =
        static_cast<std::uint64_t>(duration_) > std::numeric_limits<std::uint64_t>::max() / 1000
            ? std::numeric_limits<std::uint64_t>::max()
            : static_cast<std::uint64_t>(duration_) * 1000;
    // 60 seconds make 60000 ms and one period. 5000000 seconds make 5000000000 ms, above the limit
    // of 4294967295, so there are two periods of 2500000000 ms each.
    const std::uint64_t periods = totalMs / kMaxArmMs + (totalMs % kMaxArmMs != 0 ? 1 : 0);
    const std::uint64_t periodMs = totalMs / periods + (totalMs % periods != 0 ? 1 : 0);
    {
        draxel::FastScopedLock lock(mutex_);
        // Set before arming, because a tick may read it as soon as the timer runs.
        periodsLeft_ = periods;
    }
    // The arming result is not acted on: the wall-clock checks still fire.
    const int armed = periods == 1 ? setOneShotTimer(static_cast<unsigned>(periodMs))
                                   : setPeriodicTimer(static_cast<unsigned>(periodMs));
    if (armed != 0) {
        DLOG_WARNING(kLog, "arming the timer failed: " << armed);
    }
    DLOG_INFO(kLog, "setting timer for " << duration_ << " seconds, should fire at " << expectedFireTime_);
}

// Stops the core timer before the members that onTimer uses are destroyed.
BackgroundTimerImpl::~BackgroundTimerImpl() { draxel::Timer::killTimer(); }

bool BackgroundTimerImpl::isExpired() {
    draxel::FastScopedLock lock(mutex_);
    return expired_;
}

// Returns true only to the caller that moved the state. The test and the change sit under one
// lock, so a tick and an event arriving together cannot both notify.
bool BackgroundTimerImpl::changeStateToExpired() {
    draxel::FastScopedLock lock(mutex_);
    if (expired_) return false;
    expired_ = true;
    return true;
}

// Takes the expired state first, so a tick or event arriving while the core timer is being stopped
// finds nothing left to notify.
void BackgroundTimerImpl::killTimer() {
    changeStateToExpired();
    draxel::Timer::killTimer();
}

std::int64_t BackgroundTimerImpl::getTimeElapsed() const {
    // Fractions are dropped: after 59.9 seconds a 60 second timer is not yet due.
    return std::chrono::duration_cast<std::chrono::seconds>(draxel::wallNow(time_.get()) - startTime_).count();
}

bool BackgroundTimerImpl::hasDurationElapsed() const { return getTimeElapsed() >= duration_; }

void BackgroundTimerImpl::onTimer() {
    try {
        {
            draxel::FastScopedLock lock(mutex_);
            // With two periods, the first tick lowers the count to 1 and returns; the second goes
            // on to expiry.
            if (periodsLeft_ > 1) {
                // A long delay: more periods to go.
                --periodsLeft_;
                DLOG_DEBUG(kLog, "timer period elapsed, " << periodsLeft_ << " to go");
                return;
            }
            periodsLeft_ = 0;
        }
        if (changeStateToExpired()) {
            DLOG_INFO(kLog, "notifying callback");
            notifyCallback();
        } else {
            DLOG_INFO(kLog, "Timer has already expired");
        }
    } catch (const std::exception& e) {
        DLOG_ERROR(kLog, "background timer expiry failed: " << e.what());
    } catch (...) {
        DLOG_ERROR(kLog, "background timer expiry failed");
    }
}

// Settles by the wall clock what the ticks have not: with a duration of 600 and an event 700
// seconds after the start, the event itself expires the timer. An event that comes early only
// logs.
void BackgroundTimerImpl::checkDue(const char* reason, const char* handler, int event) {
    if (hasDurationElapsed()) {
        if (changeStateToExpired()) {
            DLOG_INFO(kLog, "notifying callback due to " << reason << ": " << event);
            notifyCallback();
        }
        return;
    }
    DLOG_DEBUG(kLog, "Duration has not elapsed " << handler << ": start time ["
                                                 << formatLocalTime(toEpochSeconds(startTime_)) << "], duration ["
                                                 << duration_ << "], time elapsed [" << getTimeElapsed()
                                                 << "], expected fire time [" << expectedFireTime_ << "]");
}

void BackgroundTimerImpl::onAppEvent(AppStateEventTypeEnum::AppEventType type) {
    if (type != AppStateEventTypeEnum::LEAVING_BACKGROUND && type != AppStateEventTypeEnum::WAKEUP_IN_BACKGROUND) {
        return;
    }
    try {
        checkDue("AppStateEvent", "onAppEvent", static_cast<int>(type));
    } catch (const std::exception& e) {
        DLOG_ERROR(kLog, "background timer app event handling failed: " << e.what());
    }
}

void BackgroundTimerImpl::onPowerEvent(PowerEventTypeEnum::PowerEventType type) {
    if (type != PowerEventTypeEnum::POWER_EVENT_RESUME) return;
    try {
        checkDue("PowerEvent", "onPowerEvent", static_cast<int>(type));
    } catch (const std::exception& e) {
        DLOG_ERROR(kLog, "background timer power event handling failed: " << e.what());
    }
}

void BackgroundTimerImpl::notifyCallback() {
    // The callback is held weakly, so one that is already destroyed is not notified. The timer has
    // expired by then, and no second attempt follows.
    std::shared_ptr<BackgroundTimerCallback> callback = callback_.lock();
    if (!callback) {
        DLOG_WARNING(kLog, "Failed to get strong reference for callback, cannot notify callback");
        return;
    }
    // The task captures the callback and not this, so the impl may be destroyed before the task
    // runs, while the strong pointer keeps the callback alive.
    ZarvikCoreUtils::ThreadUtils::runInThreadPool(
        [callback] {
            try {
                callback->onTimer();
            } catch (const std::exception& e) {
                DLOG_ERROR(kLog, "background timer callback threw: " << e.what());
            } catch (...) {
                DLOG_ERROR(kLog, "background timer callback threw an unknown exception");
            }
        },
        "BackgroundTimerCallback::onTimer");
}

BackgroundTimer::BackgroundTimer() = default;

BackgroundTimer::BackgroundTimer(std::shared_ptr<draxel::TimeSource> time) : time_(std::move(time)) {}

BackgroundTimer::~BackgroundTimer() {
    std::shared_ptr<BackgroundTimerImpl> impl;
    {
        draxel::FastScopedLock lock(mutex_);
        impl.swap(impl_);
    }
    // The impl's destructor kills its core timer.
}

void BackgroundTimer::setTimer(std::weak_ptr<BackgroundTimerCallback> callback, std::int64_t seconds) {
    // Declared before lock: locals are destroyed in reverse order, so even on an exception the old
    // impl is released after the lock.
    std::shared_ptr<BackgroundTimerImpl> previous;
    draxel::FastScopedLock lock(mutex_);
    if (impl_) {
        DLOG_INFO(kLog, "killing existing timer");
        impl_->killTimer();
    }
    previous = std::move(impl_);
    impl_ = std::make_shared<BackgroundTimerImpl>(std::move(callback), seconds, time_);
    auto monitor = DraxelSystemMonitor::SystemMonitorFactory::getInstance();
    // A weak pointer to the impl needs a shared_ptr that already owns it, so the observers are
    // added after make_shared and could not be added in the impl's constructor.
    monitor->addAppStateObserver(std::weak_ptr<DraxelSystemMonitor::AppEventObserver>(impl_));
    monitor->addPowerObserver(std::weak_ptr<DraxelSystemMonitor::PowerEventObserver>(impl_));
    lock.unlock();
    // `previous` is released here, outside the lock.
}

void BackgroundTimer::cancelTimer() {
    std::shared_ptr<BackgroundTimerImpl> previous;
    draxel::FastScopedLock lock(mutex_);
    if (impl_) {
        DLOG_INFO(kLog, "killing existing timer");
        impl_->killTimer();
    } else {
        DLOG_INFO(kLog, "no active timer to cancel");
    }
    previous = std::move(impl_);
    lock.unlock();
}

bool BackgroundTimer::isSet() {
    draxel::FastScopedLock lock(mutex_);
    // An impl stays in place after it fires, so its expired state has to be asked as well.
    return impl_ && !impl_->isExpired();
}

}  // namespace common
}  // namespace draxel
