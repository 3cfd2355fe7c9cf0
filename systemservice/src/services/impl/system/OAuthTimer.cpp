/*
 * Keeps a set of one-shot timers, one per service id, and carries each expiry from the background
 * timer's thread to the services dispatcher. scheduleTimer() cancels the timer of the same id,
 * inserts a new one and arms it; on expiry onTimer() queues callBackAndRemove(), which runs the
 * callback and then takes the timer out of the set. A timer knows its owner only weakly, while a
 * queued task holds its timer strongly, so a task may outlive the owner. The set and each timer
 * have separate locks: the set's may be held while a timer's is taken, so code holding a timer's
 * lock must not ask for the set's.
 */
#include "system/OAuthTimer.h"

#include <exception>
#include <set>
#include <utility>

#include "draxel/Mutex.h"
#include "draxel/ProcessContext.h"
#include "draxel/ThreadAnnotations.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/common/BackgroundTimer.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"

namespace DraxelUnified {

namespace {
const draxellogger::Logger& kLog = draxellogger::getLogger("OAuthTimer");
}  // namespace

// The set of armed timers; guarded by its own recursive lock (removing a
// replaced timer re-enters it).
class OAuthTimer::Impl : public std::enable_shared_from_this<OAuthTimer::Impl> {
public:
    Impl(std::shared_ptr<UnifiedFactory> factory, std::shared_ptr<draxel::TimeSource> time)
        : unifiedFactory_(std::move(factory)), time_(std::move(time)) {}
    ~Impl();

