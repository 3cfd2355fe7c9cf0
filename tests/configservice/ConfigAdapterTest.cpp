// The configuration feature set: initial stores, cached server stores,
// "PrimaryConfigStores", reset data, power-down and stop.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <map>
#include <mutex>
#include <thread>

#include "ConfigTestSupport.h"
#include "TestSupport.h"
#include "configservice/ConfigStoreManager.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/ServicesDispatcher.h"
#include "systemmonitor/SystemMonitor.h"
#include "systemservice_interface/LifeCycle.h"
#include "systemservice_interface/LifeCycleCallback.h"
#include "systemservice_interface/SystemService.h"
#include "zarvikcoreutils/FileUtils.h"

using namespace DraxelUnified;
using configtest::ServerStore;
using DraxelUnified::InMemoryConfigStore;
using ZarvikCoreUtils::FileUtils;

namespace {

using StoreList = std::vector<std::pair<std::string, int>>;

class ConfigAdapterTest : public configtest::ConfigFixture {
protected:
    std::wstring primaryConfigStores() {
        std::wstring value;
        // The result is not looked at: for a key that no store defines, value stays empty and the
        // comparison in the test fails on that.
        adapter()->getConfig(L"PrimaryConfigStores", value, false);
        return value;
    }
};

TEST_F(ConfigAdapterTest, FreshInstallListsTheInitialStoresAndDerivesNothing) {
    // These two values exist in the defaults store only. The test expects them to stay there and
    // not to be turned into settings of the in-memory store.
    configtest::writeDefaults({{L"Telephony_Enabled", L"false"}, {L"TarNicServer1", L"x"}});
    createFactory();
    start();
    EXPECT_TRUE(factory->IsFeatureSetStarted(1300));
    // The list comes in rising order of the priority number, and INT_MAX keeps the defaults behind
    // everything else.
    EXPECT_EQ(stores(), (StoreList{{"LocalFileConfigStore", 20},
                                   {"UrlProvisioningConfigStore", 499},
                                   {"InMemoryConfigStore", 600},
                                   {"quelto-config-defaults.xml", INT_MAX}}));
    EXPECT_EQ(inMemory(L"Telephony_Enabled"), L"");
    // Asked in capitals on purpose, as a key may be written in any case.
    EXPECT_TRUE(adapter()->isKeySensitive(L"CONNECTIONPASSWORD"));
    EXPECT_TRUE(service()->isKeySensitive(L"Nubx_MeetingList_OnlineData"));
}

TEST_F(ConfigAdapterTest, BeforeStartStoresAreRefusedButLookupsAnswer) {
    configtest::writeDefaults({{L"Greeting", L"hello"}});
    createFactory();
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    // createFactory() has already loaded the initial stores, so lookups and writes work; adding a
    // store is what needs the started feature set, and it is refused with a log line.
    adapter()->addConfigStore(std::make_shared<ServerStore>("TftpConfigStore", 40, configtest::KeyValues{}));
    EXPECT_TRUE(
        capture.contains("Config FeatureSet Not Started, failed to add ConfigStore with name: [TftpConfigStore]"));
    EXPECT_FALSE(adapter()->isConfigStorePresent("TftpConfigStore"));
    std::wstring value;
    EXPECT_TRUE(adapter()->getConfig(L"Greeting", value, false));
    EXPECT_EQ(value, L"hello");
    // Taken before the start, since the user store is loaded by then. That differs from a write
    // after a stop, which finds the manager emptied.
    EXPECT_TRUE(adapter()->setConfig(L"Mine", L"1"));
    EXPECT_TRUE(adapter()->getConfig(L"Mine", value, false));
    EXPECT_EQ(value, L"1");
}

TEST_F(ConfigAdapterTest, CachedServerStoreComesBackAfterRestartWithItsPriority) {
    createFactory();
    start();
    // The last argument marks the store as one to cache, so its values go to a file and its name
    // into PrimaryConfigStores.
    adapter()->addConfigStore(std::make_shared<ServerStore>(
        "TftpConfigStore", 40, configtest::KeyValues{{L"TFTPPrimaryServer", L"tftp.example"}}, true));
    pump();
    // The entry holds the store's priority plus one, 40 + 1 = 41, so a cached copy ranks just
    // behind the live store it came from.
    EXPECT_EQ(primaryConfigStores(), L"TftpConfigStore:41;");
    EXPECT_TRUE(FileUtils::fileExists(configtest::cacheDirectory() + "/cachedTftpConfigStore.dat"));
    // The cache file is written in the background; without this wait the second factory could
    // start before the file is complete.
    drainBackground();

    createFactory();  // a new start of the library over the same files
    start();
    const StoreList expected{{"LocalFileConfigStore", 20},
                             {"cachedTftpConfigStore.xml", 41},
                             {"UrlProvisioningConfigStore", 499},
                             {"InMemoryConfigStore", 600},
                             {"quelto-config-defaults.xml", INT_MAX}};
    // The cached copy returns at 41 from the saved entry, before any server store has been added
    // in this run.
    EXPECT_EQ(stores(), expected);
    auto value = service()->getConfig(L"TftpServer1");  // legacy name of TFTPPrimaryServer
    EXPECT_EQ(value->getValue(), L"tftp.example");
    EXPECT_EQ(value->getValueStoreName(), L"cachedTftpConfigStore.xml");

    // The live store answers instead of its cached copy once it is added again.
    adapter()->addConfigStore(std::make_shared<ServerStore>(
        "TftpConfigStore", 40, configtest::KeyValues{{L"TFTPPrimaryServer", L"new.example"}}, true));
    // The change reaches the value object through the dispatcher, so the same object obtained
    // before shows the new server only after this.
    pump();
    EXPECT_FALSE(adapter()->isConfigStorePresent("cachedTftpConfigStore.xml"));
    EXPECT_EQ(value->getValue(), L"new.example");
    EXPECT_EQ(value->getValueStoreName(), L"TftpConfigStore");
}

// An entry must be found by its whole name: MyTftpConfigStore ends in TftpConfigStore, so a plain
// text search would damage the wrong entry.
TEST_F(ConfigAdapterTest, RemovingAStoreRemovesExactlyItsPrimaryConfigStoresEntry) {
    createFactory();
    start();
    adapter()->setConfig(L"PrimaryConfigStores", L"MyTftpConfigStore:45;PresenceConfigStore:241;TftpConfigStore:41;");
    adapter()->addConfigStore(
        std::make_shared<ServerStore>("PresenceConfigStore", 240, configtest::KeyValues{{L"PresenceServer", L"p"}}));
    // False says that no such store was present; the entry is taken out all the same, and the
    // lower-case spelling matches it.
    EXPECT_FALSE(adapter()->removeConfigStore("tftpconfigstore"));  // listed nowhere, entry still goes
    EXPECT_EQ(primaryConfigStores(), L"MyTftpConfigStore:45;PresenceConfigStore:241;");
    // This store was really added, so the result is true, and both the store and its entry are
    // gone.
    EXPECT_TRUE(adapter()->removeConfigStore("PresenceConfigStore"));
    EXPECT_FALSE(adapter()->isConfigStorePresent("PresenceConfigStore"));
    EXPECT_EQ(primaryConfigStores(), L"MyTftpConfigStore:45;");
}

TEST_F(ConfigAdapterTest, PrimaryConfigStoresParsing) {
    // An entry needs exactly one colon with text on both sides, so "bad", "a:b:c", ":5" and "x:"
    // are dropped. The value is not checked to be a number, so "PresenceConfigStore:x" stays.
    auto map = ConfigAdapter::getCachedConfigStorePrioityMap(
        L"TftpConfigStore:41;bad;a:b:c;:5;x:;PresenceConfigStore:x;tftpconfigstore:42;");
    // The second tftp entry differs only in case, so it replaces the value, 41 by 42, under the
    // first spelling. The text is built in name order, which puts Presence first.
    EXPECT_EQ(ConfigAdapter::buildCachedConfigStorePriorityText(map), L"PresenceConfigStore:x;TftpConfigStore:42;");
}

TEST_F(ConfigAdapterTest, CachedStoresFromPrimaryConfigStoresAndPhoneMode) {
    // The value x is no number, so the cached presence store falls back to 240, while the Tftp
    // entry keeps its own 41.
    configtest::writeDefaults({{L"PrimaryConfigStores", L"TftpConfigStore:41;PresenceConfigStore:x;"}});
    createFactory();
    // Checked without start(): the cached stores are already put in place by createFactory().
    EXPECT_EQ(stores(), (StoreList{{"LocalFileConfigStore", 20},
                                   {"cachedTftpConfigStore.xml", 41},
                                   {"cachedPresenceConfigStore.xml", 240},
                                   {"UrlProvisioningConfigStore", 499},
                                   {"InMemoryConfigStore", 600},
                                   {"quelto-config-defaults.xml", INT_MAX}}));

    configtest::writeDefaults(
        {{L"PrimaryConfigStores", L"TftpConfigStore:41;PresenceConfigStore:x;"}, {L"ProductMode", L"phone_mode"}});
    createFactory();
    // In phone mode the cached presence store is left out, so five of the six stores above remain.
    EXPECT_EQ(stores().size(), 5u);
    EXPECT_EQ(stores()[1], (std::pair<std::string, int>{"cachedTftpConfigStore.xml", 41}));
    std::wstring text;
    adapter()->getConfig(L"PrimaryConfigStores", text, false);
    // The entry is dropped from the setting as well, not only the store from the list.
    EXPECT_EQ(text, L"TftpConfigStore:41;");
}

TEST_F(ConfigAdapterTest, ResetDataKeepsOnlyTheListedFilesThenRefreshes) {
    createFactory();
    start();
    adapter()->setConfig(L"UserKey", L"mine");
    // Lets the write of UserKey reach its file first, so that it cannot bring the file back after
    // the reset has deleted it.
    drainBackground();
    const std::string dir = configtest::configDirectory();
    const std::vector<std::string> kept = {dir + "/installationId.txt", dir + "/quelto-config-user.xml",
                                           dir + "/deviceData3.properties",
                                           dir + "/Cache/cachedUrlProvisioningConfigStore.dat"};
    // The nested .bak file shows two rules: subdirectories are cleared too, and a name that merely
    // begins like a kept one does not protect a file.
    const std::vector<std::string> removed = {dir + "/Cache/cachedTftpConfigStore.dat", dir + "/other.txt",
                                              dir + "/Nested/INSTALLATIONID.TXT.bak"};
    for (const auto& path : kept) configtest::writeFile(path, "x");
    for (const auto& path : removed) configtest::writeFile(path, "x");

    draxellogger::LogCapture capture(draxellogger::Level::Info);
    // Through the life cycle, as the user's reset reaches the adapter: the
    // providers run on a background thread, then a sign-in starts afresh
    // (it ends at once here: no start-up file) and its outcome is the
    // reset's one answer.
    class Outcome : public LifeCycleCallback {
    public:
        // Every outcome raises the same counter: which answer comes does not matter here, only
        // that there is one.
        void OnSignedIn() override { ++answers; }
        void OnSSOBrowserRequired() override { ++answers; }
        void OnUserProfileEmailAddressRequired(ServiceEventVectorPtr) override { ++answers; }
        void OnCredentialsRequired(unsigned int, ServiceEventVectorPtr) override { ++answers; }
        void OnSignInRequired(ServiceEventVectorPtr) override { ++answers; }
        int answers = 0;
    };
    auto outcome = std::make_shared<Outcome>();
    factory->getService<SystemService>()->getLifeCycle()->ResetData(outcome);
    ASSERT_TRUE(zarviktest::waitFor([&] {
        // The reset moves between a background thread and the dispatcher, which runs only when the
        // test pumps it; waiting without pumping would time out.
        pump();
        return outcome->answers > 0;
    }));
    // A second answer still on its way would be delivered here, so the count of 1 below is not
    // taken too early.
    drainBackground();
    pump();
    EXPECT_EQ(outcome->answers, 1);
    for (const auto& path : kept) EXPECT_TRUE(FileUtils::fileExists(path)) << path;
    for (const auto& path : removed) EXPECT_FALSE(FileUtils::fileExists(path)) << path;
    // The user's own settings file is not on the list of kept files, which is why UserKey is
    // unknown at the end.
    EXPECT_FALSE(FileUtils::fileExists(dir + "/queltoLocalConfig.dat"));
    EXPECT_TRUE(capture.contains("file will be excluded from reset deletion: [installationId.txt]"));
    EXPECT_TRUE(capture.contains("ConfigAdapter reset."));
    // The stores are back after the reset: they were built afresh and not just emptied.
    EXPECT_TRUE(adapter()->isConfigStorePresent("LocalFileConfigStore"));
    EXPECT_TRUE(adapter()->isConfigStorePresent("InMemoryConfigStore"));
    std::wstring value;
    EXPECT_FALSE(adapter()->getConfig(L"UserKey", value, false));
}

TEST_F(ConfigAdapterTest, PowerDownClearsTheStartedState) {
    createFactory();
    start();
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    auto monitor = DraxelSystemMonitor::SystemMonitorFactory::getInstance();
    monitor->setPowerStatus(DraxelSystemMonitor::PowerEventTypeEnum::POWER_EVENT_SUSPEND);
    // A suspend leaves the feature set running; only the power-down event ends it.
    EXPECT_TRUE(factory->IsFeatureSetStarted(1300));
    monitor->setPowerStatus(DraxelSystemMonitor::PowerEventTypeEnum::POWER_EVENT_POWERDOWN);
    EXPECT_TRUE(capture.contains("Config adapter received a power down event. Calling destroy on configAdapter"));
    // No pump() is needed before this check: the event is handled within setPowerStatus().
    EXPECT_FALSE(factory->IsFeatureSetStarted(1300));
    // False here means the question was refused because nothing is started, as the log line shows,
    // and not that the store is gone.
    EXPECT_FALSE(adapter()->isConfigStorePresent("InMemoryConfigStore"));
    EXPECT_TRUE(capture.contains(
        "Config FeatureSet Not Started, failed to check existance of ConfigStore with name: [InMemoryConfigStore]"));
    // The stores stay listed and the feature set can start again.
    start();
    EXPECT_TRUE(adapter()->isConfigStorePresent("InMemoryConfigStore"));
}

// The configuration service tells its observers when the feature set makes it ready or not.
class ReadyObserver : public ConfigServiceObserver {
public:
    void OnInfoChanged() override {}
    void OnGuidChanged() override {}
    void OnBulkUpdateInProgressChanged() override {}
    void OnConfigReadyChanged() override { ++changes; }
    int changes = 0;
};

TEST_F(ConfigAdapterTest, StartAndStopMakeTheServiceReadyAndNotReadyOnce) {
    createFactory();
    auto observer = std::make_shared<ReadyObserver>();
    // The service gets a weak pointer, so the local shared one has to live until the last check.
    service()->addObserver(std::weak_ptr<ConfigServiceObserver>(observer));
    EXPECT_FALSE(service()->getConfigReady());
    start();
    pump();
    EXPECT_TRUE(service()->getConfigReady());
    EXPECT_EQ(observer->changes, 1);
    start();  // already started: nothing changes
    pump();
    EXPECT_EQ(observer->changes, 1);
    factory->StopFeatureSet(1300, std::make_shared<ServiceEventVector>());
    pump();
    EXPECT_FALSE(service()->getConfigReady());
    // One change for the start and one for the stop; the second start in between added none.
    EXPECT_EQ(observer->changes, 2);
}

// There is nothing to compare at the end: the test passes by finishing, and a deadlock would show
// as a hang.
TEST_F(ConfigAdapterTest, PowerDownDuringStartAndStopOnOtherThreadsDoesNotDeadlock) {
    createFactory();
    auto monitor = DraxelSystemMonitor::SystemMonitorFactory::getInstance();
    std::atomic<bool> stop{false};
    // Sends power-downs without a pause, so that they fall into every stage of the 200 starts and
    // stops below.
    std::thread power([&] {
        while (!stop.load()) {
            monitor->setPowerStatus(DraxelSystemMonitor::PowerEventTypeEnum::POWER_EVENT_POWERDOWN);
        }
    });
    auto features = adapter();
    for (int i = 0; i < 200; ++i) {
        features->StartFeatureSet(1300, nullptr);
        features->StopFeatureSet(1300, nullptr);  // on the dispatcher thread: the reset runs inline
    }
    stop = true;
    power.join();
    pump();
}

TEST_F(ConfigAdapterTest, StopFromBackgroundWhileDispatcherAsksIsFeatureSetStarted) {
    createFactory();
    start();
    auto dispatcher = factory->getServicesDispatcher();
    auto features = adapter();
    std::atomic<int> asked{0};
    // Adds 1 when the feature set is started and 2 when not, so the sum also tells whether the
    // question was asked at all: 0 would mean it never ran.
    dispatcher->enqueue([features, &asked] { asked += features->IsFeatureSetStarted(1300) ? 1 : 2; },
                        "test-IsFeatureSetStarted");
    std::atomic<bool> stopped{false};
    // The stop runs on a thread of its own because it blocks until the dispatcher has done the
    // manager reset, and the dispatcher is pumped by the test thread.
    std::thread stopper([&] {
        factory->StopFeatureSet(1300, std::make_shared<ServiceEventVector>());
        stopped = true;
    });
    // The stop waits for its manager reset behind the question already queued.
    ASSERT_TRUE(zarviktest::waitFor([&] { return dispatcher->getQueueSize() >= 2 || stopped.load(); }));
    ASSERT_TRUE(zarviktest::waitFor([&] {
        // Runs the queued question first and the reset behind it, which frees the stopper.
        pump();
        return stopped.load();
    }));
    stopper.join();
    EXPECT_EQ(asked.load(), 2);  // the stop cleared the flag before waiting
    EXPECT_FALSE(factory->IsFeatureSetStarted(1300));
    // A finished stop has emptied the manager, unlike a power-down, which leaves the stores
    // listed.
    EXPECT_FALSE(adapter()->getConfigStoreManager()->containsStore("LocalFileConfigStore"));
}

TEST_F(ConfigAdapterTest, SecondInjectionReplacesTheServiceAndKeepsTheFeatureSet) {
    createFactory();
    auto first = service();
    auto features = adapter();
    // The factory already has a service and a feature set at this point; only the service is to be
    // exchanged.
    InjectConfigService(factory);
    EXPECT_NE(service(), first);
    EXPECT_EQ(adapter(), features);
    // Id 1300 must lead to the new service too; the cast makes both sides pointers to the same
    // base type.
    EXPECT_EQ(factory->getService(1300), std::static_pointer_cast<UnifiedService>(service()));
}

TEST_F(ConfigAdapterTest, UrlProvisioningGate) {
    createFactory();
    start();
    // The first URL is taken and closes the gate. A parameter that is not known does not make the
    // call fail.
    EXPECT_TRUE(adapter()->setUrlProvisioningData(L"https://x/?ServicesDomain=example.com&Unknown=1"));
    pump();
    EXPECT_EQ(service()->getConfig(L"ServicesDomain")->getValue(), L"example.com");
    // Refused while the gate is closed, so a second URL cannot replace the domain that was set.
    EXPECT_FALSE(adapter()->setUrlProvisioningData(L"https://x/?ServicesDomain=other.com"));
    // Returns true when it opened the gate and false when the gate was open already, hence the two
    // different answers in a row.
    EXPECT_TRUE(adapter()->resetAllowUriProvisioningData());
    EXPECT_FALSE(adapter()->resetAllowUriProvisioningData());
    EXPECT_TRUE(adapter()->setUrlProvisioningData(L"https://x/?ServicesDomain=other.com"));
}

}  // namespace

