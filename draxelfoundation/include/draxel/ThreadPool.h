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
// object (`task` empty) with its name. A slot of the pool's queues starts on
// a cache line of its own with the task pointer first, so that queuing a task
// writes one line and never a line that the taker of the slot before is
// reading.
struct alignas(64) PoolItem {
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
//
// The two queues (normal and priority) are rings of slots with two locks:
// posters write at the back under the post lock, the pool's threads take
// from the front under the take lock, and each side publishes its position
// for the other, so a poster and a taking thread never wait for each other's
// lock. Anything that changes the rings as a whole (growth, clearing,
// shut-down) holds both locks, the post lock first.
class PoolWorker : public Runnable, public std::enable_shared_from_this<PoolWorker> {
public:
    PoolWorker(ThreadPool* pool, std::string name, std::int32_t idleMs, std::uint32_t minThreads,
               std::uint32_t maxThreads);
    ~PoolWorker() override;

    void run() override;

    // Starts a thread if the pool is alive and below its maximum.
    void addThread();
    // True when some started thread is not busy.
    bool hasCapacity();
    // Signals the wake-up condition once, unless every waiting thread has
    // already been signalled.
    void wakeUpThread() EXCLUDES(takeLock_);
    // Decides, after a wait, whether the calling thread goes on; answers false
    // when it must end (the pool is gone, or it idled out above the minimum).
    bool stayAlive(bool& timedOut);
    // Detaches from the pool: drops the queued tasks and ends every thread
    // once its current task is done.
    void shutdown() EXCLUDES(postLock_, takeLock_);
    // shutdown(), then waits until every thread of the pool has ended (a
    // thread of the pool calling it is not waited for). Any thread.
    void shutdownAndJoin();
    // Queues an item (taken from `item`) and wakes a waiting thread if one is
    // not yet woken; answers false once shut down, leaving `item` as it was.
    // `woken` tells whether a thread was signalled; `grow` whether no thread
    // was signalled, none is free for the task and the pool is below its
    // maximum (the caller then calls addThread()). Any thread.
    bool post(PoolItem& item, bool priority, bool& woken, bool& grow) EXCLUDES(postLock_, takeLock_);
    // hasCapacity() with the queue length the caller already knows.
    bool hasCapacity(std::size_t queued) const;
    // Tasks in both queues; while others post or take, a value the queues
    // held at some moment of the call. Any thread, no lock.
    std::size_t queueSize() const;
    // Takes every queued task out (priority ones first) for the caller to discard.
    TaskQueue takeAll() EXCLUDES(postLock_, takeLock_);

    std::uint32_t threadCount();
    std::uint32_t busyCount();

private:
    // One queue: slots at absolute positions (a position's slot is the
    // position modulo the capacity). The back is stored by posters under the
    // post lock, the front by takers under the take lock; each is published
    // with release and read by the other side with acquire, so a slot's
    // contents pass with its position. The slots themselves are replaced
    // (grown, freed) only under both locks. Each side keeps its own copy of
    // the other's position and reads the shared one only when its copy says
    // full or empty, so the two sides' lines move once per hand-over, not per
    // look.
    struct Ring {
        // Read by both sides; written only under both locks.
        alignas(64) std::unique_ptr<PoolItem[]> slots;
        std::size_t capacity = 0;  // 0 or a power of two
        // The posters' line: the next position to fill, and the front as
        // the posters last saw it (post lock).
        alignas(64) std::atomic<std::size_t> back{0};
        std::size_t frontSeen = 0;
        // The takers' line: the next position to take, and the back as the
        // takers last saw it (take lock).
        alignas(64) std::atomic<std::size_t> front{0};
        std::size_t backSeen = 0;
    };

    // Starts one thread running run(); answers the pthread result and the
    // handle. The thread stays joinable until it ends: it then detaches
    // itself, unless shutdownAndJoin() has taken it to join.
    int createThread(pthread_t& handle) REQUIRES(workerLock_);
    static void* threadMain(void* arg);
    // Run by each thread as its last act.
    void threadEnded(pthread_t self);
    // Moves `item` into the back of `ring` (growing it if full).
    void pushBack(Ring& ring, PoolItem& item) REQUIRES(postLock_) EXCLUDES(takeLock_);
    // Moves the front of `ring` into the empty `out`; false when it is empty.
    bool popFront(Ring& ring, PoolItem& out) REQUIRES(takeLock_);
    // Returns once a queue looks non-empty, or after a short while.
    void waitBrieflyForWork() const;
    // Whether either queue holds a task, as the takers see it.
    bool anyQueued() REQUIRES(takeLock_);
    // Doubles a full ring; both locks held.
    static void grow(Ring& ring);
    // Frees the slots of empty queues that a burst grew far, if the post
    // lock is free at once (a taker must not wait for posters).
    void releaseLargeRings() REQUIRES(takeLock_);
    // Moves every queued item out; both locks held.
    TaskQueue takeAllLocked() REQUIRES(postLock_, takeLock_);
    // Counts one waiting thread as signalled if one is not yet; the caller
    // signals the condition after releasing the take lock.
    bool claimWaiter() REQUIRES(takeLock_);

    ThreadPool* pool_ GUARDED_BY(workerLock_);  // cleared by shutdown()
    const std::string name_;
    const std::int32_t idleMs_;
    const std::uint32_t minThreads_;
    const std::uint32_t maxThreads_;

    Ring normal_;
    Ring priority_;
    // Taken by every post; never held while waiting for the take lock except
    // to grow or clear the rings.
    alignas(64) FastMutex postLock_;
    bool accepting_ GUARDED_BY(postLock_) = true;  // cleared by shutdown() under both locks
    // Taken by a thread for each task it takes and held by the waiting
    // threads (the wake-up condition is used with it).
    alignas(64) FastMutex takeLock_ ACQUIRED_AFTER(postLock_);
    bool alive_ GUARDED_BY(takeLock_) = true;  // cleared by shutdown() under both locks
    // Signals sent to waiting threads and not yet taken. A thread is
    // signalled only when a waiter is not already on its way, so a burst of
    // tasks costs one wake-up per sleeping thread, not one per task.
    std::uint32_t signalled_ GUARDED_BY(takeLock_) = 0;
    Condition wakeUp_;
    // Threads about to wait or waiting on the wake-up condition; changed
    // under the take lock, read by posters without it. A thread counts itself
    // and then looks at the queues once more before it waits, and a poster
    // stores its back position before it reads this count: so either the
    // thread sees the task or the poster sees the thread and signals it
    // (under the take lock, which the thread holds until it waits). A
    // poster that sees no thread waiting signals nothing: the threads are
    // awake and look at the queues before they wait. A line of its own:
    // posters read it on every post.
    alignas(64) std::atomic<std::uint32_t> waiting_{0};
    // The thread count changes only under the worker lock (so the maximum
    // holds); both counts are atomic so that the per-task paths (enqueue's
    // capacity test, a thread's busy mark) need no lock.
    // The busy count, which every task changes twice, has a cache line of its
    // own, so that a poster reading the thread count does not miss on it.
    alignas(64) Mutex workerLock_;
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
    // Holds the queues and their locks; outlives the pool while its threads run.
    std::shared_ptr<PoolWorker> worker_;
    std::uint32_t minThreads_;
    std::uint32_t maxThreads_;
};

}  // namespace draxel
