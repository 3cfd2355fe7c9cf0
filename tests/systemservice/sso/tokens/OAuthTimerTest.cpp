// The refresh timers on simulated time: whole seconds (at least one), one
// timer per authenticator, the callback on the services dispatcher, and what
// clearing or replacing does to a firing that is already queued. The expiry
// starts on a pool thread and the callback runs on the dispatcher: the suite
// runs under TSan.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "TestSupport.h"
#include "draxel/ProcessContext.h"
#include "draxel/TimeSource.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "system/OAuthTimer.h"

using DraxelUnified::OAuthTimer;
using DraxelUnified::OAuthTimerCallBack;
using DraxelUnified::UnifiedFactory;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// Counts its firings and remembers whether they ran on the dispatcher. It holds the factory by
// shared pointer, so the dispatcher can still be asked when a firing comes late.
class CountingCallback : public OAuthTimerCallBack {
public:
    explicit CountingCallback(unsigned id, std::shared_ptr<UnifiedFactory> factory)
        : id_(id), factory_(std::move(factory)) {}
    void onTimerFired() override {
        // The flag is sticky: once a firing has run without dispatcher access it stays false, and
        // later correct firings cannot hide that.
        onDispatcher = onDispatcher && factory_->getServicesDispatcher()->checkForUpdateAccess();
        ++fired;
    }
    // This id is the key under which a timer is kept, so two callbacks returning the same id
    // compete for one slot.
    unsigned getServiceID() override { return id_; }

    std::atomic<int> fired{0};
    bool onDispatcher = true;

private:
    const unsigned id_;
    const std::shared_ptr<UnifiedFactory> factory_;
};

class OAuthTimers : public ::testing::Test {
protected:
    // The manual clock becomes the process clock first, so the factory and the timer set are built
    // when simulated time is already in place.
    void SetUp() override {
        time = std::make_shared<draxel::ManualTimeSource>();
        draxel::setProcessTimeSource(time);
        factory = std::make_shared<UnifiedFactory>();
        factory->Init();
        timer = std::make_unique<OAuthTimer>(factory);
    }
    // The timer set goes first, so that firings still queued find it gone and call nobody when
    // pumpAll drains them. The factory is reset only after its dispatcher is empty, and the
    // process clock is put back last.
    void TearDown() override {
        timer.reset();
        factory->getServicesDispatcher()->pumpAll();
        factory->Reset();
        draxel::setProcessTimeSource(nullptr);
    }

    std::shared_ptr<CountingCallback> callback(unsigned id) { return std::make_shared<CountingCallback>(id, factory); }
    // The expiry reaches the dispatcher from a pool thread.
    bool waitForQueued(std::size_t n) {
        // Waits in real time, up to 20 seconds, because advancing the manual clock does not wait
        // for the pool thread. The test is "at least n", so surplus firings end the wait too and
        // need a separate count check.
        return zarviktest::waitFor([&] { return factory->getServicesDispatcher()->getQueueSize() >= n; },
                                   std::chrono::seconds(20));
    }
    std::size_t queued() { return factory->getServicesDispatcher()->getQueueSize(); }

    std::shared_ptr<draxel::ManualTimeSource> time;
    std::shared_ptr<UnifiedFactory> factory;
    std::unique_ptr<OAuthTimer> timer;
};

}  // namespace

