#include "servicesframework/ServicesDispatcher.h"

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "draxellogger/DraxelLogger.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("services-dispatcher");

using Clock = draxel::Task::Clock;

std::int64_t toMs(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

std::int64_t msBetween(Clock::rep from, Clock::rep to) { return toMs(Clock::duration(to - from)); }

// msBetween(from, to) <= ms, without the division (the quick checks run on
// every post and task): the truncated milliseconds are at most `ms` exactly
// when the ticks are fewer than those of ms + 1 milliseconds.
bool withinMs(Clock::rep from, Clock::rep to, std::int64_t ms) {
    return to - from < std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(ms + 1)).count();
}

// A century: any longer limit (a host may pass its largest number for "no
// limit") would overflow the clock's nanosecond count and end the wait at once.
constexpr long kLongestWaitMs = 100L * 365 * 24 * 60 * 60 * 1000;

std::string threadHex(pthread_t id) {
    std::ostringstream out;
    out << std::hex << static_cast<unsigned long>(id);
    return out.str();
}

}  // namespace

namespace {

// The watchdog's quick check on what the queue keeps beside its lock (which
// the enqueuing thread has just held): when the last task was taken less than
// the guard execution time ago, no task can have been running longer, and
// when moreover the queue is small or its front task young, no warning is
// due. This spares every enqueue a read of the picked-up and completed times,
// which the dispatcher thread rewrites for every task. Small enough to be
// inlined into every post; the rest of the watchdog is out of line.
bool queueIsFine(const Processing::TaskQueue& queue, Clock::rep atTicks) {
    if (queue.size() <= ServicesDispatcher::kGuardSize) {
        return true;
    }
    const Clock::rep front = queue.firstQueuedTicks();
    return front == 0 || withinMs(front, atTicks, ServicesDispatcher::kGuardQueuedTimeMs);
}

bool watchdogIsQuiet(const Processing::TaskQueue& queue, Clock::rep atTicks) {
    const Clock::rep taken = queue.lastTakenTicks();
    return taken != 0 && withinMs(taken, atTicks, ServicesDispatcher::kGuardExecutionTimeMs) &&
           queueIsFine(queue, atTicks);
}

}  // namespace

ServicesDispatcher::ServicesDispatcher() : ServicesDispatcher(nullptr) {}

ServicesDispatcher::ServicesDispatcher(std::shared_ptr<draxel::TimeSource> clock)
    : boundThread_(pthread_self()), clock_(std::move(clock)), queue_(std::make_shared<Processing::TaskQueue>()) {}

namespace {

// Counts a waiter in for its scope.
class WaiterScope {
public:
    explicit WaiterScope(std::atomic<int>& count) : count_(count) { count_.fetch_add(1, std::memory_order_seq_cst); }
    ~WaiterScope() { count_.fetch_sub(1, std::memory_order_seq_cst); }
    WaiterScope(const WaiterScope&) = delete;
    WaiterScope& operator=(const WaiterScope&) = delete;

private:
    std::atomic<int>& count_;
};

}  // namespace

void ServicesDispatcher::WakeUpEvent::set() {
    // While the pumping thread is busy the flag stays raised; a read then
    // saves every further enqueue a locked instruction on a shared line. A
    // raised flag is consumed only by a waiter, which looks at the queue after
    // consuming it, so this enqueue's task is not missed.
    if (signalled_.load(std::memory_order_seq_cst) || signalled_.exchange(true, std::memory_order_seq_cst)) {
        return;  // already signalled
    }
    if (waiters_.load(std::memory_order_seq_cst) == 0) {
        return;  // the next waiter consumes the flag without sleeping
    }
    {
        // A waiter that found the flag down holds the mutex until it sleeps
        // in the condition; passing through the mutex orders this signal
        // after that.
        draxel::FastScopedLock guard(mutex_);
    }
    condition_.signal();
}

void ServicesDispatcher::WakeUpEvent::wait() {
    WaiterScope scope(waiters_);
    draxel::FastScopedLock guard(mutex_);
    while (!signalled_.exchange(false, std::memory_order_seq_cst)) {
        condition_.wait(mutex_);
    }
}

void ServicesDispatcher::WakeUpEvent::timedWait(long ms) {
    if (ms < 0) {
        return;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    WaiterScope scope(waiters_);
    draxel::FastScopedLock guard(mutex_);
    while (!signalled_.exchange(false, std::memory_order_seq_cst)) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return;
        }
        condition_.timedWait(mutex_, static_cast<long>(left.count()));
    }
}

