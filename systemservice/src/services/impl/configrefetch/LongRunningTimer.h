#pragma once
// The long-running timer of the configuration refetch: a background timer
// armed for about "ConfigRefetchInterval" hours (plus or minus one hour,
// drawn at random each time), which hands "LongRunningTimer" to its
// consumer at every expiry and re-arms itself. The interval is read when the
// timer starts and again whenever the key changes; values below 4 become 4,
// a missing or unreadable value is 8.
//
// Threads: start() and configRefetchIntervalChanged() run on the services
// dispatcher thread (the configuration notifier is connected there and calls
// back there); onTimer() runs on a thread of the shared utility pool;
// getConfigRefetchInterval() may be called on any thread. The interval, the
// random generator, the consumer and the configuration connection are
// guarded by mutex_; the background timer has its own lock. The consumer is
// called with no lock held. Destruction (on any thread) cancels the timer and
// drops the configuration connection (which then disconnects on the
// dispatcher).

#include <cstdint>
#include <memory>
#include <random>

#include "draxel/Mutex.h"
#include "draxel/ThreadAnnotations.h"
#include "draxel/TimeSource.h"
#include "draxelnetutils/common/BackgroundTimer.h"

namespace DraxelUnified {

class ConfigurationServiceProvider;
class PropertyNotifierConnection;
class RefetchConfigEventConsumer;

class LongRunningTimer : public draxel::common::BackgroundTimerCallback,
                         public std::enable_shared_from_this<LongRunningTimer> {
public:
    static constexpr std::int64_t kDefaultIntervalHours = 8;
    static constexpr std::int64_t kMinimumIntervalHours = 4;
    // Larger values are taken as this one, so that the delay in seconds
    // (one hour more than the interval at most) stays representable.
    static constexpr std::int64_t kMaximumIntervalHours = (INT64_MAX - std::int64_t{7200}) / 3600;

    // A timer with its own background timer on `time` (null: real time).
    // Any thread.
    [[nodiscard]] static std::shared_ptr<LongRunningTimer> build(
        std::shared_ptr<ConfigurationServiceProvider> configuration,
        std::shared_ptr<draxel::TimeSource> time = nullptr);
    // The random generator is seeded from `time`'s wall clock.
    LongRunningTimer(std::shared_ptr<ConfigurationServiceProvider> configuration,
                     std::shared_ptr<draxel::common::BackgroundTimer> timer, std::shared_ptr<draxel::TimeSource> time);
    ~LongRunningTimer() override;
    LongRunningTimer(const LongRunningTimer&) = delete;
    LongRunningTimer& operator=(const LongRunningTimer&) = delete;

    // Pool thread: re-arms, then sends "LongRunningTimer" to the consumer.
    void onTimer() override;
    // Dispatcher thread. Keeps the consumer (weakly), reads the interval,
    // arms the timer (replacing a pending delay) and listens to
    // "ConfigRefetchInterval". False only for an empty consumer.
    virtual bool start(const std::shared_ptr<RefetchConfigEventConsumer>& consumer);
    // Dispatcher thread: re-reads the interval; a pending delay is replaced
    // by one for the new interval when the interval changed.
    virtual void configRefetchIntervalChanged();
    // Hours. Any thread.
    virtual std::int64_t getConfigRefetchInterval() const;
    // Whether a delay is pending. Any thread.
    [[nodiscard]] bool isTimerSet() const;

private:
    // Reads "ConfigRefetchInterval"; true when the interval changed.
    bool setConfigRefetchIntervalFromConfig() REQUIRES(mutex_);
    // Seconds in [(interval - 1) * 3600, (interval + 1) * 3600].
    std::int64_t getRandomTime() REQUIRES(mutex_);

    const std::shared_ptr<ConfigurationServiceProvider> configuration_;
    const std::shared_ptr<draxel::common::BackgroundTimer> timer_;
    mutable draxel::Mutex mutex_;
    std::int64_t intervalHours_ GUARDED_BY(mutex_) = kDefaultIntervalHours;
    std::shared_ptr<PropertyNotifierConnection> intervalConnection_ GUARDED_BY(mutex_);
    std::weak_ptr<RefetchConfigEventConsumer> consumer_ GUARDED_BY(mutex_);
    std::minstd_rand0 random_ GUARDED_BY(mutex_);
};

// The seed of the refetch timers' generators: the wall clock's nanoseconds
// since the epoch modulo 0xFFFFFFFF, then modulo 2147483647; 0 becomes 1.
std::uint32_t refetchRandomSeed(const std::shared_ptr<draxel::TimeSource>& time);

}  // namespace DraxelUnified
