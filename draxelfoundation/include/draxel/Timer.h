#pragma once
// One-shot and periodic timers on a time source (draxel/TimeSource.h). On
// real time they are POSIX per-process timers and onTimer() runs on a thread
// that the C library starts for each expiry; on a ManualTimeSource they sit
// in its queue and onTimer() runs on the thread that calls advance(). Every
// live timer is found through a process-wide id map, so an expiry never
// reaches a destroyed timer; killTimer() waits for a running callback (unless
// called from it), in both forms.

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "draxel/Condition.h"
#include "draxel/Mutex.h"
#include "draxel/RWLock.h"
#include "draxel/TimeSource.h"

namespace draxel {

// The timer handle: a POSIX timer, or an entry in a simulated source's queue.
class TimerID {
public:
    TimerID() = default;
    TimerID(const TimerID&) = delete;
    TimerID& operator=(const TimerID&) = delete;

    // Creates a timer that calls Timer::callback(id), first after `ms` and
    // then every `ms` when periodic: a POSIX timer (on a new thread) when
    // `simulated` is null, else an entry in its queue. Answers 0 or -1.
    int scheduleTimer(int id, unsigned ms, bool periodic, ManualTimeSource* simulated = nullptr);
    // Deletes the POSIX timer or the queue entry.
    void stopTimer();
    bool isCreated() const { return created_; }

    static void timer_thread_callback(sigval value);
    // POSIX timers alive in the process (simulated ones not counted).
    static int liveTimerCount();

private:
    timer_t timer_{};
    ManualTimeSource* simulated_ = nullptr;
    ManualTimeSource::TimerId queued_ = 0;
    bool created_ = false;
};

class Timer {
public:
    // On real time.
    Timer();
    // On `time` (null: real time), which the timer keeps alive. Any thread.
    explicit Timer(std::shared_ptr<TimeSource> time);
    // Aborts the process if the timer is still armed: owners call killTimer()
    // first, also after a one-shot timer has fired.
    virtual ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Arms the timer; answers 0, or -1 on any failure.
    int setTimer(unsigned ms, bool periodic);
    int setOneShotTimer(unsigned ms) { return setTimer(ms, false); }
    int setPeriodicTimer(unsigned ms) { return setTimer(ms, true); }
    // Disarms. Afterwards no callback of this timer runs or will run, except
    // when called from the timer's own callback, which is then the last one.
    void killTimer();

    // The expiry entry.
    static void callback(int id);

    // Takes a callback reference if not killing and fewer than `max` are held.
    bool reference(int max);
    void release();

    bool isArmed() const;

protected:
    virtual void onTimer() = 0;

public:
    // Reference count, killing flag and the running callback's thread. Shared
    // with a running callback so that a callback may destroy its own timer.
    struct State;

private:
    TimerID timer_;
    int id_ = -1;
    std::shared_ptr<State> state_;
    const std::shared_ptr<TimeSource> time_;
};

// A timer that runs a function: the form for new code. Owned by its caller;
// destroying it cancels it (waiting for a running callback unless destroyed
// from it), so a cancelled timer never calls back.
//
//     auto refresh = std::make_unique<draxel::CallbackTimer>([this] { refresh(); }, time);
//     refresh->setOneShotTimer(30000);
class CallbackTimer : public Timer {
public:
    explicit CallbackTimer(std::function<void()> callback, std::shared_ptr<TimeSource> time = nullptr);
    ~CallbackTimer() override;

protected:
    // Runs the function; an exception is logged by the expiry path.
    void onTimer() override;

private:
    const std::function<void()> callback_;
};

class TimerHelper;

class TimerCallback {
public:
    virtual ~TimerCallback() = default;
    virtual void onTimerFired(TimerHelper* timer) = 0;
};

// Forwards each expiry to a TimerCallback (not owned) until invalidated.
class TimerHelper : public Timer {
public:
    TimerHelper(TimerCallback* callback, unsigned ms, bool periodic, int& result);
    ~TimerHelper() override;

    // Kills the timer and forgets the callback.
    void invalidate();

    // Replaces the helper in `slot` (invalidated and deleted) by a new one for
    // `callback`; answers the arming result. May be called from the callback
    // of the helper being replaced.
    static int scheduleTimer(TimerHelper*& slot, TimerCallback* callback, unsigned ms, bool periodic);
    // Invalidates and deletes the helper in `slot` and sets it to null.
    static void invalidateTimer(TimerHelper*& slot);

protected:
    void onTimer() override;

private:
    TimerCallback* callback_ GUARDED_BY(lock_);
    RWLock lock_;
};

}  // namespace draxel
