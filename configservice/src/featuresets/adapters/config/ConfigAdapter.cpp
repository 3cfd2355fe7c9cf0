/*
 * Builds and maintains the list of configuration stores held by one ConfigStoreManager, and passes
 * the manager's notifications on to ConfigServiceImpl. Construction loads the defaults, the user's
 * store and the cached copies named in "PrimaryConfigStores"; a store added later that asks for
 * caching is also written to a cache file, for the next construction to find. Reads and writes go
 * straight to the manager, while notifications are delivered on the dispatcher thread, directly or
 * as queued tasks. State shared between threads includes started_, kept under lock_, and the
 * change numbers in KeyChangeOrder. Stores can be added, updated or removed only while started.
 */
#include "configservice/ConfigAdapter.h"

#include <climits>
#include <cstdint>
#include <exception>
#include <map>

#include "configservice/ConfigConstants.h"
#include "configservice/ConfigServiceImpl.h"
#include "configservice/ConfigStoreManager.h"
#include "configservice/InMemoryConfigStore.h"
#include "configservice/LocalFileConfigStore.h"
#include "configservice/XmlConfigStore.h"
#include "draxel/TaskSafety.h"
#include "draxel/ThreadAnnotations.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemmonitor/SystemMonitor.h"
#include "systemservice_interface/SystemService.h"
#include "zarvikcoreutils/FileUtils.h"
#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

// The order of the key changes the store manager computes; see changeOrder_.
class KeyChangeOrder {
public:
    // Records the change as the newest of its key and returns its number. Two changes of one key
    // numbered 1 and 2 leave 2 in the map, so the holder of 1 later learns that it is outdated.
    std::uint64_t number(const std::wstring& key) {
        draxel::ScopedLock lock(mutex_);
        const std::uint64_t number = ++last_;
        newest_[key] = number;
        return number;
    }
    // True once, for the newest change of the key.
    bool takeIfNewest(const std::wstring& key, std::uint64_t number) {
        draxel::ScopedLock lock(mutex_);
        const auto found = newest_.find(key);
        // A missing entry means that a newer change was already delivered and erased the key; a
        // different number means that a newer one is still on its way. Either way this change is
        // dropped.
        if (found == newest_.end() || found->second != number) return false;
        // Erasing keeps the map down to keys that still wait for delivery, and makes a second call
        // with the same number return false.
        newest_.erase(found);
        return true;
    }

private:
    draxel::Mutex mutex_;
    // One counter serves all keys and is not reset when a key is erased. With a counter per key
    // that began again at 1, an old queued task could match the number of a later change.
    std::uint64_t last_ GUARDED_BY(mutex_) = 0;
    std::map<std::wstring, std::uint64_t> newest_ GUARDED_BY(mutex_);  // keys with a change in flight
};

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("ConfigService-ConfigAdapter");

using ZarvikCoreUtils::caseInsensitiveStringEquals;
using ZarvikCoreUtils::FileUtils;
using ZarvikCoreUtils::toString;
using ZarvikCoreUtils::toWideString;

constexpr int kUserStorePriority = 20;
constexpr int kUrlProvisioningPriority = 499;
constexpr int kInMemoryPriority = 600;
// INT_MAX puts the defaults at the far end of the order. deriveFlag() relies on the defaults
// answering a read-only lookup only when no administrator store does.
constexpr int kDefaultsPriority = INT_MAX;
// Fallbacks handed to toInt() along with the priority text of a list entry: 240 for entries of
// "PrimaryConfigStores", 40 for the list given to addCachedConfigStores().
constexpr int kCachedStoreDefaultPriority = 240;
constexpr int kCachedStoreListDefaultPriority = 40;

const std::wstring kPrimaryConfigStores = L"PrimaryConfigStores";
const std::wstring kPresenceConfigStore = L"PresenceConfigStore";
const std::wstring kProductMode = L"ProductMode";
const std::wstring kPhoneMode = L"Phone_Mode";
const std::wstring kAllowUrlProvisioning = L"AllowUrlProvisioning";
const std::wstring kSdkMode = L"Quelto_SDK_Mode";

// Built-in sensitive keys, in marking order.
const wchar_t* const kSensitiveKeys[] = {
    L"Initial_Info",
    L"Addtional_Info",
    L"connectionpassword",
    L"connectionusername",
    L"QadConnectionPassword",
    L"QadConnectionUsername",
    L"QadConnectionUserDn",
    L"Nubx_MeetingList_OfflineData",
    L"Nubx_MeetingList_OnlineData",
};

// Files of the configuration directory that survive a reset of the data.
const char* const kResetExcludedFiles[] = {
    "cachedUrlProvisioningConfigStore.dat",
    "deviceData3.properties",
    "quelto-config-user.xml",
    "installationId.txt",
};

// Stores whose addition re-runs the derived-key rules (prefix, case-blind).
const char* const kDerivedKeyStorePrefixes[] = {"Kelvo", "PresenceConfigStore", "Tftp", "RuvikLyncRegistryConfigStore"};

