/*
 * Keeps one periodic timer by pairing a TimerHelper with the callback it calls. The mutex guards
 * only the swapping of these members. The old helper is stopped after the lock is released,
 * because invalidate waits for a running callback, which would block forever if it needed the
 * mutex itself.
 */
#include "os/shared/CMDraxelTimer.h"

CMDraxelTimer::~CMDraxelTimer() { killTimer(); }

void CMDraxelTimer::setPeriodicTimer(std::shared_ptr<draxel::TimerCallback> callback, unsigned milliseconds) {
    std::shared_ptr<draxel::TimerHelper> previous;
    std::shared_ptr<draxel::TimerCallback> previousCallback;
    {
        draxel::ScopedLock lock(mutex_);
        previous = std::move(helper_);
        previousCallback = std::move(callback_);
        callback_ = std::move(callback);
        if (!callback_) {
            armResult_ = -1;
        } else {
            int result = -1;
            // The helper gets a bare pointer, so callback_ must keep the object alive as long as
            // the helper exists.
            helper_ = std::make_shared<draxel::TimerHelper>(callback_.get(), milliseconds, true, result);
            armResult_ = result;
        }
    }
    // The previous helper stops its timer (waiting for a running callback)
    // before its callback is released.
    if (previous) {
        previous->invalidate();
    }
    previous.reset();
    previousCallback.reset();
}

void CMDraxelTimer::killTimer() {
    std::shared_ptr<draxel::TimerHelper> helper;
    std::shared_ptr<draxel::TimerCallback> callback;
    {
        draxel::ScopedLock lock(mutex_);
        helper = std::move(helper_);
        callback = std::move(callback_);
    }
    if (helper) {
        helper->invalidate();
    }
    helper.reset();
    callback.reset();
}

int CMDraxelTimer::getArmResult() const {
    draxel::ScopedLock lock(mutex_);
    return armResult_;
}

bool CMDraxelTimer::isSet() const {
    draxel::ScopedLock lock(mutex_);
    // Also true after a failed arming, since the helper is kept even when armResult_ is -1.
    return helper_ != nullptr;
}