namespace {

// A writable store whose medium is slow to write.
class SlowWritableStore : public InMemoryConfigStore {
public:
    // Priority 10 comes before the local file's 20, so the writes of the test land in this store.
    SlowWritableStore() : InMemoryConfigStore("SlowWritableStore", 10) {}
    void persistValues() override {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::wstring value;
        // Read after the sleep, so one persist takes in the changes that arrived while it was
        // waiting; that is how many quick writes can share one.
        getValue(L"Quick", value);
        // Taken after the slow part and only for the two results, which the test reads from
        // another thread.
        std::lock_guard<std::mutex> lock(mutex);
        ++writes;
        lastWritten = value;
    }
    std::mutex mutex;
    int writes = 0;
    std::wstring lastWritten;
};

TEST_F(ConfigAdapterTest, QuickWritesShareQueuedPersistTasksAndTheLastValueIsWritten) {
    createFactory();
    start();
    auto store = std::make_shared<SlowWritableStore>();
    adapter()->addConfigStore(store);
    constexpr int kWrites = 500;
    for (int i = 1; i <= kWrites; ++i) {
        service()->setConfig(L"Quick", L"v" + std::to_wstring(i));
    }
    // First the dispatcher's work, which may still queue persist tasks, then the background thread
    // that carries them out.
    pump();
    drainBackground();
    std::lock_guard<std::mutex> lock(store->mutex);
    EXPECT_EQ(store->lastWritten, L"v" + std::to_wstring(kWrites));
    EXPECT_GE(store->writes, 1);
    // 500 writes at 20 ms each would take 10 seconds one by one; fewer than 250 shows that changes
    // were gathered.
    EXPECT_LT(store->writes, kWrites / 2) << "one write queued per quick change";
}

}  // namespace