// The length test comes first so that a text shorter than the prefix is refused without a
// comparison. "tftpConfigStore" with the prefix "Tftp" compares "tftp" and matches.
bool startsWithIgnoringCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && caseInsensitiveStringEquals(text.substr(0, prefix.size()), prefix);
}

std::string cacheDirectory() { return FileUtils::getConfigDirectory() + "/" + ConfigConstants::CACHE_DIRECTORY; }

// "TftpConfigStore" becomes "cachedTftpConfigStore.xml". The result is both the name the cached
// store is listed under and, once escaped, its file name, so loading, caching and removal must all
// build it here.
std::string cachedStoreName(const std::string& name) { return "cached" + name + ".xml"; }

// The file of a cached store: its name comes from a server, so it is escaped
// to stay one file inside the cache directory.
std::string cacheFilePath(const std::string& storeName) {
    return cacheDirectory() + "/" + FileUtils::escapeFileName(storeName);
}

}  // namespace

// --- construction -------------------------------------------------------------

ConfigAdapter::ConfigAdapter(std::shared_ptr<UnifiedFactory> factory)
    : factory_(std::move(factory)),
      changeOrder_(std::make_shared<KeyChangeOrder>()),
      configStoreManager_(std::make_shared<ConfigStoreManager>(factory_)) {
    // The constructor argument has been moved from by now, so only the factory_ member may be
    // used. Without a factory configService_ stays null, and the notification methods that forward
    // to it return early.
    if (factory_) {
        configService_ = std::dynamic_pointer_cast<ConfigServiceImpl>(factory_->getService<ConfigService>());
    }
    DLOG_INFO(kLog, "Creating a new instance of the ConfigAdapter.");
    notifyConfigKeyAliases();
    // Registered before the sensitive keys are marked and the stores are added, so that what the
    // manager reports about them can reach this adapter.
    configStoreManager_->AddObserver(this);
    for (const wchar_t* key : kSensitiveKeys) {
        setKeySensitive(key);
    }
    addInitialConfigStores();
    // Flags are derived only when cached files exist, and after the stores are loaded, because
    // they are computed from the server addresses in those stores.
    if (getNumCacheStores() > 0) {
        SetEnabledServices();
    }
}

ConfigAdapter::~ConfigAdapter() {
    // Tasks posted earlier may keep the manager alive a little longer.
    configStoreManager_->RemoveObserver(this);
}

// Also false when there is no factory. Callers that go on to use the dispatcher must therefore
// check factory_ themselves, or hold a non-null configService_, which the constructor obtains only
// from a factory.
bool ConfigAdapter::onDispatcherThread() const {
    return factory_ && factory_->getServicesDispatcher()->checkForUpdateAccess();
}

void ConfigAdapter::notifyConfigKeyAliases() {
    auto aliases = configStoreManager_->getAliasToConfigKeyRealNameMap();
    auto service = configService_;
    if (!service) {
        return;
    }
    if (onDispatcherThread()) {
        service->setupConfigKeyAliases(aliases);
    } else if (factory_) {
        // The task captures the service and the aliases but not the adapter. It can outlive the
        // adapter, and it can be posted from the constructor, where shared_from_this() is not
        // available yet.
        factory_->getServicesDispatcher()->enqueue(std::make_shared<ZarvikCoreUtils::FunctionTask>(
            [service, aliases] { service->setupConfigKeyAliases(aliases); },
            "ConfigServiceImpl::setupConfigKeyAliases"));
    }
}

void ConfigAdapter::addInitialConfigStores() {
    DLOG_DEBUG(kLog, "adding initial config stores");
    // The order matters. The defaults go in first because the next steps already read
    // configuration: addUserStore() asks for the SDK mode and InitialiseCachedConfigStores() for
    // "PrimaryConfigStores". The policy clean-up comes last, so that it also sees policies set by
    // cached stores.
    configStoreManager_->addStore(std::make_shared<LocalFileConfigStore>(
        ConfigConstants::DEFAULTS_CONFIG_FILE_NAME, kDefaultsPriority, FileUtils::getResourcesDirectory() + "/",
        ConfigConstants::DEFAULTS_CONFIG_FILE_NAME, true, true));
    addUserAndInMemoryStores();
    InitialiseCachedConfigStores();
    removeValuesIfPolicySet();
}

// Shared by construction and refreshConfigFeatureSet(). The defaults store is not part of it, so
// the refresh counts on the manager's reset() leaving that store in place.
void ConfigAdapter::addUserAndInMemoryStores() {
    configStoreManager_->addStore(
        std::make_shared<InMemoryConfigStore>(ConfigConstants::IN_MEMORY_CONFIG_STORE, kInMemoryPriority));
    addUserStore();
}

void ConfigAdapter::addUserStore() {
    // Both variants use the same store name and priority, so code that looks for
    // LOCAL_FILE_CONFIG_STORE, such as startConfigFeatureSet(), need not know the mode.
    if (isSdkMode()) {
        configStoreManager_->addStore(
            std::make_shared<InMemoryConfigStore>(ConfigConstants::LOCAL_FILE_CONFIG_STORE, kUserStorePriority));
    } else {
        configStoreManager_->addStore(std::make_shared<LocalFileConfigStore>(ConfigConstants::LOCAL_FILE_CONFIG_STORE,
                                                                             kUserStorePriority, false));
    }
}

