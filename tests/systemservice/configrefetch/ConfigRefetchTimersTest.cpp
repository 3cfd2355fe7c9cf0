// The refetch timers on simulated time, over the real background timer (and
// through it the system monitor) and the real configuration service: the
// long-running timer's interval and its delays, a change of the interval at
// run time, very long intervals, and the wake check of the wall clock.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "RefetchTestSupport.h"
#include "TestSupport.h"
#include "configrefetch/LongRunningTimer.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemmonitor/SystemMonitor.h"
#include "systemservice/ConfigRefetchHandler.h"
#include "systemservice/records/ConfigurationServiceProviderImpl.h"
#include "zarvikcoreutils/StringUtils.h"

namespace {

using namespace DraxelUnified;
using refetchtest::RecordingConsumer;

constexpr std::int64_t kHour = 3600;

class LongRunningTimerTest : public refetchtest::RefetchTest {
protected:
    std::shared_ptr<LongRunningTimer> newTimer() {
        return LongRunningTimer::build(std::make_shared<ConfigurationServiceProviderImpl>(), time);
    }
    // Waits for the consumer to hold `n` labels (the expiry is handed on
    // through the shared pool).
    void waitForLabels(const RecordingConsumer& consumer, std::size_t n) {
        EXPECT_TRUE(zarviktest::waitFor([&] { return consumer.count() >= n; }, std::chrono::seconds(30)));
    }
};

// For each value: the interval it gives, and a first expiry no earlier than
// one hour under it and no later than one hour over it.
TEST_F(LongRunningTimerTest, IntervalFromTheKeyAndTheDelayWithinAnHourOfIt) {
    const struct {
        const wchar_t* value;  // null: the key is not set
        std::int64_t hours;
    } rows[] = {
        {nullptr, 8}, {L"3", 4},  {L"0", 4},   {L"4", 4},   {L"10", 10},
        {L"junk", 8}, {L"-5", 8}, {L"12h", 8}, {L" 10", 8}, {L"99999999999999999999", 8},
    };
    for (const auto& row : rows) {
        const std::string shown = row.value ? ZarvikCoreUtils::toString(row.value) : "unset";
        if (row.value) set(L"ConfigRefetchInterval", row.value);
        auto consumer = std::make_shared<RecordingConsumer>();
        auto timer = newTimer();
        ASSERT_TRUE(timer->start(consumer)) << shown;
        EXPECT_EQ(row.hours, timer->getConfigRefetchInterval()) << shown;
        advance((row.hours - 1) * kHour - 1);
        EXPECT_TRUE(timer->isTimerSet()) << shown << ": not before interval - 1 h";
        EXPECT_EQ(0u, consumer->count()) << shown;
        advance(2 * kHour + 1);
        waitForLabels(*consumer, 1);
        EXPECT_EQ((std::vector<std::string>{"LongRunningTimer"}), consumer->labels()) << shown;
        // It arms itself again at the expiry.
        EXPECT_TRUE(zarviktest::waitFor([&] { return timer->isTimerSet(); })) << shown;
    }
}

TEST_F(LongRunningTimerTest, AnEmptyConsumerIsRefusedAndArmsNothing) {
    auto timer = newTimer();
    EXPECT_FALSE(timer->start(nullptr));
    EXPECT_FALSE(timer->isTimerSet());
}

TEST_F(LongRunningTimerTest, AnIntervalChangeReArmsTheRunningTimer) {
    set(L"ConfigRefetchInterval", L"10");
    auto consumer = std::make_shared<RecordingConsumer>();
    auto timer = newTimer();
    ASSERT_TRUE(timer->start(consumer));
    advance(kHour);
    set(L"ConfigRefetchInterval", L"4");
    EXPECT_EQ(4, timer->getConfigRefetchInterval());
    // The new delay counts from the change: 3 to 5 hours.
    advance(3 * kHour - 1);
    EXPECT_EQ(0u, consumer->count());
    advance(2 * kHour + 1);
    waitForLabels(*consumer, 1);

    // A value that gives the same interval leaves the pending delay as it is.
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    set(L"ConfigRefetchInterval", L"3");
    EXPECT_TRUE(
        capture.contains("not setting timer because of conditions : timer started = 1 refetch interval changed = 0"));
}

TEST_F(LongRunningTimerTest, AVeryLargeIntervalArmsALongDelayAndNeverFiresEarly) {
    const struct {
        const wchar_t* value;
        std::int64_t hours;
    } rows[] = {
        {L"100000", 100000},
        // Beyond what a delay in seconds can hold: the largest interval.
        {L"4000000000000000000", LongRunningTimer::kMaximumIntervalHours},
    };
    for (const auto& row : rows) {
        set(L"ConfigRefetchInterval", row.value);
        auto consumer = std::make_shared<RecordingConsumer>();
        auto timer = newTimer();
        ASSERT_TRUE(timer->start(consumer));
        EXPECT_EQ(row.hours, timer->getConfigRefetchInterval());
        // Over 11 years in one step, and a wake check on the way.
        advance(99999 * kHour - 1);
        DraxelSystemMonitor::SystemMonitorFactory::getInstance()->setAppStatus(
            DraxelSystemMonitor::AppStateEventTypeEnum::LEAVING_BACKGROUND);
        EXPECT_TRUE(timer->isTimerSet());
        EXPECT_EQ(0u, consumer->count());
        if (row.hours == 100000) {
            advance(2 * kHour + 1);
            waitForLabels(*consumer, 1);
        }
    }
}

// The device slept: the wall clock went on while the core timer did not
// count. Coming back to the foreground fires the due refetch at once.
TEST_F(LongRunningTimerTest, AWakeEventAfterTheDelayHasPassedOnTheWallClockFires) {
    auto consumer = std::make_shared<RecordingConsumer>();
    auto timer = newTimer();
    ASSERT_TRUE(timer->start(consumer));
    time->setWall(time->wallNow() + std::chrono::hours(10));
    EXPECT_EQ(0u, consumer->count());
    DraxelSystemMonitor::SystemMonitorFactory::getInstance()->setAppStatus(
        DraxelSystemMonitor::AppStateEventTypeEnum::LEAVING_BACKGROUND);
    waitForLabels(*consumer, 1);
    EXPECT_EQ((std::vector<std::string>{"LongRunningTimer"}), consumer->labels());
}

TEST_F(LongRunningTimerTest, AConsumerThatIsGoneIsNotCalledAndTheTimerGoesOn) {
    auto consumer = std::make_shared<RecordingConsumer>();
    auto timer = newTimer();
    ASSERT_TRUE(timer->start(consumer));
    consumer.reset();
    draxellogger::LogCapture capture(draxellogger::Level::Error);
    advance(9 * kHour + 1);
    EXPECT_TRUE(zarviktest::waitFor([&] { return capture.contains("Unable to get strong reference for event sink"); }));
    EXPECT_TRUE(zarviktest::waitFor([&] { return timer->isTimerSet(); }));
}

using SystemServiceRefetchTest = refetchtest::RefetchTest;

// Whichever getter comes first, the handler is built once, over the life
// cycle the service keeps.
TEST_F(SystemServiceRefetchTest, TheHandlerIsBuiltOnceWithTheLifeCycle) {
    auto handler = system->getConfigRefetchHandler();
    ASSERT_TRUE(handler);
    EXPECT_EQ("ConfigRefetchHandler", handler->getInterfaceName());
    EXPECT_TRUE(system->getLifeCycle()) << "the life cycle came with it";
    EXPECT_EQ(handler, system->getConfigRefetchHandler());

    auto other = std::make_shared<SystemServiceImpl>(factory());
    auto lifeCycle = other->getLifeCycle();
    auto built = other->getConfigRefetchHandler();
    ASSERT_TRUE(built);
    EXPECT_NE(handler, built);
    EXPECT_EQ(lifeCycle, other->getLifeCycle());
    std::thread elsewhere([&] { EXPECT_ANY_THROW(other->getConfigRefetchHandler()); });
    elsewhere.join();
}

// A life cycle that could not be built (no system service in the factory
// yet) gets no refetch handler; the first real one does.
TEST_F(SystemServiceRefetchTest, NoHandlerWithoutALifeCycleAndOneOverTheFirstRealLifeCycle) {
    auto other = std::make_shared<DraxelUnified::SystemServiceImpl>(factory());
    factory()->setService<DraxelUnified::SystemService>(DraxelUnified::SystemServiceImpl::kTypeId,
                                                        std::shared_ptr<DraxelUnified::SystemService>());
    EXPECT_FALSE(other->getLifeCycle());
    EXPECT_FALSE(other->getConfigRefetchHandler()) << "a handler over no life cycle";

    factory()->setService<DraxelUnified::SystemService>(DraxelUnified::SystemServiceImpl::kTypeId, other);
    auto lifeCycle = other->getLifeCycle();
    ASSERT_TRUE(lifeCycle);
    auto handler = other->getConfigRefetchHandler();
    EXPECT_TRUE(handler);
    EXPECT_EQ(handler, other->getConfigRefetchHandler());
    factory()->setService<DraxelUnified::SystemService>(DraxelUnified::SystemServiceImpl::kTypeId, system);
}

}  // namespace
