// Simulated time: timers armed on a ManualTimeSource run when the test moves
// the clock, on the moving thread, and a killed timer never runs again.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "draxel/Event.h"
#include "draxel/TimeSource.h"
#include "draxel/Timer.h"
#include "draxellogger/DraxelLogger.h"

using namespace std::chrono_literals;
using draxel::CallbackTimer;
using draxel::ManualTimeSource;

namespace {

struct Firing {
    std::string name;
    std::chrono::milliseconds at;  // on the manual clock, from the start
    bool onCallerThread;
};

// Start time and calling thread are taken at construction, so build it before the clock moves and
// on the thread that will call advance(). The entries capture this, so the recorder must stay in
// place and outlive the timers that use them. The firings vector has no lock, which suits
// callbacks that run on the advancing thread.
class Recorder {
public:
    explicit Recorder(std::shared_ptr<ManualTimeSource> time) : time_(std::move(time)), start_(time_->steadyNow()) {}
    std::function<void()> entry(const std::string& name) {
        return [this, name] {
            firings.push_back({name, std::chrono::duration_cast<std::chrono::milliseconds>(time_->steadyNow() - start_),
                               std::this_thread::get_id() == caller_});
        };
    }
    std::vector<Firing> firings;

private:
    // Must stay declared before start_: members are initialised in declaration order, and start_
    // reads the clock through time_.
    std::shared_ptr<ManualTimeSource> time_;
    const draxel::TimeSource::SteadyClock::time_point start_;
    const std::thread::id caller_ = std::this_thread::get_id();
};

// Comparing whole vectors of Firing checks order, count, times and thread in one expectation.
bool operator==(const Firing& a, const Firing& b) {
    return a.name == b.name && a.at == b.at && a.onCallerThread == b.onCallerThread;
}
// Lets gtest print a readable mismatch such as "late@250ms" instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Firing& f) {
    return out << f.name << "@" << f.at.count() << "ms" << (f.onCallerThread ? "" : " (other thread)");
}

}  // namespace

TEST(ManualTimeSourceTest, TimersRunInDueOrderOnTheAdvancingThreadAtTheirDueTime) {
    auto time = std::make_shared<ManualTimeSource>();
    Recorder record(time);
    CallbackTimer late(record.entry("late"), time);
    CallbackTimer periodic(record.entry("periodic"), time);
    CallbackTimer early(record.entry("early"), time);
    // Armed in a different order from the due times, so the expected sequence can only come from
    // sorting by due time.
    ASSERT_EQ(0, late.setOneShotTimer(250));
    ASSERT_EQ(0, periodic.setPeriodicTimer(100));
    ASSERT_EQ(0, early.setOneShotTimer(50));
    EXPECT_EQ(3u, time->pendingTimers());

    // One millisecond short of the earliest timer, due at 50 ms.
    time->advance(49ms);
    EXPECT_TRUE(record.firings.empty());
    // 49 + 251 = 300, so the periodic timer is due exactly at the end of the step and must still
    // run. Each callback has to read its own due time from the clock: "early" sees 50 ms, not 300.
    time->advance(251ms);  // to 300 ms
    EXPECT_EQ((std::vector<Firing>{{"early", 50ms, true},
                                   {"periodic", 100ms, true},
                                   {"periodic", 200ms, true},
                                   {"late", 250ms, true},
                                   {"periodic", 300ms, true}}),
              record.firings);
    // Both clocks moved by the whole step; the periodic timer waits on.
    EXPECT_EQ(1u, time->pendingTimers());
    // The two one-shot timers stopped counting as pending when they fired, so this kill brings the
    // count to zero.
    periodic.killTimer();
    EXPECT_EQ(0u, time->pendingTimers());
    // An hour would hold 36000 more periods of 100 ms; the count staying at 5 shows that the kill
    // holds.
    time->advance(1h);
    EXPECT_EQ(5u, record.firings.size());
    late.killTimer();
    early.killTimer();
}

TEST(ManualTimeSourceTest, CallbacksMayArmAndKillTimersWithinOneStep) {
    auto time = std::make_shared<ManualTimeSource>();
    Recorder record(time);
    CallbackTimer second(record.entry("second"), time);
    CallbackTimer victim(record.entry("victim"), time);
    // Declared empty first so that the callback can reach its own timer through the reference; it
    // is filled before the clock moves.
    std::unique_ptr<CallbackTimer> self;
    const auto firstBody = record.entry("first");
    self = std::make_unique<CallbackTimer>(
        [&] {
            firstBody();
            // Armed while the clock reads 10 ms, so it is due at 10 + 30 = 40 ms, inside the 100
            // ms step.
            EXPECT_EQ(0, second.setOneShotTimer(30));  // due within this step: runs in it
            victim.killTimer();                        // due in this step: never runs
            self->killTimer();                         // its own periodic timer
        },
        time);
    ASSERT_EQ(0, self->setPeriodicTimer(10));
    ASSERT_EQ(0, victim.setOneShotTimer(20));
    time->advance(100ms);
    // "victim", due at 20 ms, was killed at 10 ms, and the periodic timer killed itself in its
    // first run, so just two firings remain.
    EXPECT_EQ((std::vector<Firing>{{"first", 10ms, true}, {"second", 40ms, true}}), record.firings);
    EXPECT_EQ(0u, time->pendingTimers());
    second.killTimer();
}

