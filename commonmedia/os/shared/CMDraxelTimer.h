#pragma once
// ICMTimer over draxel::TimerHelper. Owner's thread only; the callback runs
// on the timer's thread.

#include <memory>

#include "commonmedia/ICMOSFactory.h"
#include "draxel/Mutex.h"
#include "draxel/Timer.h"

class CMDraxelTimer final : public ICMTimer {
public:
    CMDraxelTimer() = default;
    ~CMDraxelTimer();
    CMDraxelTimer(const CMDraxelTimer&) = delete;
    CMDraxelTimer& operator=(const CMDraxelTimer&) = delete;

    void setPeriodicTimer(std::shared_ptr<draxel::TimerCallback> callback, unsigned milliseconds) override;
    void killTimer() override;

    // Arm result of the last timer: 0, or -1 when it could not be armed.
    int getArmResult() const;
    bool isSet() const;

private:
    mutable draxel::Mutex mutex_;
    int armResult_ GUARDED_BY(mutex_) = 0;
    std::shared_ptr<draxel::TimerHelper> helper_ GUARDED_BY(mutex_);
    std::shared_ptr<draxel::TimerCallback> callback_ GUARDED_BY(mutex_);
};
