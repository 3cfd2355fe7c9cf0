#pragma once
// The services dispatcher's task queue: a double-ended queue of tasks and
// named functions, plus consumers that wait with a time limit and take a task
// handed to them directly.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "draxel/Condition.h"
#include "draxel/FastMutex.h"
#include "draxel/Mutex.h"
#include "draxel/RingDeque.h"
#include "draxel/Task.h"
#include "draxel/TaskFunction.h"
#include "draxel/ThreadAnnotations.h"

namespace DraxelUnified {
namespace Processing {

// One consumer blocked in TaskQueue::waitDequeueTask. Created and destroyed by
// that consumer; an enqueuer fills the slot under `mutex` and signals.
struct WaitInfo {
    std::shared_ptr<draxel::Task> task;
    draxel::Condition condition;
    draxel::FastMutex mutex;
    bool woken GUARDED_BY(mutex) = false;  // set by a hand-off or wakeUpAll()
};

class TaskQueue {
public:
    using Clock = draxel::Task::Clock;

    // One queued piece of work as a consumer takes it: a task, or a function
    // posted without a task object (`task` empty) with its name.
    struct Item {
        std::shared_ptr<draxel::Task> task;
        draxel::TaskFunction fn;
        std::string name;         // a function's name; unused for a task
        Clock::rep queuedAt = 0;  // clock ticks
        explicit operator bool() const noexcept { return task != nullptr || static_cast<bool>(fn); }
        void reset() noexcept {
            task.reset();
            fn.reset();
        }
    };

    TaskQueue() = default;
    // Work still queued is discarded (a task's onDiscarded() is called).
    ~TaskQueue();
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    // Stamps the task's queued time. Hands the task to the oldest waiting
    // consumer if there is one; otherwise queues it at the front (urgent) or
    // at the back. Any thread. Throws std::invalid_argument for an empty task.
    void enqueueTask(std::shared_ptr<draxel::Task> task, bool urgent);
    // The same with the queued time read by the caller (who may use it again).
    void enqueueTask(std::shared_ptr<draxel::Task> task, bool urgent, Clock::time_point now);
    void enqueueUrgentTask(std::shared_ptr<draxel::Task> task) { enqueueTask(std::move(task), true); }
    // Queues a function with its name, in the same order as a task; a small
    // function costs no allocation. A waiting consumer (waitDequeueTask) gets
    // it wrapped in a task. Any thread. Throws std::invalid_argument when empty.
    void enqueueFunction(draxel::TaskFunction&& fn, std::string&& name, bool urgent, Clock::time_point now);

    // The front task, or an empty pointer (a queued function comes wrapped
    // in a task).
    std::shared_ptr<draxel::Task> dequeueTask();
    // For the one consumer that pumps the queue: moves the front item into
    // `out` (false when the queue is empty), records it as taken at `now`
    // (lastTakenTicks()) and sets `left` to the number of items still queued.
    // The consumer takes the whole queue under one hold of the posters' lock
    // and serves it from there; urgent work posted meanwhile still goes first.
    // It also records the item as the last taken (see lastTaken()), in the
    // same hold of the take lock, with its completion time cleared. For a
    // function the record points at `out.name`: the consumer keeps `out`
    // (and changes its name only through take()) until it calls take()
    // again with the same `out` or retireLastTaken().
    bool take(Item& out, Clock::time_point now, std::size_t& left);
    // Clock ticks at which take() last took an item; 0 before.
    Clock::rep lastTakenTicks() const { return lastTaken_.load(std::memory_order_acquire); }
    // The pumping consumer's completion time (ticks, not 0) of the item it
    // last took; 0 until then. Read by anyone without a lock.
    void markCompleted(Clock::rep ticks) { completed_.store(ticks, std::memory_order_release); }
    Clock::rep lastCompletedTicks() const { return completed_.load(std::memory_order_acquire); }

