#pragma once
// Time sources that tests can replace. Code that measures time against a
// clock it may be handed holds a pointer to a TimeSource and reads
// readClock(source): with no source (the default everywhere) that is the
// real clock, read directly. Tests hand in a ManualTimeSource and move it, so
// that they need not sleep to see a time-out.
//
// Only measurements go through a source: real waits (condition time-outs,
// POSIX timers) keep running on the real clock.

#include <atomic>
#include <chrono>
#include <memory>

namespace draxel {

template <class C>
class TimeSource {
public:
    using Clock = C;
    virtual ~TimeSource() = default;
    virtual typename C::time_point now() const = 0;
};

using SteadyTimeSource = TimeSource<std::chrono::steady_clock>;
using WallTimeSource = TimeSource<std::chrono::system_clock>;

template <class C>
typename C::time_point readClock(const TimeSource<C>* source) {
    return source != nullptr ? source->now() : C::now();
}

// A clock that stands still until moved. It starts at the real clock's
// current time (never at the epoch, which some callers read as "none"). Any
// thread may read and move it.
template <class C>
class ManualTimeSource : public TimeSource<C> {
public:
    ManualTimeSource() : ticks_(C::now().time_since_epoch().count()) {}
    typename C::time_point now() const override {
        return typename C::time_point(typename C::duration(ticks_.load(std::memory_order_acquire)));
    }
    void advance(typename C::duration by) { ticks_.fetch_add(by.count(), std::memory_order_acq_rel); }
    void set(typename C::time_point to) { ticks_.store(to.time_since_epoch().count(), std::memory_order_release); }

private:
    std::atomic<typename C::rep> ticks_;
};

using ManualSteadyTimeSource = ManualTimeSource<std::chrono::steady_clock>;
using ManualWallTimeSource = ManualTimeSource<std::chrono::system_clock>;

}  // namespace draxel
