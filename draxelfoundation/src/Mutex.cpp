#include "draxel/Mutex.h"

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
