#pragma once
// The services dispatcher: the one logical thread on which business objects
// and services change state. It has no thread of its own; the host pumps it
// from the thread it is bound to (the constructing thread until
// resetDispatcherThread()). Any thread may post tasks.

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "draxel/Condition.h"
#include "draxel/FastMutex.h"
#include "draxel/Mutex.h"
#include "draxel/Task.h"
#include "draxel/TaskFunction.h"
#include "draxel/ThreadAnnotations.h"
#include "draxel/TimeSource.h"
#include "servicesframework/ServicesDispatcherCallback.h"
#include "servicesframework/TaskQueue.h"
#include "servicesframework/UnifiedException.h"

namespace DraxelUnified {

// A capability for the clang lock analysis: "dispatcher only" fields say
// GUARDED_BY(<the dispatcher>) and functions REQUIRES(<the dispatcher>);
// ensureUpdateAccess() asserts it (it throws off the bound thread).
class CAPABILITY("dispatcher") ServicesDispatcher {
public:
    // Watchdog thresholds.
    static constexpr std::int64_t kGuardExecutionTimeMs = 2000;
    static constexpr std::int64_t kGuardQueuedTimeMs = 2000;
    static constexpr std::size_t kGuardSize = 5;

    // Binds the dispatcher to the calling thread.
    ServicesDispatcher();
    // The same, with the watchdog's times (picked-up, completed and queued
    // times, the durations it reports) read from `clock`; a null clock is the
    // real steady clock. Waits for tasks always run on the real clock.
    explicit ServicesDispatcher(std::shared_ptr<draxel::TimeSource> clock);
    ServicesDispatcher(const ServicesDispatcher&) = delete;
    ServicesDispatcher& operator=(const ServicesDispatcher&) = delete;

    // Posts a task; urgent tasks go to the front of the queue. Any thread.
    // Throws std::invalid_argument for an empty task.
    void enqueue(std::shared_ptr<draxel::Task> task, bool urgent = false);
    // Posts a function as a task named `name`. The function is queued as it
    // is, without a task object: a small one (draxel::TaskFunction) costs no
    // allocation. An empty function is queued as a task that throws
    // std::bad_function_call when it runs. The name is taken by value, so a
    // temporary (the usual literal) is moved along, not copied.
    void enqueue(std::function<void()> fn, std::string name, bool urgent = false);
    // The same for any other callable, move-only ones included.
    template <typename Fn, typename D = std::decay_t<Fn>,
              typename = std::enable_if_t<std::is_invocable_r<void, D&>::value &&
                                          !std::is_same<D, std::function<void()>>::value &&
                                          !std::is_convertible<D, std::shared_ptr<draxel::Task>>::value>>
    void enqueue(Fn&& fn, std::string name, bool urgent = false) {
        draxel::TaskFunction function(std::forward<Fn>(fn));
        if (!function) {
            enqueue(std::function<void()>(), std::move(name), urgent);
            return;
        }
        enqueueFunction(std::move(function), std::move(name), urgent);
    }

    // Posts the task wrapped in a draxel::BlockingTask ("BT-" + name) and
    // waits until the dispatcher thread has run it (or it was dropped by
    // clear()). Called on the dispatcher thread, it runs the task inline.
    void enqueueBlock(std::shared_ptr<draxel::Task> task, bool urgent = false);
    void enqueueBlock(std::function<void()> fn, const std::string& name, bool urgent = false);

    // Runs `fn` on the dispatcher thread and returns what it returned once it
    // has run. Called on the dispatcher thread, it runs `fn` inline (nobody
    // else may pump, so a wait would never end); on any other thread it posts
    // `fn` ("BT-" + name) and waits for the pump, as enqueueBlock() does. Any
    // thread; a caller off the dispatcher must hold no lock that a dispatcher
    // task may take. `fn` may capture the caller's locals by reference. A
    // task dropped unrun by clear() returns a value-initialised result; an
    // exception `fn` throws leaves this call only when it ran inline (on the
    // dispatcher it leaves the pump, and the waiting caller is released).
    // Runs `fn` now when called on the dispatcher thread, else posts it as a
    // task named `name` and returns at once. Any thread.
    template <typename Fn>
    void runOrPost(Fn&& fn, std::string name) {
        if (checkForUpdateAccess()) {
            fn();
            return;
        }
        enqueue(std::forward<Fn>(fn), std::move(name));
    }

    template <typename Fn, typename R = std::invoke_result_t<std::decay_t<Fn>&>>
    R runOrWait(Fn&& fn, const std::string& name) {
        if (checkForUpdateAccess()) {
            return fn();
        }
        if constexpr (std::is_void<R>::value) {
            enqueueBlock(std::function<void()>([&fn] { fn(); }), name);
        } else {
            static_assert(std::is_default_constructible<R>::value,
                          "runOrWait: the result of a function run elsewhere must be default-constructible");
            R result{};
            enqueueBlock(std::function<void()>([&fn, &result] { result = fn(); }), name);
            return result;
        }
    }

    // Dispatcher thread only (else DispatcherAccessExceptionImpl with an empty
    // name, nothing run). pumpAll() runs tasks until the queue is empty,
    // including tasks posted meanwhile; pumpNext() runs at most one. An
    // exception thrown by a task leaves the call; the tasks behind it stay queued.
    void pumpAll();
    void pumpNext();

