#include "draxel/ThreadPool.h"

#include <pthread.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "SpinWait.h"
#include "draxel/Thread.h"
#include "draxellogger/DraxelLogger.h"

namespace draxel {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel-threadpool");

namespace {

// Tells every dropped task that it will not run; a hook that throws neither
// keeps the others from being told nor leaves the pool's destructor.
void discardAll(TaskQueue& tasks) noexcept {
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const std::shared_ptr<Task>& task = tasks[i].task;
        if (!task) {
            continue;  // a function has nothing to be told
        }
        try {
            task->onDiscarded();
        } catch (const std::exception& e) {
            DLOG_ERROR(kLog, "Discarding a task failed: " << e.what());
        } catch (...) {
            DLOG_ERROR(kLog, "Discarding a task failed with an unknown exception");
        }
    }
    tasks.clear();
}

// A function queued for a poster that waits until it has run.
class QueuedFunctionTask : public Task {
public:
    QueuedFunctionTask(TaskFunction fn, std::string name) : fn_(std::move(fn)), name_(std::move(name)) {}
    void execute() override { fn_(); }
    std::string name() const override { return name_; }

private:
    TaskFunction fn_;
    std::string name_;
};

// Renames the calling thread only when the name changes: the kernel call is
// not free and most tasks of a pool share a name.
class ThreadNameCache {
public:
    void set(const std::string& name) {
        if (!name.empty() && name != current_) {
            ThreadNameSetter::SetCurrentThreadName(name);
            current_ = name;
        }
    }

private:
    std::string current_;
};

}  // namespace

void setWorkerThreadName(const std::string& name) {
    ThreadNameSetter::SetCurrentThreadName(name.empty() ? std::string("PoolThread") : name);
}

PoolWorker::PoolWorker(ThreadPool* pool, std::string name, std::int32_t idleMs, std::uint32_t minThreads,
                       std::uint32_t maxThreads)
    : pool_(pool), name_(std::move(name)), idleMs_(idleMs), minThreads_(minThreads), maxThreads_(maxThreads) {}

PoolWorker::~PoolWorker() = default;

void PoolWorker::grow(Ring& ring) {
    const std::size_t front = ring.front.load(std::memory_order_relaxed);
    const std::size_t back = ring.back.load(std::memory_order_relaxed);
    const std::size_t grown = ring.capacity == 0 ? 16 : 2 * ring.capacity;
    std::unique_ptr<PoolItem[]> slots = std::make_unique<PoolItem[]>(grown);
    for (std::size_t position = front; position != back; ++position) {
        slots[position & (grown - 1)] = std::move(ring.slots[position & (ring.capacity - 1)]);
    }
    ring.slots = std::move(slots);
    ring.capacity = grown;
    ring.frontSeen = front;
    ring.backSeen = back;
}

void PoolWorker::pushBack(Ring& ring, PoolItem& item) {
    const std::size_t back = ring.back.load(std::memory_order_relaxed);  // stored only under the post lock
    if (back - ring.frontSeen >= ring.capacity) {
        ring.frontSeen = ring.front.load(std::memory_order_acquire);
        if (back - ring.frontSeen >= ring.capacity) {
            FastScopedLock takers(takeLock_);
            grow(ring);
        }
    }
    // A taken slot is left empty (see popFront()), so a task fills only its
    // pointer and a function only its own fields.
    PoolItem& slot = ring.slots[back & (ring.capacity - 1)];
    if (item.task) {
        slot.task = std::move(item.task);
    } else {
        slot.fn = std::move(item.fn);
        slot.name.swap(item.name);
    }
    // Sequentially consistent: ordered before the poster's look at the
    // waiting count (see waiting_).
    ring.back.store(back + 1, std::memory_order_seq_cst);
}

bool PoolWorker::popFront(Ring& ring, PoolItem& out) {
    const std::size_t front = ring.front.load(std::memory_order_relaxed);  // stored only under the take lock
    if (front == ring.backSeen) {
        ring.backSeen = ring.back.load(std::memory_order_seq_cst);
        if (front == ring.backSeen) {
            return false;
        }
    }
    PoolItem& slot = ring.slots[front & (ring.capacity - 1)];
    if (slot.task) {
        out.task = std::move(slot.task);
    } else {
        out.fn = std::move(slot.fn);
        out.name.swap(slot.name);  // `out` is empty: the slot is left empty too
    }
    ring.front.store(front + 1, std::memory_order_release);
    return true;
}

void PoolWorker::waitBrieflyForWork() const {
    for (int i = 0; i < kSpinAttempts; ++i) {
        for (const Ring* ring : {&priority_, &normal_}) {
            if (ring->back.load(std::memory_order_relaxed) != ring->front.load(std::memory_order_relaxed)) {
                return;
            }
        }
        cpuRelax();
    }
}