void ServicesDispatcher::enqueue(std::shared_ptr<draxel::Task> task, bool urgent) {
    if (!task) {
        throw std::invalid_argument("ServicesDispatcher::enqueue: empty task");
    }
    DLOG_DEBUG(kLog, "ServicesDispatcher.enqueue: " << task->name());
    // One clock read serves both the queued time and the watchdog.
    const Clock::time_point queued = now();
    queue_->enqueueTask(std::move(task), urgent, queued);
    if (!watchdogIsQuiet(*queue_, queued.time_since_epoch().count())) {
        warnOnDispatcherThreadBusy(queued);
    }
    notifyEnqueued();
}

void ServicesDispatcher::enqueue(std::function<void()> fn, std::string name, bool urgent) {
    if (!fn) {
        // Queued as before, to throw where it runs.
        enqueue(std::make_shared<ZarvikCoreUtils::FunctionTask>(std::move(fn), std::move(name)), urgent);
        return;
    }
    enqueueFunction(draxel::TaskFunction(std::move(fn)), std::move(name), urgent);
}

void ServicesDispatcher::enqueueFunction(draxel::TaskFunction&& fn, std::string&& name, bool urgent) {
    DLOG_DEBUG(kLog, "ServicesDispatcher.enqueue: " << name);
    const Clock::time_point queued = now();
    queue_->enqueueFunction(std::move(fn), std::move(name), urgent, queued);
    if (!watchdogIsQuiet(*queue_, queued.time_since_epoch().count())) {
        warnOnDispatcherThreadBusy(queued);
    }
    notifyEnqueued();
}

ServicesDispatcher::Clock::time_point ServicesDispatcher::coarseNow() {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) {
        return Clock::now();
    }
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(ts.tv_sec) +
                                                                         std::chrono::nanoseconds(ts.tv_nsec)));
}

void ServicesDispatcher::enqueueBlock(std::shared_ptr<draxel::Task> task, bool urgent) {
    if (!task) {
        throw std::invalid_argument("ServicesDispatcher::enqueueBlock: empty task");
    }
    if (checkForUpdateAccess()) {
        // Nobody else may pump, so waiting here would never end.
        task->execute();
        return;
    }
    auto blocking = std::make_shared<draxel::BlockingTask>(std::move(task));
    enqueue(blocking, urgent);
    blocking->wait();
}

void ServicesDispatcher::enqueueBlock(std::function<void()> fn, const std::string& name, bool urgent) {
    enqueueBlock(std::make_shared<ZarvikCoreUtils::FunctionTask>(std::move(fn), name), urgent);
}

void ServicesDispatcher::notifyEnqueued() {
    if (hasCallback_.load(std::memory_order_acquire)) {
        std::shared_ptr<ServicesDispatcherCallback> callback;
        {
            draxel::ScopedLock guard(callbackLock_);
            callback = callback_;
        }
        if (callback) {
            callback->onTaskEnqueued();
            return;
        }
    }
    wakeUp_.set();
}

// Retires the last task on every way out of a pump call.
class ServicesDispatcher::PumpScope {
public:
    explicit PumpScope(ServicesDispatcher& dispatcher) : dispatcher_(dispatcher) {}
    ~PumpScope() { dispatcher_.retireLastTask(); }
    PumpScope(const PumpScope&) = delete;
    PumpScope& operator=(const PumpScope&) = delete;

private:
    ServicesDispatcher& dispatcher_;
};

void ServicesDispatcher::pumpAll() {
    draxel::ScopedLock pump(pumpLock_);
    if (!checkForUpdateAccess()) {
        ensureUpdateAccess("");
    }
    // The item outlives the scope: the queue's record of the last taken
    // function points at its name until the scope retires it.
    Processing::TaskQueue::Item item;
    PumpScope scope(*this);
    Clock::rep justCompleted = 0;
    while (nextTask(justCompleted, item)) {
        justCompleted = executeTask(item);
        item.reset();  // what the work held is released before the next one runs
    }
    DLOG_TRACE(kLog, " pumpAll.exit ");
}

void ServicesDispatcher::pumpNext() {
    draxel::ScopedLock pump(pumpLock_);
    if (!checkForUpdateAccess()) {
        ensureUpdateAccess("");
    }
    Processing::TaskQueue::Item item;  // outlives the scope, as in pumpAll()
    PumpScope scope(*this);
    if (nextTask(0, item)) {
        executeTask(item);
    }
}

