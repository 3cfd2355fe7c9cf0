// The store manager: priority order, aliases, original values, routing of
// writes, provisioning URLs, sensitive keys and change notices.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <pthread.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "configservice/ConfigConstants.h"
#include "configservice/ConfigStoreManager.h"
#include "configservice/InMemoryConfigStore.h"
#include "configservice/XmlConfigStore.h"
#include "draxel/Mutex.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelstorage/EncryptFileUtils.h"
#include "servicesframework/TaskDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "zarvikcoreutils/FileUtils.h"
#include "zarvikcoreutils/StringUtils.h"

using namespace DraxelUnified;

namespace {

// Holds the arguments of one change notice. The fields follow the parameter order of
// onConfigAddedOrUpdated, because the observer fills them by position.
struct Change {
    std::wstring key, value, originalValue;
    bool isOverridden, isDefined;
    std::wstring valueStore, originalStore;
    bool silent;
};

// Keeps each notice in arrival order and has no lock. The tests use it only with managers built
// without a factory and read it after the manager call has returned.
class RecordingObserver : public ConfigStoreManager_Observer {
public:
    void onFireIfRequired(std::wstring key) override { fired.push_back(key); }
    void onSensitiveKeyAddedOrUpdated(std::wstring key) override { sensitive.push_back(key); }
    void onConfigAddedOrUpdated(std::wstring key, std::wstring value, std::wstring originalValue, bool isOverridden,
                                bool isDefined, std::wstring valueStoreName, std::wstring originalValueStoreName,
                                bool silent) override {
        changes.push_back(
            {key, value, originalValue, isOverridden, isDefined, valueStoreName, originalValueStoreName, silent});
    }
    // Compares the exact spelling, unlike the manager's own lookups, so a test must name the key
    // as the notice spells it.
    std::size_t countFor(const std::wstring& key) const {
        std::size_t n = 0;
        for (const auto& c : changes) n += c.key == key;
        return n;
    }
    std::vector<Change> changes;
    std::vector<std::wstring> fired;
    std::vector<std::wstring> sensitive;
};

// A read-only store over a map.
class FixedStore : public InMemoryConfigStore {
public:
    FixedStore(std::string name, int priority, std::map<std::wstring, std::wstring> values, bool readOnly = true)
        : InMemoryConfigStore(std::move(name), priority), readOnly_(readOnly) {
        // Goes straight to the base class, so the starting values are stored whether or not the
        // store is read-only.
        for (const auto& p : values) InMemoryConfigStore::storeValue(p.first, p.second);
    }
    bool isReadOnly() override { return readOnly_; }
    // ResetsKeepTheDeviceStores sets this to false to make a store that reset() drops.
    bool isLocal() override { return local; }
    // Records the running thread: its name while the task runs and its id.
    void persistValues() override {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        // Persisting runs on a pool thread while the test thread polls the lists, so both sides
        // take the mutex.
        draxel::ScopedLock lock(mutex);
        persistThreads.push_back(name);
        persistTids.push_back(static_cast<long>(::gettid()));
    }
    // Returns a copy made under the lock, so the caller can index it while a later persist
    // appends.
    std::vector<long> tids() {
        draxel::ScopedLock lock(mutex);
        return persistTids;
    }
    std::vector<std::string> persisted() {
        draxel::ScopedLock lock(mutex);
        return persistThreads;
    }
    // Not guarded by the mutex; the one test that changes it does so before handing the store to
    // the manager.
    bool local = true;

private:
    bool readOnly_;
    draxel::Mutex mutex;
    std::vector<std::string> persistThreads;
    std::vector<long> persistTids;
};

// Asks the kernel for the thread's present name, which changes as a pool thread goes from running
// a task to idling. If the thread has ended, the file does not open and the result is empty, which
// a polling caller simply sees as no match.
std::string threadName(long tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

std::shared_ptr<FixedStore> fixed(std::string name, int priority, std::map<std::wstring, std::wstring> values,
                                  bool readOnly = true) {
    return std::make_shared<FixedStore>(std::move(name), priority, std::move(values), readOnly);
}

struct Lookup {
    bool found;
    std::wstring value, store;
    bool legacy;
};

Lookup lookup(ConfigStoreManager& m, const std::wstring& key) {
    // The braces matter: found and legacy have no default values and would otherwise start
    // undefined.
    Lookup l{};
    l.found = m.getValue(key, l.value, l.store, l.legacy, false, "");
    return l;
}

// FIPS mode as the crypto library reports it, for the length of a scope.
struct FipsOn {
    // A null context means OpenSSL's default one, so the setting reaches beyond the test's own
    // objects. EXPECT is used because gtest's fatal ASSERT macros return from the function and
    // cannot be used in a constructor.
    FipsOn() { EXPECT_EQ(EVP_default_properties_enable_fips(nullptr, 1), 1); }
    // Turns the mode off again even if the test leaves early, so later tests in the same process
    // do not inherit it.
    ~FipsOn() { EVP_default_properties_enable_fips(nullptr, 0); }
};

}  // namespace

TEST(StoreManager, LowestPriorityAnswersAndEqualPrioritiesKeepOrder) {
    ConfigStoreManager m(nullptr);
    // Added first but with the highest number, so only sorting by priority can move it behind the
    // other two.
    m.addStore(fixed("late", 300, {{L"X", L"late"}}));
    m.addStore(fixed("first", 100, {{L"X", L"first"}, {L"Y", L"y1"}}));
    // Ties with "first" at 100 and spells the key "x". The store added earlier must win for X,
    // while Z, which only this store holds, must still be reached.
    m.addStore(fixed("second", 100, {{L"x", L"second"}, {L"Y", L"y2"}, {L"Z", L"z"}}));
    Lookup l = lookup(m, L"x");
    EXPECT_TRUE(l.found);
    EXPECT_EQ(l.value, L"first");
    EXPECT_EQ(l.store, L"first");
    EXPECT_EQ(lookup(m, L"Z").store, L"second");
    EXPECT_FALSE(lookup(m, L"missing").found);
    // Reads one named store past the priority order, and the store name matches whatever its case.
    EXPECT_EQ(m.getValueFromConfigStore("LATE", L"X"), L"late");
    const auto list = m.getStoreList();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].first, "first");
    EXPECT_EQ(list[1].first, "second");
    EXPECT_EQ(list[2].first, "late");
}