bool PoolWorker::anyQueued() {
    for (Ring* ring : {&priority_, &normal_}) {
        const std::size_t front = ring->front.load(std::memory_order_relaxed);
        if (front != ring->backSeen) {
            return true;
        }
        ring->backSeen = ring->back.load(std::memory_order_seq_cst);
        if (front != ring->backSeen) {
            return true;
        }
    }
    return false;
}

void PoolWorker::releaseLargeRings() {
    // Slots an empty queue keeps for reuse; a larger ring (left by an extreme
    // burst) is freed. Set well above the usual bursts: a ring freed and grown
    // again on every burst costs more than it saves.
    constexpr std::size_t kKeptSlots = 65536;
    if (normal_.capacity <= kKeptSlots && priority_.capacity <= kKeptSlots) {
        return;
    }
    if (!postLock_.tryLock()) {
        return;  // a poster is at work: the next emptied queue tries again
    }
    for (Ring* ring : {&normal_, &priority_}) {
        const std::size_t back = ring->back.load(std::memory_order_relaxed);
        if (ring->capacity > kKeptSlots && ring->front.load(std::memory_order_relaxed) == back) {
            ring->slots.reset();
            ring->capacity = 0;
            ring->frontSeen = back;
            ring->backSeen = back;
        }
    }
    postLock_.unlock();
}

void* PoolWorker::threadMain(void* arg) {
    std::unique_ptr<std::shared_ptr<PoolWorker>> owner(static_cast<std::shared_ptr<PoolWorker>*>(arg));
    const std::shared_ptr<PoolWorker> worker = std::move(*owner);
    owner.reset();
    worker->run();
    worker->threadEnded(pthread_self());
    return nullptr;
}

int PoolWorker::createThread(pthread_t& handle) {
    auto arg = std::make_unique<std::shared_ptr<PoolWorker>>(shared_from_this());
    const int rc = pthread_create(&handle, nullptr, &PoolWorker::threadMain, arg.get());
    if (rc == 0) {
        static_cast<void>(arg.release());  // owned by the new thread now
    }
    return rc;
}

void PoolWorker::threadEnded(pthread_t self) {
    ScopedLock guard(workerLock_);
    if (joining_) {
        return;  // shutdownAndJoin() joins this thread
    }
    for (auto it = threads_.begin(); it != threads_.end(); ++it) {
        if (pthread_equal(*it, self) != 0) {
            threads_.erase(it);
            break;
        }
    }
    pthread_detach(self);
}

void PoolWorker::shutdownAndJoin() {
    shutdown();
    std::vector<pthread_t> threads;
    {
        ScopedLock guard(workerLock_);
        joining_ = true;
        threads.swap(threads_);
    }
    const pthread_t self = pthread_self();
    for (const pthread_t thread : threads) {
        if (pthread_equal(thread, self) != 0) {
            pthread_detach(thread);  // a task of this pool asked: it ends after its task
        } else {
            pthread_join(thread, nullptr);
        }
    }
}

void PoolWorker::addThread() {
    ScopedLock guard(workerLock_);
    if (pool_ == nullptr || threadCount_ >= maxThreads_) {
        return;
    }
    pthread_t handle{};
    const int rc = createThread(handle);
    if (rc == 0) {
        threads_.push_back(handle);
        ++threadCount_;
    } else {
        DLOG_ERROR(kLog,
                   "Pool '" << name_ << "' could not start a thread: " << rc << " (running " << threadCount_ << ")");
    }
}

// True when the threads that are neither busy nor already spoken for by a
// queued task can take one more. A thread counts as free from its creation
// until it takes a task, so the queued tasks are subtracted too: otherwise a
// quick burst would find the one new thread "free" again and again and run
// strictly one after another.
bool PoolWorker::hasCapacity() { return hasCapacity(queueSize()); }

bool PoolWorker::hasCapacity(std::size_t queued) const { return threadCount_.load() > busyCount_.load() + queued; }

bool PoolWorker::claimWaiter() {
    if (waiting_.load(std::memory_order_relaxed) <= signalled_) {
        return false;
    }
    ++signalled_;
    return true;
}

void PoolWorker::wakeUpThread() {
    FastScopedLock guard(takeLock_);
    if (claimWaiter()) {
        guard.unlock();
        // Signalled after the unlock, so the woken thread does not run into
        // a lock still held.
        wakeUp_.signal();
    }
}

bool PoolWorker::stayAlive(bool& timedOut) {
    ScopedLock guard(workerLock_);
    if (pool_ == nullptr) {
        --threadCount_;
        return false;
    }
    if (timedOut && threadCount_ > minThreads_) {
        --threadCount_;
        return false;
    }
    timedOut = false;
    return true;
}

