#pragma once
// The time the library runs on: a monotonic clock, the wall clock, and the
// timers that count the monotonic clock. Code that reads the clock or arms a
// timer holds a std::shared_ptr<TimeSource> (null or TimeSource::real() in
// production) and reads it through steadyNow(source) / wallNow(source);
// draxel::Timer (draxel/Timer.h) takes the same source.
//
// Two forms:
//   - TimeSource::real(): the system clocks. Timers are POSIX timers; each
//     expiry runs on a thread the C library starts for it.
//   - ManualTimeSource: clocks that stand still until a test moves them.
//     The source owns the queue of every timer armed on it; advance() runs
//     the timers that fall due, in due order, on the thread that calls
//     advance(), with the clocks showing each timer's due time while it
//     runs. No thread of its own, nothing fires between advance() calls.
//
// Cancellation is the same in both forms: once Timer::killTimer() (or the
// destruction of a CallbackTimer) returns, that timer's callback is not
// running and never runs again, except when the kill is called from the
// callback itself, which then is the last one. An expiry that advance() has
// taken from the queue while another thread kills the timer is dropped.
//
// Deadlines of real waits (a condition's time-out, a socket poll) are not
// simulated: they read TimeSource::real(). Only measurements and timers go
// through an injected source.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include <pthread.h>

#include "draxel/FastMutex.h"
#include "draxel/ThreadAnnotations.h"

namespace draxel {

class ManualTimeSource;

class TimeSource {
public:
    using SteadyClock = std::chrono::steady_clock;
    using WallClock = std::chrono::system_clock;

    virtual ~TimeSource() = default;

    // The monotonic time: deadlines, elapsed times, timers. Any thread.
    virtual SteadyClock::time_point steadyNow() const = 0;
    // The time of day: expiry dates, file times, what a user reads. Any thread.
    virtual WallClock::time_point wallNow() const = 0;
    // wallNow() in whole seconds since the epoch. Any thread.
    std::time_t wallSeconds() const { return WallClock::to_time_t(wallNow()); }

    // The timer queue of a simulated source; null for real time, whose
    // timers are POSIX timers. Used by draxel::Timer.
    virtual ManualTimeSource* simulated() { return nullptr; }

    // The system clocks; never destroyed, shared by the whole process.
    // May be called on any thread.
    static const std::shared_ptr<TimeSource>& real();
};

// `source`, or the real source when it is null.
inline const std::shared_ptr<TimeSource>& orReal(const std::shared_ptr<TimeSource>& source) {
    return source ? source : TimeSource::real();
}
// Reads `source`, or the real clocks when it is null. Any thread.
inline TimeSource::SteadyClock::time_point steadyNow(const TimeSource* source) {
    return source != nullptr ? source->steadyNow() : TimeSource::SteadyClock::now();
}
inline TimeSource::WallClock::time_point wallNow(const TimeSource* source) {
    return source != nullptr ? source->wallNow() : TimeSource::WallClock::now();
}
inline std::time_t wallSeconds(const TimeSource* source) { return TimeSource::WallClock::to_time_t(wallNow(source)); }

// Simulated time for tests. Both clocks start at the real clocks' current
// time (never at the epoch, which some callers read as "none") and move only
// through advance() and setWall().
class ManualTimeSource final : public TimeSource {
public:
    using Duration = SteadyClock::duration;
    using TimerId = std::uint64_t;

    ManualTimeSource();
    ManualTimeSource(const ManualTimeSource&) = delete;
    ManualTimeSource& operator=(const ManualTimeSource&) = delete;

    SteadyClock::time_point steadyNow() const override;
    WallClock::time_point wallNow() const override;
    ManualTimeSource* simulated() override { return this; }

    // Moves both clocks forward by `by` (negative counts as zero). Every timer
    // due up to the new time runs before this returns, in due order (armed
    // order among equal times), on the calling thread; a timer armed by such
    // a callback that falls due within `by` runs too, and a periodic timer
    // runs once per period passed. A callback must not call advance() (such a
    // call is refused with an error log); it may arm and kill timers, its own
    // included. An exception from a callback is logged and dropped.
    // Calls from several threads run one after the other.
    void advance(Duration by);
    // Sets the wall clock only, as a user changing the time of day does; the
    // monotonic clock and the timers stay. Any thread.
    void setWall(WallClock::time_point to);

    // Timers waiting in the queue. Any thread.
    std::size_t pendingTimers() const;
    // Time until the first queued timer is due (zero when overdue);
    // Duration::max() when the queue is empty. Any thread.
    Duration untilNextTimer() const;

    // The queue behind draxel::Timer on this source: `fire` runs first
    // `first` from now and then, if `period` is positive, every `period`.
    // Answers the entry's id. Any thread, also from a callback.
    TimerId addTimer(Duration first, Duration period, std::function<void()> fire);
    // Takes the entry out of the queue; false when it is not there (a
    // one-shot that ran, or one advance() is running right now: the caller
    // handles that race, as draxel::Timer does). Any thread.
    bool removeTimer(TimerId id);

private:
    struct Entry {
        Duration period{};
        std::function<void()> fire;
    };
    // Due time and id: the queue's order (ties in armed order).
    using Key = std::pair<SteadyClock::time_point, TimerId>;

    mutable FastMutex mutex_;
    SteadyClock::time_point steady_ GUARDED_BY(mutex_);
    WallClock::time_point wall_ GUARDED_BY(mutex_);
    TimerId nextId_ GUARDED_BY(mutex_) = 1;
    std::map<Key, Entry> queue_ GUARDED_BY(mutex_);
    std::map<TimerId, SteadyClock::time_point> dueById_ GUARDED_BY(mutex_);
    // Serialises advance() calls; held while callbacks run.
    FastMutex advancing_;
    // The thread inside advance(), to refuse a call from a callback.
    pthread_t advancingThread_ GUARDED_BY(mutex_){};
    bool advancingNow_ GUARDED_BY(mutex_) = false;
};

}  // namespace draxel