TEST(StoreManager, LegacyAliasesInLookupOriginalValueAndChanges) {
    ConfigStoreManager m(nullptr);
    RecordingObserver observer;
    m.AddObserver(&observer);
    // TFTPPrimaryServer is set under its current name here and CTIPrimaryServer only under its
    // legacy name below, giving one store for each direction of the alias.
    m.addStore(fixed("defaults", 1000, {{L"TFTPPrimaryServer", L"current.example"}}));
    m.addStore(fixed("old", 900, {{L"CtiServer1", L"legacy.example"}}));

    Lookup l = lookup(m, L"TftpServer1");  // legacy spelling, only the current key is set
    EXPECT_TRUE(l.found);
    EXPECT_EQ(l.value, L"current.example");
    EXPECT_FALSE(l.legacy);
    l = lookup(m, L"CTIPrimaryServer");  // current spelling, only the legacy key is set
    EXPECT_TRUE(l.found);
    EXPECT_EQ(l.value, L"legacy.example");
    EXPECT_TRUE(l.legacy);

    std::wstring original, originalStore;
    bool legacy = false;
    // Asked under the current name, the original value also falls back to the legacy key.
    m.getOriginalValue(L"CTIPrimaryServer", original, originalStore, legacy);
    EXPECT_EQ(original, L"legacy.example");
    EXPECT_EQ(originalStore, L"old");

    // A legacy key's change is told under the current key while that has no value ...
    EXPECT_EQ(observer.countFor(L"CTIPrimaryServer"), 1u);
    EXPECT_EQ(observer.countFor(L"CtiServer1"), 0u);
    // ... and not at all once the current key has one.
    observer.changes.clear();
    // At 950 this store comes before "defaults" at 1000, but the current key there still beats the
    // legacy key here. The effective value stays the same, so neither name gets a notice.
    m.addStore(fixed("more", 950, {{L"TftpServer1", L"legacy-tftp"}}));
    EXPECT_EQ(observer.countFor(L"TFTPPrimaryServer"), 0u);
    EXPECT_EQ(observer.countFor(L"TftpServer1"), 0u);
    m.RemoveObserver(&observer);
}

