#include "servicesframework/TaskQueue.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <utility>

#include "draxellogger/DraxelLogger.h"

namespace DraxelUnified {
namespace Processing {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("services-dispatcher");

using Clock = TaskQueue::Clock;

// Slots an empty ring keeps for reuse; a larger one (left by an extreme
// burst) is freed. Set well above the usual bursts: a ring freed and grown
// again on every burst costs more than it saves.
constexpr std::size_t kKeptSlots = 65536;

// A queued function handed to a consumer that takes tasks.
class QueuedFunctionTask : public draxel::Task {
public:
    QueuedFunctionTask(draxel::TaskFunction fn, std::string name) : fn_(std::move(fn)), name_(std::move(name)) {}
    void execute() override { fn_(); }
    std::string name() const override { return name_; }

private:
    draxel::TaskFunction fn_;
    std::string name_;
};

std::shared_ptr<draxel::Task> asTask(TaskQueue::Item& item) {
    if (item.task) {
        return std::move(item.task);
    }
    auto task = std::make_shared<QueuedFunctionTask>(std::move(item.fn), std::move(item.name));
    task->setQueuedTime(Clock::time_point(Clock::duration(item.queuedAt)));
    return task;
}

// Tells every task that it will not run; one failing hook does not keep the
// others from being told.
template <typename Ring>
void discardAll(Ring& items) noexcept {
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!items[i].task) {
            continue;
        }
        try {
            items[i].task->onDiscarded();
        } catch (const std::exception& e) {
            DLOG_ERROR(kLog, "TaskQueue: discarding a task failed: " << e.what());
        } catch (...) {
            DLOG_ERROR(kLog, "TaskQueue: discarding a task failed");
        }
    }
    items.clear();
}

}  // namespace

TaskQueue::~TaskQueue() {
    draxel::FastScopedLock take(takeLock_);
    draxel::FastScopedLock guard(lock_);
    discardAll(taking_);
    discardAll(posting_);
}

void TaskQueue::enqueueTask(std::shared_ptr<draxel::Task> task, bool urgent) {
    enqueueTask(std::move(task), urgent, Clock::now());
}

void TaskQueue::enqueueTask(std::shared_ptr<draxel::Task> task, bool urgent, Clock::time_point now) {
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
        draxel::FastScopedLock waiterGuard(waiter->mutex);
        waiter->task = std::move(task);
        waiter->woken = true;
        waiter->condition.signal();
        return;
    }
    Item item;
    item.task = std::move(task);
    item.queuedAt = now.time_since_epoch().count();
    queueItem(std::move(item), urgent);
}