bool ConfigAdapter::isSdkMode() {
    std::wstring value;
    // Read again on every call, so the answer follows the stores loaded so far. Before the feature
    // set is started, getConfig() logs an error here and still performs the lookup, which
    // construction depends on.
    getConfig(kSdkMode, value, false);
    return ZarvikCoreUtils::toBool(value);
}

// The callers only test for more than zero, to decide whether to compute the derived flags.
int ConfigAdapter::getNumCacheStores() const {
    std::vector<std::string> files;
    FileUtils::getFilesFromDirectory(cacheDirectory(), ".dat", files);
    return static_cast<int>(files.size());
}

// --- "PrimaryConfigStores" ------------------------------------------------------

ConfigAdapter::StorePriorityMap ConfigAdapter::getCachedConfigStorePrioityMap(const std::wstring& text) {
    // Parses "name:priority;name:priority;". For example
    // "TftpConfigStore:240;PresenceConfigStore:40;" gives two entries, with the priorities still
    // as text.
    StorePriorityMap map;
    std::vector<std::wstring> entries;
    ZarvikCoreUtils::split(text, entries, L";");
    for (const auto& entry : entries) {
        std::vector<std::wstring> pieces;
        ZarvikCoreUtils::split(entry, pieces, L":");
        // An entry without exactly two pieces is skipped without a message: "TftpConfigStore"
        // alone has one, "a:b:40" has three. When a name is repeated, the assignment below lets
        // the later priority win.
        if (pieces.size() == 2) {
            map[pieces[0]] = pieces[1];
        }
    }
    return map;
}

// The inverse of getCachedConfigStorePrioityMap(). Entries come out in map order, not in the order
// of the text they were read from, and an empty map gives an empty text. Nothing is escaped, so
// names and priorities must not contain ':' or ';'.
std::wstring ConfigAdapter::buildCachedConfigStorePriorityText(const StorePriorityMap& map) {
    std::wstring text;
    for (const auto& entry : map) {
        text += entry.first + L":" + entry.second + L";";
    }
    return text;
}

void ConfigAdapter::InitialiseCachedConfigStores() {
    if (!configStoreManager_) {
        DLOG_ERROR(kLog, "configStoreManager is null");
        return;
    }
    DLOG_DEBUG(kLog, "adding cached config stores");
    std::wstring text;
    // Asks the manager directly, which avoids the "not started" error that getConfig() would log
    // during construction.
    configStoreManager_->getValue(kPrimaryConfigStores, text, false);
    const auto map = getCachedConfigStorePrioityMap(text);
    // The iterator stays valid to the end of the method because this map is const;
    // removeFromCachedStorePriorityMap() below parses and changes a copy of its own.
    const StorePriorityMap::const_iterator presence = map.find(kPresenceConfigStore);
    for (const auto& entry : map) {
        // The presence store is held back in this loop. Whether it may be loaded depends on
        // "ProductMode", and one of the stores added here may be the one that sets it.
        if (!caseInsensitiveStringEquals(entry.first, kPresenceConfigStore)) {
            addCachedConfigStore(toString(entry.first),
                                 ZarvikCoreUtils::toInt(entry.second, kCachedStoreDefaultPriority));
        }
    }
    if (presence != map.end()) {
        std::wstring productMode;
        configStoreManager_->getValue(kProductMode, productMode, false);
        // In phone mode the presence store is not loaded, and its entry is taken out of the saved
        // list so that later runs do not find it again. An unset mode counts as not being phone
        // mode.
        if (!caseInsensitiveStringEquals(productMode, kPhoneMode)) {
            addCachedConfigStore(toString(kPresenceConfigStore),
                                 ZarvikCoreUtils::toInt(presence->second, kCachedStoreDefaultPriority));
        } else {
            removeFromCachedStorePriorityMap(toString(kPresenceConfigStore));
        }
    }
    std::wstring allowed;
    // Only the MDM store is asked, so a value in another store has no effect here. If that store
    // gives no value, the text stays empty and the cached URL provisioning store is added.
    configStoreManager_->getValueFromStore(kAllowUrlProvisioning, allowed, ConfigConstants::MDM_CONFIG_STORE);
    if (!caseInsensitiveStringEquals(allowed, L"false")) {
        // This store has a fixed priority and is added whether or not "PrimaryConfigStores" names
        // it. It also bypasses addCachedConfigStore() and with it the SDK mode check.
        configStoreManager_->addStore(std::make_shared<CacheConfigStore>(
            ConfigConstants::URL_PROVISIONING_CONFIG_STORE, kUrlProvisioningPriority,
            cacheFilePath(cachedStoreName(ConfigConstants::URL_PROVISIONING_CONFIG_STORE))));
    } else {
        DLOG_INFO(kLog, "Url Provisioning not allowed by MDM configuration, removing cached URL provisioning store");
        removeConfigStore(ConfigConstants::URL_PROVISIONING_CONFIG_STORE);
    }
}