namespace {

// A store name from a server becomes one escaped file inside the cache
// directory, and the cached copy comes back from that file after a restart.
TEST_F(ConfigAdapterTest, CachedStoreNamesNeverLeaveTheCacheDirectory) {
    createFactory();
    start();
    // Put into the file name as it is, this would lead from Cache/cachedx two levels up, to
    // Escape.dat in the configuration directory.
    const std::string name = "x/../../Escape";
    adapter()->addConfigStore(
        std::make_shared<ServerStore>(name, 40, configtest::KeyValues{{L"Planted", L"from-server"}}, true));
    pump();
    drainBackground();
    // Each slash is written as %2F while the dots stay, so the whole name is one file name and no
    // path.
    EXPECT_TRUE(FileUtils::fileExists(configtest::cacheDirectory() + "/cachedx%2F..%2F..%2FEscape.dat"));
    EXPECT_FALSE(FileUtils::fileExists(configtest::configDirectory() + "/Escape.dat"));
    EXPECT_FALSE(FileUtils::fileExists(configtest::cacheDirectory() + "/cachedx"));

    createFactory();
    start();
    std::wstring value;
    // The copy must also be found again under its escaped name, or the value would be lost at the
    // restart.
    EXPECT_TRUE(adapter()->getConfig(L"Planted", value, false));
    EXPECT_EQ(value, L"from-server");
}

}  // namespace

