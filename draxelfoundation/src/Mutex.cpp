#include "draxel/Mutex.h"

#include "MutexNative.h"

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

namespace {

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield" ::: "memory");
#endif
}

// Most critical sections of the library are a few hundred nanoseconds long;
// trying a little before sleeping in the kernel avoids a futex round trip
// per collision.
constexpr int kSpinAttempts = 64;

}  // namespace

int Mutex::lock() {
    if (!native_->created) {
        return 1;
    }
    for (int i = 0; i < kSpinAttempts; ++i) {
        if (pthread_mutex_trylock(&native_->mutex) == 0) {
            return 0;
        }
        cpuRelax();
    }
    return pthread_mutex_lock(&native_->mutex);
}

int Mutex::unlock() { return native_->created ? pthread_mutex_unlock(&native_->mutex) : 1; }

ScopedLock::ScopedLock(Mutex& mutex) : mutex_(&mutex) { mutex_->lock(); }

ScopedLock::~ScopedLock() {
    if (mutex_ != nullptr) {
        mutex_->unlock();
    }
}

void ScopedLock::unlock() {
    if (mutex_ != nullptr) {
        mutex_->unlock();
        mutex_ = nullptr;
    }
}

ScopedUnlock::ScopedUnlock(Mutex& mutex) : mutex_(&mutex) { mutex_->unlock(); }

ScopedUnlock::~ScopedUnlock() { mutex_->lock(); }

}  // namespace draxel