bool ServicesDispatcher::nextTask(Clock::rep justCompleted, Processing::TaskQueue::Item& item) {
    // The picked-up time is read just before the task is taken, so that the
    // queue records the same time (for the watchdog's quick check). Straight
    // after a task completed (nothing logged, the task not yet released) the
    // completion time serves: the clock would tell the same.
    const Clock::time_point pickedUp = justCompleted != 0 ? Clock::time_point(Clock::duration(justCompleted)) : now();
    // The queue records the item as the last taken, with this picked-up
    // time, in the hold of its take lock (and releases the previous one
    // after it).
    std::size_t left = 0;
    if (!queue_->take(item, pickedUp, left)) {
        return false;
    }
    if (left == kGuardSize) {
        DLOG_INFO(kLog, "Task queue is back to a safe size");
    }
    return true;
}

ServicesDispatcher::Clock::rep ServicesDispatcher::executeTask(Processing::TaskQueue::Item& item) {
    const auto name = [&item] { return item.task ? item.task->name() : item.name; };
    // Asked once: the level is read again only when a line is due.
    const bool debug = kLog.isDebugEnabled();
    if (debug) {
        DLOG_DEBUG(kLog, " executing (" << name() << ")");
    }
    if (item.task) {
        item.task->execute();
    } else {
        item.fn();
    }
    const Clock::rep done = ticksNow();
    queue_->markCompleted(done);
    const Clock::rep pickedUp = queue_->lastTakenTicks();
    if (!withinMs(pickedUp, done, kGuardExecutionTimeMs)) {
        DLOG_INFO(kLog, " executed (" << name() << ") in [" << msBetween(pickedUp, done)
                                      << "] milliseconds. This task exceeded the guard execution time of ["
                                      << kGuardExecutionTimeMs << "] milliseconds. Waiting time was ["
                                      << msBetween(item.queuedAt, pickedUp) << "] milliseconds");
        return 0;
    }
    if (debug) {
        DLOG_DEBUG(kLog, " executed (" << name() << ") in [" << msBetween(pickedUp, done)
                                       << "] milliseconds. Waiting time was [" << msBetween(item.queuedAt, pickedUp)
                                       << "] milliseconds");
        return 0;
    }
    return done;
}

void ServicesDispatcher::warnOnDispatcherThreadBusy() { warnOnDispatcherThreadBusy(now()); }

void ServicesDispatcher::warnOnDispatcherThreadBusy(Clock::time_point at) {
    const Clock::rep atTicks = at.time_since_epoch().count();
    if (watchdogIsQuiet(*queue_, atTicks)) {
        return;
    }
    if (!hasAnyTaskBeenPickedUp()) {
        const std::size_t size = queue_->size();
        if (size > kGuardSize) {
            DLOG_INFO(kLog, "Task queue has reached the size of [" << size << "]. No tasks have been run yet");
        }
        return;
    }
    // Quick lock-free checks first; the last task's record (read as one)
    // only when a warning is due, and the line logged after reading it.
    if (!wasLastPickedUpTaskCompleted()) {
        if (withinMs(queue_->lastTakenTicks(), atTicks, kGuardExecutionTimeMs)) {
            return;
        }
        const Processing::TaskQueue::Taken last = queue_->lastTaken();
        if (last.completed != 0) {
            return;
        }
        const std::int64_t elapsed = last.pickedUp == 0 ? 0 : msBetween(last.pickedUp, ticksNow());
        if (elapsed > kGuardExecutionTimeMs) {
            DLOG_WARNING(kLog, "Task '" << last.taskName() << "' has been running for [" << elapsed
                                        << "] milliseconds exceeding the guard execution time of ["
                                        << kGuardExecutionTimeMs << "] milliseconds. Current queue size is ["
                                        << queue_->size() << "] task");
        }
        return;
    }
    if (queueIsFine(*queue_, atTicks)) {
        return;
    }
    const Processing::TaskQueue::Taken last = queue_->lastTaken();
    if (last.completed == 0) {
        return;
    }
    const Clock::rep reading = ticksNow();
    const std::int64_t wait = queue_->getFirstTaskQueuedTime(Clock::time_point(Clock::duration(reading)));
    const std::size_t size = queue_->size();
    if (wait > kGuardQueuedTimeMs && size > kGuardSize) {
        DLOG_WARNING(kLog, "The first task on the queue has been waiting for ["
                               << wait << "] milliseconds exceeding the guard queued time of [" << kGuardQueuedTimeMs
                               << "] milliseconds. Queue size reached [" << size
                               << "] task exceeding the guard size of [" << kGuardSize
                               << "] tasks. The last executed task was completed ["
                               << msBetween(last.completed, reading) << "] milliseconds ago");
    }
}