    // What take() last took, read as one under the take lock: the task
    // itself (kept until the next take() or retireLastTaken(), so that its
    // name can be asked for when someone wants it) or a function's name, its
    // picked-up time and its completion time (0 while it runs). Any thread.
    struct Taken {
        std::shared_ptr<draxel::Task> task;
        std::string name;  // when `task` is empty
        Clock::rep pickedUp = 0;
        Clock::rep completed = 0;
        // The task's name (asked now) or the function's; "" when none was taken.
        std::string taskName() const { return task ? task->name() : name; }
    };
    Taken lastTaken() const;
    // For the pumping consumer at the end of a pump, before its item goes:
    // the last function's or task's name is kept and the task released
    // (outside the lock). A name that cannot be read is logged and kept empty.
    void retireLastTaken() noexcept;
    // The front task, or the first task enqueued within `ms` milliseconds;
    // an empty pointer on time-out or when woken by wakeUpAll().
    std::shared_ptr<draxel::Task> waitDequeueTask(long ms);
    // Releases every waiting consumer.
    void wakeUpAll();

    // Drops all queued work unrun, calling each task's onDiscarded() (outside the locks).
    void clear();
    std::size_t size() const {
        // Taken first: both only grow, so the difference is never negative.
        const std::size_t taken = taken_.load(std::memory_order_acquire);
        return posted_.load(std::memory_order_acquire) - taken;
    }
    // Milliseconds the front item has been queued; 0 when the queue is empty.
    std::int64_t getFirstTaskQueuedTime() const;
    // The same, measured up to `now`.
    std::int64_t getFirstTaskQueuedTime(Clock::time_point now) const;
    // Queued time (clock ticks) of the front item; 0 when the queue is empty.
    Clock::rep firstQueuedTicks() const;

private:
    using Ring = draxel::RingDeque<Item>;
    // Takes the front item of the consumer's ring (under takeLock_).
    bool popTaken(Item& out) REQUIRES(takeLock_);
    // Refills the consumer's ring from the posters' (under both locks).
    void refill() REQUIRES(takeLock_, lock_);
    void publishTakenFront() REQUIRES(takeLock_);
    void queueItem(Item&& item, bool urgent) REQUIRES(lock_);

    // Posters' side, starting on a cache line of its own: the lock, the
    // posted count and the posters' ring. Held only for a few container
    // operations, never while a task runs or is released, and never taken
    // again by its holder: a non-recursive lock.
    alignas(64) mutable draxel::FastMutex lock_;
    // Items ever queued (posters, under lock_); size() is posted_ - taken_.
    std::atomic<std::size_t> posted_{0};
    // Queued time (ticks) of the posters' front item, 0 when their ring is empty.
    std::atomic<Clock::rep> postedFront_{0};
    Ring posting_ GUARDED_BY(lock_);
    std::deque<WaitInfo*> waiters_ GUARDED_BY(lock_);
    // Urgent items at the front of the posters' ring since the consumer last
    // refilled: they go before what the consumer holds. Rarely written, so on
    // a line of its own that the consumer reads once per item without a miss.
    alignas(64) std::atomic<std::size_t> urgentFront_{0};
    std::size_t urgentCount_ GUARDED_BY(lock_) = 0;

    // Consumer's side: the items taken from the posters' ring in one go, in
    // the order they run, and what the posters read of it. takeLock_ is held
    // by the consumer for each item it takes and by clear(); lock order
    // takeLock_ before lock_.
    alignas(64) mutable draxel::FastMutex takeLock_;
    std::atomic<std::size_t> taken_{0};      // items ever taken or dropped
    std::atomic<Clock::rep> takenFront_{0};  // queued time of the consumer's front item, 0 if none
    std::atomic<Clock::rep> lastTaken_{0};
    std::atomic<Clock::rep> completed_{0};
    Ring taking_ GUARDED_BY(takeLock_);
    // The last taken item (see lastTaken()).
    std::shared_ptr<draxel::Task> lastTask_ GUARDED_BY(takeLock_);
    const std::string* lastName_ GUARDED_BY(takeLock_) = nullptr;  // the consumer's item's name, for a function
    std::string lastTaskName_ GUARDED_BY(takeLock_);               // valid while lastTask_ and lastName_ are empty
};

}  // namespace Processing
}  // namespace DraxelUnified
