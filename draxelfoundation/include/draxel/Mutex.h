#pragma once
// Recursive mutex and its scope guards.

#include <pthread.h>

#include <memory>

namespace draxel {

class Condition;

// A recursive POSIX mutex: the owning thread may lock it again and must
// unlock it as often.
class Mutex {
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // POSIX result; 1 if the mutex could not be created.
    int lock();
    int unlock();

private:
    friend class Condition;
    struct Native;
    std::unique_ptr<Native> native_;
};

// Locks on construction, unlocks on destruction unless unlock() came first.
class ScopedLock {
public:
    explicit ScopedLock(Mutex& mutex);
    ~ScopedLock();
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

    // Unlocks once and forgets the mutex.
    void unlock();

private:
    Mutex* mutex_;
};

// Releases a mutex the caller holds for the guard's life, then takes it back.
class ScopedUnlock {
public:
    explicit ScopedUnlock(Mutex& mutex);
    ~ScopedUnlock();
    ScopedUnlock(const ScopedUnlock&) = delete;
    ScopedUnlock& operator=(const ScopedUnlock&) = delete;

private:
    Mutex* mutex_;
};

}  // namespace draxel