// Three threads write values, add and remove a store, and restart the feature set at once. In the
// end the adapter and the value objects must agree with the last write that was accepted.
TEST_F(ConfigAdapterTest, WritesRacingStoreChangesAndARestartEndWithBothSidesOnTheLastWrite) {
    createFactory();
    start();
    const std::vector<std::wstring> keys = {L"RaceKey0", L"RaceKey1", L"RaceKey2", L"RaceKey3"};
    // Fetched before the race and kept through all restarts, so they show whether the service
    // keeps its existing objects up to date.
    std::vector<std::shared_ptr<ConfigValue>> objects;
    for (const auto& key : keys) objects.push_back(service()->getConfig(key));
    // Only the writer thread touches this map, and the test reads it after join(), so it needs no
    // lock.
    std::map<std::wstring, std::wstring> last;
    std::atomic<int> running{3};
    const int rounds = 300;
    std::thread writer([&] {
        // 1200 writes go round four keys, 300 for each, and every value is different, so a stale
        // one is recognised.
        for (int i = 0; i < rounds * 4; ++i) {
            const std::wstring& key = keys[static_cast<std::size_t>(i) % keys.size()];
            const std::wstring value = L"v" + std::to_wstring(i);
            // A write while the feature set is stopped has no user store to
            // go to and is refused; the others must all survive.
            if (adapter()->setConfig(key, value)) last[key] = value;
        }
        --running;
    });
    std::thread storeChanger([&] {
        for (int i = 0; i < rounds; ++i) {
            // The store brings the value "s" for one of the raced keys at priority 40, behind the
            // user's file at 20. It is removed again each time, so no "s" may be left at the end.
            adapter()->addConfigStore(std::make_shared<ServerStore>(
                "TftpConfigStore", 40, configtest::KeyValues{{keys[static_cast<std::size_t>(i) % keys.size()], L"s"}}));
            (void)adapter()->removeConfigStore("TftpConfigStore");
        }
        --running;
    });
    std::thread restarter([&] {
        // Thirty restarts. Each round ends with a start, so the feature set is running when the
        // results are compared.
        for (int i = 0; i < rounds / 10; ++i) {
            factory->StopFeatureSet(1300, std::make_shared<ServiceEventVector>());
            factory->StartFeatureSet(1300, std::make_shared<ServiceEventVector>());
        }
        --running;
    });
    while (running.load() != 0) pump();
    // Joined only after the pumping loop: a stop waits for the dispatcher, so joining first would
    // block both threads.
    writer.join();
    storeChanger.join();
    restarter.join();
    pump();
    // Pumped on both sides of this wait, since background work can hand something back to the
    // dispatcher.
    drainBackground();
    pump();
    // Both sides answer the last write that was taken (none: not defined).
    for (std::size_t i = 0; i < keys.size(); ++i) {
        std::wstring value;
        // For a key with no accepted write, last[] yields an empty text, and the lookup must then
        // fail. Accepted values begin with "v" and are never empty, so the two cases cannot be
        // confused.
        EXPECT_EQ(adapter()->getConfig(keys[i], value, false), !last[keys[i]].empty()) << i;
        EXPECT_EQ(value, last[keys[i]]) << i;
        EXPECT_EQ(objects[i]->getValue(), last[keys[i]]) << i;
    }
}