TEST(ManualTimeSourceTest, WallClockSetsAloneAndStepsWithAdvance) {
    auto time = std::make_shared<ManualTimeSource>();
    Recorder record(time);
    CallbackTimer timer(record.entry("timer"), time);
    ASSERT_EQ(0, timer.setOneShotTimer(1000));
    const auto steady = time->steadyNow();
    const auto wall = time->wallNow();
    // A change of the time of day fires nothing: timers count monotonic time.
    time->setWall(wall + 24h);
    // Setting the wall clock must not touch the steady clock that timers are measured against.
    EXPECT_EQ(steady, time->steadyNow());
    EXPECT_TRUE(record.firings.empty());
    time->advance(2s);
    // The advance adds to the wall time that was set, so the day's jump is kept and both clocks
    // move by the same 2 s.
    EXPECT_EQ(wall + 24h + 2s, time->wallNow());
    EXPECT_EQ(steady + 2s, time->steadyNow());
    EXPECT_EQ(1u, record.firings.size());
    EXPECT_EQ(time->wallSeconds(), draxel::TimeSource::WallClock::to_time_t(wall + 24h + 2s));
    timer.killTimer();
}

TEST(ManualTimeSourceTest, DestroyedOrThrowingOrReentrantTimersAreHarmless) {
    draxellogger::LogCapture capture(draxellogger::Level::Error);
    auto time = std::make_shared<ManualTimeSource>();
    int ran = 0;
    {
        // Leaves its scope while armed and without an explicit killTimer(), so destruction alone
        // has to keep the callback, and its reference to ran, from being used.
        CallbackTimer dropped([&] { ++ran; }, time);
        ASSERT_EQ(0, dropped.setPeriodicTimer(10));
    }
    CallbackTimer thrower([] { throw std::runtime_error("expiry broke"); }, time);
    ASSERT_EQ(0, thrower.setPeriodicTimer(10));
    // Had the nested advance gone through, the clock would have moved a further second and
    // "thrower" would have run far more than three times.
    CallbackTimer reentrant([&] { time->advance(1s); }, time);
    ASSERT_EQ(0, reentrant.setOneShotTimer(15));
    time->advance(30ms);
    EXPECT_EQ(0, ran);
    // Due at 10, 20 and 30 ms: an exception is logged and neither disarms the periodic timer nor
    // stops the step.
    EXPECT_EQ(3u, capture.count("callback threw an exception: expiry broke"));
    EXPECT_EQ(1u, capture.count("advance called from a timer callback: refused"));
    EXPECT_EQ(1u, time->pendingTimers());
    thrower.killTimer();
    reentrant.killTimer();
}

// A kill on another thread while advance() runs that timer's callback waits
// for it; after the kill returns the timer never runs again.
TEST(ManualTimeSourceTest, KillDuringAnAdvanceWaitsAndThenNothingRuns) {
    auto time = std::make_shared<ManualTimeSource>();
    draxel::Event entered(false);
    draxel::Event release(false);
    std::atomic<int> ran{0};
    std::atomic<bool> inside{false};
    CallbackTimer timer(
        [&] {
            inside = true;
            // Only the first run blocks; later runs pass straight through, so the advance can
            // finish whenever the kill takes effect.
            if (++ran == 1) {
                entered.set();
                release.wait();
            }
            inside = false;
        },
        time);
    ASSERT_EQ(0, timer.setPeriodicTimer(10));
    std::thread mover([&] { time->advance(100ms); });
    // Makes sure that the callback is already running before the killer starts.
    entered.wait();
    std::thread killer([&] {
        timer.killTimer();
        // Once killTimer() has returned, no run of the callback may still be in progress.
        EXPECT_FALSE(inside.load());
    });
    // The killer waits for the running callback; let it go.
    release.set();
    killer.join();
    mover.join();
    const int atKill = ran.load();
    // 100 ms hold ten periods of 10 ms. How many run before the kill takes effect depends on the
    // threads, so only the upper bound is fixed.
    EXPECT_LE(atKill, 10);
    time->advance(1s);
    EXPECT_EQ(atKill, ran.load());
    EXPECT_EQ(0u, time->pendingTimers());

    // Many racing kills: none runs after its kill returned.
    for (int round = 0; round < 50; ++round) {
        std::atomic<bool> killed{false};
        std::atomic<int> late{0};
        CallbackTimer racer(
            [&] {
                // The flag is set after killTimer() returns, so a callback that sees it true has
                // run too late.
                if (killed.load()) ++late;
            },
            time);
        ASSERT_EQ(0, racer.setPeriodicTimer(1));
        std::thread advancer([&] { time->advance(200ms); });
        // Not synchronised with the advancer on purpose: across the rounds the kill may land
        // before, during or after the 200 possible expiries.
        racer.killTimer();
        killed = true;
        // Joined before late is read and before the locals used by the callback go out of scope.
        advancer.join();
        EXPECT_EQ(0, late.load()) << "round " << round;
    }
}
