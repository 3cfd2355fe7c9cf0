/*
 * Checks how the monitors turn reports about network, power and app state into a stored status and
 * observer calls. A network report of online or changed is only a hint: the monitor probes its
 * configured address, and the result decides the status, the local address and the event. If a
 * change leaves the server unreachable, a timer polls until it answers. The network tests that
 * compare addresses or events run in a network namespace with a local listener that can be stopped
 * and restarted, and the polling test moves time by hand. The remaining tests cover the shared
 * instance, separate power monitors and observers that vanish during a call.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "NetworkMonitor.h"
#include "NetworkNamespace.h"
#include "PowerMonitor.h"
#include "SystemMonitor.h"
#include "SystemMonitorImpl.h"
#include "TcpListener.h"
#include "TestSupport.h"
#include "draxel/Mutex.h"
#include "draxel/TimeSource.h"
#include "draxellogger/DraxelLogger.h"

using namespace LocalDraxelSystemMonitor;
using Net = NetworkEventTypeEnum;
using zarviktest::NetworkNamespaceLayout;

namespace {

// Records network events from any thread.
class NetworkRecorder : public NetworkEventObserver {
public:
    // Takes the lock because an event may come from another thread while the test reads the list.
    void onNetworkEvent(Net::NetworkEventType type) override {
        draxel::ScopedLock lock(mutex_);
        events_.push_back(type);
    }
    // Returns a copy made under the lock, so callers can compare it while further events arrive.
    std::vector<Net::NetworkEventType> events() {
        draxel::ScopedLock lock(mutex_);
        return events_;
    }

private:
    draxel::Mutex mutex_;
    std::vector<Net::NetworkEventType> events_;
};

using Events = std::vector<Net::NetworkEventType>;

}  // namespace

TEST(GuestSystemMonitor, GetInstanceFromManyThreadsGivesOneUnknownInstance) {
    std::vector<std::thread> threads;
    // Sized before the threads start, so no element moves, and each thread writes only its own
    // slot. That makes a lock unnecessary as long as all threads are joined before the reads.
    std::vector<SystemMonitor*> seen(8, nullptr);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = SystemMonitorFactory::getInstance().get(); });
    }
    for (auto& t : threads) t.join();
    for (SystemMonitor* m : seen) EXPECT_EQ(m, seen[0]);
    auto monitor = SystemMonitorFactory::getInstance();
    EXPECT_EQ(monitor.get(), seen[0]);
    // These are the values of an instance on which nothing has been set. The checks hold only if
    // no earlier user of the shared instance left its state changed.
    EXPECT_EQ(monitor->getNetworkStatus(), Net::NETWORK_EVENT_INTERFACE_UNKNOWN);
    EXPECT_EQ(monitor->getNetworkType(), SystemMonitorNetworkTypeEnum::Unknown);
    EXPECT_EQ(monitor->getPowerStatus(), PowerEventTypeEnum::POWER_EVENT_RESUME);
    EXPECT_EQ(monitor->getAppStatus(), AppStateEventTypeEnum::LEAVING_BACKGROUND);
    EXPECT_EQ(monitor->getSubnet("10.0.0.1"), "");
    // A value outside the enumeration gives an empty string, not a failure.
    EXPECT_EQ(AppStateEventTypeEnum::toString(static_cast<AppStateEventTypeEnum::AppEventType>(3)), "");
    EXPECT_EQ(Net::toString(Net::NETWORK_INTERFACE_CHANGED), "NETWORK_INTERFACE_CHANGED");
}

TEST(GuestSystemMonitor, ReportWithoutProbeAddressWarnsAndStaysUnknown) {
    auto monitor = NetworkMonitor::create();
    draxellogger::LogCapture log;
    // With no address to probe, the monitor can't confirm the report, so it doesn't take over the
    // claimed state.
    monitor->setNetworkStatus(Net::NETWORK_EVENT_INTERFACE_ONLINE);
    EXPECT_TRUE(log.contains("Network event set requested, but no probing address, so ignoring"));
    EXPECT_EQ(monitor->getNetworkStatus(), Net::NETWORK_EVENT_INTERFACE_UNKNOWN);
}

TEST(GuestSystemMonitor, ReachableServerGoesOnlineOnceAndNewAddressesFireChanged) {
    ZARVIK_IN_NETWORK_NAMESPACE(NetworkNamespaceLayout{}, [] {
        zarviktest::TcpListener server;
        auto monitor = NetworkMonitor::create();
        auto recorder = std::make_shared<NetworkRecorder>();
        monitor->addNetworkObserver(recorder);

        // A new probe address is evaluated at once.
        monitor->setProbeAddress("127.0.0.1", server.port());
        // Exactly one event although no report was made: setting the address ran the probe by
        // itself.
        EXPECT_EQ(recorder->events(), (Events{Net::NETWORK_EVENT_INTERFACE_ONLINE}));
        EXPECT_EQ(monitor->getNetworkStatus(), Net::NETWORK_EVENT_INTERFACE_ONLINE);
        EXPECT_EQ(monitor->getCurrentLocalAddress(), "127.0.0.1");
        // The probe succeeds again with the same local address, so neither the state nor the
        // address is new and no second event follows.
        monitor->setNetworkStatus(Net::NETWORK_EVENT_INTERFACE_ONLINE);
        EXPECT_EQ(recorder->events().size(), 1u);

        // Over the VPN the local address is tun0's: changed, still online.
        monitor->setVpnConnected(true);
        monitor->setNetworkStatus(Net::NETWORK_INTERFACE_CHANGED);
        EXPECT_EQ(recorder->events(), (Events{Net::NETWORK_EVENT_INTERFACE_ONLINE, Net::NETWORK_INTERFACE_CHANGED}));
        EXPECT_EQ(monitor->getNetworkStatus(), Net::NETWORK_EVENT_INTERFACE_ONLINE);
        EXPECT_EQ(monitor->getCurrentLocalAddress(), zarviktest::kNsTun0Ipv4);
        EXPECT_FALSE(monitor->isPolling());
    });
}

TEST(GuestSystemMonitor, UnreachableAfterAChangePollsUntilTheServerIsBack) {
    ZARVIK_IN_NETWORK_NAMESPACE(NetworkNamespaceLayout{}, [] {
        // With a manual clock the poll timer fires only when the test advances it, so seconds of
        // waiting pass at once and the number of pending timers can be checked.
        auto time = std::make_shared<draxel::ManualTimeSource>();
        zarviktest::TcpListener server;
        auto monitor = NetworkMonitor::create(time);
        auto recorder = std::make_shared<NetworkRecorder>();
        monitor->addNetworkObserver(recorder);
        monitor->setProbeAddress("127.0.0.1", server.port());
        ASSERT_EQ(monitor->getNetworkStatus(), Net::NETWORK_EVENT_INTERFACE_ONLINE);

        // The listener stops before the report, so the probe made for that report is refused and
        // the outcome is offline, not changed.
        server.stop();
        monitor->setVpnConnected(true);  // a new local address
        // Created before the report, so it also holds the connect line of that first failed probe,
        // which the count further down relies on. Debug level is used for the timer line.
        draxellogger::LogCapture log(draxellogger::Level::Debug);
        monitor->setNetworkStatus(Net::NETWORK_INTERFACE_CHANGED);
        EXPECT_EQ(recorder->events(),
                  (Events{Net::NETWORK_EVENT_INTERFACE_ONLINE, Net::NETWORK_EVENT_INTERFACE_OFFLINE}));
        EXPECT_EQ(monitor->getNetworkStatus(), Net::NETWORK_EVENT_INTERFACE_OFFLINE);
        EXPECT_EQ(monitor->getCurrentLocalAddress(), "");
        EXPECT_TRUE(monitor->isPolling());
        // Going offline by a failed probe must start exactly one timer, since untilNextTimer is
        // read next.
        ASSERT_EQ(time->pendingTimers(), 1u);
        const auto period = time->untilNextTimer();
        // The drawn period is random, so only its inclusive limits can be checked: 5001 to 29999
        // ms.
        EXPECT_GE(period, std::chrono::milliseconds(5001));
        EXPECT_LE(period, std::chrono::milliseconds(29999));
        EXPECT_TRUE(log.contains("Timer duration set to ["));

        // A poll that still finds it refused changes nothing.
        time->advance(period);
        // The report's probe logged the first such line and this poll logs the second, hence 2.
        // The wait allows for a poll that finishes after advance has returned.
        ASSERT_TRUE(zarviktest::waitFor([&] { return log.count("Connect Destination: 127.0.0.1 returned: [0]") >= 2; },
                                        std::chrono::seconds(60)));
        EXPECT_TRUE(monitor->isPolling());

        server.start();
        // Advancing by the same period again must be enough to reach the next poll, so the test
        // relies on the timer repeating at the duration drawn first.
        time->advance(period);
        // The third event follows the online and offline ones, which also shows that the refused
        // poll in between fired nothing.
        ASSERT_TRUE(zarviktest::waitFor([&] { return recorder->events().size() == 3; }, std::chrono::seconds(60)));
        EXPECT_EQ(recorder->events().back(), Net::NETWORK_EVENT_INTERFACE_ONLINE);
        EXPECT_EQ(monitor->getNetworkStatus(), Net::NETWORK_EVENT_INTERFACE_ONLINE);
        // The VPN flag is still set, so the address that comes back is tun0's and not the loopback
        // one from the start.
        EXPECT_EQ(monitor->getCurrentLocalAddress(), zarviktest::kNsTun0Ipv4);
        // Polling is awaited separately because the event may be seen before the timer is taken
        // down.
        EXPECT_TRUE(zarviktest::waitFor([&] { return !monitor->isPolling(); }, std::chrono::seconds(60)));
        EXPECT_EQ(time->pendingTimers(), 0u);
    });
}

TEST(GuestSystemMonitor, OfflineReportsUnknownValuesAndRefusedSettings) {
    ZARVIK_IN_NETWORK_NAMESPACE(NetworkNamespaceLayout{}, [] {
        zarviktest::TcpListener server;
        auto monitor = NetworkMonitor::create();
        auto recorder = std::make_shared<NetworkRecorder>();
        monitor->addNetworkObserver(recorder);
        monitor->setProbeAddress("127.0.0.1", server.port());
        ASSERT_EQ(monitor->getNetworkStatus(), Net::NETWORK_EVENT_INTERFACE_ONLINE);

        // Started after the first successful probe, so that probe's connect line isn't in the
        // capture and its absence below really means that no new probe ran.
        draxellogger::LogCapture log;
        // Offline as reported: no probe, no polling.
        monitor->setNetworkStatus(Net::NETWORK_EVENT_INTERFACE_OFFLINE);
        EXPECT_EQ(recorder->events().back(), Net::NETWORK_EVENT_INTERFACE_OFFLINE);
        EXPECT_EQ(monitor->getNetworkStatus(), Net::NETWORK_EVENT_INTERFACE_OFFLINE);
        EXPECT_FALSE(monitor->isPolling());
        EXPECT_FALSE(log.contains("Connect Destination: "));

        // A value outside 0..3: unknown, with the error line, without an event.
        monitor->setNetworkStatus(Net::NETWORK_EVENT_INTERFACE_ONLINE);
        // Taken after the monitor is back online, as the baseline for the steps below that must
        // not add an event.
        const auto fired = recorder->events().size();
        monitor->setNetworkStatus(static_cast<Net::NetworkEventType>(7));
        EXPECT_EQ(monitor->getNetworkStatus(), Net::NETWORK_EVENT_INTERFACE_UNKNOWN);
        EXPECT_EQ(recorder->events().size(), fired);
        EXPECT_TRUE(
            log.contains("Setting network state from [NETWORK_EVENT_INTERFACE_ONLINE] to "
                         "[NETWORK_EVENT_INTERFACE_UNKNOWN]. Not triggering an event"));

        // Zero is refused and the duration in force, 5, stays.
        monitor->setReachabilityTimeoutDuration(0);
        EXPECT_EQ(monitor->getReachabilityTimeoutDuration(), 5);

        // The same probe address: a warning, no evaluation (it would find the
        // server online).
        monitor->setProbeAddress("127.0.0.1", server.port());
        EXPECT_TRUE(log.contains("Previous destination address/port matches the new address/port: 127.0.0.1, "));
        EXPECT_EQ(monitor->getNetworkStatus(), Net::NETWORK_EVENT_INTERFACE_UNKNOWN);
        EXPECT_EQ(recorder->events().size(), fired);
    });
}

namespace {

// Removes itself from all three lists and drops its last reference from
// its first call.
class SelfRemover : public NetworkEventObserver, public PowerEventObserver, public AppEventObserver {
public:
    // The owner pointer refers to the caller's shared_ptr and isn't owned here; that variable must
    // stay where it is for as long as this object can be called.
    SelfRemover(std::shared_ptr<SystemMonitor> monitor, std::shared_ptr<SelfRemover>* owner)
        : monitor_(std::move(monitor)), owner_(owner) {}
    void onNetworkEvent(Net::NetworkEventType) override { leave(); }
    void onPowerEvent(PowerEventTypeEnum::PowerEventType) override { leave(); }
    void onAppEvent(AppStateEventTypeEnum::AppEventType) override { leave(); }

private:
    void leave() {
        // A local copy, because destroying this object also destroys monitor_, and the monitor has
        // to outlast the rest of this call.
        auto monitor = monitor_;
        std::shared_ptr<SelfRemover> self = *owner_;
        // The owner is already empty after the first call, so a repeated call does nothing.
        if (!self) return;
        // The object is registered in only one list at a time in the test below, so two of these
        // three removals look for an observer that isn't there.
        monitor->removeNetworkObserver(std::weak_ptr<NetworkEventObserver>(self));
        monitor->removePowerObserver(std::weak_ptr<PowerEventObserver>(self));
        monitor->removeAppStateObserver(std::weak_ptr<AppEventObserver>(self));
        // Empties the test's own variable while self still holds the object, so the members stay
        // valid until leave returns.
        owner_->reset();
        // `self` is the last reference; this object goes with it.
    }
    std::shared_ptr<SystemMonitor> monitor_;
    std::shared_ptr<SelfRemover>* owner_;
};

// One object can stand in all three lists. The counts are plain ints without a lock, so it suits
// events delivered on the thread that reads them, unlike NetworkRecorder.
struct Counter : NetworkEventObserver, PowerEventObserver, AppEventObserver {
    int network = 0, power = 0, app = 0;
    void onNetworkEvent(Net::NetworkEventType) override { ++network; }
    void onPowerEvent(PowerEventTypeEnum::PowerEventType) override { ++power; }
    void onAppEvent(AppStateEventTypeEnum::AppEventType) override { ++app; }
};

}  // namespace

// The guest call's power monitors and the platform's report the same events
// but keep a status and a registered monitor each.
TEST(GuestSystemMonitor, PowerStatusAndRegistrationAreSeparateFromThePlatformMonitor) {
    auto guest = PowerMonitor::create();
    auto platform = DraxelSystemMonitor::PowerMonitor::create();
    auto counter = std::make_shared<Counter>();
    guest->addPowerObserver(counter);
    platform->addPowerObserver(counter);
    // Each monitor class has its own registration, so creating the platform's monitor second must
    // not replace the guest's.
    EXPECT_EQ(PowerMonitor::registeredMonitor().lock(), guest);
    EXPECT_EQ(DraxelSystemMonitor::PowerMonitor::registeredMonitor().lock(), platform);

    platform->setPowerStatus(PowerEventTypeEnum::POWER_EVENT_SUSPEND);
    EXPECT_EQ(platform->getPowerStatus(), PowerEventTypeEnum::POWER_EVENT_SUSPEND);
    // The guest's monitor still has its initial status, so the platform's suspend didn't reach it.
    EXPECT_EQ(guest->getPowerStatus(), PowerEventTypeEnum::POWER_EVENT_RESUME);
    guest->setPowerStatus(PowerEventTypeEnum::POWER_EVENT_POWERDOWN);
    EXPECT_EQ(platform->getPowerStatus(), PowerEventTypeEnum::POWER_EVENT_SUSPEND);
    EXPECT_EQ(counter->power, 2);  // one call from each monitor, no cross-talk

    // The registration is weak: dropping the last reference makes it expire by itself and leaves
    // the platform's untouched.
    guest.reset();
    EXPECT_EQ(PowerMonitor::registeredMonitor().lock(), nullptr);
    EXPECT_EQ(DraxelSystemMonitor::PowerMonitor::registeredMonitor().lock(), platform);
}

TEST(GuestSystemMonitor, ObserverRemovingAndDestroyingItselfEndsTheWalkCleanly) {
    zarviktest::TcpListener closed(false);  // refuses: the probe finds the server offline
    auto monitor = SystemMonitorFactory::getInstance();
    // One row for each kind of observer, so the same steps run on all three lists: add puts the
    // self-removing observer before the counter, fire causes one event, and count reads the
    // matching number.
    struct Kind {
        const char* name;
        std::function<void(const std::shared_ptr<SelfRemover>&, const std::shared_ptr<Counter>&)> add;
        std::function<void()> fire;
        std::function<int(const Counter&)> count;
    };
    const Kind kinds[] = {
        {"network",
         [&](const std::shared_ptr<SelfRemover>& s, const std::shared_ptr<Counter>& c) {
             monitor->addNetworkObserver(s);
             monitor->addNetworkObserver(c);
         },
         [&] {
             // The out-of-range value moves the status to unknown without an event, so the offline
             // report after it is a change each time. Without it, the second fire would find the
             // status offline already and the count wouldn't reach 2.
             monitor->setNetworkStatus(static_cast<Net::NetworkEventType>(7));
             monitor->setNetworkStatus(Net::NETWORK_EVENT_INTERFACE_OFFLINE);
         },
         [](const Counter& c) { return c.network; }},
        {"power",
         [&](const std::shared_ptr<SelfRemover>& s, const std::shared_ptr<Counter>& c) {
             monitor->addPowerObserver(s);
             monitor->addPowerObserver(c);
         },
         [&] { monitor->setPowerStatus(PowerEventTypeEnum::POWER_EVENT_SUSPEND); },
         [](const Counter& c) { return c.power; }},
        {"app",
         [&](const std::shared_ptr<SelfRemover>& s, const std::shared_ptr<Counter>& c) {
             monitor->addAppStateObserver(s);
             monitor->addAppStateObserver(c);
         },
         [&] { monitor->setAppStatus(AppStateEventTypeEnum::ENTERING_BACKGROUND); },
         [](const Counter& c) { return c.app; }},
    };
    // Evaluated here, before any observer is added, so its outcome isn't counted.
    monitor->setProbeAddress("127.0.0.1", closed.port());
    for (const Kind& kind : kinds) {
        std::shared_ptr<SelfRemover> remover;
        // The variable is declared first because its address is passed to the object that it will
        // then own.
        remover = std::make_shared<SelfRemover>(monitor, &remover);
        std::weak_ptr<SelfRemover> watch = remover;
        auto counter = std::make_shared<Counter>();
        kind.add(remover, counter);
        kind.fire();
        // Expired means that neither the monitor nor its finished walk kept a reference to the
        // removed observer.
        EXPECT_TRUE(watch.expired()) << kind.name;
        // The counter stands behind the observer that left during the walk and must still be
        // called exactly once, neither skipped nor repeated.
        EXPECT_EQ(kind.count(*counter), 1) << kind.name;
        // The second fire shows that the list is still usable after the removal.
        kind.fire();
        EXPECT_EQ(kind.count(*counter), 2) << kind.name;
    }
}

TEST(GuestSystemMonitor, RealPollPeriodDrawIsWithinItsRangeAndLogged) {
    auto monitor = NetworkMonitor::create();
    draxellogger::LogCapture log(draxellogger::Level::Debug);
    // Repeated because the draw is random; each drawn value must lie within the limits and appear
    // in the log exactly as returned.
    for (int i = 0; i < 50; ++i) {
        const unsigned period = monitor->generateRandomTimerDuration();
        EXPECT_GE(period, 5001u);
        EXPECT_LE(period, 29999u);
        EXPECT_TRUE(log.contains("Timer duration set to [" + std::to_string(period) + "]ms")) << period;
    }
}