void ConfigAdapter::addCachedConfigStore(const std::string& name, int priority) {
    // In SDK mode no cached copies are loaded; cacheStoreOnConfigStoreAdded() likewise writes
    // none.
    if (isSdkMode()) {
        return;
    }
    const std::string storeName = cachedStoreName(name);
    // The name "TftpConfigStore" with priority 240 gives a store listed as
    // "cachedTftpConfigStore.xml" with priority 240, backed by the file of that name in the cache
    // directory.
    configStoreManager_->addStore(std::make_shared<CacheConfigStore>(storeName, priority, cacheFilePath(storeName)));
}

// Takes a list in the same format as "PrimaryConfigStores" but loads all its entries alike: the
// presence store gets no product mode check here, and the saved list is not changed.
void ConfigAdapter::addCachedConfigStores(const std::wstring& list) {
    for (const auto& entry : getCachedConfigStorePrioityMap(list)) {
        addCachedConfigStore(toString(entry.first),
                             ZarvikCoreUtils::toInt(entry.second, kCachedStoreListDefaultPriority));
    }
}

void ConfigAdapter::updateCacheStorePriority(const std::string& name, int priority) {
    std::wstring text;
    getConfig(kPrimaryConfigStores, text, false);
    auto map = getCachedConfigStorePrioityMap(text);
    // Replace the entry whatever the spelling it was stored under.
    map.erase(toWideString(name));
    // The list is parsed, changed and written back whole, so the entries of other stores are kept.
    // If "TftpConfigStore:240;" is saved and the new priority is 100, "TftpConfigStore:100;" is
    // written.
    map[toWideString(name)] = toWideString(priority);
    configStoreManager_->storeValue(kPrimaryConfigStores, buildCachedConfigStorePriorityText(map));
}

void ConfigAdapter::removeFromCachedStorePriorityMap(const std::string& name) {
    // Parsed, the exact entry removed (case-blind) and written back in the
    // same form: a text search could hit another store whose name contains
    // this one ("MyTftpConfigStore" for "TftpConfigStore").
    std::wstring text;
    getConfig(kPrimaryConfigStores, text, false);
    auto map = getCachedConfigStorePrioityMap(text);
    if (map.erase(toWideString(name)) == 0) {
        return;  // not listed: nothing to write (a reset may have removed the user's file)
    }
    setConfig(kPrimaryConfigStores, buildCachedConfigStorePriorityText(map));
}

// Saves a copy of a live store for the next start in three steps: collect its values, enter it in
// "PrimaryConfigStores", write the cache file. Without the list entry,
// InitialiseCachedConfigStores() would not load the file.
void ConfigAdapter::cacheStoreOnConfigStoreAdded(const std::shared_ptr<ConfigStore>& store) {
    if (isSdkMode()) {
        return;
    }
    ConfigValueMap values;
    for (const auto& key : store->getKeys()) {
        std::wstring value;
        // Keys for which the store returns no value are left out of the copy, so they do not turn
        // into empty values on the next start.
        if (store->getValue(key, value)) {
            values[key] = value;
        }
    }
    const std::string name = store->getName();
    // The plain store name is saved here, not the cached one, because addCachedConfigStore() adds
    // "cached" and ".xml" itself when it reads the list.
    updateCacheStorePriority(name, store->getCachedPriority());
    const std::string storeName = cachedStoreName(name);
    {
        // Writes the encrypted cache file at once; the object itself is not listed.
        CacheConfigStore copy(storeName, store->getCachedPriority() + 1, cacheFilePath(storeName), values,
                              configStoreManager_->getSensitiveKeys(store->getKeys()));
    }
    // The copy loaded at an earlier start is taken off the manager's list, since the live store
    // now supplies these values. The file just written stays: deleting it is a separate call,
    // which removeConfigStore() makes.
    if (configStoreManager_->containsStore(storeName)) {
        configStoreManager_->removeStoreWithSameName(storeName);
    }
}

// --- feature-set adapter ----------------------------------------------------------

void ConfigAdapter::StartFeatureSet(unsigned int id, ServiceEventVectorPtr) {
    // Other ids are ignored, so a caller may pass a start or stop for any feature set.
    if (id == kFeatureSetId) {
        startConfigFeatureSet();
    }
}

void ConfigAdapter::StopFeatureSet(unsigned int id, ServiceEventVectorPtr) {
    if (id == kFeatureSetId) {
        stopConfigFeatureSet();
    }
}

std::shared_ptr<DraxelSystemMonitor::PowerEventObserver> ConfigAdapter::powerObserverSelf() {
    // Needs the adapter to be owned by a shared_ptr already: in the constructor shared_from_this()
    // would throw std::bad_weak_ptr.
    return std::static_pointer_cast<DraxelSystemMonitor::PowerEventObserver>(shared_from_this());
}

