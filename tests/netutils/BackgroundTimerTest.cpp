/*
 * Exercises a one-shot timer by moving simulated clocks and reporting app and power events through
 * the process-wide system monitor. Arming starts a countdown on the simulated core clock; either
 * that countdown or a wake event that finds the wall clock past the due time makes the timer fire.
 * Firing logs a line at once and then hands the callback to a pool thread. The tests therefore
 * count log lines right after a step, but wait for callback counts with waitFor. A log capture has
 * to exist before the step whose lines it counts.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "draxel/Mutex.h"
#include "draxel/TimeSource.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/common/BackgroundTimer.h"
#include "systemmonitor/SystemMonitor.h"

using draxel::common::BackgroundTimer;
using draxel::common::BackgroundTimerCallback;
using DraxelSystemMonitor::AppStateEventTypeEnum;
using DraxelSystemMonitor::PowerEventTypeEnum;
using DraxelSystemMonitor::SystemMonitorFactory;

// Simulated time: advance() moves both clocks and runs the core timer;
// setWall() moves only the wall clock that the wake checks read, as if the
// device had slept while the core timer did not count.
using Time = draxel::ManualTimeSource;

namespace {

// Records how often, and on which threads, the callback ran. The mutex guards the two vectors,
// while the atomic count is what tests poll from their own thread.
struct Counter : BackgroundTimerCallback {
    std::atomic<int> calls{0};
    draxel::Mutex mutex;
    std::vector<std::string> threadNames;
    std::vector<bool> onCallerThread;
    // Set when the object is built, so it holds the id of the constructing test thread and not
    // that of the thread that later runs onTimer().
    pthread_t caller = pthread_self();
    void onTimer() override {
        // Zero-filled, so the name reads as an empty string if the lookup fails.
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        {
            draxel::ScopedLock lock(mutex);
            threadNames.push_back(name);
            onCallerThread.push_back(pthread_equal(caller, pthread_self()) != 0);
        }
        // Raised last, after both vectors have grown. A test that has seen calls reach 1 can
        // therefore rely on at(0) being present.
        ++calls;
    }
};

// Every firing logs this on the firing thread before it posts the callback,
// so a count taken right after a step shows whether anything fired.
constexpr const char* kNotifying = "notifying callback";

// Steps from the current wall time, so successive calls add up, while the core timer keeps its
// full remaining delay.
void sleepWall(Time& time, std::chrono::seconds by) { time.setWall(time.wallNow() + by); }

}  // namespace

// Arms the same timer twice and checks that only the second callback runs, exactly at its deadline
// and away from the test thread.
TEST(BackgroundTimer, FiresOnceOnAPoolThreadAndReArmingReplaces) {
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    auto time = std::make_shared<Time>();
    auto first = std::make_shared<Counter>();
    auto second = std::make_shared<Counter>();
    BackgroundTimer timer(time);
    EXPECT_FALSE(timer.isSet());
    timer.setTimer(first, 1);
    EXPECT_TRUE(timer.isSet());
    timer.setTimer(second, 1);  // the first delay is killed
    // One second is 1,000 ms, so 999 ms stops just short of the deadline and the next single
    // millisecond reaches it.
    time->advance(std::chrono::milliseconds(999));
    EXPECT_EQ(capture.count(kNotifying), 0u);
    time->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(zarviktest::waitFor([&] { return second->calls.load() == 1; }));
    EXPECT_FALSE(timer.isSet());
    // Running well past the deadline would expose a replaced delay that was still alive: the
    // notification count would become 2.
    time->advance(std::chrono::seconds(2));
    EXPECT_EQ(capture.count(kNotifying), 1u);
    EXPECT_EQ(time->pendingTimers(), 0u);
    EXPECT_EQ(first->calls.load(), 0);
    EXPECT_EQ(second->calls.load(), 1);
    // The callback's thread wrote these vectors under the same mutex, so reading them takes it
    // too.
    draxel::ScopedLock lock(second->mutex);
    // A pool thread names itself after the task it runs: the task
    // "BackgroundTimerCallback::onTimer", cut to the kernel's 14 characters.
    EXPECT_EQ(second->threadNames.at(0), "BackgroundTime");
    EXPECT_FALSE(second->onCallerThread.at(0));
}

// A rejected duration must leave nothing behind on either route to firing: no core timer for
// advance() to run and no due time for a wake event to find.
TEST(BackgroundTimer, ZeroOrNegativeDurationNeverFires) {
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    auto time = std::make_shared<Time>();
    auto callback = std::make_shared<Counter>();
    BackgroundTimer timer(time);
    timer.setTimer(callback, 0);
    EXPECT_FALSE(timer.isSet());
    EXPECT_EQ(capture.count("duration of timer cannot be 0"), 1u);
    // Due by any measure, still nothing.
    SystemMonitorFactory::getInstance()->setAppStatus(AppStateEventTypeEnum::LEAVING_BACKGROUND);
    SystemMonitorFactory::getInstance()->setPowerStatus(PowerEventTypeEnum::POWER_EVENT_RESUME);
    // Negative values take the same path as zero, so the log count goes from 1 to 2 and the timer
    // stays unset.
    timer.setTimer(callback, -5);
    EXPECT_FALSE(timer.isSet());
    EXPECT_EQ(capture.count("duration of timer cannot be 0"), 2u);
    SystemMonitorFactory::getInstance()->setAppStatus(AppStateEventTypeEnum::WAKEUP_IN_BACKGROUND);
    EXPECT_EQ(time->pendingTimers(), 0u);  // no core timer armed
    time->advance(std::chrono::seconds(2));
    EXPECT_EQ(capture.count(kNotifying), 0u);
    EXPECT_EQ(callback->calls.load(), 0);
}

// Covers the three wake events one at a time. Each round has its own timer, clock and capture, so
// the counts start at zero for each case.
TEST(BackgroundTimer, OverdueWakeEventsFireOnceAndTheCoreExpiryDoesNotRepeat) {
    struct Case {
        bool app;
        // A plain int, because the app and power events are different enum types; the app flag
        // says which one to cast back to.
        int event;
    };
    const Case cases[] = {{true, AppStateEventTypeEnum::LEAVING_BACKGROUND},
                          {true, AppStateEventTypeEnum::WAKEUP_IN_BACKGROUND},
                          {false, PowerEventTypeEnum::POWER_EVENT_RESUME}};
    auto monitor = SystemMonitorFactory::getInstance();
    for (const Case& c : cases) {
        draxellogger::LogCapture capture(draxellogger::Level::Info);
        auto callback = std::make_shared<Counter>();
        auto time = std::make_shared<Time>();
        BackgroundTimer timer(time);
        timer.setTimer(callback, 2);
        // The timer is due after 2 s and the wall clock jumps 5 s, so it is 3 s overdue while the
        // core timer still has its whole 2 s to run.
        sleepWall(*time, std::chrono::seconds(5));
        if (c.app) {
            monitor->setAppStatus(static_cast<AppStateEventTypeEnum::AppEventType>(c.event));
        } else {
            monitor->setPowerStatus(static_cast<PowerEventTypeEnum::PowerEventType>(c.event));
        }
        ASSERT_TRUE(zarviktest::waitFor([&] { return callback->calls.load() == 1; })) << c.event;
        EXPECT_FALSE(timer.isSet());
        // The log line ends in the event's number, which shows that the firing came from this
        // event and not from the core expiry.
        const std::string expected = std::string("notifying callback due to ") +
                                     (c.app ? "AppStateEvent: " : "PowerEvent: ") + std::to_string(c.event);
        EXPECT_EQ(capture.count(expected), 1u) << expected;
        // A second wake event and the core expiry two seconds in do not fire again.
        monitor->setAppStatus(AppStateEventTypeEnum::LEAVING_BACKGROUND);
        // Brings the core clock to the original 2 s deadline. The wake event above and this expiry
        // together leave one "already expired" line and no second notification.
        time->advance(std::chrono::seconds(2));
        EXPECT_EQ(capture.count("Timer has already expired"), 1u);
        EXPECT_EQ(capture.count(kNotifying), 1u);
        EXPECT_EQ(callback->calls.load(), 1);
        draxel::ScopedLock lock(callback->mutex);
        EXPECT_FALSE(callback->onCallerThread.at(0));  // not on the reporting thread
    }
}

TEST(BackgroundTimer, OtherEventsAndEarlyWakeEventsChangeNothing) {
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    auto monitor = SystemMonitorFactory::getInstance();
    auto callback = std::make_shared<Counter>();
    auto time = std::make_shared<Time>();
    BackgroundTimer timer(time);
    // One hour. The later jump of two hours leaves the timer one hour overdue, so an ignored event
    // is ignored for its type and not for being early.
    timer.setTimer(callback, 3600);
    // Not yet due by the wall clock.
    monitor->setPowerStatus(PowerEventTypeEnum::POWER_EVENT_RESUME);
    monitor->setAppStatus(AppStateEventTypeEnum::LEAVING_BACKGROUND);
    // No clock has moved since setTimer(), so the logged elapsed time is exactly 0.
    EXPECT_TRUE(capture.contains("Duration has not elapsed onPowerEvent: start time ["));
    EXPECT_TRUE(capture.contains("Duration has not elapsed onAppEvent: start time ["));
    EXPECT_TRUE(capture.contains("], duration [3600], time elapsed [0], expected fire time ["));
    // Overdue by the wall clock, but these events are not looked at.
    sleepWall(*time, std::chrono::hours(2));
    monitor->setAppStatus(AppStateEventTypeEnum::ENTERING_BACKGROUND);
    monitor->setAppStatus(AppStateEventTypeEnum::BEING_TERMINATED);
    monitor->setPowerStatus(PowerEventTypeEnum::POWER_EVENT_SUSPEND);
    monitor->setPowerStatus(PowerEventTypeEnum::POWER_EVENT_POWERDOWN);
    monitor->setPowerStatus(PowerEventTypeEnum::POWER_EVENT_STATUS_CHANGED);
    EXPECT_EQ(capture.count(kNotifying), 0u);
    EXPECT_EQ(callback->calls.load(), 0);
    EXPECT_TRUE(timer.isSet());

    // Drops the lines gathered so far, so the counts below concern cancelling alone.
    capture.clear();
    timer.cancelTimer();
    EXPECT_FALSE(timer.isSet());
    EXPECT_EQ(capture.count("killing existing timer"), 1u);
    timer.cancelTimer();
    EXPECT_EQ(capture.count("no active timer to cancel"), 1u);
    // The wall clock is still past the old due time, so this event would fire the timer if
    // cancelling had left it armed.
    monitor->setAppStatus(AppStateEventTypeEnum::LEAVING_BACKGROUND);
    time->advance(std::chrono::hours(2));  // the cancelled core timer stays quiet
    EXPECT_EQ(capture.count(kNotifying), 0u);
    EXPECT_EQ(callback->calls.load(), 0);
}

// Checks that setTimer() can be called from inside onTimer(), and that the second firing is as
// complete as the first.
TEST(BackgroundTimer, CallbackMayReArmItself) {
    struct Rearming : BackgroundTimerCallback, std::enable_shared_from_this<Rearming> {
        // Not owned. The timer must still exist whenever onTimer() uses this pointer, and it must
        // be set before the timer is armed.
        BackgroundTimer* timer = nullptr;
        std::atomic<int> calls{0};
        void onTimer() override {
            // The first call raises the count to 1 and arms another second; the second raises it
            // to 2 and stops, so the chain ends after two firings.
            if (++calls < 2) timer->setTimer(weak_from_this(), 1);
        }
    };
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    auto time = std::make_shared<Time>();
    BackgroundTimer timer(time);
    auto callback = std::make_shared<Rearming>();
    callback->timer = &timer;
    timer.setTimer(callback, 1);
    time->advance(std::chrono::seconds(1));
    // The callback re-arms on its pool thread.
    ASSERT_TRUE(zarviktest::waitFor([&] { return callback->calls.load() == 1 && timer.isSet(); }));
    // The count rises before the callback re-arms, which is why the wait above also asks for
    // isSet(). Advancing earlier could move the clock with no timer armed, and the second firing
    // would then not come in this step.
    time->advance(std::chrono::seconds(1));
    ASSERT_TRUE(zarviktest::waitFor([&] { return callback->calls.load() == 2; }));
    time->advance(std::chrono::seconds(2));
    EXPECT_EQ(capture.count(kNotifying), 2u);
    EXPECT_EQ(callback->calls.load(), 2);
    EXPECT_FALSE(timer.isSet());
}

// Uses a default-constructed timer, which no simulated clock drives, so the one-second delay
// passes in real time.
TEST(BackgroundTimer, DestroyedCallbackIsNotCalled) {
    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    BackgroundTimer timer;
    auto callback = std::make_shared<Counter>();
    timer.setTimer(callback, 1);
    // Drops the test's only strong reference before the delay ends. The timer does not keep the
    // callback alive, so the firing finds nothing to lock.
    callback.reset();
    ASSERT_TRUE(zarviktest::waitFor(
        [&] { return capture.contains("Failed to get strong reference for callback, cannot notify callback"); }));
    EXPECT_FALSE(timer.isSet());
}

TEST(BackgroundTimer, VeryLongDurationDoesNotFireEarly) {
    // 4,294,968 s is 4,294,968,000 ms: as a 32-bit count that is 704 ms.
    auto callback = std::make_shared<Counter>();
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    auto time = std::make_shared<Time>();
    BackgroundTimer timer(time);
    timer.setTimer(callback, 4294968);
    BackgroundTimer longer(time);
    longer.setTimer(callback, INT64_MAX);  // saturates, still no overflow
    // Longer than 704 ms, so a wrapped 32-bit count would already have fired here.
    time->advance(std::chrono::seconds(2));
    EXPECT_EQ(capture.count(kNotifying), 0u);
    EXPECT_EQ(callback->calls.load(), 0);
    EXPECT_TRUE(timer.isSet());
    EXPECT_TRUE(longer.isSet());
    // The wall-clock check on wake still works for them.
    SystemMonitorFactory::getInstance()->setAppStatus(AppStateEventTypeEnum::LEAVING_BACKGROUND);
    EXPECT_EQ(capture.count(kNotifying), 0u);
    EXPECT_EQ(callback->calls.load(), 0);
    // With the 2 s advanced earlier, 4,294,972 s have now passed on the wall clock. The first
    // timer is 4 s overdue, while the longer one is nowhere near due.
    sleepWall(*time, std::chrono::seconds(4294970));
    SystemMonitorFactory::getInstance()->setAppStatus(AppStateEventTypeEnum::WAKEUP_IN_BACKGROUND);
    // Both timers share this callback, so a count of 1 shows that only one of them fired.
    ASSERT_TRUE(zarviktest::waitFor([&] { return callback->calls.load() == 1; }));
    EXPECT_TRUE(longer.isSet());
}

TEST(BackgroundTimer, LongDelayServedInPeriodsEndsExactlyOnTime) {
    // 4,294,968 s are served as two core periods of 2,147,484 s.
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    auto time = std::make_shared<Time>();
    auto callback = std::make_shared<Counter>();
    BackgroundTimer timer(time);
    timer.setTimer(callback, 4294968);
    // This single step crosses the end of the first period and stops one second short of the
    // total. The second period must start from the end of the first, not from the end of the step,
    // or the timer would fire late.
    time->advance(std::chrono::seconds(4294967));
    EXPECT_EQ(capture.count(kNotifying), 0u);
    EXPECT_TRUE(timer.isSet());
    time->advance(std::chrono::seconds(1));
    // Checked without waiting, because the line is logged during advance() itself; only the
    // callback needs the wait below.
    EXPECT_EQ(capture.count(kNotifying), 1u);
    ASSERT_TRUE(zarviktest::waitFor([&] { return callback->calls.load() == 1; }));
    EXPECT_FALSE(timer.isSet());
}
