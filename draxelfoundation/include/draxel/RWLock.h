#pragma once
// Writer-preferring read-write lock (not re-entrant) and its scope guards.

#include <ostream>

#include "draxel/Condition.h"
#include "draxel/Mutex.h"

namespace draxel {

class CAPABILITY("rwlock") RWLock {
public:
    RWLock() = default;
    RWLock(const RWLock&) = delete;
    RWLock& operator=(const RWLock&) = delete;

    void readLock() ACQUIRE_SHARED();
    void writeLock() ACQUIRE();
    // Releases either kind.
    void unlock() RELEASE_GENERIC();

    friend std::ostream& operator<<(std::ostream& out, const RWLock& lock);

private:
    mutable Mutex mutex_;
    int state_ GUARDED_BY(mutex_) = 0;  // 0 free, n > 0 readers, -1 a writer
    Condition readers_;
    int waitingWriters_ GUARDED_BY(mutex_) = 0;
    Condition writers_;
};

// The guards act on the lock through a member the analysis cannot follow.
class SCOPED_CAPABILITY ScopedReadRWLock {
public:
    explicit ScopedReadRWLock(RWLock& lock) ACQUIRE_SHARED(lock) NO_THREAD_SAFETY_ANALYSIS : lock_(lock) {
        lock_.readLock();
    }
    ~ScopedReadRWLock() RELEASE() NO_THREAD_SAFETY_ANALYSIS { lock_.unlock(); }
    ScopedReadRWLock(const ScopedReadRWLock&) = delete;
    ScopedReadRWLock& operator=(const ScopedReadRWLock&) = delete;

private:
    RWLock& lock_;
};

class SCOPED_CAPABILITY ScopedWriteRWLock {
public:
    explicit ScopedWriteRWLock(RWLock& lock) ACQUIRE(lock) NO_THREAD_SAFETY_ANALYSIS : lock_(lock) {
        lock_.writeLock();
    }
    ~ScopedWriteRWLock() RELEASE() NO_THREAD_SAFETY_ANALYSIS { lock_.unlock(); }
    ScopedWriteRWLock(const ScopedWriteRWLock&) = delete;
    ScopedWriteRWLock& operator=(const ScopedWriteRWLock&) = delete;

private:
    RWLock& lock_;
};

}  // namespace draxel
