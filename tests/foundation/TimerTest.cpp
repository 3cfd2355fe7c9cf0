/*
 * Exercises draxel::Timer and draxel::TimerHelper in real time: arming, expiry, killing and
 * replacing. TestTimer counts its expiries and then runs a function given by the test, while
 * RecordingCallback notes which helper fired. Callbacks run alongside the test thread, so what
 * they share is atomic, guarded by a mutex or handed over through an atomic flag. Expected events
 * are awaited with waitFor, and the absence of further events is checked by sleeping for several
 * periods and comparing counts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "draxel/Event.h"
#include "draxel/Mutex.h"
#include "draxel/Timer.h"
#include "draxellogger/DraxelLogger.h"

using namespace std::chrono_literals;
using zarviktest::waitFor;

namespace {

// A timer whose expiry runs a test-supplied function.
class TestTimer : public draxel::Timer {
public:
    // With no body given, an expiry only raises the counter.
    explicit TestTimer(std::function<void(TestTimer&)> body = {}) : body_(std::move(body)) {}
    // The kill belongs in this destructor: by the time the base destructor runs, body_ and fired
    // are gone and onTimer() no longer resolves to this class.
    ~TestTimer() override { killTimer(); }

    std::atomic<int> fired{0};

protected:
    void onTimer() override {
        // Counted before the body runs, so a test that sees fired == 1 knows that the callback has
        // begun even if the body is blocking.
        ++fired;
        if (body_) {
            body_(*this);
        }
    }

private:
    std::function<void(TestTimer&)> body_;
};

// Builds the address text with %p for comparison with the timer's messages, since the form of that
// output depends on the C library.
std::string pointerText(const void* p) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%p", p);
    return buffer;
}

class RecordingCallback : public draxel::TimerCallback {
public:
    explicit RecordingCallback(std::function<void(draxel::TimerHelper*)> extra = {}) : extra_(std::move(extra)) {}

    void onTimerFired(draxel::TimerHelper* timer) override {
        {
            // The inner block drops the lock before extra_ runs, so a callback that reschedules or
            // clears timers does so without holding mutex_.
            draxel::ScopedLock guard(mutex_);
            seen_.insert(timer);
        }
        // Raised after the insert, so once a test sees the new count, the helper is already in
        // seen_.
        ++count;
        if (extra_) {
            extra_(timer);
        }
    }
    std::set<draxel::TimerHelper*> seen() {
        draxel::ScopedLock guard(mutex_);
        return seen_;
    }
    // Clears the recorded helpers but not count; tests take the current count as a new baseline.
    void forget() {
        draxel::ScopedLock guard(mutex_);
        seen_.clear();
    }

    std::atomic<int> count{0};

private:
    std::function<void(draxel::TimerHelper*)> extra_;
    draxel::Mutex mutex_;
    std::set<draxel::TimerHelper*> seen_;
};

}  // namespace

TEST(TimerTest, InvalidPeriodAndSecondArmingAreRefused) {
    TestTimer timer;
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, timer.setOneShotTimer(0));
    EXPECT_EQ("Timer::setTimer: " + pointerText(&timer) + ": invalid period 0 ms\n",
              testing::internal::GetCapturedStderr());
    EXPECT_FALSE(timer.isArmed());

    // A minute is far longer than the test lasts, so the timer stays armed without firing.
    EXPECT_EQ(0, timer.setOneShotTimer(60000));
    testing::internal::CaptureStderr();
    // Arming an armed timer fails with the same -1 as a bad period, but prints nothing.
    EXPECT_EQ(-1, timer.setPeriodicTimer(10));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    timer.killTimer();
    EXPECT_FALSE(timer.isArmed());
}

TEST(TimerTest, OneShotFiresOnceAndStaysArmedUntilKilled) {
    TestTimer timer;
    ASSERT_EQ(0, timer.setOneShotTimer(50));
    ASSERT_TRUE(waitFor([&] { return timer.fired == 1; }));
    // Four further periods of 50 ms, enough for a timer that wrongly repeats to show itself.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(1, timer.fired);
    // Expiry does not disarm a one-shot timer; only the kill does.
    EXPECT_TRUE(timer.isArmed());
    timer.killTimer();
    EXPECT_FALSE(timer.isArmed());
}

TEST(TimerTest, PeriodicFiresRepeatedlyUntilKilled) {
    TestTimer timer;
    ASSERT_EQ(0, timer.setPeriodicTimer(20));
    ASSERT_TRUE(waitFor([&] { return timer.fired >= 3; }));
    timer.killTimer();
    // Final once killTimer() has returned, as the kill waits for a running callback.
    const int atKill = timer.fired;
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(atKill, timer.fired);
}

TEST(TimerTest, KilledTimerReArmsButSkipsEveryExpiry) {
    TestTimer timer;
    ASSERT_EQ(0, timer.setOneShotTimer(60000));
    timer.killTimer();
    testing::internal::CaptureStderr();
    // Arming after a kill still reports success, yet each expiry is skipped with a message on
    // stderr and onTimer() is not reached.
    ASSERT_EQ(0, timer.setPeriodicTimer(10));
    const std::string skipped =
        "Timer::callback: Timer " + pointerText(&timer) + " skipped (failed to acquire reference)";
    std::this_thread::sleep_for(150ms);
    // Killed before the capture ends, so that skipped expiries do not spill into later output.
    timer.killTimer();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find(skipped)) << err;
    EXPECT_EQ(0, timer.fired);
}

TEST(TimerTest, KillTimerWaitsForRunningCallback) {
    draxel::Event release(false);
    std::atomic<bool> callbackReturned{false};
    TestTimer timer([&](TestTimer&) {
        release.wait();
        callbackReturned = true;
    });
    ASSERT_EQ(0, timer.setOneShotTimer(10));
    // The counter rises before the body blocks, so from here on the callback is known to be in
    // progress.
    ASSERT_TRUE(waitFor([&] { return timer.fired == 1; }));

    std::atomic<bool> killed{false};
    std::atomic<bool> returnedBeforeKill{false};
    std::thread killer([&] {
        timer.killTimer();
        // Sampled right after the kill returns: true means that the callback had finished by then.
        returnedBeforeKill = callbackReturned.load();
        killed = true;
    });
    // Gives a kill that failed to wait the time to return and set the flag.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(killed);
    release.set();
    killer.join();
    EXPECT_TRUE(returnedBeforeKill);
}

TEST(TimerTest, CallbackMayArmOtherTimersWhileItsKillWaits) {
    // While killTimer() waits for this callback, the callback arms and kills
    // another timer: the wait must not hold the process-wide id lock.
    draxel::Event proceed(false);
    // Starts at -2, which differs from both the 0 and the -1 that arming returns, so a callback
    // that never got this far would show.
    std::atomic<int> innerResult{-2};
    // Declared before timer so that it is destroyed after it; the callback of timer uses it.
    TestTimer other;
    TestTimer timer([&](TestTimer&) {
        proceed.wait();
        innerResult = other.setOneShotTimer(60000);
        other.killTimer();
    });
    ASSERT_EQ(0, timer.setOneShotTimer(10));
    ASSERT_TRUE(waitFor([&] { return timer.fired == 1; }));
    std::atomic<bool> killed{false};
    std::thread killer([&] {
        timer.killTimer();
        killed = true;
    });
    // Gives the killer time to get into killTimer() before the callback goes on to arm the other
    // timer.
    std::this_thread::sleep_for(50ms);
    proceed.set();
    EXPECT_TRUE(waitFor([&] { return killed.load(); }));
    killer.join();
    EXPECT_EQ(0, innerResult);
}

TEST(TimerTest, KillFromOwnCallbackDoesNotDeadlock) {
    std::atomic<bool> killedInside{false};
    TestTimer timer([&](TestTimer& self) {
        self.killTimer();
        killedInside = !self.isArmed();
    });
    ASSERT_EQ(0, timer.setPeriodicTimer(10));
    ASSERT_TRUE(waitFor([&] { return killedInside.load(); }));
    std::this_thread::sleep_for(100ms);
    // Ten periods of 10 ms have passed since the kill, so a count of 1 shows that it took effect
    // from inside the callback.
    EXPECT_EQ(1, timer.fired);
    timer.killTimer();
}

TEST(TimerTest, ExceptionFromCallbackIsLoggedAndTimerKeepsFiring) {
    draxellogger::LogCapture capture(draxellogger::Level::Error);
    TestTimer timer([](TestTimer&) { throw std::runtime_error("expiry broke"); });
    ASSERT_EQ(0, timer.setPeriodicTimer(10));
    ASSERT_TRUE(waitFor([&] { return timer.fired >= 3; }));
    // The third expiry is counted before it throws, so its log entry may still be on the way; the
    // kill waits for that callback before the entries are counted.
    timer.killTimer();
    EXPECT_GE(capture.count("callback threw an exception: expiry broke"), 3u);
}

TEST(TimerHelperTest, SlotReplacementLeavesExactlyOneArmedHelper) {
    RecordingCallback callback;
    draxel::TimerHelper* slot = nullptr;
    ASSERT_EQ(0, draxel::TimerHelper::scheduleTimer(slot, &callback, 10, true));
    // Kept only to compare addresses; once the slot has been rescheduled this pointer must not be
    // dereferenced.
    draxel::TimerHelper* first = slot;
    ASSERT_TRUE(waitFor([&] { return callback.count >= 2; }));

    ASSERT_EQ(0, draxel::TimerHelper::scheduleTimer(slot, &callback, 10, true));
    ASSERT_NE(first, slot);
    EXPECT_TRUE(slot->isArmed());
    // Forgets the firings of the first helper, so whatever is recorded from here on must come from
    // the one now in the slot.
    callback.forget();
    const int before = callback.count;
    ASSERT_TRUE(waitFor([&] { return callback.count >= before + 3; }));
    EXPECT_EQ((std::set<draxel::TimerHelper*>{slot}), callback.seen());

    draxel::TimerHelper::invalidateTimer(slot);
    EXPECT_EQ(nullptr, slot);
    const int atInvalidate = callback.count;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(atInvalidate, callback.count);
}

TEST(TimerHelperTest, CallbackMayReplaceAndThenClearItsOwnSlot) {
    draxel::TimerHelper* slot = nullptr;
    std::atomic<int> rounds{0};
    std::atomic<bool> cleared{false};
    // The lambda is built before callback exists, so it reaches the object through this pointer,
    // which is set before the first timer is scheduled.
    RecordingCallback* self = nullptr;
    RecordingCallback callback([&](draxel::TimerHelper*) {
        // Each expiry replaces the firing helper by a fresh one-shot helper;
        // the third one clears the slot instead.
        if (++rounds < 3) {
            draxel::TimerHelper::scheduleTimer(slot, self, 10, false);
        } else {
            draxel::TimerHelper::invalidateTimer(slot);
            cleared = true;
        }
    });
    self = &callback;
    ASSERT_EQ(0, draxel::TimerHelper::scheduleTimer(slot, &callback, 10, false));
    // The flag is set after the slot is cleared, so seeing it makes the plain pointer fit to read
    // on this thread.
    ASSERT_TRUE(waitFor([&] { return cleared.load(); }));
    EXPECT_EQ(3, rounds);
    EXPECT_EQ(3, callback.count);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(nullptr, slot);
}

TEST(TimerHelperTest, ConstructorReportsArmingResult) {
    RecordingCallback callback;
    // Starts at 1, which neither arming produces, so the constructor has to write the result
    // itself.
    int result = 1;
    // Keeps the complaint about the 0 ms period out of the test output; its text is checked
    // elsewhere.
    testing::internal::CaptureStderr();
    draxel::TimerHelper bad(&callback, 0, false, result);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(-1, result);
    draxel::TimerHelper good(&callback, 10, false, result);
    EXPECT_EQ(0, result);
    EXPECT_TRUE(waitFor([&] { return callback.count == 1; }));
}
