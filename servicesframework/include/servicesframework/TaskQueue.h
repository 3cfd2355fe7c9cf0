#pragma once
// The services dispatcher's task queue: a double-ended queue of tasks, plus
// consumers that wait with a time limit and take a task handed to them
// directly.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "draxel/Condition.h"
#include "draxel/FastMutex.h"
#include "draxel/Mutex.h"
#include "draxel/Task.h"

namespace DraxelUnified {
namespace Processing {

// One consumer blocked in TaskQueue::waitDequeueTask. Created and destroyed by
// that consumer; an enqueuer fills the slot under `mutex` and signals.
struct WaitInfo {
    std::shared_ptr<draxel::Task> task;
    draxel::Condition condition;
    draxel::Mutex mutex;
    bool woken = false;  // set under `mutex` by a hand-off or wakeUpAll()
};

class TaskQueue {
public:
    TaskQueue() = default;
    // Tasks still queued are discarded (their onDiscarded() is called).
    ~TaskQueue();
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    // Stamps the task's queued time. Hands the task to the oldest waiting
    // consumer if there is one; otherwise queues it at the front (urgent) or
    // at the back.
    void enqueueTask(std::shared_ptr<draxel::Task> task, bool urgent);
    // The same with the queued time read by the caller (who may use it again).
    void enqueueTask(std::shared_ptr<draxel::Task> task, bool urgent, draxel::Task::Clock::time_point now);
    void enqueueUrgentTask(std::shared_ptr<draxel::Task> task) { enqueueTask(std::move(task), true); }

    // The front task, or an empty pointer.
    std::shared_ptr<draxel::Task> dequeueTask();
    // The same for a consumer that read the clock just before: a task taken
    // is recorded as taken at `now` (lastTakenTicks()), and `left` is the
    // number of tasks still queued.
    std::shared_ptr<draxel::Task> dequeueTask(draxel::Task::Clock::time_point now, std::size_t& left);
    // Clock ticks at which dequeueTask(now, left) last took a task; 0 before.
    // Lies beside the lock, so a poster that has just queued a task reads it
    // without another cache miss.
    draxel::Task::Clock::rep lastTakenTicks() const { return lastTaken_.load(std::memory_order_acquire); }
    // The front task, or the first task enqueued within `ms` milliseconds;
    // an empty pointer on time-out or when woken by wakeUpAll().
    std::shared_ptr<draxel::Task> waitDequeueTask(long ms);
    // Releases every waiting consumer.
    void wakeUpAll();

    // Drops every queued task unrun, calling its onDiscarded() (outside the lock).
    void clear();
    std::size_t size() const { return size_.load(std::memory_order_acquire); }
    // Milliseconds the front task has been queued; 0 when the queue is empty.
    std::int64_t getFirstTaskQueuedTime() const;
    // The same, measured up to `now`.
    std::int64_t getFirstTaskQueuedTime(draxel::Task::Clock::time_point now) const;

private:
    // Each task with its queued time (clock ticks) beside it, so that keeping
    // the front time current touches no task object under the lock.
    struct Entry {
        std::shared_ptr<draxel::Task> task;
        draxel::Task::Clock::rep queuedAt;
    };
    void publish();                            // under lock_
    std::shared_ptr<draxel::Task> popFront();  // under lock_, queue not empty

    // What every enqueue and dequeue touches lies together, starting on a
    // cache line of its own: the lock, the two mirrors and the task deque's
    // ends. Posting and pumping threads then hand fewer lines to each other.
    //
    // Held only for a few container operations, never while a task runs or
    // is released, and never taken again by its holder: a non-recursive lock.
    alignas(64) mutable draxel::FastMutex lock_;
    // Mirrors of the queue length and of the front task's queued time (clock
    // ticks), written under lock_, so that the dispatcher and its watchdog
    // read them without taking the lock on every enqueue.
    std::atomic<std::size_t> size_{0};
    std::atomic<draxel::Task::Clock::rep> frontQueuedTime_{0};
    std::atomic<draxel::Task::Clock::rep> lastTaken_{0};
    std::deque<Entry> tasks_;
    std::deque<WaitInfo*> waiters_;
};

}  // namespace Processing
}  // namespace DraxelUnified
