// The configuration accessor over the real configuration service: keys read,
// written, removed and tested from any thread, change notifiers connected on
// the dispatcher thread; the switch reader and the one-key migration store.

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <thread>

#include "ManualTestSupport.h"
#include "locationdiscovery/ZuqMigrationConfigStore.h"
#include "servicesframework/PropertyNotifier.h"
#include "systemservice/records/ConfigurationServiceProviderImpl.h"

using namespace DraxelUnified;

namespace {

class ConfigurationServiceProviderTest : public manualtest::ConfigServiceFixture {
protected:
    ConfigurationServiceProviderImpl provider;
};

TEST_F(ConfigurationServiceProviderTest, GetSetRemoveAndIsSet) {
    // The provider is built without a factory, so it has to find the one the fixture uses; the
    // providers made on other threads below depend on this too.
    EXPECT_EQ(factory.get(), provider.getUnifiedFactory().get());
    EXPECT_FALSE(provider.isConfigKeySet(L"ProviderKey"));
    EXPECT_EQ("", provider.getConfigValue(L"ProviderKey"));

    // The bytes C3 A4 are the UTF-8 form of U+00E4: the service must hold one wide character, and
    // the provider must give back the same two bytes. The reads use other letter cases of the key,
    // so key lookup ignores case.
    provider.setConfigValue(L"ProviderKey", "v\xc3\xa4lue");
    EXPECT_TRUE(provider.isConfigKeySet(L"providerkey"));
    EXPECT_EQ("v\xc3\xa4lue", provider.getConfigValue(L"PROVIDERKEY"));
    EXPECT_EQ(L"v\u00e4lue", value(L"ProviderKey"));
    EXPECT_TRUE(overridden(L"ProviderKey"));

    provider.removeConfigKey(L"ProviderKey");
    EXPECT_FALSE(provider.isConfigKeySet(L"ProviderKey"));
    EXPECT_EQ("", provider.getConfigValue(L"ProviderKey"));

    // A key defined with an empty value is set but reads empty.
    addServerStore({{L"EmptyKey", L""}, {L"ServerKey", L"from-server"}});
    EXPECT_TRUE(provider.isConfigKeySet(L"EmptyKey"));
    EXPECT_EQ("", provider.getConfigValue(L"EmptyKey"));
    // Removing the user's value falls back to the other stores.
    provider.setConfigValue(L"ServerKey", "mine");
    EXPECT_EQ("mine", provider.getConfigValue(L"ServerKey"));
    provider.removeConfigKey(L"ServerKey");
    EXPECT_EQ("from-server", provider.getConfigValue(L"ServerKey"));
}

// Writing an empty text is no way to clear a key: it is turned down with a warning, as an empty
// key is. Clearing goes through removeConfigKey.
TEST_F(ConfigurationServiceProviderTest, EmptyKeysAndValuesWriteNothing) {
    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    provider.setConfigValue(L"ProviderKey", "");
    EXPECT_FALSE(provider.isConfigKeySet(L"ProviderKey"));
    provider.setConfigValue(L"", "value");
    // One warning comes from the empty value and one from the empty key; both cases share the same
    // text.
    EXPECT_EQ(2u, capture.count("The config key or config value was empty, unable to continue."));
    EXPECT_FALSE(provider.isConfigKeySet(L""));
    EXPECT_EQ("", provider.getConfigValue(L""));
    // The two reads with an empty key log this twice between them and still answer false and an
    // empty text.
    EXPECT_EQ(2u, capture.count("Requested to retrieve the config value for an empty config key string"));
    provider.removeConfigKey(L"");
    EXPECT_EQ(1u, capture.count("The config key was empty, unable to continue."));
}

TEST_F(ConfigurationServiceProviderTest, ReadsAndWritesFromAnotherThread) {
    std::string seen;
    // The worker uses a provider of its own. Nobody pumps the dispatcher while this thread sits in
    // join, so reading and writing must finish without it; a call that waited for the dispatcher
    // would hang here.
    std::thread worker([&] {
        ConfigurationServiceProviderImpl own;
        own.setConfigValue(L"WorkerKey", "from-worker");
        seen = own.getConfigValue(L"WorkerKey");
    });
    worker.join();
    EXPECT_EQ("from-worker", seen);
    EXPECT_EQ(L"from-worker", value(L"WorkerKey"));
}

TEST_F(ConfigurationServiceProviderTest, NotifierRunsOnTheDispatcherWhileHeld) {
    // The test's thread is the one that pumps, so its id is what the callback must see. A single
    // call on another thread turns onDispatcher false for good.
    const pthread_t dispatcherThread = pthread_self();
    int calls = 0;
    bool onDispatcher = true;
    auto connection = provider.getConfigNotifier(L"WatchedKey", [&] {
        ++calls;
        onDispatcher = onDispatcher && pthread_equal(pthread_self(), dispatcherThread);
    });
    ASSERT_TRUE(connection);
    EXPECT_TRUE(connection->connected());

    // A writer on another thread; the change reaches the callback on the dispatcher.
    std::thread writer([&] { ConfigurationServiceProviderImpl().setConfigValue(L"WatchedKey", "one"); });
    writer.join();
    // The write has finished by now, but the callback needs this thread to pump before it can run.
    ASSERT_TRUE(zarviktest::waitFor([&] {
        pump();
        return calls == 1;
    }));
    provider.setConfigValue(L"WatchedKey", "ONE");  // a change of letter case only
    provider.setConfigValue(L"OtherKey", "x");
    pump();
    // Neither the step from "one" to "ONE" nor the write to a different key reached the callback,
    // so the count stays at 1.
    EXPECT_EQ(1, calls);
    EXPECT_TRUE(onDispatcher);

    connection.reset();  // dropping the connection ends the notifications
    provider.setConfigValue(L"WatchedKey", "two");
    pump();
    EXPECT_EQ(1, calls);
}

TEST_F(ConfigurationServiceProviderTest, NotifierFromAnotherThreadIsConnectedOnTheDispatcher) {
    std::atomic<bool> done{false};
    std::shared_ptr<PropertyNotifierConnection> connection;
    std::atomic<int> calls{0};
    std::thread worker([&] {
        // The provider is a temporary that is gone when this statement ends, so the connection has
        // to work without it.
        connection = ConfigurationServiceProviderImpl().getConfigNotifier(L"WatchedKey", [&] { ++calls; });
        done = true;
    });
    // The worker waits for the dispatcher, which this thread pumps.
    ASSERT_TRUE(zarviktest::waitFor([&] {
        pump();
        return done.load();
    }));
    // Joining is left until done is set. Joining at once would block the very thread that must run
    // the connecting task, and neither side would get any further.
    worker.join();
    ASSERT_TRUE(connection);
    // The name of the last task shows that the connecting itself ran on the dispatcher, not on the
    // worker.
    EXPECT_EQ("BT-ConfigurationServiceProviderImpl::getConfigNotifierOnDispatcher",
              factory->getServicesDispatcher()->getLastTaskName());
    set(L"WatchedKey", L"changed");
    EXPECT_EQ(1, calls.load());

    // Dropped on another thread: the disconnection is carried out on the dispatcher.
    std::thread dropper([&] { connection.reset(); });
    // This thread joins without pumping, so dropping a connection on another thread must not wait
    // for the dispatcher.
    dropper.join();
    set(L"WatchedKey", L"again");
    EXPECT_EQ(1, calls.load());
}

TEST_F(ConfigurationServiceProviderTest, NotifierForAnEmptyKeyIsEmpty) {
    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    EXPECT_FALSE(provider.getConfigNotifier(L"", [] {}));
    const auto records = capture.records();
    // Both warnings are checked by position: the empty key is reported first, then the missing
    // pointer that results from it.
    ASSERT_EQ(2u, records.size());
    EXPECT_NE(std::string::npos, records[0].message.find("The config key was empty, unable to continue."));
    EXPECT_NE(std::string::npos, records[1].message.find("Shared Ptr is NULL"));
}

// The two questions are not opposites. A text in neither list answers false to both, so a caller
// has to choose its own default. Letter case is ignored, but nothing is trimmed or completed: "
// on" and "enable" match nothing.
TEST(ConfigurationParsingUtilityTest, Switches) {
    for (const char* text : {"on", "TRUE", "Yes", "Enabled", "1"}) {
        EXPECT_TRUE(ConfigurationParsingUtility::isKeyValuePositive(text)) << text;
        EXPECT_FALSE(ConfigurationParsingUtility::isKeyValueNegative(text)) << text;
    }
    for (const char* text : {"off", "OFF", "false", "No", "disabled", "0"}) {
        EXPECT_TRUE(ConfigurationParsingUtility::isKeyValueNegative(text)) << text;
        EXPECT_FALSE(ConfigurationParsingUtility::isKeyValuePositive(text)) << text;
    }
    for (const char* text : {"", "y", " on", "true ", "2", "enable"}) {
        EXPECT_FALSE(ConfigurationParsingUtility::isKeyValuePositive(text)) << "'" << text << "'";
        EXPECT_FALSE(ConfigurationParsingUtility::isKeyValueNegative(text)) << "'" << text << "'";
    }
}

TEST_F(ConfigurationServiceProviderTest, MigrationStoreSwitchesPeerToPeerCallingOff) {
    ZuqMigrationConfigStore enabled(true);
    std::wstring v = L"unchanged";
    EXPECT_TRUE(enabled.getValue(L"telephony_p2p_enabled", v));
    EXPECT_EQ(L"true", v);
    // The variable is reset so that the next check can show that an unknown key leaves the output
    // argument as it was.
    v = L"unchanged";
    EXPECT_FALSE(enabled.getValue(L"Telephony_P2P", v));
    EXPECT_EQ(L"unchanged", v);
    EXPECT_FALSE(enabled.storeValue(L"Telephony_P2P_Enabled", L"x"));
    EXPECT_TRUE(enabled.isReadOnly());
    EXPECT_EQ(29, enabled.getPriority());
    EXPECT_EQ(std::vector<std::wstring>{L"Telephony_P2P_Enabled"}, enabled.getKeys());

    // The constructor argument becomes the text of the store's one key, here "false". Once the
    // store is removed by its name the key is no longer set, so the value came from this store
    // alone.
    featureSet()->addConfigStore(std::make_shared<ZuqMigrationConfigStore>(false));
    pump();
    EXPECT_EQ("false", provider.getConfigValue(L"Telephony_P2P_Enabled"));
    EXPECT_TRUE(featureSet()->removeConfigStore("ZuqMigrationConfigStore"));
    pump();
    EXPECT_FALSE(provider.isConfigKeySet(L"Telephony_P2P_Enabled"));
}

}  // namespace