TEST(StoreManager, OverridesAndOriginalValues) {
    ConfigStoreManager m(nullptr);
    RecordingObserver observer;
    m.AddObserver(&observer);
    // The priority is the largest 32-bit signed number, which puts the admin defaults behind any
    // other store.
    m.addStore(fixed("quelto-config-defaults.xml", 2147483647, {{L"Both", L"admin"}}));
    m.addStore(fixed("LocalFileConfigStore", 20, {{L"Both", L"user"}, {L"OnlyUser", L"u"}}, false));

    std::wstring original, originalStore;
    bool legacy = false;
    // The user's value at priority 20 would win a normal lookup, yet the original value is the
    // admin's one beneath it.
    EXPECT_TRUE(m.getOriginalValue(L"both", original, originalStore, legacy));
    EXPECT_EQ(original, L"admin");
    EXPECT_EQ(originalStore, L"quelto-config-defaults.xml");
    // The call succeeds although only the user store holds the key; the missing original shows as
    // an empty value, not as a false result.
    EXPECT_TRUE(m.getOriginalValue(L"OnlyUser", original, originalStore, legacy));
    EXPECT_EQ(original, L"");

    observer.changes.clear();
    m.storeValue(L"Both", L"user2");
    // Stops the test here when the count is wrong, because the next line takes a reference to the
    // first entry.
    ASSERT_EQ(observer.changes.size(), 1u);
    // Refers into the observer's vector, so no further notice may arrive while c is in use: an
    // append could move the entries.
    const Change& c = observer.changes[0];
    EXPECT_EQ(c.value, L"user2");
    EXPECT_EQ(c.originalValue, L"admin");
    EXPECT_TRUE(c.isOverridden);
    EXPECT_TRUE(c.isDefined);
    EXPECT_EQ(c.valueStore, L"LocalFileConfigStore");
    EXPECT_EQ(c.originalStore, L"quelto-config-defaults.xml");
    EXPECT_FALSE(c.silent);
    m.RemoveObserver(&observer);
}

TEST(StoreManager, FipsModeForcesPeerToPeerOff) {
    ConfigStoreManager m(nullptr);
    m.addStore(fixed("s", 10, {{L"Telephony_P2P_Enabled", L"true"}}));
    // Resolves the key to "true" while the mode is off, so the lookup after the switch shows that
    // this earlier answer is not reused.
    EXPECT_EQ(lookup(m, L"telephony_p2p_enabled").value, L"true");
    FipsOn fips;
    Lookup l = lookup(m, L"telephony_p2p_enabled");
    EXPECT_TRUE(l.found);
    EXPECT_EQ(l.value, L"false");
    ConfigStoreManager empty(nullptr);
    // With no store the key counts as not found, but the value still comes back as "false", so a
    // caller that ignores the result also sees the feature off.
    l = lookup(empty, L"Telephony_P2P_Enabled");
    EXPECT_FALSE(l.found);
    EXPECT_EQ(l.value, L"false");
    InMemoryConfigStore store("mem", 1);
    std::wstring v;
    // A store asked directly behaves differently from the manager: a miss leaves the value empty,
    // and only a stored value is turned into "false".
    EXPECT_FALSE(store.getValue(L"Telephony_P2P_Enabled", v));
    EXPECT_EQ(v, L"");
    store.storeValue(L"Telephony_P2P_Enabled", L"true");
    EXPECT_TRUE(store.getValue(L"Telephony_P2P_Enabled", v));
    EXPECT_EQ(v, L"false");
}

