#include "draxel/FastMutex.h"

#include "SpinWait.h"

namespace draxel {

FastMutex::~FastMutex() { pthread_mutex_destroy(&mutex_); }

// The lock operations themselves are outside the analysis: they take and
// give the capability that their callers see.
bool FastMutex::tryLock() NO_THREAD_SAFETY_ANALYSIS { return pthread_mutex_trylock(&mutex_) == 0; }

void FastMutex::lock() NO_THREAD_SAFETY_ANALYSIS {
    if (pthread_mutex_trylock(&mutex_) == 0) {
        return;
    }
    if (spinAcquire(mutex_)) {
        return;
    }
    pthread_mutex_lock(&mutex_);
}

void FastMutex::unlock() NO_THREAD_SAFETY_ANALYSIS { pthread_mutex_unlock(&mutex_); }

}  // namespace draxel