void ConfigAdapter::startConfigFeatureSet() {
    DLOG_INFO(kLog, "starting config feature set");
    // These two flags carry the decisions made under the lock to the calls made after it is
    // released. If the feature set is already started both stay false and the call has no further
    // effect.
    bool startedNow = false;
    bool registerNow = false;
    {
        draxel::ScopedLock lock(lock_);
        if (!started_ && configStoreManager_) {
            // This flag is not cleared by a stop, so a restart does not register the reset
            // callback a second time.
            if (!resetRegistrationDone_) {
                resetRegistrationDone_ = true;
                registerNow = true;
            }
            // Set before addUserStore() runs, because that reads the SDK mode through getConfig(),
            // which would otherwise log that the feature set is not started.
            started_ = true;
            startedNow = true;
            // A stop took the user's store off the list (it is not local):
            // it comes back from its file, which holds every write made
            // before the stop, so the last write survives the restart.
            if (!configStoreManager_->containsStore(ConfigConstants::LOCAL_FILE_CONFIG_STORE)) addUserStore();
        }
    }
    // The life cycle and the monitor are called without the adapter lock:
    // the monitor calls onPowerEvent() under its own lock, which then takes
    // the adapter lock.
    if (registerNow) {
        if (onDispatcherThread()) {
            registerResetDataCallback();
        } else if (factory_) {
            // The task holds only a weak reference, so waiting in the queue does not keep the
            // adapter alive.
            factory_->getServicesDispatcher()->enqueue(std::make_shared<ZarvikCoreUtils::FunctionTask>(
                draxel::safeTask(std::weak_ptr<ConfigAdapter>(shared_from_this()),
                                 [](ConfigAdapter& self) { self.registerResetDataCallback(); }),
                "ConfigAdapter::registerResetDataCallback"));
        }
    }
    if (startedNow) {
        // The adapter listens for power events before readiness is announced, so it is already
        // registered when observers of the service react to the announcement.
        DraxelSystemMonitor::SystemMonitorFactory::getInstance()->addPowerObserver(powerObserverSelf());
        announceConfigReady(true);
    }
}

void ConfigAdapter::announceConfigReady(bool ready) {
    auto service = configService_;
    if (!service) {
        return;
    }
    const auto announce = [ready](ConfigServiceImpl& self) {
        // The comparison is made when this runs on the dispatcher thread, not when the task is
        // posted. Observers are told only about a real change; announcing the same state twice
        // fires once.
        if (self.getConfigReady() != ready) {
            self.setConfigReady(ready);
            self.fireConfigReady();
        }
    };
    // factory_ needs no check from here on, because a non-null service can only have come from it.
    if (onDispatcherThread()) {
        announce(*service);
        return;
    }
    // Posted with a weak reference: a task left in the queue must not keep
    // the service (and through it the factory) alive.
    factory_->getServicesDispatcher()->enqueue(std::make_shared<ZarvikCoreUtils::FunctionTask>(
        draxel::safeTask(std::weak_ptr<ConfigServiceImpl>(service), announce), "ConfigServiceImpl::setConfigReady"));
}

void ConfigAdapter::registerResetDataCallback() {
    if (!factory_) {
        return;
    }
    // Each link may be missing. Without a system service or a life cycle nothing is registered,
    // and a data reset from there does not reach InvokeResetData().
    auto system = factory_->getService<SystemService>();
    if (!system) {
        DLOG_ERROR(kLog, "No system service: reset data will not reach the configuration");
        return;
    }
    if (auto lifeCycle = system->getLifeCycle()) {
        lifeCycle->RegisterPriorityResetCallback(
            0, std::static_pointer_cast<ProviderResetDataCallback>(shared_from_this()));
    }
}

void ConfigAdapter::unRegisterResetDataCallback() {
    if (!factory_) {
        return;
    }
    if (auto system = factory_->getService<SystemService>()) {
        if (auto lifeCycle = system->getLifeCycle()) {
            // Passes the same interface pointer that registerResetDataCallback() handed over, so
            // that the life cycle can recognise the registration.
            lifeCycle->UnregisterResetCallback(std::static_pointer_cast<ProviderResetDataCallback>(shared_from_this()));
        }
    }
}

void ConfigAdapter::stopConfigFeatureSet() {
    DLOG_INFO(kLog, "stopping config feature set");
    {
        // Checked and cleared under the lock; the waiting below happens without
        // it, so a dispatcher task that asks IsFeatureSetStarted() can run.
        draxel::ScopedLock lock(lock_);
        // Of two concurrent stops only one gets past this point, so the steps below run once per
        // start.
        if (!started_) {
            return;
        }
        started_ = false;
    }
    // Undoes the start in a fixed order: readiness is withdrawn and the power observer removed
    // before the manager drops its stores.
    announceConfigReady(false);
    DraxelSystemMonitor::SystemMonitorFactory::getInstance()->removePowerObserver(powerObserverSelf());
    auto manager = configStoreManager_;
    if (!manager) {
        return;
    }
    // Without a factory there is no dispatcher to run on, so the reset happens on the calling
    // thread.
    if (!factory_) {
        manager->reset();
        return;
    }
    // The reset belongs on the dispatcher thread, and this call returns only when it is done. That
    // wait is what allows the lambda to capture the local manager by reference.
    factory_->getServicesDispatcher()->runOrWait([&manager] { manager->reset(); }, "ConfigStoreManager::reset");
}

