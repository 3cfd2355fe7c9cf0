#pragma once
// Writer-preferring read-write lock (not re-entrant) and its scope guards.

#include <ostream>

#include "draxel/Condition.h"
#include "draxel/Mutex.h"

namespace draxel {

class RWLock {
public:
    RWLock() = default;
    RWLock(const RWLock&) = delete;
    RWLock& operator=(const RWLock&) = delete;

    void readLock();
    void writeLock();
    // Releases either kind.
    void unlock();

    friend std::ostream& operator<<(std::ostream& out, const RWLock& lock);

private:
    mutable Mutex mutex_;
    int state_ = 0;  // 0 free, n > 0 readers, -1 a writer
    Condition readers_;
    int waitingWriters_ = 0;
    Condition writers_;
};

class ScopedReadRWLock {
public:
    explicit ScopedReadRWLock(RWLock& lock) : lock_(lock) { lock_.readLock(); }
    ~ScopedReadRWLock() { lock_.unlock(); }
    ScopedReadRWLock(const ScopedReadRWLock&) = delete;
    ScopedReadRWLock& operator=(const ScopedReadRWLock&) = delete;

private:
    RWLock& lock_;
};

class ScopedWriteRWLock {
public:
    explicit ScopedWriteRWLock(RWLock& lock) : lock_(lock) { lock_.writeLock(); }
    ~ScopedWriteRWLock() { lock_.unlock(); }
    ScopedWriteRWLock(const ScopedWriteRWLock&) = delete;
    ScopedWriteRWLock& operator=(const ScopedWriteRWLock&) = delete;

private:
    RWLock& lock_;
};

}  // namespace draxel
