#pragma once
// The POSIX objects behind draxel::Mutex, shared with draxel::Condition.

#include <pthread.h>

#include "draxel/Mutex.h"

namespace draxel {

struct Mutex::Native {
    pthread_mutex_t mutex;
    pthread_mutexattr_t attributes;
    bool created = false;
};

}  // namespace draxel
