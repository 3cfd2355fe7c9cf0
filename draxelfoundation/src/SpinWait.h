#pragma once
// The short user-space wait shared by draxel::Mutex and draxel::FastMutex.

#include <pthread.h>

#include "draxel/FastMutex.h"

namespace draxel {

// Most critical sections of the library are a few hundred nanoseconds long;
// waiting a little before sleeping in the kernel avoids a futex round trip
// per collision. The wait only reads the lock word (glibc keeps 0 there while
// the mutex is free) and tries to take the mutex only when it looks free, so
// the owner's cache line is not stolen by a failing atomic on every turn.
// Answers true when the mutex was taken.
constexpr int kSpinAttempts = 100;

inline bool spinAcquire(pthread_mutex_t& mutex) {
    for (int i = 0; i < kSpinAttempts; ++i) {
        cpuRelax();
        if (__atomic_load_n(&mutex.__data.__lock, __ATOMIC_RELAXED) == 0 && pthread_mutex_trylock(&mutex) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace draxel
