/*
 * Admits many readers or one writer: state_ counts the readers, is 0 when free and -1 under a
 * writer. Waiting writers hold new readers back.
 */
#include "draxel/RWLock.h"

namespace draxel {

// The lock operations themselves are outside the analysis: they take and
// give the capability that their callers see.
void RWLock::readLock() NO_THREAD_SAFETY_ANALYSIS {
    ScopedLock guard(mutex_);
    while (state_ == -1 || waitingWriters_ > 0) {
        readers_.wait(mutex_);
    }
    ++state_;
}

void RWLock::writeLock() NO_THREAD_SAFETY_ANALYSIS {
    ScopedLock guard(mutex_);
    while (state_ != 0) {
        ++waitingWriters_;
        writers_.wait(mutex_);
        --waitingWriters_;
    }
    state_ = -1;
}

void RWLock::unlock() NO_THREAD_SAFETY_ANALYSIS {
    ScopedLock guard(mutex_);
    // A writer's -1 becomes 0; one of three readers leaving makes it 2.
    state_ = (state_ == -1) ? 0 : state_ - 1;
    const int state = state_;
    const int waiting = waitingWriters_;
    guard.unlock();
    // While readers remain and a writer waits, nobody is woken; the last reader to leave signals
    // the writer.
    if (state == 0 && waiting > 0) {
        writers_.signal();
    } else if (waiting == 0) {
        readers_.broadcast();
    }
}

std::ostream& operator<<(std::ostream& out, const RWLock& lock) {
    ScopedLock guard(lock.mutex_);
    return out << "rwlock " << lock.state_ << ", waiting writers " << lock.waitingWriters_;
}

}  // namespace draxel
