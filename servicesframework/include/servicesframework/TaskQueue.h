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
    void enqueueTask(std::shared_ptr<draxel::Task> task, bool urgent,
                     draxel::Task::Clock::time_point now);
    void enqueueUrgentTask(std::shared_ptr<draxel::Task> task) {
        enqueueTask(std::move(task), true);
    }

    // The front task, or an empty pointer.
    std::shared_ptr<draxel::Task> dequeueTask();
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
    std::deque<std::shared_ptr<draxel::Task>> tasks_;
    std::deque<WaitInfo*> waiters_;
    // Held only for a few container operations, never while a task runs or
    // is released, and never taken again by its holder: a non-recursive lock.
    mutable draxel::FastMutex lock_;
    void publish();  // under lock_

    // Mirrors of tasks_.size() and of the front task's queued time (clock
    // ticks), written under lock_, so that the dispatcher and its watchdog
    // read them without taking the lock on every enqueue.
    std::atomic<std::size_t> size_{0};
    std::atomic<draxel::Task::Clock::rep> frontQueuedTime_{0};
};

}  // namespace Processing
}  // namespace DraxelUnified