TEST(StoreManager, StoreValuePostsOnePersistTaskOnTheBackgroundDispatcher) {
    // The persist task needs a dispatcher, so this manager gets a real factory where most tests
    // pass null.
    auto factory = std::make_shared<UnifiedFactory>();
    ConfigStoreManager m(factory);
    // Both stores are writable. The checks below expect a normal write to reach only the user
    // store, and an in-memory write to reach this one.
    auto memory = fixed("InMemoryConfigStore", 600, {}, false);
    auto user = fixed("LocalFileConfigStore", 20, {}, false);
    m.addStore(memory);
    m.addStore(user);
    m.addStore(fixed("quelto-config-defaults.xml", 2147483647, {{L"k", L"d"}}));
    EXPECT_TRUE(m.storeValue(L"k", L"v"));
    // Persisting happens later on another thread, so the test polls. ASSERT ends the test on a
    // timeout before the list is indexed.
    ASSERT_TRUE(zarviktest::waitFor([&] { return !user->persisted().empty(); }));
    // Anything else posted would run on the same threads; give it time to show.
    factory->getBackgroundDispatcher()->enqueueBlock([] {}, "drain");
    factory->getBackgroundDispatcher()->enqueueBlock([] {}, "drain");
    // One task, named "ConfigStore::persistValues" (a pool thread carries the
    // running task's name, cut to 15 characters) ...
    ASSERT_EQ(user->persisted().size(), 1u);
    // rfind with position 0 is a prefix test: the recorded thread name must be the beginning of
    // the task's name.
    EXPECT_EQ(std::string("ConfigStore::persistValues").rfind(user->persisted()[0], 0), 0u);
    // An empty string is a prefix of anything, so the minimum length keeps the check above from
    // passing on a missing name.
    EXPECT_GE(user->persisted()[0].size(), 14u);
    // ... on a thread of the "CommonTaskDisp" pool (its name once idle).
    ASSERT_EQ(user->tids().size(), 1u);
    const long tid = user->tids()[0];
    // The thread takes its idle name back only after the task has ended, which can be later than
    // the recorded persist, hence the polling.
    EXPECT_TRUE(zarviktest::waitFor([&] { return threadName(tid) == "CommonTaskDisp"; })) << threadName(tid);
    EXPECT_TRUE(memory->persisted().empty());
    std::wstring v;
    EXPECT_TRUE(user->getValue(L"k", v));
    EXPECT_EQ(v, L"v");
    EXPECT_FALSE(memory->getValue(L"k", v));

    EXPECT_TRUE(m.storeInMemoryValue(L"m", L"1"));
    EXPECT_TRUE(memory->getValue(L"m", v));
    // With only a read-only store there is nowhere to write, so both kinds of write must report
    // false.
    ConfigStoreManager readOnlyOnly(nullptr);
    readOnlyOnly.addStore(fixed("ro", 1, {}));
    EXPECT_FALSE(readOnlyOnly.storeValue(L"k", L"v"));
    EXPECT_FALSE(readOnlyOnly.storeInMemoryValue(L"k", L"v"));
}

