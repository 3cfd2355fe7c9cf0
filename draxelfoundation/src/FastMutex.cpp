#include "draxel/FastMutex.h"

#include "SpinWait.h"

namespace draxel {

FastMutex::~FastMutex() { pthread_mutex_destroy(&mutex_); }

bool FastMutex::tryLock() { return pthread_mutex_trylock(&mutex_) == 0; }

void FastMutex::lock() {
    if (pthread_mutex_trylock(&mutex_) == 0) {
        return;
    }
    if (spinAcquire(mutex_)) {
        return;
    }
    pthread_mutex_lock(&mutex_);
}

void FastMutex::unlock() { pthread_mutex_unlock(&mutex_); }

}  // namespace draxel
