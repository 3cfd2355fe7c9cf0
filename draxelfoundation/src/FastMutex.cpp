/*
 * Takes a contended mutex by spinning briefly before it sleeps in pthread_mutex_lock.
 */
#include "draxel/FastMutex.h"

#include "SpinWait.h"

namespace draxel {

FastMutex::~FastMutex() { pthread_mutex_destroy(&mutex_); }

void FastMutex::lockContended() {
    if (spinAcquire(mutex_)) {
        return;
    }
    pthread_mutex_lock(&mutex_);
}

}  // namespace draxel