TEST_F(OAuthTimers, DelaysCountInWholeSecondsAndAtLeastOne) {
    const struct {
        long ms;
        // One millisecond short of the expected firing: 59999 ms is cut to 59 s, which gives 58999
        // ms of silence, while 500 and 0 are raised to 1 s, which gives 999 ms.
        milliseconds silent;  // advancing this far fires nothing
    } cases[] = {{59999, seconds(59) - milliseconds(1)},
                 {500, milliseconds(999)},
                 {0, milliseconds(999)},
                 {1000, milliseconds(999)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        auto cb = callback(1000);
        timer->scheduleTimer(cb, c.ms);
        time->advance(c.silent);
        EXPECT_EQ(queued(), 0u);
        time->advance(milliseconds(1));
        ASSERT_TRUE(waitForQueued(1));
        EXPECT_EQ(factory->getServicesDispatcher()->getQueueSize(), 1u);
        // Expiry only queues the call. Nothing runs until the dispatcher is pumped.
        EXPECT_EQ(cb->fired.load(), 0);
        factory->getServicesDispatcher()->pumpAll();
        EXPECT_EQ(cb->fired.load(), 1);
        EXPECT_TRUE(cb->onDispatcher);
        EXPECT_EQ(factory->getServicesDispatcher()->getLastTaskName(), "OAuthTimer::TimerImpl::callBackAndRemove");
        // A firing also removes its own entry, so the next row can use id 1000 again and start
        // with no timer left over.
        EXPECT_EQ(timer->getCount(), 0u);
    }
}

TEST_F(OAuthTimers, OneTimerPerServiceIdTheLatestWins) {
    auto first = callback(1000);
    auto second = callback(1000);
    auto other = callback(1201);
    timer->scheduleTimer(first, 5000);
    timer->scheduleTimer(second, 5000);
    // The second schedule took the slot of the first under id 1000, so the count stays at one. Id
    // 1201 then opens a second slot.
    EXPECT_EQ(timer->getCount(), 1u);
    timer->scheduleTimer(other, 5000);
    EXPECT_EQ(timer->getCount(), 2u);
    time->advance(seconds(5));
    // Two firings are expected from three schedules, because the first timer was replaced before
    // any time had passed.
    ASSERT_TRUE(waitForQueued(2));
    factory->getServicesDispatcher()->pumpAll();
    EXPECT_EQ(first->fired.load(), 0);
    EXPECT_EQ(second->fired.load(), 1);
    EXPECT_EQ(other->fired.load(), 1);
    EXPECT_EQ(timer->getCount(), 0u);
}

TEST_F(OAuthTimers, ClearingAfterTheFiringWasQueuedSuppressesIt) {
    auto cb = callback(1000);
    timer->scheduleTimer(cb, 2000);
    time->advance(seconds(2));
    ASSERT_TRUE(waitForQueued(1));
    // Clears between queueing and pumping, so the queued task itself has to notice that its timer
    // is gone.
    timer->clearTimers();
    EXPECT_EQ(timer->getCount(), 0u);
    factory->getServicesDispatcher()->pumpAll();
    EXPECT_EQ(cb->fired.load(), 0);
    // Nothing is left armed either.
    time->advance(seconds(3600));
    EXPECT_EQ(queued(), 0u);
}

// Replacing differs from clearing: a firing that is already queued for the older callback is kept
// and still runs once, next to the newer timer.
TEST_F(OAuthTimers, AReplacedTimersQueuedFiringStillRunsOnce) {
    auto older = callback(1000);
    auto newer = callback(1000);
    timer->scheduleTimer(older, 1000);
    time->advance(seconds(1));
    ASSERT_TRUE(waitForQueued(1));
    timer->scheduleTimer(newer, 10000);
    EXPECT_EQ(timer->getCount(), 1u);
    factory->getServicesDispatcher()->pumpAll();
    EXPECT_EQ(older->fired.load(), 1);
    EXPECT_EQ(newer->fired.load(), 0);
    // The older firing may remove only its own entry. If it removed whatever stands under id 1000,
    // the newer timer would vanish here and the firing ten seconds later would never come.
    EXPECT_EQ(timer->getCount(), 1u);
    time->advance(seconds(10));
    ASSERT_TRUE(waitForQueued(1));
    factory->getServicesDispatcher()->pumpAll();
    EXPECT_EQ(older->fired.load(), 1);
    EXPECT_EQ(newer->fired.load(), 1);
    EXPECT_EQ(timer->getCount(), 0u);
}

TEST_F(OAuthTimers, ADestroyedTimerSetRunsNoQueuedFiring) {
    auto cb = callback(1404);
    timer->scheduleTimer(cb, 1000);
    time->advance(seconds(1));
    ASSERT_TRUE(waitForQueued(1));
    // Destroys the timer set while its task is still in the dispatcher's queue, so the task has to
    // manage without the object that scheduled it.
    timer.reset();
    factory->getServicesDispatcher()->pumpAll();
    EXPECT_EQ(cb->fired.load(), 0);
}
