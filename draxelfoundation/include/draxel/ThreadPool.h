#pragma once
// A pool of detached threads that grows on demand up to a maximum and shrinks
// back to a minimum after an idle time. Two queues, priority served first.

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "draxel/Condition.h"
#include "draxel/FastMutex.h"
#include "draxel/Mutex.h"
#include "draxel/RingDeque.h"
#include "draxel/Runnable.h"
#include "draxel/Task.h"
#include "draxel/TaskFunction.h"
#include "draxel/ThreadAnnotations.h"

namespace draxel {

// One queued piece of work: a task, or a function posted without a task
// object (`task` empty) with its name.
struct PoolItem {
    std::shared_ptr<Task> task;
    TaskFunction fn;
    std::string name;
};
using TaskQueue = RingDeque<PoolItem>;

// Names the calling thread `name`, or "PoolThread" when it is empty.
void setWorkerThreadName(const std::string& name);

class ThreadPool;

// The body shared by every thread of one pool. Each thread holds a shared
// reference, so the worker outlives its pool until the last thread ends.
class PoolWorker : public Runnable, public std::enable_shared_from_this<PoolWorker> {
public:
    PoolWorker(ThreadPool* pool, std::string name, std::shared_ptr<TaskQueue> normal,
               std::shared_ptr<TaskQueue> priority, std::shared_ptr<FastMutex> queueLock, std::int32_t idleMs,
               std::uint32_t minThreads, std::uint32_t maxThreads);
    ~PoolWorker() override;

    void run() override;

    // Starts a thread if the pool is alive and below its maximum.
    void addThread();
    // True when some started thread is not busy.
    bool hasCapacity();
    // Signals the wake-up condition once, unless every waiting thread has
    // already been signalled.
    void wakeUpThread();
    // Decides, after a wait, whether the calling thread goes on; answers false
    // when it must end (the pool is gone, or it idled out above the minimum).
    bool stayAlive(bool& timedOut);
    // Detaches from the pool: drops the queued tasks and ends every thread
    // once its current task is done.
    void shutdown();
    // shutdown(), then waits until every thread of the pool has ended (a
    // thread of the pool calling it is not waited for). Any thread.
    void shutdownAndJoin();
    // Queues an item (taken from `item`, under the queue lock) and wakes a
    // waiting thread if one is not yet woken; answers false once shut down,
    // leaving `item` as it was. `woken` tells whether a thread was signalled;
    // `grow` whether no thread was signalled, none is free for the task and
    // the pool is below its maximum (the caller then calls addThread()).
    bool post(PoolItem& item, bool priority, bool& woken, bool& grow) EXCLUDES(*queueLock_);
    // hasCapacity() with the queue length the caller already knows.
    bool hasCapacity(std::size_t queued) const;
    std::size_t queueSize() const EXCLUDES(*queueLock_);
    // Takes every queued task out (under the queue lock) for the caller to discard.
    TaskQueue takeAll() EXCLUDES(*queueLock_);

    std::uint32_t threadCount();
    std::uint32_t busyCount();

private:
    // Starts one thread running run(); answers the pthread result and the
    // handle. The thread stays joinable until it ends: it then detaches
    // itself, unless shutdownAndJoin() has taken it to join.
    int createThread(pthread_t& handle) REQUIRES(workerLock_);
    static void* threadMain(void* arg);
    // Run by each thread as its last act.
    void threadEnded(pthread_t self);
    bool queuesEmpty() const REQUIRES(*queueLock_);
    // Frees the slots of empty queues that a burst grew far.
    void releaseLargeRings() REQUIRES(*queueLock_);
    // Counts one waiting thread as signalled if one is not yet; the caller
    // signals the condition after releasing the queue lock.
    bool claimWaiter() REQUIRES(*queueLock_);

    ThreadPool* pool_ GUARDED_BY(workerLock_);   // cleared by shutdown()
    bool alive_ GUARDED_BY(*queueLock_) = true;  // cleared by shutdown()
    // Threads waiting on the wake-up condition, and signals sent to them not
    // yet taken. A thread is signalled only when a waiter is not already on
    // its way, so a burst of tasks costs one wake-up per sleeping thread, not
    // one per task.
    std::uint32_t waiting_ GUARDED_BY(*queueLock_) = 0;
    std::uint32_t signalled_ GUARDED_BY(*queueLock_) = 0;
    const std::string name_;
    // The queues (the pointees) are guarded by the queue lock; the analysis
    // does not follow smart pointers there.
    const std::shared_ptr<TaskQueue> normal_;
    const std::shared_ptr<TaskQueue> priority_;
    // The queue lock is taken twice per task (post and take) by different
    // threads and is never re-entered: a non-recursive lock.
    const std::shared_ptr<FastMutex> queueLock_;
    Condition wakeUp_;
    const std::int32_t idleMs_;
    const std::uint32_t minThreads_;
    const std::uint32_t maxThreads_;
    // The thread count changes only under the worker lock (so the maximum
    // holds); both counts are atomic so that the per-task paths (enqueue's
    // capacity test, a thread's busy mark) need no lock.
    // The busy count, which every task changes twice, has a cache line of its
    // own, so that a poster reading the thread count does not miss on it.
    Mutex workerLock_;
    // Handles of the threads that have not ended yet, and whether
    // shutdownAndJoin() has taken them over (the threads then leave their
    // handles to it instead of detaching).
    std::vector<pthread_t> threads_ GUARDED_BY(workerLock_);
    bool joining_ GUARDED_BY(workerLock_) = false;
    std::atomic<std::uint32_t> threadCount_{0};
    alignas(64) std::atomic<std::uint32_t> busyCount_{0};
};

class ThreadPool {
public:
    ThreadPool(unsigned minThreads, unsigned maxThreads, const std::string& name, unsigned idleSeconds);
    ThreadPool(unsigned minThreads, unsigned maxThreads, unsigned idleSeconds);
    // Drops the queued tasks (releasing blocked posters); running tasks finish
    // on their threads, which end on their own afterwards.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues a task. With `blocking`, returns only after the task has run
    // (or was dropped by clearQueue() or shut-down). A blocking enqueue from a
    // pool thread into a pool with no other free thread waits for ever.
    void enqueue(std::shared_ptr<Task> task, bool blocking, bool priority);
    // Queues a function as a task named `name`, likewise. Without `blocking`
    // it is queued as it is, without a task object: a small function (see
    // TaskFunction) costs no allocation. An empty function is queued as a
    // task that throws std::bad_function_call when it runs. Any thread.
    void enqueue(TaskFunction fn, const std::string& name, bool blocking, bool priority);

    // Tasks waiting in both queues.
    std::size_t queueSize() const;
    // Drops every queued task unrun; running tasks are not affected.
    void clearQueue();
    // Refuses new tasks (they are dropped as after destruction), drops the
    // queued ones and waits until every thread of the pool has ended; a call
    // from one of the pool's own threads does not wait for that thread. Used
    // by the owner that must see the threads gone (the process context's
    // shutdown). Any thread; later calls do nothing more.
    void shutdownAndJoin();

private:
    std::shared_ptr<PoolWorker> worker_;
    std::shared_ptr<TaskQueue> normal_;
    std::shared_ptr<TaskQueue> priority_;
    std::shared_ptr<FastMutex> queueLock_;
    std::uint32_t minThreads_;
    std::uint32_t maxThreads_;
};

}  // namespace draxel
