#include "draxel/Mutex.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "draxel/TimeSource.h"

#include "MutexNative.h"
#include "SpinWait.h"

namespace draxel {

Mutex::Mutex() : native_(std::make_unique<Native>()) {
    pthread_mutexattr_init(&native_->attributes);
    pthread_mutexattr_settype(&native_->attributes, PTHREAD_MUTEX_RECURSIVE);
    native_->created = pthread_mutex_init(&native_->mutex, &native_->attributes) == 0;
}

Mutex::~Mutex() {
    if (native_->created) {
        pthread_mutex_destroy(&native_->mutex);
    }
    pthread_mutexattr_destroy(&native_->attributes);
}

int Mutex::lock() NO_THREAD_SAFETY_ANALYSIS {
    if (!native_->created) {
        return 1;
    }
    // A trylock first: it also succeeds when the caller already holds the mutex.
    if (pthread_mutex_trylock(&native_->mutex) == 0) {
        return 0;
    }
    if (spinAcquire(native_->mutex)) {
        return 0;
    }
    return pthread_mutex_lock(&native_->mutex);
}

bool Mutex::tryLock() NO_THREAD_SAFETY_ANALYSIS {
    return native_->created && pthread_mutex_trylock(&native_->mutex) == 0;
}

bool Mutex::tryLockFor(std::chrono::milliseconds wait) NO_THREAD_SAFETY_ANALYSIS {
    if (!native_->created) {
        return false;
    }
    if (pthread_mutex_trylock(&native_->mutex) == 0) {
        return true;
    }
    // pthread_mutex_timedlock counts the wall clock: the wait is taken in
    // short slices, each checked against the monotonic deadline, so that a
    // step of the wall clock stretches or cuts at most one slice.
    const std::shared_ptr<TimeSource> clock = TimeSource::real();
    const auto deadline = clock->steadyNow() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - clock->steadyNow());
        if (left.count() <= 0) {
            return false;
        }
        const auto slice = std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(100));
        const auto until = std::chrono::duration_cast<std::chrono::nanoseconds>(
            (clock->wallNow() + std::chrono::duration_cast<TimeSource::WallClock::duration>(slice)).time_since_epoch());
        timespec absolute{};
        absolute.tv_sec = static_cast<time_t>(until.count() / 1000000000LL);
        absolute.tv_nsec = static_cast<long>(until.count() % 1000000000LL);
        const int rc = pthread_mutex_timedlock(&native_->mutex, &absolute);
        if (rc == 0) {
            return true;
        }
        if (rc != ETIMEDOUT) {
            return false;
        }
    }
}

int Mutex::unlock() NO_THREAD_SAFETY_ANALYSIS { return native_->created ? pthread_mutex_unlock(&native_->mutex) : 1; }

// The guards act on the mutex through a pointer the analysis cannot follow.
ScopedLock::ScopedLock(Mutex& mutex) NO_THREAD_SAFETY_ANALYSIS : mutex_(&mutex) { mutex_->lock(); }

ScopedLock::~ScopedLock() NO_THREAD_SAFETY_ANALYSIS {
    if (mutex_ != nullptr) {
        mutex_->unlock();
    }
}

void ScopedLock::unlock() NO_THREAD_SAFETY_ANALYSIS {
    if (mutex_ != nullptr) {
        mutex_->unlock();
        mutex_ = nullptr;
    }
}

ScopedUnlock::ScopedUnlock(Mutex& mutex) NO_THREAD_SAFETY_ANALYSIS : mutex_(&mutex) { mutex_->unlock(); }

ScopedUnlock::~ScopedUnlock() NO_THREAD_SAFETY_ANALYSIS { mutex_->lock(); }

}  // namespace draxel
