#pragma once
// A fixed set of named worker threads taking work items from one FIFO queue.
// All threads start with the queue and live as long as it; a new item goes
// to the longest-idle worker.

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "draxel/Condition.h"
#include "draxel/Mutex.h"
#include "draxel/Runnable.h"
#include "draxel/Thread.h"
#include "draxel/ThreadAnnotations.h"

namespace draxel {

class Work {
public:
    Work() = default;
    virtual ~Work() = default;
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;

    virtual void execute() = 0;
};

class WorkQueue;

// The control record of one worker.
struct draxel_worker_data_t {
    explicit draxel_worker_data_t(WorkQueue* queue, std::string name);

    // Wakes the worker; a wake-up given before the worker waits is kept.
    void wakeUp();
    // Waits for wakeUp() (or a stop) and consumes it.
    void waitForWakeUp();

    WorkQueue* workQueue GUARDED_BY(controlMutex);  // null after stop
    bool stop GUARDED_BY(controlMutex) = false;
    Mutex controlMutex;
    std::string name;
    Thread thread;
    Condition wakeUpCondition;
    Mutex wakeUpMutex;
    bool wakeUpPending GUARDED_BY(wakeUpMutex) = false;
};

class WorkSource {
public:
    virtual ~WorkSource() = default;
    // The next item, or an empty pointer after registering `worker` as idle.
    virtual std::shared_ptr<Work> getTask(draxel_worker_data_t* worker) = 0;
};

// One thread of a WorkQueue.
class Worker : public Runnable {
public:
    Worker(const std::string& name, WorkQueue* queue);
    // Stops the worker and joins its thread.
    ~Worker() override;

    // Starts the thread; 1 if the worker was already stopped, the thread's
    // error code if it could not start, else 0.
    int startProcessing();
    // Answers false if it stopped a running worker, true if already stopped.
    // The thread ends after its current item.
    bool stopProcessing();
    // Waits for the thread to end (after stopProcessing()).
    void join();
    std::string getName();

    void run() override;

private:
    std::unique_ptr<draxel_worker_data_t> data_;
    bool running_ GUARDED_BY(data_->controlMutex) = true;
    bool started_ = false;
};

class WorkQueue : public WorkSource {
public:
    // Starts `capacity` workers named name + "-Worker" + index and returns
    // once every one of them runs.
    WorkQueue(unsigned capacity, const std::string& name);
    // Stops accepting, drops the queued items, stops and joins every worker.
    // Must not be called from one of its own work items.
    ~WorkQueue() override;
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    // 0 when queued; 1 (refused) before the queue accepts work or once its
    // destruction has begun.
    int enqueue(std::shared_ptr<Work> work);
    std::shared_ptr<Work> getTask(draxel_worker_data_t* worker) override;

    std::size_t size();
    unsigned getCapacity() const { return capacity_; }
    void clear();

    void workerIsStarted();
    void waitForAllWorkersStarted();

private:
    const unsigned capacity_;
    int startedCount_ GUARDED_BY(startMutex_) = 0;
    int expectedStarts_ = 0;
    bool accepting_ GUARDED_BY(queueMutex_) = false;
    Condition startCondition_;
    const std::string name_;
    Mutex startMutex_;
    std::vector<std::unique_ptr<Worker>> workers_;
    Mutex queueMutex_;
    std::deque<std::shared_ptr<Work>> work_ GUARDED_BY(queueMutex_);
    std::deque<draxel_worker_data_t*> idle_ GUARDED_BY(queueMutex_);  // oldest first
};

}  // namespace draxel
