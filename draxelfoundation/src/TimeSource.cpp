/*
 * Supplies steady and wall time, either from the system clocks or from a manual clock whose steady
 * time moves forward only in advance(). The manual clock keeps its timers in a queue ordered by
 * due time and then id, plus an index from id to due time for removal by id; both change together
 * under mutex_. advance() steps from one due time to the next and runs the callbacks on the
 * calling thread with mutex_ released, so they may add or remove timers.
 */
#include "draxel/TimeSource.h"

#include <exception>

#include "draxel/Immortal.h"
#include "draxellogger/DraxelLogger.h"

namespace draxel {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel-time");

namespace {

class RealTimeSource final : public TimeSource {
public:
    SteadyClock::time_point steadyNow() const override { return SteadyClock::now(); }
    WallClock::time_point wallNow() const override { return WallClock::now(); }
};

}  // namespace

const std::shared_ptr<TimeSource>& TimeSource::real() {
    // Timers of detached threads may read it while the process exits.
    static const Immortal<std::shared_ptr<TimeSource>> source(std::make_shared<RealTimeSource>());
    return *source;
}

ManualTimeSource::ManualTimeSource() : steady_(SteadyClock::now()), wall_(WallClock::now()) {}

TimeSource::SteadyClock::time_point ManualTimeSource::steadyNow() const {
    FastScopedLock guard(mutex_);
    return steady_;
}

TimeSource::WallClock::time_point ManualTimeSource::wallNow() const {
    FastScopedLock guard(mutex_);
    return wall_;
}

void ManualTimeSource::setWall(WallClock::time_point to) {
    FastScopedLock guard(mutex_);
    wall_ = to;
}

std::size_t ManualTimeSource::pendingTimers() const {
    FastScopedLock guard(mutex_);
    return queue_.size();
}

// Duration::max() means that no timer is queued; passing it on to advance() could overflow the
// target time.
ManualTimeSource::Duration ManualTimeSource::untilNextTimer() const {
    FastScopedLock guard(mutex_);
    if (queue_.empty()) return Duration::max();
    const SteadyClock::time_point due = queue_.begin()->first.first;
    return due > steady_ ? due - steady_ : Duration::zero();
}

ManualTimeSource::TimerId ManualTimeSource::addTimer(Duration first, Duration period, std::function<void()> fire) {
    FastScopedLock guard(mutex_);
    const TimerId id = nextId_++;
    // A negative delay counts as zero. Such a timer is due at once but fires only in the next
    // advance(), even advance(0).
    const SteadyClock::time_point due = steady_ + (first > Duration::zero() ? first : Duration::zero());
    queue_.emplace(Key(due, id), Entry{period > Duration::zero() ? period : Duration::zero(), std::move(fire)});
    dueById_.emplace(id, due);
    return id;
}

// False means the id is unknown or its one-shot expiry was already taken. Removal does not wait
// for a callback that is running.
bool ManualTimeSource::removeTimer(TimerId id) {
    FastScopedLock guard(mutex_);
    const auto it = dueById_.find(id);
    if (it == dueById_.end()) return false;
    queue_.erase(Key(it->second, id));
    dueById_.erase(it);
    return true;
}

void ManualTimeSource::advance(Duration by) {
    {
        FastScopedLock guard(mutex_);
        // Tested before advancing_ is locked, because this thread already holds that lock while it
        // runs a callback and would wait for itself.
        if (advancingNow_ && pthread_equal(advancingThread_, pthread_self()) != 0) {
            DLOG_ERROR(kLog, "ManualTimeSource::advance called from a timer callback: refused");
            return;
        }
    }
    // Held across the callbacks too, so a callback must not wait for another thread that calls
    // advance().
    FastScopedLock serial(advancing_);
    SteadyClock::time_point target;
    {
        FastScopedLock guard(mutex_);
        advancingThread_ = pthread_self();
        advancingNow_ = true;
        target = steady_ + (by > Duration::zero() ? by : Duration::zero());
    }
    for (;;) {
        std::function<void()> fire;
        {
            FastScopedLock guard(mutex_);
            const auto next = queue_.begin();
            // A timer due exactly at the target still fires. With a first delay and period of 10
            // ms, advance(25 ms) fires at 10 and 20, then stops at 25 with 30 queued.
            if (next == queue_.end() || next->first.first > target) {
                wall_ += target - steady_;
                steady_ = target;
                advancingNow_ = false;
                return;
            }
            const SteadyClock::time_point due = next->first.first;
            const TimerId id = next->first.second;
            // Wall time moves by the same step, computed before steady_ changes, so an offset made
            // by setWall() is kept.
            wall_ += due - steady_;
            steady_ = due;
            Entry entry = std::move(next->second);
            queue_.erase(next);
            dueById_.erase(id);
            if (entry.period > Duration::zero()) {
                // Re-queued before it runs, so that the callback may kill it.
                const SteadyClock::time_point again = due + entry.period;
                fire = entry.fire;
                queue_.emplace(Key(again, id), std::move(entry));
                dueById_.emplace(id, again);
            } else {
                fire = std::move(entry.fire);
            }
        }
        // An escaping exception would leave advancingNow_ set, and later calls from this thread
        // would be refused.
        try {
            fire();
        } catch (const std::exception& e) {
            DLOG_ERROR(kLog, "simulated timer callback threw: " << e.what());
        } catch (...) {
            DLOG_ERROR(kLog, "simulated timer callback threw an unknown exception");
        }
    }
}

}  // namespace draxel