std::uint32_t PoolWorker::threadCount() { return threadCount_.load(); }

std::uint32_t PoolWorker::busyCount() { return busyCount_.load(); }

bool PoolWorker::post(PoolItem& item, bool priority, bool& woken, bool& grow) {
    woken = false;
    grow = false;
    // Only a pool below its maximum may grow, so only it needs the count of
    // queued tasks (which reads the takers' positions); addThread() checks the
    // maximum again under the worker lock.
    const bool mayGrow = threadCount_.load() < maxThreads_;
    std::size_t queued = 0;
    {
        FastScopedLock guard(postLock_);
        if (!accepting_) {
            return false;
        }
        Ring& ring = priority ? priority_ : normal_;
        pushBack(ring, item);
        if (mayGrow) {
            for (const Ring* r : {&normal_, &priority_}) {
                queued += r->back.load(std::memory_order_relaxed) - r->front.load(std::memory_order_acquire);
            }
        }
    }
    // A free thread that was not signalled is awake (between tasks, or just
    // started) and looks at the queues before it waits again; a new thread is
    // started only when the queued tasks outnumber such threads.
    if (waiting_.load(std::memory_order_seq_cst) != 0) {
        FastScopedLock takers(takeLock_);
        woken = claimWaiter();
    }
    if (woken) {
        // Signalled after the unlock, so the woken thread does not run into
        // a lock still held.
        wakeUp_.signal();
    }
    grow = !woken && mayGrow && !hasCapacity(queued);
    return true;
}

std::size_t PoolWorker::queueSize() const {
    // The front first: it never passes the back, so each difference is one
    // the queue had between the two reads.
    std::size_t queued = 0;
    for (const Ring* ring : {&normal_, &priority_}) {
        const std::size_t front = ring->front.load(std::memory_order_acquire);
        queued += ring->back.load(std::memory_order_acquire) - front;
    }
    return queued;
}

TaskQueue PoolWorker::takeAllLocked() {
    TaskQueue taken;
    for (Ring* ring : {&priority_, &normal_}) {
        const std::size_t back = ring->back.load(std::memory_order_relaxed);
        for (std::size_t position = ring->front.load(std::memory_order_relaxed); position != back; ++position) {
            PoolItem& slot = ring->slots[position & (ring->capacity - 1)];
            PoolItem& out = taken.push_back_slot();
            out.task = std::move(slot.task);
            out.fn = std::move(slot.fn);
            out.name.swap(slot.name);
        }
        ring->front.store(back, std::memory_order_release);
        ring->frontSeen = back;
        ring->backSeen = back;
    }
    return taken;
}

TaskQueue PoolWorker::takeAll() {
    FastScopedLock posters(postLock_);
    FastScopedLock takers(takeLock_);
    return takeAllLocked();
}

void PoolWorker::run() {
    ThreadNameCache threadName;
    const std::string poolName = name_.empty() ? std::string("PoolThread") : name_;
    bool timedOut = false;
    bool ranDry = false;
    threadName.set(poolName);
    for (;;) {
        if (!stayAlive(timedOut)) {
            break;
        }
        if (ranDry && threadCount_.load() >= maxThreads_) {
            // Just out of tasks: a steady stream of posts usually brings the
            // next one within a few microseconds, so look for it a little
            // before going the way to sleep (which costs the next poster a
            // wake-up call). Reads only the positions that every post and
            // take store anyway, without a lock. Only at the maximum: below
            // it, a poster that finds no thread waiting starts a new one.
            waitBrieflyForWork();
        }
        ranDry = false;
        FastScopedLock queueGuard(takeLock_);
        if (alive_ && !anyQueued()) {
            // Idle threads bear the pool's name. Renamed only when about to
            // wait, not between two queued tasks.
            FastScopedUnlock unlocked(takeLock_);
            threadName.set(poolName);
        }
        while (alive_ && !timedOut && !anyQueued()) {
            // Counted first, then one more look (see waiting_): a task posted
            // from here on either is seen now or brings a signal, which cannot
            // come before the wait since the signalling poster needs the take
            // lock.
            waiting_.fetch_add(1, std::memory_order_seq_cst);
            const bool wait = !anyQueued();
            int rc = 0;
            if (wait) {
                // Only an idle wait that ends with nothing to do counts as a
                // time-out; a task that arrived with the time-out is still served.
                rc = wakeUp_.timedWait(takeLock_, idleMs_);
            }
            waiting_.fetch_sub(1, std::memory_order_relaxed);
            if (wait && signalled_ > 0) {
                --signalled_;
            }
            if (signalled_ > waiting_.load(std::memory_order_relaxed)) {
                signalled_ = waiting_.load(std::memory_order_relaxed);
            }
            if (rc != 0 && !anyQueued()) {
                timedOut = true;
            }
        }
        while (alive_ && !timedOut) {
            PoolItem item;
            if (!popFront(priority_, item) && !popFront(normal_, item)) {
                ranDry = true;
                break;
            }
            // More work: pass the wake-up on rather than leave it to the poster.
            const bool passOn = waiting_.load(std::memory_order_relaxed) > signalled_ && anyQueued() && claimWaiter();
            if (!passOn && !anyQueued()) {
                releaseLargeRings();
            }
            FastScopedUnlock unlocked(takeLock_);
            if (passOn) {
                wakeUp_.signal();
            }
            ++busyCount_;
            std::string taskName;
            // A function's name lies beside it; a task is asked.
            const std::string* name = &item.name;
            try {
                if (item.task) {
                    taskName = item.task->name();
                    name = &taskName;
                    threadName.set(taskName);
                    item.task->execute();
                } else {
                    threadName.set(item.name);
                    item.fn();
                }
            } catch (const std::exception& e) {
                DLOG_ERROR(kLog, "Pool '" << name_ << "': task '" << *name << "' threw an exception: " << e.what());
            } catch (...) {
                DLOG_ERROR(kLog, "Pool '" << name_ << "': task '" << *name << "' threw an unknown exception");
            }
            item.task.reset();
            item.fn.reset();
            --busyCount_;
        }
    }
    // This thread is no longer counted. A task queued while it was deciding to
    // leave may have been promised to it (the poster saw a free thread), so
    // look once more and hand such a task to a new thread.
    bool pending = false;
    {
        FastScopedLock queueGuard(takeLock_);
        pending = alive_ && anyQueued();
    }
    if (pending) {
        addThread();
    }
}