void TaskQueue::enqueueFunction(draxel::TaskFunction&& fn, std::string&& name, bool urgent, Clock::time_point now) {
    if (!fn) {
        throw std::invalid_argument("TaskQueue::enqueueFunction: empty function");
    }
    const Clock::rep queuedAt = now.time_since_epoch().count();
    draxel::FastScopedLock guard(lock_);
    if (!waiters_.empty() || urgent) {
        Item item;
        item.fn = std::move(fn);
        item.name = std::move(name);
        item.queuedAt = queuedAt;
        if (!waiters_.empty()) {
            WaitInfo* waiter = waiters_.front();
            waiters_.pop_front();
            draxel::FastScopedLock waiterGuard(waiter->mutex);
            waiter->task = asTask(item);
            waiter->woken = true;
            waiter->condition.signal();
            return;
        }
        queueItem(std::move(item), urgent);
        return;
    }
    // The usual case: written straight into the next slot (nothing below
    // throws once the slot is there).
    Item& slot = posting_.push_back_slot();
    slot.task.reset();
    slot.fn = std::move(fn);
    slot.name = std::move(name);
    slot.queuedAt = queuedAt;
    if (posting_.size() == 1) {
        postedFront_.store(queuedAt, std::memory_order_relaxed);
    }
    posted_.store(posted_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void TaskQueue::queueItem(Item&& item, bool urgent) {
    const Clock::rep queuedAt = item.queuedAt;
    if (urgent) {
        posting_.push_front(std::move(item));
        ++urgentCount_;
        urgentFront_.store(urgentCount_, std::memory_order_release);
        postedFront_.store(queuedAt, std::memory_order_relaxed);
    } else {
        posting_.push_back(std::move(item));
        if (posting_.size() == 1) {
            postedFront_.store(queuedAt, std::memory_order_relaxed);
        }
    }
    // Only posters write it, under the lock: a plain store.
    posted_.store(posted_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void TaskQueue::refill() {
    if (taking_.empty()) {
        // The consumer's empty ring goes back to the posters for reuse,
        // unless a burst grew it far beyond the usual length.
        taking_.swap(posting_);
        if (posting_.capacity() > kKeptSlots) {
            posting_.shrink();
        }
        postedFront_.store(0, std::memory_order_relaxed);
    } else if (urgentCount_ != 0) {
        // Urgent work posted since the last refill goes before what the
        // consumer holds, newest first as it stands in the posters' ring.
        for (std::size_t k = urgentCount_; k-- > 0;) {
            taking_.push_front(std::move(posting_[k]));
        }
        for (std::size_t k = 0; k < urgentCount_; ++k) {
            static_cast<void>(posting_.pop_front());
        }
        postedFront_.store(posting_.empty() ? 0 : posting_.front().queuedAt, std::memory_order_relaxed);
    }
    urgentCount_ = 0;
    urgentFront_.store(0, std::memory_order_release);
}

void TaskQueue::publishTakenFront() {
    takenFront_.store(taking_.empty() ? 0 : taking_.front().queuedAt, std::memory_order_relaxed);
}

bool TaskQueue::popTaken(Item& out) {
    if (urgentFront_.load(std::memory_order_acquire) != 0 || taking_.empty()) {
        draxel::FastScopedLock guard(lock_);
        refill();
    }
    if (taking_.empty()) {
        return false;
    }
    taking_.pop_front_into(out);
    // Only a holder of takeLock_ writes it: a plain store.
    taken_.store(taken_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    publishTakenFront();
    return true;
}

std::shared_ptr<draxel::Task> TaskQueue::dequeueTask() {
    Item item;
    {
        draxel::FastScopedLock take(takeLock_);
        if (!popTaken(item)) {
            return nullptr;
        }
    }
    return asTask(item);
}

bool TaskQueue::take(Item& out, Clock::time_point now, std::size_t& left) {
    std::shared_ptr<draxel::Task> previous;  // released after the lock
    draxel::FastScopedLock take(takeLock_);
    if (!popTaken(out)) {
        left = 0;
        return false;
    }
    if (lastTask_) {
        previous.swap(lastTask_);
    }
    if (out.task) {
        lastTask_ = out.task;
        lastName_ = nullptr;
    } else {
        // Pointed at, not copied: the consumer keeps `out` until it takes
        // again or retires the record.
        lastName_ = &out.name;
    }
    lastTaken_.store(now.time_since_epoch().count(), std::memory_order_release);
    completed_.store(0, std::memory_order_release);
    // The posters' count is read only when the total may be small.
    left = taking_.size() > 64 ? taking_.size() : size();
    return true;
}

TaskQueue::Taken TaskQueue::lastTaken() const {
    Taken taken;
    draxel::FastScopedLock take(takeLock_);
    taken.task = lastTask_;
    if (!taken.task) {
        taken.name = lastName_ != nullptr ? *lastName_ : lastTaskName_;
    }
    taken.pickedUp = lastTaken_.load(std::memory_order_acquire);
    taken.completed = completed_.load(std::memory_order_acquire);
    return taken;
}

void TaskQueue::retireLastTaken() noexcept {
    std::shared_ptr<draxel::Task> last;
    {
        draxel::FastScopedLock take(takeLock_);
        if (lastName_ != nullptr) {
            lastTaskName_ = *lastName_;  // a function's name, kept before its item goes
            lastName_ = nullptr;
        }
        last = lastTask_;
    }
    if (!last) {
        return;
    }
    // Asked outside the lock; only the pumping consumer (this caller)
    // changes the record meanwhile, so it still holds this task afterwards.
    std::string name;
    try {
        name = last->name();
    } catch (const std::exception& e) {
        name.clear();
        DLOG_ERROR(kLog, "ServicesDispatcher: the last task's name could not be read: " << e.what());
    } catch (...) {
        name.clear();
        DLOG_ERROR(kLog, "ServicesDispatcher: the last task's name could not be read");
    }
    std::shared_ptr<draxel::Task> released;
    draxel::FastScopedLock take(takeLock_);
    if (lastTask_ == last) {
        lastTaskName_.swap(name);
        released.swap(lastTask_);
    }
    // `released` and `last` go after the lock: the task is destroyed outside it.
}

std::shared_ptr<draxel::Task> TaskQueue::waitDequeueTask(long ms) {
    // A century at most: a longer limit would overflow the clock's nanosecond
    // count and end the wait at once.
    constexpr long kLongestWaitMs = 100L * 365 * 24 * 60 * 60 * 1000;
    ms = std::min(ms, kLongestWaitMs);
    WaitInfo info;
    {
        Item item;
        {
            // The check and the registration as a waiter in one hold of the
            // posters' lock, so that no task posted in between is left
            // queued. Once registered, this consumer only waits: a task may
            // be handed to it from then on.
            draxel::FastScopedLock take(takeLock_);
            draxel::FastScopedLock guard(lock_);
            refill();
            if (taking_.empty()) {
                if (ms <= 0) {
                    return nullptr;
                }
                waiters_.push_back(&info);
            } else {
                taking_.pop_front_into(item);
                taken_.store(taken_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
                publishTakenFront();
            }
        }
        if (item) {
            return asTask(item);
        }
    }

    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    {
        draxel::FastScopedLock waiterGuard(info.mutex);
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
        draxel::FastScopedLock waiterGuard(waiter->mutex);
        waiter->woken = true;
        waiter->condition.signal();
    }
    waiters_.clear();
}

void TaskQueue::clear() {
    Ring taken;
    Ring posted;
    {
        draxel::FastScopedLock take(takeLock_);
        draxel::FastScopedLock guard(lock_);
        taken.swap(taking_);
        posted.swap(posting_);
        urgentCount_ = 0;
        urgentFront_.store(0, std::memory_order_release);
        postedFront_.store(0, std::memory_order_relaxed);
        takenFront_.store(0, std::memory_order_relaxed);
        taken_.store(taken_.load(std::memory_order_relaxed) + taken.size() + posted.size(), std::memory_order_release);
    }
    discardAll(taken);
    discardAll(posted);
}

std::int64_t TaskQueue::getFirstTaskQueuedTime() const { return getFirstTaskQueuedTime(Clock::now()); }

std::int64_t TaskQueue::getFirstTaskQueuedTime(Clock::time_point now) const {
    const Clock::rep front = firstQueuedTicks();
    if (front == 0) {
        return 0;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - Clock::time_point(Clock::duration(front)))
        .count();
}

TaskQueue::Clock::rep TaskQueue::firstQueuedTicks() const {
    if (size() == 0) {
        return 0;
    }
    // Urgent work waiting in the posters' ring stands in front of what the
    // consumer holds.
    Clock::rep front = urgentFront_.load(std::memory_order_acquire) != 0 ? postedFront_.load(std::memory_order_relaxed)
                                                                         : takenFront_.load(std::memory_order_relaxed);
    if (front == 0) {
        front = postedFront_.load(std::memory_order_relaxed);
    }
    return front;
}

}  // namespace Processing
}  // namespace DraxelUnified