TEST(StoreManager, EveryEffectiveChangeIsToldOnce) {
    ConfigStoreManager m(nullptr);
    RecordingObserver observer;
    m.AddObserver(&observer);
    // Two writable stores with neighbouring priorities: a write lands in both, yet each key may be
    // told only once. The lookup answers from "a" because 10 comes before 11.
    m.addStore(fixed("a", 10, {}, false));
    m.addStore(fixed("b", 11, {}, false));
    observer.changes.clear();
    EXPECT_TRUE(m.storeValue(std::map<std::wstring, std::wstring>{{L"k1", L"1"}, {L"k2", L"2"}}));
    EXPECT_EQ(observer.countFor(L"k1"), 1u);
    EXPECT_EQ(observer.countFor(L"k2"), 1u);
    EXPECT_EQ(lookup(m, L"k1").store, L"a");
    EXPECT_EQ(m.getValueFromConfigStore("b", L"k2"), L"2");

    // A new store: every key evaluated silently, then fired once.
    observer.changes.clear();
    observer.fired.clear();
    // Priority 5 puts this store ahead of both, so k1 changes from "1" to "c" and k3 is new. It
    // does not hold k2, which therefore must not be fired.
    m.addStore(fixed("c", 5, {{L"k1", L"c"}, {L"k3", L"3"}}));
    EXPECT_EQ(observer.countFor(L"k1"), 1u);
    EXPECT_EQ(observer.countFor(L"k3"), 1u);
    for (const auto& c : observer.changes) EXPECT_TRUE(c.silent);
    EXPECT_EQ(observer.fired, (std::vector<std::wstring>{L"k1", L"k3"}));

    // Erasing a key removes it from every writable store and tells once.
    observer.changes.clear();
    EXPECT_TRUE(m.eraseKey(L"k2"));
    EXPECT_EQ(observer.countFor(L"k2"), 1u);
    // "c" never held k2, so once "a" and "b" lose it no value is left to fall back on.
    EXPECT_FALSE(observer.changes.back().isDefined);
    // The second erase finds nothing to remove and reports false.
    EXPECT_FALSE(m.eraseKey(L"k2"));
    m.RemoveObserver(&observer);
}

TEST(StoreManager, ReplacingAStoreReevaluatesKeysItNoLongerHolds) {
    ConfigStoreManager m(nullptr);
    RecordingObserver observer;
    m.AddObserver(&observer);
    m.addStore(fixed("low", 100, {{L"gone", L"low"}}));
    m.addStore(fixed("srv", 50, {{L"gone", L"srv"}, {L"kept", L"old"}}));
    observer.changes.clear();
    // Same name in another case, so it replaces "srv". The old store's keys must be evaluated
    // along with the new one's: "gone" is missing here and falls back to "low", which had been
    // hidden behind priority 50.
    m.addStore(fixed("SRV", 50, {{L"kept", L"new"}}));
    ASSERT_EQ(observer.countFor(L"gone"), 1u);
    for (const auto& c : observer.changes) {
        if (c.key == L"gone") {
            EXPECT_EQ(c.value, L"low");
            EXPECT_EQ(c.valueStore, L"low");
        }
    }
    // The key is in both the old and the new store but may be told only once.
    EXPECT_EQ(observer.countFor(L"kept"), 1u);
    EXPECT_EQ(m.getStoreList().size(), 2u);
    EXPECT_EQ(lookup(m, L"kept").value, L"new");
    m.RemoveObserver(&observer);
}

