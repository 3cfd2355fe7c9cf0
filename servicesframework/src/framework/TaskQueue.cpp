#include "servicesframework/TaskQueue.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <stdexcept>

#include "draxellogger/DraxelLogger.h"

namespace DraxelUnified {
namespace Processing {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("services-dispatcher");

// Tells every task that it will not run; one failing hook does not keep the
// others from being told.
template <typename Entries>
void discardAll(Entries& tasks) noexcept {
    for (auto& entry : tasks) {
        try {
            entry.task->onDiscarded();
        } catch (const std::exception& e) {
            DLOG_ERROR(kLog, "TaskQueue: discarding a task failed: " << e.what());
        } catch (...) {
            DLOG_ERROR(kLog, "TaskQueue: discarding a task failed");
        }
    }
    tasks.clear();
}

}  // namespace

TaskQueue::~TaskQueue() { discardAll(tasks_); }

void TaskQueue::enqueueTask(std::shared_ptr<draxel::Task> task, bool urgent) {
    enqueueTask(std::move(task), urgent, draxel::Task::Clock::now());
}

void TaskQueue::enqueueTask(std::shared_ptr<draxel::Task> task, bool urgent, draxel::Task::Clock::time_point now) {
    if (!task) {
        throw std::invalid_argument("TaskQueue::enqueueTask: empty task");
    }
    draxel::FastScopedLock guard(lock_);
    task->setQueuedTime(now);
    if (!waiters_.empty()) {
        WaitInfo* waiter = waiters_.front();
        waiters_.pop_front();
        // Handed over under the waiter's own mutex while the queue lock is
        // still held: the consumer either sees the task in its slot or, if its
        // wait timed out meanwhile, finds itself off the waiters queue once it
        // gets the queue lock, and then takes the slot anyway.
        draxel::ScopedLock waiterGuard(waiter->mutex);
        waiter->task = std::move(task);
        waiter->woken = true;
        waiter->condition.signal();
        return;
    }
    if (urgent) {
        tasks_.push_front(Entry{std::move(task), now.time_since_epoch().count()});
    } else {
        tasks_.push_back(Entry{std::move(task), now.time_since_epoch().count()});
    }
    publish();
}

void TaskQueue::publish() {
    frontQueuedTime_.store(tasks_.empty() ? 0 : tasks_.front().queuedAt, std::memory_order_relaxed);
    // A plain release store: the size is only a hint for readers without the
    // lock (the dispatcher's wake-up has its own handshake).
    size_.store(tasks_.size(), std::memory_order_release);
}

std::shared_ptr<draxel::Task> TaskQueue::dequeueTask() {
    draxel::FastScopedLock guard(lock_);
    if (tasks_.empty()) {
        return nullptr;
    }
    return popFront();
}

std::shared_ptr<draxel::Task> TaskQueue::dequeueTask(draxel::Task::Clock::time_point now, std::size_t& left) {
    draxel::FastScopedLock guard(lock_);
    if (tasks_.empty()) {
        left = 0;
        return nullptr;
    }
    lastTaken_.store(now.time_since_epoch().count(), std::memory_order_release);
    std::shared_ptr<draxel::Task> task = popFront();
    left = tasks_.size();
    return task;
}

std::shared_ptr<draxel::Task> TaskQueue::popFront() {
    std::shared_ptr<draxel::Task> task = std::move(tasks_.front().task);
    tasks_.pop_front();
    publish();
    return task;
}

std::shared_ptr<draxel::Task> TaskQueue::waitDequeueTask(long ms) {
    using Clock = std::chrono::steady_clock;
    // A century at most: a longer limit would overflow the clock's nanosecond
    // count and end the wait at once.
    constexpr long kLongestWaitMs = 100L * 365 * 24 * 60 * 60 * 1000;
    ms = std::min(ms, kLongestWaitMs);
    WaitInfo info;
    {
        draxel::FastScopedLock guard(lock_);
        if (!tasks_.empty()) {
            return popFront();
        }
        if (ms <= 0) {
            return nullptr;
        }
        waiters_.push_back(&info);
    }

    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    {
        draxel::ScopedLock waiterGuard(info.mutex);
        while (!info.woken) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                break;
            }
            info.condition.timedWait(info.mutex, static_cast<long>(left.count()));
        }
    }

    // Under the queue lock every hand-off to this record is complete: either
    // the record is still queued (nobody will touch it any more once it is
    // removed) or an enqueuer or wakeUpAll() took it off and has finished with it.
    draxel::FastScopedLock guard(lock_);
    auto it = std::find(waiters_.begin(), waiters_.end(), &info);
    if (it != waiters_.end()) {
        waiters_.erase(it);
    }
    return std::move(info.task);
}

void TaskQueue::wakeUpAll() {
    draxel::FastScopedLock guard(lock_);
    for (WaitInfo* waiter : waiters_) {
        draxel::ScopedLock waiterGuard(waiter->mutex);
        waiter->woken = true;
        waiter->condition.signal();
    }
    waiters_.clear();
}

void TaskQueue::clear() {
    std::deque<Entry> dropped;
    {
        draxel::FastScopedLock guard(lock_);
        dropped.swap(tasks_);
        publish();
    }
    discardAll(dropped);
}

std::int64_t TaskQueue::getFirstTaskQueuedTime() const { return getFirstTaskQueuedTime(draxel::Task::Clock::now()); }

std::int64_t TaskQueue::getFirstTaskQueuedTime(draxel::Task::Clock::time_point now) const {
    const draxel::Task::Clock::rep front = frontQueuedTime_.load(std::memory_order_relaxed);
    if (front == 0 || size() == 0) {
        return 0;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               now - draxel::Task::Clock::time_point(draxel::Task::Clock::duration(front)))
        .count();
}

}  // namespace Processing
}  // namespace DraxelUnified
