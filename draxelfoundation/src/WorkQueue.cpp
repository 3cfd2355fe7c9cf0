/*
 * Runs queued work items on a fixed set of threads, handing them out in the order they were added.
 * Each worker loops: it takes an item through getTask() and executes it, or is listed as idle and
 * sleeps until enqueue() or stopProcessing() wakes it. The item queue and idle list share
 * queueMutex_, while a worker's stop flag and queue pointer are guarded by its own controlMutex.
 * Construction waits until the started workers have reported in; destruction drops waiting items
 * but lets running ones finish.
 */
#include "draxel/WorkQueue.h"

#include <exception>
#include <utility>

#include "draxellogger/DraxelLogger.h"

namespace draxel {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel-workqueue");

// ---- draxel_worker_data_t ----

draxel_worker_data_t::draxel_worker_data_t(WorkQueue* queue, std::string workerName)
    : workQueue(queue), name(std::move(workerName)), thread(name) {}

// Several wake-ups before the worker sleeps merge into one, which is enough because it checks the
// queue again after waking.
void draxel_worker_data_t::wakeUp() {
    ScopedLock guard(wakeUpMutex);
    wakeUpPending = true;
    wakeUpCondition.signal();
}

void draxel_worker_data_t::waitForWakeUp() {
    ScopedLock guard(wakeUpMutex);
    while (!wakeUpPending) {
        wakeUpCondition.wait(wakeUpMutex);
    }
    wakeUpPending = false;
}

// ---- Worker ----

Worker::Worker(const std::string& name, WorkQueue* queue)
    : data_(std::make_unique<draxel_worker_data_t>(queue, name)) {}

// Joins the worker's own thread, so a worker must not be destroyed from an item it is running.
Worker::~Worker() {
    stopProcessing();
    join();
}

int Worker::startProcessing() {
    {
        ScopedLock guard(data_->controlMutex);
        // Once stopProcessing() has cleared running_, the worker cannot be started again.
        if (!running_) {
            return 1;
        }
    }
    const int rc = data_->thread.start(*this);
    started_ = rc == 0;
    return rc;
}

// Returns true if the worker was already stopped, false if this call stopped it. It does not wait
// for a running item; join() does.
bool Worker::stopProcessing() {
    {
        ScopedLock guard(data_->controlMutex);
        if (!running_) {
            return true;
        }
        running_ = false;
        data_->stop = true;
        data_->workQueue = nullptr;
    }
    // Sent after the stop flag is set, so that a sleeping worker sees it when it wakes.
    data_->wakeUp();
    return false;
}

void Worker::join() {
    if (started_) {
        data_->thread.join();
        started_ = false;
    }
}

std::string Worker::getName() {
    ScopedLock guard(data_->controlMutex);
    if (!running_) {
        return "Worker's control data structure doesn't exist anymore";
    }
    return data_->name;
}

void Worker::run() {
    draxel_worker_data_t& data = *data_;
    {
        ScopedLock guard(data.controlMutex);
        if (data.workQueue != nullptr) {
            data.workQueue->workerIsStarted();
        }
    }
    // Held from the loop test through getTask(), so stopProcessing() cannot clear workQueue in
    // between. The lock order is therefore controlMutex before queueMutex_.
    ScopedLock control(data.controlMutex);
    while (!data.stop && data.workQueue != nullptr) {
        std::shared_ptr<Work> work = data.workQueue->getTask(&data);
        // Releases the lock for the rest of the pass and takes it again before the loop test, so
        // stopProcessing() need not wait for an item to finish.
        ScopedUnlock unlocked(data.controlMutex);
        if (work) {
            try {
                work->execute();
            } catch (const std::exception& e) {
                DLOG_ERROR(kLog, "Worker '" << data.name << "': work item threw an exception: " << e.what());
            } catch (...) {
                DLOG_ERROR(kLog, "Worker '" << data.name << "': work item threw an unknown exception");
            }
            // Drops the reference while unlocked. Left to the end of the scope, it would go after
            // controlMutex is retaken, and an item's destructor could run under that lock.
            work.reset();
        } else {
            // Registered as idle under the queue mutex; a wake-up sent since
            // then is kept by the pending flag, so none is lost.
            data.waitForWakeUp();
        }
    }
}

// ---- WorkQueue ----

WorkQueue::WorkQueue(unsigned capacity, const std::string& name) : capacity_(capacity), name_(name) {
    workers_.reserve(capacity_);
    for (unsigned i = 0; i < capacity_; ++i) {
        workers_.push_back(std::make_unique<Worker>(name_ + "-Worker" + std::to_string(i), this));
    }
    for (auto& worker : workers_) {
        if (worker->startProcessing() == 0) {
            // Only successful starts are counted, or the wait below would never end: with 4
            // workers and one failure it waits for 3.
            ++expectedStarts_;
        } else {
            DLOG_ERROR(kLog, "Work queue '" << name_ << "': worker '" << worker->getName() << "' could not start");
        }
    }
    waitForAllWorkersStarted();
    ScopedLock guard(queueMutex_);
    accepting_ = true;
}

WorkQueue::~WorkQueue() {
    std::deque<std::shared_ptr<Work>> dropped;  // released outside the lock
    {
        // Refuse and drop in one step, so no worker picks up an item queued
        // before the refusal.
        ScopedLock guard(queueMutex_);
        accepting_ = false;
        idle_.clear();
        dropped.swap(work_);
    }
    dropped.clear();
    // All workers are told to stop before the first join, so they wind down in parallel.
    for (auto it = workers_.rbegin(); it != workers_.rend(); ++it) {
        (*it)->stopProcessing();
    }
    // Each worker joins its thread before it is freed.
    while (!workers_.empty()) {
        workers_.pop_back();
    }
}

// Returns 0 if the item was queued, 1 if it is null or the queue is not accepting.
int WorkQueue::enqueue(std::shared_ptr<Work> work) {
    if (!work) {
        return 1;
    }
    draxel_worker_data_t* idle = nullptr;
    {
        ScopedLock guard(queueMutex_);
        if (!accepting_) {
            return 1;
        }
        work_.push_back(std::move(work));
        if (!idle_.empty()) {
            idle = idle_.front();
            // Taken off the list as it is woken, so the next enqueue() picks another idle worker.
            // If a busy worker takes the item first, the woken one finds nothing and lists itself
            // again.
            idle_.pop_front();
            // Woken under the queue mutex: the destructor clears the idle list
            // under it before any worker is freed.
            idle->wakeUp();
        }
    }
    return 0;
}

std::shared_ptr<Work> WorkQueue::getTask(draxel_worker_data_t* worker) {
    ScopedLock guard(queueMutex_);
    if (work_.empty()) {
        // Listed under the same lock as the empty test, so an item cannot be added unseen between
        // the two.
        idle_.push_back(worker);
        return nullptr;
    }
    std::shared_ptr<Work> work = std::move(work_.front());
    work_.pop_front();
    return work;
}

std::size_t WorkQueue::size() {
    ScopedLock guard(queueMutex_);
    return work_.size();
}

// Affects waiting items only; those already taken by a worker still run.
void WorkQueue::clear() {
    std::deque<std::shared_ptr<Work>> dropped;  // released outside the lock
    ScopedLock guard(queueMutex_);
    dropped.swap(work_);
    guard.unlock();
}

void WorkQueue::workerIsStarted() {
    ScopedLock guard(startMutex_);
    ++startedCount_;
    startCondition_.broadcast();
}

void WorkQueue::waitForAllWorkersStarted() {
    ScopedLock guard(startMutex_);
    // The count also covers workers that reported before this wait began.
    while (startedCount_ < expectedStarts_) {
        startCondition_.wait(startMutex_);
    }
}

}  // namespace draxel
