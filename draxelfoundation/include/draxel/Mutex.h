#pragma once
// Recursive mutex and its scope guards.

#include <pthread.h>

#include <chrono>
#include <memory>

#include "draxel/ThreadAnnotations.h"

namespace draxel {

class Condition;

// A recursive POSIX mutex: the owning thread may lock it again and must
// unlock it as often. draxel::FastMutex (not re-entrant) is the default; a
// lock member of this type says in its comment why it is re-entered.
class CAPABILITY("mutex") Mutex {
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // POSIX result; 1 if the mutex could not be created.
    int lock() ACQUIRE();
    int unlock() RELEASE();
    // Takes the mutex only if that needs no wait (also when the caller
    // already holds it); true when taken.
    bool tryLock() TRY_ACQUIRE(true);
    // Takes the mutex, waiting at most `wait` (measured on the monotonic
    // clock); true when taken. Immediate when the caller already holds it.
    bool tryLockFor(std::chrono::milliseconds wait) TRY_ACQUIRE(true);

private:
    friend class Condition;
    struct Native;
    std::unique_ptr<Native> native_;
};

// Locks on construction, unlocks on destruction unless unlock() came first.
class SCOPED_CAPABILITY ScopedLock {
public:
    explicit ScopedLock(Mutex& mutex) ACQUIRE(mutex);
    ~ScopedLock() RELEASE();
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

    // Unlocks once and forgets the mutex.
    void unlock() RELEASE();

private:
    Mutex* mutex_;
};

// Releases a mutex the caller holds for the guard's life, then takes it back.
class SCOPED_CAPABILITY ScopedUnlock {
public:
    explicit ScopedUnlock(Mutex& mutex) RELEASE(mutex);
    // The analysis treats the end of every scoped capability as a release.
    ~ScopedUnlock() RELEASE();
    ScopedUnlock(const ScopedUnlock&) = delete;
    ScopedUnlock& operator=(const ScopedUnlock&) = delete;

private:
    Mutex* mutex_;
};

}  // namespace draxel