// On power down this runs inside the monitor's own lock, so it makes no call back to the monitor
// and does not wait for the dispatcher. Clearing started_ makes a later stopConfigFeatureSet()
// return at once.
void ConfigAdapter::Destroy() {
    draxel::ScopedLock lock(lock_);
    if (configStoreManager_) {
        configStoreManager_->destroy();
    }
    started_ = false;
}

bool ConfigAdapter::IsFeatureSetStarted(unsigned int id) {
    // This is also reached with lock_ already held by the same thread, for example from
    // startConfigFeatureSet() or InvokeResetData() through isSdkMode() and getConfig(). lock_ must
    // therefore allow the same thread to take it again.
    draxel::ScopedLock lock(lock_);
    return id == kFeatureSetId && started_;
}

bool ConfigAdapter::IsFeatureSetProvisioned(unsigned int id) { return id == kFeatureSetId; }

std::vector<std::uint32_t> ConfigAdapter::GetFeatureSetDependencies(unsigned int) { return {}; }

// Reloads everything except the defaults after a data reset, without changing started_. The stores
// are added in the same order as in construction, because each step reads values supplied by the
// one before.
void ConfigAdapter::refreshConfigFeatureSet() {
    draxel::ScopedLock lock(lock_);
    if (!configStoreManager_) {
        return;
    }
    configStoreManager_->reset();
    addUserAndInMemoryStores();
    InitialiseCachedConfigStores();
    if (getNumCacheStores() > 0) {
        SetEnabledServices();
    }
    removeValuesIfPolicySet();
}

void ConfigAdapter::onPowerEvent(DraxelSystemMonitor::PowerEventTypeEnum::PowerEventType event) {
    if (event == DraxelSystemMonitor::PowerEventTypeEnum::POWER_EVENT_POWERDOWN) {
        DLOG_INFO(kLog, "Config adapter received a power down event. Calling destroy on configAdapter");
        Destroy();
    }
}

// --- configuration feature set ------------------------------------------------------

void ConfigAdapter::addConfigStore(std::shared_ptr<ConfigStore> store) {
    if (!store) {
        return;
    }
    // The state is copied so that lock_ is released before the manager and the cache files are
    // worked on. Those steps raise notifications and read configuration.
    bool started;
    {
        draxel::ScopedLock lock(lock_);
        started = started_;
    }
    if (!started) {
        DLOG_ERROR(kLog,
                   "Config FeatureSet Not Started, failed to add ConfigStore with name: [" << store->getName() << "]");
        return;
    }
    configStoreManager_->addStore(store);
    if (store->shouldCacheConfigStore()) {
        cacheStoreOnConfigStoreAdded(store);
    }
    // Runs after every added store, since any of them may bring a policy, and before
    // SetEnabledServices(), so that no flag is derived from an address the policy is about to
    // erase.
    removeValuesIfPolicySet();
    const std::string name = store->getName();
    for (const char* prefix : kDerivedKeyStorePrefixes) {
        if (startsWithIgnoringCase(name, prefix)) {
            SetEnabledServices();
            // One matching prefix is enough; leaving the loop keeps the flags from being derived
            // twice for one store.
            break;
        }
    }
}

// Ignored without a message when the store is null or the feature set is not started. The cache
// file is rewritten as well, so that the next start loads the updated values and not the earlier
// ones.
void ConfigAdapter::updateExistingConfigStore(std::shared_ptr<ConfigStore> store, std::vector<std::wstring> oldKeys) {
    if (!store || !IsFeatureSetStarted(kFeatureSetId)) {
        return;
    }
    configStoreManager_->updateStoreValues(store, std::move(oldKeys));
    if (store->shouldCacheConfigStore()) {
        cacheStoreOnConfigStoreAdded(store);
    }
}

bool ConfigAdapter::removeConfigStore(const std::string& storeName) {
    if (!IsFeatureSetStarted(kFeatureSetId)) {
        DLOG_ERROR(kLog,
                   "Config FeatureSet Not Started, failed to remove ConfigStore with name: [" << storeName << "]");
        return false;
    }
    bool removed = false;
    // A store can be listed twice, live and as its cached copy. Removing "TftpConfigStore"
    // therefore also looks for "cachedTftpConfigStore.xml", and success means that at least one of
    // the two was removed.
    const std::string cachedName = cachedStoreName(storeName);
    if (configStoreManager_->containsStore(cachedName) && configStoreManager_->removeStoreWithSameName(cachedName)) {
        configStoreManager_->removeCacheFile(cachedName);
        removed = true;
    }
    if (configStoreManager_->containsStore(storeName) && configStoreManager_->removeStoreWithSameName(storeName)) {
        removed = true;
    }
    // Done even when neither store was listed, since an entry left in "PrimaryConfigStores" would
    // make the next start load the cached copy again.
    removeFromCachedStorePriorityMap(storeName);
    return removed;
}