    // Return at once if a task is queued, else wait for the wake-up event
    // (set by every enqueue while no host callback is installed). A wait may
    // return with the queue already empty again: wait and pump in a loop.
    void waitForDispatcherTask();
    // The same, at most `ms` milliseconds; a negative limit returns at once.
    void waitForDispatcherTask(long ms);

    // Binds the dispatcher to the calling thread (waits for a running pump).
    void resetDispatcherThread();
    // Installs the host callback; an empty pointer removes it.
    void setDispatcherCallback(std::shared_ptr<ServicesDispatcherCallback> callback);

    // True on the bound thread; never throws.
    bool checkForUpdateAccess() const;
    // Throws DispatcherAccessExceptionImpl(name) off the bound thread; after
    // it returns the caller holds the dispatcher capability.
    void ensureUpdateAccess(std::string name) const ASSERT_CAPABILITY(this);

    // Drops every queued task unrun (their onDiscarded() is called).
    void clear();
    std::size_t getQueueSize() const;
    // Name of the last task taken off the queue.
    std::string getLastTaskName() const;

    // Watchdog; durations in milliseconds, truncated.
    void warnOnDispatcherThreadBusy();
    bool hasAnyTaskBeenPickedUp() const;
    bool wasLastPickedUpTaskCompleted() const;
    bool hasGuardQueuedTimeBeenExceeded() const;
    // Since the last task was picked up; 0 if none ever was.
    std::int64_t computeElapsedTime() const;
    // Since the last task completed; 0 if none was picked up or it has not completed.
    std::int64_t computeTimeElapsedSinceLastTaskCompletion() const;
    // Picked-up time of the last task minus the task's queued time.
    std::int64_t computeWaitingTime(const std::shared_ptr<draxel::Task>& task) const;

private:
    using Clock = draxel::Task::Clock;

    // `justCompleted`: the completion time executeTask() answered for the task
    // before, 0 for none (the clock is read then).
    // Both run on the pumping thread, under pumpLock_. nextTask() moves the
    // front item into `item` (false when the queue is empty).
    bool nextTask(Clock::rep justCompleted, Processing::TaskQueue::Item& item) REQUIRES(pumpLock_);
    // Answers the completion time, or 0 when a line was logged after it.
    Clock::rep executeTask(Processing::TaskQueue::Item& item) REQUIRES(pumpLock_);
    void enqueueFunction(draxel::TaskFunction&& fn, std::string&& name, bool urgent);
    void notifyEnqueued();
    // The watchdog with the time the caller has just read; the quick checks
    // measure against it, a warning about to be logged reads the clock again.
    void warnOnDispatcherThreadBusy(Clock::time_point now);
    // How long an idle pumping thread watches the queue before it sleeps.
    static constexpr Clock::duration kSpinBeforeSleep = std::chrono::microseconds(20);
    // Watches the queue size for up to `budget`; true when a task arrived.
    bool spinForTask(Clock::duration budget) const;

    // Read without a lock; written under pumpLock_ only (which a pump call
    // holds while it runs tasks, so that a re-bind waits for it).
    std::atomic<pthread_t> boundThread_;
    // Auto-reset wake-up event. Its own small form rather than draxel::Event,
    // so that an enqueue while the pumping thread is busy costs one atomic
    // exchange and no lock: the signalled state is an atomic flag, and the
    // mutex and condition are used only when a waiter has announced itself
    // (Dekker-style: a waiter counts itself in and then consumes the flag; a
    // setter raises the flag and then reads the count, all sequentially
    // consistent). The signal follows the unlock, so the woken thread does
    // not at once block on the mutex again; that is safe because the
    // dispatcher outlives every call made on it.
    class WakeUpEvent {
    public:
        void set();
        void wait();
        void timedWait(long ms);

    private:
        std::atomic<bool> signalled_{false};
        std::atomic<int> waiters_{0};
        draxel::FastMutex mutex_;
        draxel::Condition condition_;
    };

    // The watchdog's clock (see the constructor): without one given, the
    // coarse monotonic clock (the steady clock's, read at its last tick of a
    // few milliseconds: far finer than the watchdog's limits, and a fraction
    // of the cost of a precise reading, which every post and task would pay).
    Clock::time_point now() const { return clock_ ? clock_->steadyNow() : coarseNow(); }
    static Clock::time_point coarseNow();
    Clock::rep ticksNow() const { return now().time_since_epoch().count(); }

    const std::shared_ptr<draxel::TimeSource> clock_;
    std::shared_ptr<Processing::TaskQueue> queue_;
    WakeUpEvent wakeUp_;
    // Recursive: a task run by a pump call may pump again (a nested pump).
    draxel::Mutex pumpLock_;

    mutable draxel::Mutex callbackLock_;
    std::shared_ptr<ServicesDispatcherCallback> callback_ GUARDED_BY(callbackLock_);
    std::atomic<bool> hasCallback_{false};  // read by every enqueue

    // The last task taken, its picked-up and completed times (what the
    // watchdog and getLastTaskName() read) are kept by the queue, which
    // records them in the same hold of its take lock that takes the task
    // (see TaskQueue::take()): one lock per task less than a record of its
    // own. A task is kept while the pump runs (released when the next one is
    // taken, before that one runs) and its name asked for only when someone
    // reads it; when the pump call ends its name is kept and the task released.
    void retireLastTask() noexcept;  // end of a pump call
    class PumpScope;
};

}  // namespace DraxelUnified
