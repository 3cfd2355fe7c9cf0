/*
 * Wraps a pthread condition variable that works with both Mutex and FastMutex. Timed waits turn a
 * relative time into an absolute monotonic deadline, and the results are the raw pthread codes,
 * ETIMEDOUT included. The caller holds the mutex when waiting and checks its predicate again
 * afterwards, since wakeups can be spurious.
 */
#include "draxel/Condition.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "MutexNative.h"

namespace draxel {

struct Condition::Native {
    pthread_cond_t cond;
};

namespace {

// Deadline `ms` from now on the monotonic clock, so that a step of the wall
// clock neither stretches nor cuts a wait.
timespec deadlineAfter(long ms) {
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        std::perror("currentTimeTimespec: clock_gettime");
        now = timespec{};
    }
    // A negative time counts as zero, giving a deadline of now.
    if (ms < 0) {
        ms = 0;
    }
    timespec deadline{};
    deadline.tv_sec = now.tv_sec + ms / 1000;
    deadline.tv_nsec = now.tv_nsec + (ms % 1000) * 1000000L;
    // Nanoseconds must stay below one second or the wait fails with EINVAL. From 10 s 700000000
    // ns, 1500 ms gives 11 s 1200000000 ns, carried to 12 s 200000000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

}  // namespace

Condition::Condition() : native_(std::make_unique<Native>()) {
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    // Must match the clock in deadlineAfter(); the default is the realtime clock.
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    const int rc = pthread_cond_init(&native_->cond, &attributes);
    pthread_condattr_destroy(&attributes);
    if (rc != 0) {
        std::printf("pthread_cond_init: failed to initialize condition variable\n");
        std::abort();
    }
}

// No thread may still be waiting here.
Condition::~Condition() { pthread_cond_destroy(&native_->cond); }

int Condition::signal() { return pthread_cond_signal(&native_->cond); }

int Condition::broadcast() { return pthread_cond_broadcast(&native_->cond); }

int Condition::wait(Mutex& mutex) { return pthread_cond_wait(&native_->cond, &mutex.native_->mutex); }

namespace {

int timedWaitOn(pthread_cond_t& cond, pthread_mutex_t& mutex, long ms) {
    const timespec deadline = deadlineAfter(ms);
    const int rc = pthread_cond_timedwait(&cond, &mutex, &deadline);
    if (rc == EINVAL) {
        std::printf("Condition::timedWait: pthread_cond_timedwait: EINVAL\n");
    }
    return rc;
}

}  // namespace

int Condition::timedWait(Mutex& mutex, long ms) { return timedWaitOn(native_->cond, mutex.native_->mutex, ms); }

int Condition::wait(FastMutex& mutex) { return pthread_cond_wait(&native_->cond, &mutex.mutex_); }

int Condition::timedWait(FastMutex& mutex, long ms) { return timedWaitOn(native_->cond, mutex.mutex_, ms); }

}  // namespace draxel
