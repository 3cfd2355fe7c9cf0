#pragma once
// Condition variable used with draxel::Mutex.

#include <memory>

#include "draxel/FastMutex.h"
#include "draxel/Mutex.h"

namespace draxel {

class Condition {
public:
    // Aborts the process if the condition cannot be created.
    Condition();
    ~Condition();
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    // Each answers the POSIX result. The caller holds the mutex.
    int signal();
    int broadcast();
    int wait(Mutex& mutex) REQUIRES(mutex);
    // Waits at most `ms` milliseconds, measured on the monotonic clock;
    // answers ETIMEDOUT on time-out.
    int timedWait(Mutex& mutex, long ms) REQUIRES(mutex);
    // The same with a draxel::FastMutex.
    int wait(FastMutex& mutex) REQUIRES(mutex);
    int timedWait(FastMutex& mutex, long ms) REQUIRES(mutex);

private:
    struct Native;
    std::unique_ptr<Native> native_;
};

}  // namespace draxel