// A pumping thread that has just run out of work usually gets more within
// microseconds while a burst is being posted; watching the queue size for a
// few microseconds costs less than sleeping in the kernel and being woken
// (for the poster too, which then finds no sleeper to wake). Only without a
// host callback: with one, the host pumps on the callback and a wait lasts
// its whole limit.
bool ServicesDispatcher::spinForTask(Clock::duration budget) const {
    if (hasCallback_.load(std::memory_order_acquire)) {
        return false;
    }
    const Clock::time_point until = Clock::now() + budget;
    for (;;) {
        for (int i = 0; i < 32; ++i) {
            if (queue_->size() != 0) {
                return true;
            }
            draxel::cpuRelax();
        }
        if (Clock::now() >= until) {
            return queue_->size() != 0;
        }
        // Should the posting thread wait for this processor, let it run.
        sched_yield();
    }
}

void ServicesDispatcher::waitForDispatcherTask() {
    if (queue_->size() != 0 || spinForTask(kSpinBeforeSleep)) {
        return;
    }
    wakeUp_.wait();
}

void ServicesDispatcher::waitForDispatcherTask(long ms) {
    if (queue_->size() != 0) {
        return;
    }
    ms = std::min(ms, kLongestWaitMs);
    if (ms <= 0) {
        wakeUp_.timedWait(ms);  // a negative limit returns at once
        return;
    }
    const Clock::time_point start = Clock::now();
    const Clock::duration limit = std::chrono::milliseconds(ms);
    if (spinForTask(std::min<Clock::duration>(kSpinBeforeSleep, limit))) {
        return;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - (Clock::now() - start));
    wakeUp_.timedWait(left.count() > 0 ? static_cast<long>(left.count()) : 0);
}

void ServicesDispatcher::resetDispatcherThread() {
    const pthread_t self = pthread_self();
    if (pthread_equal(boundThread_.load(std::memory_order_acquire), self)) {
        return;
    }
    draxel::ScopedLock pump(pumpLock_);
    const pthread_t old = boundThread_.load(std::memory_order_acquire);
    boundThread_.store(self, std::memory_order_release);
    DLOG_DEBUG(kLog, "Reset dispatcher thread from [0x" << threadHex(old) << "] to [0x" << threadHex(self) << "]");
}

void ServicesDispatcher::setDispatcherCallback(std::shared_ptr<ServicesDispatcherCallback> callback) {
    draxel::ScopedLock guard(callbackLock_);
    hasCallback_.store(callback != nullptr, std::memory_order_release);
    callback_ = std::move(callback);
}

bool ServicesDispatcher::checkForUpdateAccess() const {
    return pthread_equal(boundThread_.load(std::memory_order_acquire), pthread_self()) != 0;
}

void ServicesDispatcher::ensureUpdateAccess(std::string name) const {
    if (checkForUpdateAccess()) {
        return;
    }
    DispatcherAccessExceptionImpl error(std::move(name));
    DLOG_DEBUG(kLog, "ensureUpdateAccess " << error.getMessage());
    throw error;
}

void ServicesDispatcher::clear() {
    if (queue_->size() > kGuardSize) {
        DLOG_INFO(kLog, "Task queue is back to a safe size (cleared)");
    }
    queue_->clear();
}

std::size_t ServicesDispatcher::getQueueSize() const { return queue_->size(); }

std::string ServicesDispatcher::getLastTaskName() const { return queue_->lastTaken().taskName(); }

void ServicesDispatcher::retireLastTask() noexcept { queue_->retireLastTaken(); }

bool ServicesDispatcher::hasAnyTaskBeenPickedUp() const { return queue_->lastTakenTicks() != 0; }

bool ServicesDispatcher::wasLastPickedUpTaskCompleted() const { return queue_->lastCompletedTicks() != 0; }

bool ServicesDispatcher::hasGuardQueuedTimeBeenExceeded() const {
    return queue_->getFirstTaskQueuedTime(now()) > kGuardQueuedTimeMs;
}

std::int64_t ServicesDispatcher::computeElapsedTime() const {
    const Clock::rep pickedUp = queue_->lastTakenTicks();
    return pickedUp == 0 ? 0 : msBetween(pickedUp, ticksNow());
}

std::int64_t ServicesDispatcher::computeTimeElapsedSinceLastTaskCompletion() const {
    if (!hasAnyTaskBeenPickedUp()) {
        return 0;
    }
    const Clock::rep completed = queue_->lastCompletedTicks();
    return completed == 0 ? 0 : msBetween(completed, ticksNow());
}

std::int64_t ServicesDispatcher::computeWaitingTime(const std::shared_ptr<draxel::Task>& task) const {
    return msBetween(task->queuedTime().time_since_epoch().count(), queue_->lastTakenTicks());
}

}  // namespace DraxelUnified
