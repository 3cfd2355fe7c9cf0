#include "draxel/ReentrantRWLock.h"

namespace draxel {

bool ReentrantRWLockOwnership::currentThreadHasReadAccess() const {
    return readers.find(pthread_self()) != readers.end();
}

bool ReentrantRWLockOwnership::currentThreadIsWriter() const {
    return hasWriter && pthread_equal(writer, pthread_self()) != 0;
}

ReentrantRWLock::ReentrantRWLock() : ownership_(std::make_unique<ReentrantRWLockOwnership>()) {}

ReentrantRWLock::~ReentrantRWLock() = default;

bool ReentrantRWLock::otherThreadWrites() const {
    return ownership_->hasWriter && !ownership_->currentThreadIsWriter();
}

bool ReentrantRWLock::readersOtherThanSelf() const {
    const auto& readers = ownership_->readers;
    if (readers.empty()) {
        return false;
    }
    return !(readers.size() == 1 && ownership_->currentThreadHasReadAccess());
}

// The lock operations themselves are outside the analysis: they take and
// give the capability that their callers see.
void ReentrantRWLock::readLock() NO_THREAD_SAFETY_ANALYSIS {
    FastScopedLock guard(mutex_);
    // A reader re-enters at once, and so does the writer: the waiting writers
    // wait for it, not the other way round.
    if (!ownership_->currentThreadHasReadAccess() && !ownership_->currentThreadIsWriter()) {
        while (otherThreadWrites() || waitingWriters_ > 0) {
            readers_.wait(mutex_);
        }
    }
    ++ownership_->readers[pthread_self()];
}

void ReentrantRWLock::readUnlock() NO_THREAD_SAFETY_ANALYSIS {
    FastScopedLock guard(mutex_);
    auto it = ownership_->readers.find(pthread_self());
    if (it == ownership_->readers.end()) {
        return;
    }
    if (--it->second == 0) {
        ownership_->readers.erase(it);
    }
    // Wake the writers when no reader is left, or when the one left may be a
    // thread waiting to upgrade.
    const bool wakeWriters =
        waitingWriters_ > 0 && !ownership_->currentThreadIsWriter() && ownership_->readers.size() <= 1;
    guard.unlock();
    if (wakeWriters) {
        writers_.broadcast();
    }
}

void ReentrantRWLock::writeLock() NO_THREAD_SAFETY_ANALYSIS {
    FastScopedLock guard(mutex_);
    if (ownership_->currentThreadIsWriter()) {
        ++ownership_->writerCount;
        return;
    }
    while (otherThreadWrites() || readersOtherThanSelf()) {
        ++waitingWriters_;
        writers_.wait(mutex_);
        --waitingWriters_;
    }
    ownership_->hasWriter = true;
    ownership_->writer = pthread_self();
    ownership_->writerCount = 1;
}

void ReentrantRWLock::writeUnlock() NO_THREAD_SAFETY_ANALYSIS {
    FastScopedLock guard(mutex_);
    if (ownership_->currentThreadIsWriter()) {
        if (--ownership_->writerCount == 0) {
            ownership_->hasWriter = false;
            ownership_->writer = pthread_t{};
        }
    }
    const bool stillWriter = ownership_->currentThreadIsWriter();
    const bool reads = ownership_->currentThreadHasReadAccess();
    const int waiting = waitingWriters_;
    guard.unlock();
    if (waiting > 0 && !stillWriter && !reads) {
        writers_.broadcast();
    } else if (waiting == 0 && !stillWriter) {
        readers_.broadcast();
    }
}

std::ostream& operator<<(std::ostream& out, const ReentrantRWLock& lock) {
    FastScopedLock guard(lock.mutex_);
    return out << "ReentrantRWLock waiting writers " << lock.waitingWriters_;
}

}  // namespace draxel