    void scheduleTimer(const std::shared_ptr<OAuthTimerCallBack>& callback, long milliseconds);
    void clearTimers();
    unsigned getCount();
    void removeTimerImpl(const std::shared_ptr<TimerImpl>& timer);

private:
    draxel::Mutex mutex_;
    // This reference keeps an armed timer alive, since the background timer is given only a weak
    // one.
    std::set<std::shared_ptr<TimerImpl>> timers_ GUARDED_BY(mutex_);
    const std::shared_ptr<UnifiedFactory> unifiedFactory_;
    // Empty: each timer takes the process's time source when it is made.
    const std::shared_ptr<draxel::TimeSource> time_;
};

// One armed timer.
class OAuthTimer::TimerImpl : public draxel::common::BackgroundTimerCallback,
                              public std::enable_shared_from_this<OAuthTimer::TimerImpl> {
public:
    TimerImpl(std::shared_ptr<OAuthTimerCallBack> callback, std::weak_ptr<Impl> owner,
              std::shared_ptr<UnifiedFactory> factory, const std::shared_ptr<draxel::TimeSource>& time)
        : callback_(std::move(callback)),
          owner_(std::move(owner)),
          unifiedFactory_(std::move(factory)),
          backgroundTimer_(time ? time : draxel::processTimeSource()) {}
    ~TimerImpl() override {
        DLOG_DEBUG(kLog, "TimerImpl::~TimerImpl()");
        backgroundTimer_.cancelTimer();
    }

    // On the background timer's thread.
    void onTimer() override;

    // The callback is copied under the lock and asked after its release, so the lock is not held
    // during this call into callback code. Without a callback the id is 0.
    unsigned getServiceID() {
        std::shared_ptr<OAuthTimerCallBack> callback;
        {
            draxel::ScopedLock lock(mutex_);
            callback = callback_;
        }
        return callback ? callback->getServiceID() : 0;
    }
    // Cancelling stops only an expiry still to come. This flag is read by callBackAndRemove() and
    // so also stops one already queued.
    void invalidate() {
        draxel::ScopedLock lock(mutex_);
        invalidated_ = true;
    }
    void setTimer(long milliseconds) {
        // 1999 ms becomes 1 second; 500 ms becomes 0 and is raised to 1 below, as is a negative
        // delay.
        long seconds = milliseconds / 1000;
        // The background timer never fires a delay of 0 seconds.
        if (seconds < 1) seconds = 1;
        // A strong reference would make the timer own itself through backgroundTimer_ and never be
        // destroyed. shared_from_this() also means that a shared_ptr must already own the timer,
        // so the constructor cannot arm it.
        backgroundTimer_.setTimer(std::weak_ptr<draxel::common::BackgroundTimerCallback>(shared_from_this()), seconds);
    }
    void killTimer() { backgroundTimer_.cancelTimer(); }
    void remove() {
        // If the owner is already gone there is no set left to remove the timer from.
        if (auto owner = owner_.lock()) owner->removeTimerImpl(shared_from_this());
    }
    // On the services dispatcher.
    void callBackAndRemove() {
        std::shared_ptr<OAuthTimerCallBack> callback;
        {
            draxel::ScopedLock lock(mutex_);
            if (!invalidated_) callback = callback_;
        }
        if (callback) {
            // Exceptions end here, so remove() below still runs and the dispatcher does not see
            // them.
            try {
                callback->onTimerFired();
            } catch (const std::exception& e) {
                DLOG_ERROR(kLog, "Timer callback failed: " << e.what());
            } catch (...) {
                DLOG_ERROR(kLog, "Timer callback failed");
            }
        }
        // Also reached when the callback was skipped. If the callback scheduled a new timer for
        // its id, this one has already left the set; erasing goes by pointer, so the new timer
        // stays.
        remove();
    }

private:
    draxel::Mutex mutex_;
    const std::shared_ptr<OAuthTimerCallBack> callback_;
    const std::weak_ptr<Impl> owner_;
    const std::shared_ptr<UnifiedFactory> unifiedFactory_;
    bool invalidated_ GUARDED_BY(mutex_) = false;
    draxel::common::BackgroundTimer backgroundTimer_;
};

void OAuthTimer::TimerImpl::onTimer() {
    try {
        draxel::ScopedLock lock(mutex_);
        if (!callback_) return;
        DLOG_DEBUG(kLog, "Firing callback for serviceID: " << callback_->getServiceID());
        // Keeps the timer alive until the queued task has run, even if the set drops it in the
        // meantime.
        std::shared_ptr<TimerImpl> self = shared_from_this();
        auto dispatcher = unifiedFactory_ ? unifiedFactory_->getServicesDispatcher() : nullptr;
        if (!dispatcher) {
            DLOG_ERROR(kLog, "No services dispatcher: the timer's callback is dropped");
            return;
        }
        dispatcher->enqueue([self] { self->callBackAndRemove(); }, "OAuthTimer::TimerImpl::callBackAndRemove", false);
    } catch (const std::exception& e) {
        DLOG_ERROR(kLog, "Firing the timer failed: " << e.what());
    } catch (...) {
        DLOG_ERROR(kLog, "Firing the timer failed");
    }
}

OAuthTimer::Impl::~Impl() {
    DLOG_DEBUG(kLog, "OAuthTimer Destructor");
    // Queued tasks can still run after this object is gone. The timers in the set are therefore
    // invalidated, not merely released, and their later remove() finds no owner.
    clearTimers();
}

void OAuthTimer::Impl::scheduleTimer(const std::shared_ptr<OAuthTimerCallBack>& callback, long milliseconds) {
    if (!callback) return;
    const unsigned id = callback->getServiceID();
    // Declared before the lock, so it is released after the lock. It also keeps the old timer
    // alive once the set has erased it.
    std::shared_ptr<TimerImpl> replaced;
    draxel::ScopedLock lock(mutex_);
    DLOG_DEBUG(kLog, "Attempting to schedule timer for serviceID: " << id << ", lasting: " << milliseconds << "ms");
    for (const auto& timer : timers_) {
        if (timer->getServiceID() == id) {
            DLOG_DEBUG(kLog, "Timer already exists for service: " << id << ", removing.");
            replaced = timer;
            break;
        }
    }
    // Cancelled, not invalidated: a firing of it already queued still runs.
    if (replaced) removeTimerImpl(replaced);
    auto timer = std::make_shared<TimerImpl>(callback, weak_from_this(), unifiedFactory_, time_);
    // Inserting and arming both happen under the set's lock, so an expiry handled on another
    // thread cannot get into removeTimerImpl() before they are done.
    timers_.insert(timer);
    timer->setTimer(milliseconds);
    DLOG_DEBUG(kLog, "Timer added. Timers count: " << timers_.size());
}

// The argument must not refer to the set's own element: erase() would destroy it before
// killTimer() is called. Callers pass a pointer of their own. A timer no longer in the set is
// simply cancelled again.
void OAuthTimer::Impl::removeTimerImpl(const std::shared_ptr<TimerImpl>& timer) {
    draxel::ScopedLock lock(mutex_);
    DLOG_DEBUG(kLog, "Removing timer. Timers count: " << timers_.size());
    timers_.erase(timer);
    timer->killTimer();
    DLOG_DEBUG(kLog, "Timer removed. Timers count: " << timers_.size());
}

void OAuthTimer::Impl::clearTimers() {
    std::set<std::shared_ptr<TimerImpl>> cleared;
    {
        draxel::ScopedLock lock(mutex_);
        DLOG_DEBUG(kLog, "Removing all timers, which should stop them all");
        // Dropping the set's references would not stop a queued task, which holds its own, so each
        // timer is marked first.
        for (const auto& timer : timers_) timer->invalidate();
        cleared.swap(timers_);
    }
    // The last references go here, outside the lock; each cancels its timer.
}

unsigned OAuthTimer::Impl::getCount() {
    draxel::ScopedLock lock(mutex_);
    return static_cast<unsigned>(timers_.size());
}

OAuthTimer::OAuthTimer(std::shared_ptr<UnifiedFactory> unifiedFactory, std::shared_ptr<draxel::TimeSource> time)
    : impl_(std::make_shared<Impl>(std::move(unifiedFactory), std::move(time))) {}

OAuthTimer::~OAuthTimer() = default;

void OAuthTimer::scheduleTimer(std::shared_ptr<OAuthTimerCallBack> callback, long milliseconds) {
    impl_->scheduleTimer(callback, milliseconds);
}

void OAuthTimer::clearTimers() { impl_->clearTimers(); }

unsigned OAuthTimer::getCount() { return impl_->getCount(); }

}  // namespace DraxelUnified
