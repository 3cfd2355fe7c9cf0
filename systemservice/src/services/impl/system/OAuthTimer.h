#pragma once
// At most one pending timer per authenticator for single sign-on: when a
// timer runs out, the callback it was given runs on the services dispatcher.
// The timers are background timers of the network layer, on the time source
// given at construction or else the process's (draxel::processTimeSource(),
// read when each timer is armed), so they also fire when the application
// resumes or the device wakes with a timer overdue.
//
// Threads: scheduleTimer, clearTimers and getCount may be called on any
// thread. A timer's expiry starts on the background timer's thread and posts
// the task "OAuthTimer::TimerImpl::callBackAndRemove" to the services
// dispatcher, where the callback runs. Callbacks run without any lock of
// this class held.

#include <cstdint>
#include <memory>

namespace draxel {
class TimeSource;
}

namespace DraxelUnified {

class UnifiedFactory;

// Implemented by the engine's timer callbacks.
class OAuthTimerCallBack {
public:
    virtual ~OAuthTimerCallBack() = default;
    // On the services dispatcher thread, once per firing.
    virtual void onTimerFired() = 0;
    // The authenticator id: a new timer replaces the pending one of its id.
    // May be called on any thread.
    virtual unsigned getServiceID() = 0;
};

class OAuthTimer {
public:
    // `time`: the clocks the timers run on (tests); empty for the process's.
    explicit OAuthTimer(std::shared_ptr<UnifiedFactory> unifiedFactory,
                        std::shared_ptr<draxel::TimeSource> time = nullptr);
    // Invalidates every timer still held: their queued firings do nothing.
    virtual ~OAuthTimer();
    OAuthTimer(const OAuthTimer&) = delete;
    OAuthTimer& operator=(const OAuthTimer&) = delete;

    // Replaces any timer of the callback's service id by one that fires after
    // `milliseconds`, counted in whole seconds (truncated; under one second
    // counts as one second). A replaced timer is cancelled but a firing of it
    // that is already queued still runs its callback once.
    virtual void scheduleTimer(std::shared_ptr<OAuthTimerCallBack> callback, long milliseconds);
    // Stops every timer; none of their callbacks runs afterwards, not even
    // one whose firing is already queued.
    virtual void clearTimers();
    // Timers held (armed or firing queued).
    unsigned getCount();

    class Impl;
    class TimerImpl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace DraxelUnified