TEST(StoreManager, ProvisioningUrl) {
    // Must come before setUrlProvisioningData below, whose cache file is read back through the
    // same encryption helper.
    draxel::storage::EncryptFileUtils::initializeEncryptKeyManager("seed");
    struct Case {
        std::wstring url;
        bool accepted;
        std::map<std::wstring, std::wstring> kept;
    };
    // The first three rows are refused: a URL of 8 + 974 + 18 = 1000 characters, one without a
    // question mark and one with nothing after it. The others are accepted but filtered: unlisted
    // keys, a value holding a second equals sign and a key without one are dropped, and spaces
    // around a value are trimmed. When a key repeats in another case, the first spelling stays and
    // the last value wins.
    const Case cases[] = {
        {L"app://x?" + std::wstring(1000 - 8 - 18, L'a') + L"ServicesDomain=a.b", false, {}},
        {L"app://x/ServicesDomain=a.b", false, {}},
        {L"app://x?", false, {}},
        {L"app://x?ServicesDomain=example.com&NotAllowed=1", true, {{L"ServicesDomain", L"example.com"}}},
        {L"app://x?ip_mode=IPv4&TFTPPrimaryServer=evil&Telephony_P2P_Enabled= true ",
         true,
         {{L"ip_mode", L"IPv4"}, {L"Telephony_P2P_Enabled", L"true"}}},
        {L"app://x?ServicesDomain=a=b&IP_MODE&sso_enabled=1", true, {{L"sso_enabled", L"1"}}},
        {L"app://x?ServicesDomain=first&servicesdomain=second", true, {{L"ServicesDomain", L"second"}}},
    };
    // Guards the arithmetic of the first row; a miscounted filler would test some other length
    // unnoticed.
    ASSERT_EQ(cases[0].url.size(), 1000u);
    for (const auto& c : cases) {
        SCOPED_TRACE(ZarvikCoreUtils::toString(c.url));
        ConfigValueMap out;
        ConfigStoreManager m(nullptr);
        EXPECT_EQ(m.parseUrlProvisioningData(c.url, out), c.accepted);
        // Copied into a plain std::map so that keys are compared by exact spelling, which the last
        // row relies on.
        const std::map<std::wstring, std::wstring> got(out.begin(), out.end());
        EXPECT_EQ(got, c.kept);
    }

    ConfigStoreManager m(nullptr);
    auto user = fixed("LocalFileConfigStore", 20, {}, false);
    m.addStore(user);
    // A refused URL must leave the store list as it was, so the size is checked straight after.
    EXPECT_FALSE(m.setUrlProvisioningData(L"app://x"));
    EXPECT_EQ(m.getStoreList().size(), 1u);
    EXPECT_TRUE(m.setUrlProvisioningData(L"app://x?ServicesDomain=example.com&Other=1"));
    const auto list = m.getStoreList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].first, "UrlProvisioningConfigStore");
    // 499 sorts behind the user store at 20, so the user's own values win over provisioned ones.
    EXPECT_EQ(list[1].second, 499);
    EXPECT_EQ(m.getValueFromConfigStore("UrlProvisioningConfigStore", L"servicesdomain"), L"example.com");
    EXPECT_EQ(m.getValueFromConfigStore("UrlProvisioningConfigStore", L"Other"), L"");
    // Accepting a URL also writes this key into the user store, beside adding the provisioning
    // store.
    EXPECT_EQ(m.getValueFromConfigStore("LocalFileConfigStore", L"AllowUrlProvisioning"), L"False");
    // The provisioning cache is a DEFAULT file in "Cache".
    const std::string cached =
        ZarvikCoreUtils::FileUtils::getConfigDirectory() + "/Cache/cachedUrlProvisioningConfigStore.dat";
    draxel::SecureString data;
    EXPECT_TRUE(
        draxel::storage::EncryptFileUtils::readDataFromFile(cached, data, draxel::storage::FileCategoryType::DEFAULT));
    // A later start reads it back.
    CacheConfigStore again(
        "UrlProvisioningConfigStore", 499,
        ZarvikCoreUtils::FileUtils::getConfigDirectory() + "/Cache/cachedUrlProvisioningConfigStore.xml");
    std::wstring v;
    EXPECT_TRUE(again.getValue(L"ServicesDomain", v));
    EXPECT_EQ(v, L"example.com");
}

TEST(StoreManager, SensitiveValuesAreHiddenInLogs) {
    ConfigStoreManager m(nullptr);
    RecordingObserver observer;
    m.AddObserver(&observer);
    m.addStore(fixed("s", 10, {{L"connectionpassword", L"s3cr3t-value"}, {L"plain", L"visible-value"}}));
    // Marked in another case than the store's key, so hiding must ignore case. The notice repeats
    // the spelling passed in.
    m.setKeySensitive(L"ConnectionPassword");
    EXPECT_EQ(observer.sensitive, std::vector<std::wstring>{L"ConnectionPassword"});
    EXPECT_TRUE(m.isKeySensitive(L"CONNECTIONPASSWORD"));
    // Starts only now, because the store was added before the key was marked sensitive. Trace
    // level takes in the most detailed messages.
    draxellogger::LogCapture capture(draxellogger::Level::Trace);
    lookup(m, L"connectionPassword");
    lookup(m, L"plain");
    // The only store is read-only, so this value has nowhere to go; the call is made for what it
    // logs.
    m.storeValue(L"connectionpassword", L"other");
    // Puts the secret in a second time, now with the key marked, so the messages for an added
    // store are covered as well.
    m.addStore(fixed("t", 5, {{L"ConnectionPassword", L"s3cr3t-value"}}));
    EXPECT_TRUE(capture.contains("value: [VALUE_HIDDEN]"));
    EXPECT_TRUE(capture.contains("value: [visible-value]"));
    EXPECT_EQ(capture.count("s3cr3t-value"), 0u);
    m.RemoveObserver(&observer);
}

