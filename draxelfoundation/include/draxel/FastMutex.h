#pragma once
// A non-recursive mutex for short, hot critical sections (task queues), and
// its scope guards. Unlike draxel::Mutex it lives inline (no heap record),
// cannot fail to be created, and waits a little in user space before it
// sleeps in the kernel. The owning thread must not lock it again.

#include <pthread.h>

#include "draxel/ThreadAnnotations.h"

namespace draxel {

class Condition;

// Tells the processor that the caller is busy-waiting.
inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield" ::: "memory");
#endif
}

class CAPABILITY("mutex") FastMutex {
public:
    FastMutex() = default;
    ~FastMutex();
    FastMutex(const FastMutex&) = delete;
    FastMutex& operator=(const FastMutex&) = delete;

    // The uncontended paths are inline: a hot queue takes and releases its
    // lock once per entry. The lock operations themselves are outside the
    // analysis: they take and give the capability that their callers see.
    void lock() ACQUIRE() NO_THREAD_SAFETY_ANALYSIS {
        if (pthread_mutex_trylock(&mutex_) != 0) {
            lockContended();
        }
    }
    void unlock() RELEASE() NO_THREAD_SAFETY_ANALYSIS { pthread_mutex_unlock(&mutex_); }
    // True when the mutex was free and is now held by the caller.
    bool tryLock() TRY_ACQUIRE(true) NO_THREAD_SAFETY_ANALYSIS { return pthread_mutex_trylock(&mutex_) == 0; }

private:
    friend class Condition;
    // Waits a little in user space, then in the kernel.
    void lockContended();
    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
};

// Locks on construction, unlocks on destruction unless unlock() came first.
// The guards act on the mutex through a member the analysis cannot follow.
class SCOPED_CAPABILITY FastScopedLock {
public:
    explicit FastScopedLock(FastMutex& mutex) ACQUIRE(mutex) NO_THREAD_SAFETY_ANALYSIS : mutex_(&mutex) {
        mutex_->lock();
    }
    ~FastScopedLock() RELEASE() NO_THREAD_SAFETY_ANALYSIS {
        if (mutex_ != nullptr) {
            mutex_->unlock();
        }
    }
    FastScopedLock(const FastScopedLock&) = delete;
    FastScopedLock& operator=(const FastScopedLock&) = delete;

    // Unlocks once and forgets the mutex.
    void unlock() RELEASE() NO_THREAD_SAFETY_ANALYSIS {
        if (mutex_ != nullptr) {
            mutex_->unlock();
            mutex_ = nullptr;
        }
    }

private:
    FastMutex* mutex_;
};

// Releases a mutex the caller holds for the guard's life, then takes it back.
class SCOPED_CAPABILITY FastScopedUnlock {
public:
    explicit FastScopedUnlock(FastMutex& mutex) RELEASE(mutex) NO_THREAD_SAFETY_ANALYSIS : mutex_(mutex) {
        mutex_.unlock();
    }
    // The analysis treats the end of every scoped capability as a release.
    ~FastScopedUnlock() RELEASE() NO_THREAD_SAFETY_ANALYSIS { mutex_.lock(); }
    FastScopedUnlock(const FastScopedUnlock&) = delete;
    FastScopedUnlock& operator=(const FastScopedUnlock&) = delete;

private:
    FastMutex& mutex_;
};

}  // namespace draxel
