/*
 * Tests a monitor that stores the last reported power and app state and passes each report to the
 * observers registered for that kind. Two tests use the factory's shared instance; those that
 * count observers build a local SystemMonitorImpl, so their lists start empty. Recorder gathers
 * events and calling threads, and the assertions read them once the reporting call has returned.
 * The later tests call back into the monitor from inside callbacks and report from several
 * threads, where a locking mistake would show as a hang or an overlap.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "draxellogger/DraxelLogger.h"
#include "systemmonitor/SystemMonitor.h"
#include "systemmonitor/SystemMonitorImpl.h"

using namespace DraxelSystemMonitor;
using Power = PowerEventTypeEnum;
using App = AppStateEventTypeEnum;

namespace {

// One object serves both observer kinds, so threads mixes power and app callbacks in the order
// they arrived. The vectors have no lock, so use it only where reports reach it from one thread at
// a time.
struct Recorder : PowerEventObserver, AppEventObserver {
    std::vector<Power::PowerEventType> power;
    std::vector<App::AppEventType> app;
    std::vector<pthread_t> threads;
    void onPowerEvent(Power::PowerEventType type) override {
        power.push_back(type);
        threads.push_back(pthread_self());
    }
    void onAppEvent(App::AppEventType type) override {
        app.push_back(type);
        threads.push_back(pthread_self());
    }
};

}  // namespace

TEST(SystemMonitor, GetInstanceFromManyThreadsGivesOneInstance) {
    std::vector<std::thread> threads;
    // Sized before any thread starts, so the vector never reallocates and each thread writes only
    // its own element, which needs no lock.
    std::vector<SystemMonitor*> seen(8, nullptr);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // The index is captured by value because the loop changes i while earlier threads may
        // still be starting.
        threads.emplace_back([&seen, i] { seen[i] = SystemMonitorFactory::getInstance().get(); });
    }
    // The joins make the threads' writes visible to the checks below.
    for (auto& t : threads) t.join();
    for (SystemMonitor* m : seen) {
        // Without the null check, eight null pointers would also pass as equal.
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m, seen[0]);
    }
    EXPECT_EQ(SystemMonitorFactory::getInstance().get(), seen[0]);
}

TEST(SystemMonitor, InitialStatusAndReportsOverwrite) {
    auto monitor = SystemMonitorFactory::getInstance();
    // These two checks hold only while nothing in the process has reported to the shared instance.
    // A new test that reports should use its own SystemMonitorImpl.
    EXPECT_EQ(monitor->getPowerStatus(), Power::POWER_EVENT_RESUME);
    EXPECT_EQ(monitor->getAppStatus(), App::LEAVING_BACKGROUND);

    monitor->setPowerStatus(Power::POWER_EVENT_SUSPEND);
    monitor->setAppStatus(App::ENTERING_BACKGROUND);
    EXPECT_EQ(monitor->getPowerStatus(), Power::POWER_EVENT_SUSPEND);
    EXPECT_EQ(monitor->getAppStatus(), App::ENTERING_BACKGROUND);

    // An observer added later is not told the current state, but a repeated
    // report of the stored value fires again.
    auto recorder = std::make_shared<Recorder>();
    monitor->addPowerObserver(recorder);
    monitor->addAppStateObserver(recorder);
    EXPECT_TRUE(recorder->power.empty());
    EXPECT_TRUE(recorder->app.empty());
    monitor->setPowerStatus(Power::POWER_EVENT_SUSPEND);
    monitor->setAppStatus(App::ENTERING_BACKGROUND);
    EXPECT_EQ(recorder->power, std::vector<Power::PowerEventType>{Power::POWER_EVENT_SUSPEND});
    EXPECT_EQ(recorder->app, std::vector<App::AppEventType>{App::ENTERING_BACKGROUND});

    // A value outside the enumeration is stored and fired like any other.
    monitor->setPowerStatus(static_cast<Power::PowerEventType>(9));
    EXPECT_EQ(monitor->getPowerStatus(), static_cast<Power::PowerEventType>(9));
    // Two entries are the repeated suspend and the value 9. The first suspend came before the
    // recorder was added and is not among them.
    EXPECT_EQ(recorder->power.size(), 2u);
}

TEST(SystemMonitor, ObserverAddedTwiceIsCalledOnceAndRemovedOnce) {
    SystemMonitorImpl monitor;
    auto recorder = std::make_shared<Recorder>();
    monitor.addPowerObserver(recorder);
    monitor.addPowerObserver(recorder);
    monitor.addAppStateObserver(recorder);
    monitor.addAppStateObserver(recorder);
    EXPECT_EQ(monitor.powerObserverCount(), 1u);
    EXPECT_EQ(monitor.appStateObserverCount(), 1u);

    monitor.setPowerStatus(Power::POWER_EVENT_POWERDOWN);
    monitor.setAppStatus(App::WAKEUP_IN_BACKGROUND);
    // A single entry in each vector shows that the second registration did not lead to a second
    // call, beyond what the counts above say.
    EXPECT_EQ(recorder->power, std::vector<Power::PowerEventType>{Power::POWER_EVENT_POWERDOWN});
    EXPECT_EQ(recorder->app, std::vector<App::AppEventType>{App::WAKEUP_IN_BACKGROUND});
    // Called synchronously on the reporting thread.
    for (pthread_t t : recorder->threads) EXPECT_TRUE(pthread_equal(t, pthread_self()));

    monitor.removePowerObserver(recorder);
    monitor.removeAppStateObserver(recorder);
    EXPECT_EQ(monitor.powerObserverCount(), 0u);
    EXPECT_EQ(monitor.appStateObserverCount(), 0u);
    monitor.setPowerStatus(Power::POWER_EVENT_RESUME);
    monitor.setAppStatus(App::LEAVING_BACKGROUND);
    // Still the one entry from before the removal, so neither of the two later reports got
    // through.
    EXPECT_EQ(recorder->power.size(), 1u);
    EXPECT_EQ(recorder->app.size(), 1u);
    // Removing an observer that is not held changes nothing.
    monitor.removePowerObserver(recorder);
    monitor.removeAppStateObserver(std::weak_ptr<AppEventObserver>());
}

TEST(SystemMonitor, DestroyedObserversArePrunedByTheNextEvent) {
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    SystemMonitorImpl monitor;
    auto live = std::make_shared<Recorder>();
    auto dead = std::make_shared<Recorder>();
    monitor.addPowerObserver(live);
    monitor.addPowerObserver(dead);
    monitor.addAppStateObserver(live);
    monitor.addAppStateObserver(dead);
    // Drops the only strong reference, so the object is destroyed here even though it is still
    // registered in both lists. The monitor does not keep its observers alive.
    dead.reset();
    // The counts include expired entries: destruction does not notify the monitor, and clean-up
    // waits for an event.
    EXPECT_EQ(monitor.powerObserverCount(), 2u);
    EXPECT_EQ(monitor.appStateObserverCount(), 2u);

    // Discards whatever the set-up logged, so the counts below cover only the events that follow.
    capture.clear();
    monitor.setPowerStatus(Power::POWER_EVENT_STATUS_CHANGED);
    EXPECT_EQ(monitor.powerObserverCount(), 1u);
    EXPECT_EQ(capture.count("Fire new power event : POWER_EVENT_STATUS_CHANGED"), 1u);
    EXPECT_EQ(capture.count("Removing power listener"), 1u);
    EXPECT_EQ(monitor.appStateObserverCount(), 2u);  // the other kind is untouched

    monitor.setAppStatus(App::BEING_TERMINATED);
    EXPECT_EQ(monitor.appStateObserverCount(), 1u);
    EXPECT_EQ(capture.count("Fire new app event : BEING_TERMINATED"), 1u);
    EXPECT_EQ(capture.count("Removing a destroyed app listener"), 1u);
    EXPECT_EQ(live->power.size(), 1u);
    EXPECT_EQ(live->app.size(), 1u);
}

TEST(SystemMonitor, ObserverMayQueryAndRegisterFromItsCallback) {
    SystemMonitorImpl monitor;
    struct Reentrant : PowerEventObserver, AppEventObserver {
        // A plain pointer is enough because the monitor is declared before the observer in the
        // test and so outlives it.
        SystemMonitorImpl* monitor = nullptr;
        // Owned here so that the object stays alive after it is registered; otherwise its entry
        // would expire at once.
        std::shared_ptr<Recorder> other = std::make_shared<Recorder>();
        std::vector<Power::PowerEventType> seenPower;
        std::vector<App::AppEventType> seenApp;
        void onPowerEvent(Power::PowerEventType) override {
            // Reads the state back instead of using the argument, which shows that the new value
            // is stored before observers are called and that the query does not block inside a
            // callback.
            seenPower.push_back(monitor->getPowerStatus());
            monitor->addAppStateObserver(other);
            // Adding and removing listeners of the kind being fired is tolerated.
            monitor->addPowerObserver(other);
            monitor->removePowerObserver(other);
        }
        void onAppEvent(App::AppEventType) override {
            seenApp.push_back(monitor->getAppStatus());
            monitor->addPowerObserver(other);
        }
    };
    auto observer = std::make_shared<Reentrant>();
    observer->monitor = &monitor;
    monitor.addPowerObserver(observer);
    monitor.addAppStateObserver(observer);

    monitor.setPowerStatus(Power::POWER_EVENT_SUSPEND);
    EXPECT_EQ(observer->seenPower, std::vector<Power::PowerEventType>{Power::POWER_EVENT_SUSPEND});
    monitor.setAppStatus(App::ENTERING_BACKGROUND);
    EXPECT_EQ(observer->seenApp, std::vector<App::AppEventType>{App::ENTERING_BACKGROUND});
    // The power event adds and removes the other recorder, leaving one entry. The app event then
    // adds it again without removing it, which makes two.
    EXPECT_EQ(monitor.powerObserverCount(), 2u);
}

TEST(SystemMonitor, ReportsFromTwoThreadsAreSerialised) {
    SystemMonitorImpl monitor;
    struct Counting : PowerEventObserver {
        std::atomic<int> inside{0};
        std::atomic<int> overlaps{0};
        std::atomic<int> calls{0};
        void onPowerEvent(Power::PowerEventType) override {
            // fetch_add returns the previous value, so anything but 0 means another thread is
            // already inside the callback.
            if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
            // Staying inside for a while widens the window in which unserialised callbacks would
            // meet.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            inside.fetch_sub(1);
            calls.fetch_add(1);
        }
    };
    auto observer = std::make_shared<Counting>();
    monitor.addPowerObserver(observer);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&monitor] {
            for (int j = 0; j < 25; ++j) monitor.setPowerStatus(Power::POWER_EVENT_RESUME);
        });
    }
    for (auto& t : threads) t.join();
    // 4 threads times 25 reports. All carry the same value, so this also shows that equal reports
    // are not merged.
    EXPECT_EQ(observer->calls.load(), 100);
    EXPECT_EQ(observer->overlaps.load(), 0);
}

TEST(SystemMonitor, PowerMonitorRegistration) {
    auto power = PowerMonitor::create();
    EXPECT_FALSE(power->isRegistered());
    auto recorder = std::make_shared<Recorder>();
    power->addPowerObserver(recorder);
    // Creating the monitor does not register it; adding the first observer does.
    EXPECT_TRUE(power->isRegistered());
    EXPECT_EQ(PowerMonitor::registeredMonitor().lock(), power);
    power->removePowerObserver(recorder);
    EXPECT_TRUE(power->isRegistered());  // removing the last one does not deregister
    power->deregisterForPowerEvents();
    EXPECT_FALSE(power->isRegistered());
    // The local pointer still owns the monitor, so a null result means the registration was
    // cleared, not that the object expired.
    EXPECT_EQ(PowerMonitor::registeredMonitor().lock(), nullptr);
}

TEST(SystemMonitor, PrintedNames) {
    // The numbers are written out so that renumbering the enumeration fails here. Power values
    // start at 1, so 0 and 5 are the neighbours just outside the range and print as an empty
    // string.
    const std::pair<int, const char*> power[] = {{0, ""},
                                                 {1, "POWER_EVENT_SUSPEND"},
                                                 {2, "POWER_EVENT_RESUME"},
                                                 {3, "POWER_EVENT_POWERDOWN"},
                                                 {4, "POWER_EVENT_STATUS_CHANGED"},
                                                 {5, ""}};
    for (const auto& [value, name] : power) {
        EXPECT_EQ(Power::toString(static_cast<Power::PowerEventType>(value)), name) << value;
    }
    // App values start at 0, so the value below the range is -1.
    const std::pair<int, const char*> app[] = {{0, "ENTERING_BACKGROUND"},
                                               {1, "LEAVING_BACKGROUND"},
                                               {2, "WAKEUP_IN_BACKGROUND"},
                                               {3, "BEING_TERMINATED"},
                                               {4, ""},
                                               {-1, ""}};
    for (const auto& [value, name] : app) {
        EXPECT_EQ(App::toString(static_cast<App::AppEventType>(value)), name) << value;
    }
}

TEST(SystemMonitor, CrossKindCallbacksOnTwoThreadsDoNotDeadlock) {
    SystemMonitorImpl monitor;
    // Each callback enters the other kind's registration while its own kind is being fired. With
    // one thread per kind, the two sides would wait for each other if firing held a lock that the
    // other side's calls need. Such a failure shows as a hang, not as a failed check.
    struct Crossing : PowerEventObserver, AppEventObserver {
        SystemMonitorImpl* monitor = nullptr;
        // Reached from both reporting threads at once, so it only counts.
        struct Counter : PowerEventObserver, AppEventObserver {
            std::atomic<int> events{0};
            void onPowerEvent(Power::PowerEventType) override { ++events; }
            void onAppEvent(App::AppEventType) override { ++events; }
        };
        std::shared_ptr<Counter> extra = std::make_shared<Counter>();
        std::atomic<int> calls{0};
        void onPowerEvent(Power::PowerEventType) override {
            monitor->getAppStatus();
            monitor->addAppStateObserver(extra);
            ++calls;
        }
        void onAppEvent(App::AppEventType) override {
            monitor->getPowerStatus();
            monitor->addPowerObserver(extra);
            // Undoes the add, so this keeps changing the power list while the other thread may be
            // firing it.
            monitor->removePowerObserver(extra);
            ++calls;
        }
    };
    auto observer = std::make_shared<Crossing>();
    observer->monitor = &monitor;
    monitor.addPowerObserver(observer);
    monitor.addAppStateObserver(observer);
    std::thread power([&] {
        for (int i = 0; i < 500; ++i) monitor.setPowerStatus(Power::POWER_EVENT_STATUS_CHANGED);
    });
    std::thread app([&] {
        for (int i = 0; i < 500; ++i) monitor.setAppStatus(App::WAKEUP_IN_BACKGROUND);
    });
    power.join();
    app.join();
    // 2 threads times 500 reports. Events reaching the extra counter are left out, since how many
    // it gets depends on timing.
    EXPECT_EQ(observer->calls.load(), 1000);
}
