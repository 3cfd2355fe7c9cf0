#pragma once
// A one-shot timer for long delays that still fires sensibly on a device
// whose process is put to sleep: besides the armed core timer, the elapsed
// wall-clock time is checked whenever the application leaves or wakes in the
// background and when the device resumes. Whichever comes first fires the
// callback, exactly once, on a thread of the shared utility pool.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "draxel/FastMutex.h"
#include "draxel/Mutex.h"
#include "draxel/TimeSource.h"
#include "draxel/Timer.h"
#include "systemmonitor/SystemMonitorTypes.h"

namespace draxel {
namespace common {

class BackgroundTimerCallback {
public:
    virtual ~BackgroundTimerCallback() = default;
    virtual void onTimer() = 0;
};

// One armed delay; every BackgroundTimer::setTimer builds a new one.
class BackgroundTimerImpl : public DraxelSystemMonitor::AppEventObserver,
                            public DraxelSystemMonitor::PowerEventObserver,
                            public draxel::Timer {
public:
    // A duration of 0 or less never fires. The core timer counts at most
    // 0xFFFFFFFF milliseconds at a time; a longer delay is served in equal
    // periods that together are never shorter than the duration.
    // The core timer and the wall-clock checks run on `time` (null: real
    // time). On a simulated source the core expiry comes in its advance().
    BackgroundTimerImpl(std::weak_ptr<BackgroundTimerCallback> callback, std::int64_t seconds,
                        std::shared_ptr<draxel::TimeSource> time = nullptr);
    ~BackgroundTimerImpl() override;

    void onAppEvent(DraxelSystemMonitor::AppStateEventTypeEnum::AppEventType type) override;
    void onPowerEvent(DraxelSystemMonitor::PowerEventTypeEnum::PowerEventType type) override;

    bool isExpired();
    // Test-and-set of the expired flag: true if this call set it.
    bool changeStateToExpired();
    // Expires the delay and disarms the core timer, waiting for a running expiry.
    void killTimer();
    // Whole seconds between the start and now, on the wall clock.
    std::int64_t getTimeElapsed() const;
    bool hasDurationElapsed() const;

protected:
    void onTimer() override;

private:
    void notifyCallback();
    void checkDue(const char* reason, const char* handler, int event);

    draxel::FastMutex mutex_;
    bool expired_ GUARDED_BY(mutex_) = false;
    const std::int64_t duration_;
    const std::shared_ptr<draxel::TimeSource> time_;
    std::chrono::system_clock::time_point startTime_;
    const std::weak_ptr<BackgroundTimerCallback> callback_;
    std::string expectedFireTime_;
    // Core-timer periods still to run before the delay is over.
    std::uint64_t periodsLeft_ GUARDED_BY(mutex_) = 0;
};

class BackgroundTimer {
public:
    BackgroundTimer();
    // Every delay set through this timer runs on `time` (null: real time).
    explicit BackgroundTimer(std::shared_ptr<draxel::TimeSource> time);
    virtual ~BackgroundTimer();
    BackgroundTimer(const BackgroundTimer&) = delete;
    BackgroundTimer& operator=(const BackgroundTimer&) = delete;

    // Replaces any current delay (killed, never fires) by a new one.
    virtual void setTimer(std::weak_ptr<BackgroundTimerCallback> callback, std::int64_t seconds);
    virtual void cancelTimer();
    // True while holding a delay that has not expired.
    virtual bool isSet();

private:
    const std::shared_ptr<draxel::TimeSource> time_;
    draxel::FastMutex mutex_;
    std::shared_ptr<BackgroundTimerImpl> impl_ GUARDED_BY(mutex_);
};

}  // namespace common
}  // namespace draxel
