#pragma once
// The one-shot refetch shortly after sign-in: once started, every time the
// life cycle's state becomes SIGNEDIN a background timer is armed for 1 to 5
// whole minutes (drawn at random), and its expiry hands "LoggedIn" to the
// consumer. The refetch handler starts it for a sign-in with fast login and
// stops it at the sign-out. The refetch handler also asks it whether the user is signed in.
//
// Reading the life cycle off the dispatcher: the producer never waits for
// the services dispatcher. It keeps the state it hears through the life
// cycle's state notifier (connected on the dispatcher thread as soon as it
// knows the life cycle: watchLifeCycle(), or the first getLifeCycle() there)
// and answers isSignedInLifeCycleState() on other threads from that state;
// off the dispatcher, getLifeCycle() answers only the life cycle it already
// knows. So a timer thread that asks after the host stopped pumping neither
// hangs nor holds up the timer's destruction. On the dispatcher thread both
// read the life cycle itself.
//
// Threads: start(), watchLifeCycle() and the state notifications run on the
// services dispatcher thread; onTimer() runs on a thread of the shared
// utility pool; isSignedInLifeCycleState() and getLifeCycle() may be called
// on any thread. The consumer, the life cycle, the connection, the started
// flag and the random draw are guarded by mutex_; the heard state is atomic.
// The consumer is called with no lock held. The notifier connection calls
// back through a weak reference, so a producer that is gone is never called.

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>

#include "draxel/Mutex.h"
#include "draxel/ThreadAnnotations.h"
#include "draxel/TimeSource.h"
#include "draxelnetutils/common/BackgroundTimer.h"

namespace DraxelUnified {

class LifeCycle;
class PropertyNotifierConnection;
class RefetchConfigEventConsumer;
class UnifiedFactory;

class LoggedInRefetchConfigEventProducer : public draxel::common::BackgroundTimerCallback,
                                           public std::enable_shared_from_this<LoggedInRefetchConfigEventProducer> {
public:
    // Empty when the factory or the timer is empty. Any thread.
    [[nodiscard]] static std::shared_ptr<LoggedInRefetchConfigEventProducer> build(
        const std::shared_ptr<UnifiedFactory>& factory, std::shared_ptr<draxel::common::BackgroundTimer> timer,
        std::shared_ptr<draxel::TimeSource> time = nullptr);
    // The random generator is seeded from `time`'s wall clock.
    LoggedInRefetchConfigEventProducer(const std::shared_ptr<UnifiedFactory>& factory,
                                       std::shared_ptr<draxel::common::BackgroundTimer> timer,
                                       std::shared_ptr<draxel::TimeSource> time);
    ~LoggedInRefetchConfigEventProducer() override;
    LoggedInRefetchConfigEventProducer(const LoggedInRefetchConfigEventProducer&) = delete;
    LoggedInRefetchConfigEventProducer& operator=(const LoggedInRefetchConfigEventProducer&) = delete;

    // Pool thread: sends "LoggedIn" to the consumer.
    void onTimer() override;
    // Whether the life cycle is SIGNEDIN (see above for other threads);
    // false without a life cycle or factory. Any thread.
    virtual bool isSignedInLifeCycleState();
    // Dispatcher thread. Keeps the consumer (weakly), connects to the life
    // cycle's state notifier unless connected, and looks at the state once at
    // once. False (with a warning) for an empty consumer, no life cycle or no
    // connection.
    virtual bool start(const std::shared_ptr<RefetchConfigEventConsumer>& consumer);
    // Dispatcher thread: the opposite of start(). The pending delay is
    // cancelled and later SIGNEDIN states arm nothing until the next start().
    virtual void stop();
    // Whether started and not stopped since. Any thread.
    [[nodiscard]] bool isStarted() const;

    // Dispatcher thread: remembers the life cycle (weakly) and hears its
    // state from now on.
    void watchLifeCycle(const std::shared_ptr<LifeCycle>& lifeCycle);
    // The remembered life cycle while it exists; otherwise, on the dispatcher
    // thread, the system service's (then remembered); off it, empty. Any thread.
    std::shared_ptr<LifeCycle> getLifeCycle();
    // Whether a delay is pending. Any thread.
    [[nodiscard]] bool isTimerSet() const;

private:
    void onStateChanged();
    // Dispatcher thread: the state notifier fired.
    void stateHeard();
    // Dispatcher thread, under mutex_: connects the state notifier of the
    // remembered life cycle unless connected; false when it could not.
    bool connectLocked(const std::shared_ptr<LifeCycle>& lifeCycle) REQUIRES(mutex_);

    const std::weak_ptr<UnifiedFactory> factory_;
    const std::shared_ptr<draxel::common::BackgroundTimer> timer_;
    mutable draxel::Mutex mutex_;
    std::weak_ptr<RefetchConfigEventConsumer> consumer_ GUARDED_BY(mutex_);
    std::weak_ptr<LifeCycle> lifeCycle_ GUARDED_BY(mutex_);
    std::weak_ptr<PropertyNotifierConnection> stateConnection_ GUARDED_BY(mutex_);
    bool started_ GUARDED_BY(mutex_) = false;
    std::minstd_rand0 random_ GUARDED_BY(mutex_);
    std::uniform_int_distribution<std::int64_t> minutes_ GUARDED_BY(mutex_){1, 5};
    // The life cycle's state as last heard (-1: none heard yet).
    std::atomic<int> heardState_{-1};
};

}  // namespace DraxelUnified