bool ConfigAdapter::isConfigStorePresent(const std::string& storeName) {
    DLOG_DEBUG(kLog, "ConfigAdapter::isConfigStorePresent()");
    if (!IsFeatureSetStarted(kFeatureSetId)) {
        DLOG_ERROR(kLog, "Config FeatureSet Not Started, failed to check existance of ConfigStore with name: ["
                             << storeName << "]");
        return false;
    }
    // Looks for the name exactly as given. A cached copy is listed under its cachedStoreName(), so
    // callers who want to know about the copy must ask for that name.
    return configStoreManager_->containsStore(storeName);
}

void ConfigAdapter::registerConfigStoreAddedObserver(std::shared_ptr<ConfigStoreAddedObserver> observer) {
    configStoreManager_->registerConfigStoreAddedObserver(std::move(observer));
}

void ConfigAdapter::unregisterConfigStoreAddedObserver(std::shared_ptr<ConfigStoreAddedObserver> observer) {
    configStoreManager_->unregisterConfigStoreAddedObserver(std::move(observer));
}

void ConfigAdapter::removeAllCachedConfigStores() {
    if (!IsFeatureSetStarted(kFeatureSetId)) {
        DLOG_ERROR(kLog, "Config FeatureSet Not Started, failed to remove cached ConfigStores");
        return;
    }
    configStoreManager_->removeAllCachedConfigStores();
}

bool ConfigAdapter::getConfig(const std::wstring& key, std::wstring& value, bool skipLocal) {
    std::wstring storeName;
    bool fromLegacyKey = false;
    return getConfig(key, value, storeName, fromLegacyKey, skipLocal);
}

bool ConfigAdapter::getConfig(const std::wstring& key, std::wstring& value, std::wstring& storeName,
                              bool& fromLegacyKey, bool skipLocal) {
    // Only logged: the lookup goes on, because construction and startup read settings before the
    // feature set counts as started. The return value therefore does not tell a caller whether it
    // was started.
    if (!IsFeatureSetStarted(kFeatureSetId)) {
        DLOG_ERROR(kLog, "Config FeatureSet Not Started");
    }
    return configStoreManager_->getValue(key, value, storeName, fromLegacyKey, skipLocal, "");
}

// Writing does not check the started state, which lets the store list be updated during
// construction.
bool ConfigAdapter::setConfig(const std::wstring& key, const std::wstring& value) {
    return configStoreManager_->storeValue(key, value);
}

bool ConfigAdapter::setConfig(std::map<std::wstring, std::wstring> values) {
    return configStoreManager_->storeValue(std::move(values));
}

bool ConfigAdapter::setInMemoryConfig(const std::wstring& key, const std::wstring& value) {
    if (!IsFeatureSetStarted(kFeatureSetId)) {
        DLOG_ERROR(kLog, "Config FeatureSet Not Started");
    }
    return configStoreManager_->storeInMemoryValue(key, value);
}

bool ConfigAdapter::resetConfig(const std::wstring& key) { return configStoreManager_->eraseKey(key); }

bool ConfigAdapter::isKeySensitive(const std::wstring& key) { return configStoreManager_->isKeySensitive(key); }

void ConfigAdapter::setKeySensitive(const std::wstring& key) { configStoreManager_->setKeySensitive(key); }

bool ConfigAdapter::setUrlProvisioningData(std::wstring url) {
    std::wstring allowed;
    // Asks all stores, unlike InitialiseCachedConfigStores(), which asks the MDM store alone. Only
    // an explicit "false", in any letter case, refuses the URL; an unset key lets it through.
    configStoreManager_->getValue(kAllowUrlProvisioning, allowed, false);
    if (caseInsensitiveStringEquals(allowed, L"false")) {
        return false;
    }
    return configStoreManager_->setUrlProvisioningData(std::move(url));
}

bool ConfigAdapter::resetAllowUriProvisioningData() {
    std::wstring allowed;
    configStoreManager_->getValue(kAllowUrlProvisioning, allowed, false);
    // There is something to reset only while the setting reads "false"; in every other case, unset
    // included, nothing is changed and the result is false.
    if (!caseInsensitiveStringEquals(allowed, L"false")) {
        return false;
    }
    return configStoreManager_->resetAllowUriProvisioningData();
}

void ConfigAdapter::getAllConfigForPRT(std::wstring& out) {
    if (!IsFeatureSetStarted(kFeatureSetId)) {
        DLOG_ERROR(kLog, "Config FeatureSet Not Started");
    }
    configStoreManager_->getAllConfigForPRT(out);
}

std::wstring ConfigAdapter::getValueFromConfigStore(const std::string& storeName, const std::wstring& key) {
    if (!IsFeatureSetStarted(kFeatureSetId)) {
        DLOG_ERROR(kLog, "Config FeatureSet Not Started");
    }
    return configStoreManager_->getValueFromConfigStore(storeName, key);
}

// --- forwarding to the configuration service ------------------------------------------

