/*
 * Lets threads wait for a flag guarded by the record's mutex. set() raises it and wakes one waiter
 * of an auto-reset event, or all waiters of a manual one. A successful wait lowers the flag again
 * only in the auto-reset case.
 */
#include "draxel/Event.h"

#include <cerrno>

#include "draxel/Condition.h"
#include "draxel/FastMutex.h"

namespace draxel {

struct Event::Record {
    explicit Record(bool autoReset) : autoReset(autoReset) {}
    bool autoReset;
    FastMutex mutex;
    bool signalled GUARDED_BY(mutex) = false;
    Condition condition;
};

Event::Event(bool autoReset) : record_(std::make_unique<Record>(autoReset)) {}

Event::~Event() = default;

bool Event::set() {
    FastScopedLock guard(record_->mutex);
    // A set while the flag is still up adds nothing: two sets in a row on an auto-reset event let
    // one wait through, not two.
    if (!record_->signalled) {
        record_->signalled = true;
        if (record_->autoReset) {
            record_->condition.signal();
        } else {
            record_->condition.broadcast();
        }
    }
    return true;
}

bool Event::reset() {
    if (record_->autoReset) {
        return false;
    }
    FastScopedLock guard(record_->mutex);
    record_->signalled = false;
    return true;
}

bool Event::wait() {
    FastScopedLock guard(record_->mutex);
    while (!record_->signalled) {
        record_->condition.wait(record_->mutex);
    }
    if (record_->autoReset) {
        record_->signalled = false;
    }
    return true;
}

bool Event::timedWait(long ms) {
    if (ms < 0) {
        return false;
    }
    FastScopedLock guard(record_->mutex);
    while (!record_->signalled) {
        if (record_->condition.timedWait(record_->mutex, ms) == ETIMEDOUT) {
            // The flag may have gone up just as the time ran out; the wait then still succeeds.
            if (!record_->signalled) {
                return false;
            }
            break;
        }
    }
    if (record_->autoReset) {
        record_->signalled = false;
    }
    return true;
}

}  // namespace draxel
