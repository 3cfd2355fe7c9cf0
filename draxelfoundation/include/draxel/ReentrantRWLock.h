/*
 * Lets a thread take again a lock it already holds by recording holds per thread: a count for each
 * reading thread, and one writer with a count of its own. An internal mutex guards that record,
 * and readers and writers have separate conditions to wait on. Holds belong to the thread that
 * took them, so a scope guard must be destroyed on the thread that made it.
 */
#pragma once
// Re-entrant, writer-preferring read-write lock that knows its holders.

#include <pthread.h>

#include <map>
#include <memory>
#include <ostream>

#include "draxel/Condition.h"
#include "draxel/Mutex.h"

namespace draxel {

struct ReentrantRWLockOwnership {
    // Read locks held, by thread (pthread_t is an integer handle on Linux).
    std::map<pthread_t, int> readers;
    // Kept apart from the handle because pthread_t has no portable value that means no thread.
    bool hasWriter = false;
    pthread_t writer{};
    // Nested write locks of that one thread: after two writeLock() calls, one writeUnlock() still
    // leaves it the writer.
    int writerCount = 0;

    bool currentThreadHasReadAccess() const;
    bool currentThreadIsWriter() const;
};

class CAPABILITY("rwlock") ReentrantRWLock {
public:
    ReentrantRWLock();
    ~ReentrantRWLock();
    ReentrantRWLock(const ReentrantRWLock&) = delete;
    ReentrantRWLock& operator=(const ReentrantRWLock&) = delete;

    void readLock() ACQUIRE_SHARED();
    void readUnlock() RELEASE_SHARED();
    void writeLock() ACQUIRE();
    void writeUnlock() RELEASE();

    friend std::ostream& operator<<(std::ostream& out, const ReentrantRWLock& lock);

private:
    // Callers hold mutex_ across both the check and the action based on it, since the answer can
    // change once it is released.
    bool otherThreadWrites() const REQUIRES(mutex_);
    bool readersOtherThanSelf() const REQUIRES(mutex_);

    // Mutable so that code given a const lock, such as operator<<, can still take it.
    mutable FastMutex mutex_;
    // The annotation covers the record pointed to, not the pointer itself.
    std::unique_ptr<ReentrantRWLockOwnership> ownership_ PT_GUARDED_BY(mutex_);
    Condition readers_;
    int waitingWriters_ GUARDED_BY(mutex_) = 0;
    Condition writers_;
};

// The guards act on the lock through a member the analysis cannot follow.
class SCOPED_CAPABILITY ScopedReadReentrantRWLock {
public:
    explicit ScopedReadReentrantRWLock(ReentrantRWLock& lock) ACQUIRE_SHARED(lock) NO_THREAD_SAFETY_ANALYSIS
        : lock_(lock) {
        lock_.readLock();
    }
    ~ScopedReadReentrantRWLock() RELEASE() NO_THREAD_SAFETY_ANALYSIS { lock_.readUnlock(); }
    ScopedReadReentrantRWLock(const ScopedReadReentrantRWLock&) = delete;
    ScopedReadReentrantRWLock& operator=(const ScopedReadReentrantRWLock&) = delete;

private:
    // A reference, so the lock must outlive the guard.
    ReentrantRWLock& lock_;
};

class SCOPED_CAPABILITY ScopedWriteReentrantRWLock {
public:
    explicit ScopedWriteReentrantRWLock(ReentrantRWLock& lock) ACQUIRE(lock) NO_THREAD_SAFETY_ANALYSIS : lock_(lock) {
        lock_.writeLock();
    }
    ~ScopedWriteReentrantRWLock() RELEASE() NO_THREAD_SAFETY_ANALYSIS { lock_.writeUnlock(); }
    ScopedWriteReentrantRWLock(const ScopedWriteReentrantRWLock&) = delete;
    ScopedWriteReentrantRWLock& operator=(const ScopedWriteReentrantRWLock&) = delete;

private:
    ReentrantRWLock& lock_;
};

}  // namespace draxel