void ConfigAdapter::onConfigAddedOrUpdated(std::wstring key, std::wstring value, std::wstring originalValue,
                                           bool isOverridden, bool isDefined, std::wstring valueStoreName,
                                           std::wstring originalValueStoreName, bool silent) {
    auto service = configService_;
    if (!service) {
        return;
    }
    const auto order = changeOrder_;
    // Numbered before the thread is checked, so direct and queued changes share one order. Suppose
    // 7 and 8 are queued for a key and the dispatcher thread then makes change 9: it is delivered
    // at once and its entry erased, so 7 and 8 find none and are dropped. An old value cannot
    // overwrite a newer one.
    const std::uint64_t number = order->number(key);
    if (onDispatcherThread()) {
        // This can fail even here, when another thread numbers a newer change of the key between
        // the two calls. That change then does the delivery.
        if (order->takeIfNewest(key, number)) {
            service->OnConfigChanged(std::move(key), std::move(value), std::move(originalValue), isOverridden,
                                     isDefined, std::move(valueStoreName), std::move(originalValueStoreName), silent);
        }
        return;
    }
    // The task shares ownership of the order object and the service and copies the values, so it
    // does not need the adapter to exist when it runs.
    factory_->getServicesDispatcher()->enqueue(std::make_shared<ZarvikCoreUtils::FunctionTask>(
        [order, service, number, key, value, originalValue, isOverridden, isDefined, valueStoreName,
         originalValueStoreName, silent] {
            if (!order->takeIfNewest(key, number)) return;  // a newer change of the key came first
            service->OnConfigChanged(key, value, originalValue, isOverridden, isDefined, valueStoreName,
                                     originalValueStoreName, silent);
        },
        "ConfigServiceImpl::OnConfigChanged"));
}

// These requests are not numbered, so each one is forwarded, repeated keys included.
void ConfigAdapter::onFireIfRequired(std::wstring key) {
    auto service = configService_;
    if (!service) {
        return;
    }
    if (onDispatcherThread()) {
        service->FireIfRequired(std::move(key));
        return;
    }
    factory_->getServicesDispatcher()->enqueue(std::make_shared<ZarvikCoreUtils::FunctionTask>(
        [service, key] { service->FireIfRequired(key); }, "ConfigServiceImpl::FireIfRequired"));
}

// The queued task holds the service and not the adapter, so this also works while the constructor
// is marking the built-in keys.
void ConfigAdapter::onSensitiveKeyAddedOrUpdated(std::wstring key) {
    auto service = configService_;
    if (!service) {
        return;
    }
    if (onDispatcherThread()) {
        service->updateSensitiveKeyList(std::move(key));
        return;
    }
    factory_->getServicesDispatcher()->enqueue(std::make_shared<ZarvikCoreUtils::FunctionTask>(
        [service, key] { service->updateSensitiveKeyList(key); }, "ConfigServiceImpl::OnConfigChanged"));
}

void ConfigAdapter::addServiceEvent(int code, ConfigServiceIdsEnum::ConfigServiceIds serviceId,
                                    ServiceEventSeverityEnum::ServiceEventSeverity severity) {
    if (!factory_) {
        return;
    }
    // The system service is looked up only on the dispatcher thread. From other threads the method
    // posts a call to itself, which then takes this branch; the event is dropped if there is no
    // system service.
    if (onDispatcherThread()) {
        if (auto system = factory_->getService<SystemService>()) {
            system->AddServiceEvent(static_cast<unsigned int>(code), static_cast<unsigned int>(serviceId), severity);
        }
        return;
    }
    factory_->getServicesDispatcher()->enqueue(std::make_shared<ZarvikCoreUtils::FunctionTask>(
        draxel::safeTask(
            std::weak_ptr<ConfigAdapter>(shared_from_this()),
            [code, serviceId, severity](ConfigAdapter& self) { self.addServiceEvent(code, serviceId, severity); }),
        "ConfigAdapter::addServiceEvent"));
}

// --- reset data ---------------------------------------------------------------------------

void ConfigAdapter::InvokeResetData() {
    DLOG_INFO(kLog, "About to reset the ConfigAdapter...");
    // Held until the end, so that a start or stop cannot slip in between deleting the files and
    // loading the stores again.
    draxel::ScopedLock lock(lock_);
    // The manager's data is cleared before the files go, and the stores are loaded again only
    // afterwards. Reloading any earlier would bring back values from files that are about to be
    // deleted.
    configStoreManager_->resetConfigData();
    std::vector<std::string> files;
    FileUtils::getFilesFromDirectory(FileUtils::getConfigDirectory(), "", files);
    for (const auto& path : files) {
        const std::string name = FileUtils::getFileName(path);
        bool excluded = false;
        for (const char* keep : kResetExcludedFiles) {
            // Compares the bare file name and ignores case, so "InstallationID.txt" is kept just
            // like "installationId.txt".
            if (caseInsensitiveStringEquals(name, keep)) {
                excluded = true;
                break;
            }
        }
        if (excluded) {
            DLOG_INFO(kLog, "file will be excluded from reset deletion: [" << name << "]");
        } else if (FileUtils::removeFile(path) == 0) {
            DLOG_INFO(kLog, "File: [" << path << "] deleted");
        } else {
            // A file that cannot be deleted is logged and the loop goes on, so one failure does
            // not stop the reset.
            DLOG_ERROR(kLog, "Unable to delete file: [" << path << "]");
        }
    }
    refreshConfigFeatureSet();
    DLOG_INFO(kLog, "ConfigAdapter reset.");
}

}  // namespace DraxelUnified