void PoolWorker::shutdown() {
    {
        ScopedLock guard(workerLock_);
        if (pool_ == nullptr) {
            return;
        }
        pool_ = nullptr;
    }
    TaskQueue dropped;
    {
        FastScopedLock posters(postLock_);
        FastScopedLock takers(takeLock_);
        accepting_ = false;
        alive_ = false;
        dropped = takeAllLocked();
        wakeUp_.broadcast();
    }
    discardAll(dropped);
}

ThreadPool::ThreadPool(unsigned minThreads, unsigned maxThreads, const std::string& name, unsigned idleSeconds)
    : minThreads_(minThreads), maxThreads_(maxThreads) {
    worker_ = std::make_shared<PoolWorker>(this, name, static_cast<std::int32_t>(idleSeconds * 1000U), minThreads_,
                                           maxThreads_);
    for (unsigned i = 0; i < minThreads_; ++i) {
        worker_->addThread();
    }
}
ThreadPool::ThreadPool(unsigned minThreads, unsigned maxThreads, unsigned idleSeconds)
    : ThreadPool(minThreads, maxThreads, std::string(), idleSeconds) {}

ThreadPool::~ThreadPool() {
    worker_->shutdown();
    worker_.reset();
}

void ThreadPool::enqueue(std::shared_ptr<Task> task, bool blocking, bool priority) {
    if (!task) {
        return;
    }
    std::shared_ptr<BlockingTask> wrapper;
    if (blocking) {
        wrapper = std::make_shared<BlockingTask>(std::move(task));
        task = wrapper;
    }
    PoolItem item;
    item.task = std::move(task);
    bool woken = false;
    bool grow = false;
    if (!worker_->post(item, priority, woken, grow)) {
        item.task->onDiscarded();
        return;
    }
    if (grow) {
        worker_->addThread();
    }
    if (wrapper) {
        wrapper->wait();
    }
}

void ThreadPool::enqueue(TaskFunction fn, const std::string& name, bool blocking, bool priority) {
    if (!fn) {
        // Queued as a task, to throw where it runs.
        enqueue(std::make_shared<ZarvikCoreUtils::FunctionTask>(std::function<void()>(), name), blocking, priority);
        return;
    }
    if (blocking) {
        enqueue(std::make_shared<QueuedFunctionTask>(std::move(fn), name), true, priority);
        return;
    }
    PoolItem item;
    item.fn = std::move(fn);
    item.name = name;
    bool woken = false;
    bool grow = false;
    if (!worker_->post(item, priority, woken, grow)) {
        return;  // shut down: the function is dropped unrun
    }
    if (grow) {
        worker_->addThread();
    }
}

std::size_t ThreadPool::queueSize() const { return worker_->queueSize(); }

void ThreadPool::shutdownAndJoin() { worker_->shutdownAndJoin(); }

void ThreadPool::clearQueue() {
    TaskQueue dropped = worker_->takeAll();
    discardAll(dropped);
}

}  // namespace draxel