TEST(StoreManager, ResetsKeepTheDeviceStores) {
    ConfigStoreManager m(nullptr);
    // These five names must survive both resets, although their stores are read-only and hold
    // ordinary keys like any other.
    for (const char* name : {"UrlProvisioningConfigStore", "BootstrapConfigStore", "MdmConfigStore",
                             "quelto-config-defaults.xml", "devOverrideConfigStore"}) {
        m.addStore(fixed(name, 100, {{L"k", L"v"}}));
    }
    auto user = fixed("LocalFileConfigStore", 20, {{L"u", L"1"}}, false);
    m.addStore(user);
    auto server = fixed("KelvoConfigStore", 40, {{L"s", L"1"}});
    // The flag that separates the two resets: reset() drops this non-local store and keeps the
    // local user store, which only resetConfigData() removes.
    server->local = false;
    m.addStore(server);

    m.reset();
    EXPECT_FALSE(m.containsStore("KelvoConfigStore"));
    EXPECT_TRUE(m.containsStore("LocalFileConfigStore"));
    m.resetConfigData();
    EXPECT_FALSE(m.containsStore("LocalFileConfigStore"));
    // The test's own pointer keeps the store alive after its removal, which shows that its values
    // were erased too and not merely detached.
    EXPECT_TRUE(user->getKeys().empty());
    EXPECT_EQ(m.getStoreList().size(), 5u);
}

TEST(StoreManager, StoreAddedObserversRunOnTheBackgroundDispatcher) {
    // Called on a pool thread while the test thread polls get(), so the list is guarded by a
    // mutex.
    struct Added : ConfigStoreAddedObserver {
        void OnConfigStoreAdded(const std::string& name) override {
            char thread[32] = {};
            pthread_getname_np(pthread_self(), thread, sizeof thread);
            draxel::ScopedLock lock(mutex);
            seen.push_back(name + "@" + thread);
            // Set under the same lock as the new entry, so once get() has returned that entry the
            // test can read tid without locking.
            tid = static_cast<long>(::gettid());
        }
        long tid = 0;
        std::vector<std::string> get() {
            draxel::ScopedLock lock(mutex);
            return seen;
        }
        draxel::Mutex mutex;
        std::vector<std::string> seen;
    };
    auto factory = std::make_shared<UnifiedFactory>();
    ConfigStoreManager m(factory);
    auto observer = std::make_shared<Added>();
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    m.registerConfigStoreAddedObserver(observer);
    m.addStore(fixed("one", 1, {}));
    ASSERT_TRUE(zarviktest::waitFor([&] { return observer->get().size() == 1; }));
    EXPECT_EQ(observer->get()[0], "one@ConfigStoreAdd");  // the task's name, cut
    EXPECT_TRUE(zarviktest::waitFor([&] { return threadName(observer->tid) == "CommonTaskDisp"; }));
    // Three calls for three outcomes: the registered observer is removed, the repeat is reported
    // as unknown, and null is reported in its own message.
    m.unregisterConfigStoreAddedObserver(observer);
    m.unregisterConfigStoreAddedObserver(observer);
    m.unregisterConfigStoreAddedObserver(nullptr);
    EXPECT_TRUE(capture.contains("ConfigStoreAddedObserver unregistered"));
    EXPECT_TRUE(capture.contains("Attempt to unregister unknown ConfigStoreAddedObserver"));
    EXPECT_TRUE(capture.contains("Attempt to unregister null ConfigStoreAddedObserver"));
}
