#pragma once
// The configuration feature set (id 1300): owns the store manager, builds the
// initial stores, keeps cached copies of server stores, forwards every value
// change to the configuration service on the services dispatcher thread,
// resets the configuration data and tears its stores down on power-down. Its
// start marks the configuration service ready (ConfigReady), its stop not.

#include <map>
#include <memory>
#include <string>

#include "configservice/ConfigFeatureSet.h"
#include "configservice/ConfigStore.h"
#include "draxel/Mutex.h"
#include "servicesframework/FeatureSet.h"
#include "systemmonitor/SystemMonitorTypes.h"
#include "systemservice_interface/ProviderResetDataCallback.h"

namespace DraxelUnified {

class ConfigServiceImpl;
class ConfigStoreManager;
class UnifiedFactory;

class KeyChangeOrder;

class ConfigAdapter : public FeatureSetAdapter,
                      public ConfigFeatureSet,
                      public ConfigStoreManager_Observer,
                      public DraxelSystemMonitor::PowerEventObserver,
                      public std::enable_shared_from_this<ConfigAdapter>,
                      public ProviderResetDataCallback {
public:
    // "PrimaryConfigStores": store name -> priority text, ordered case-blind.
    using StorePriorityMap = std::map<std::wstring, std::wstring, caseInsensitiveMapComparator>;

    static constexpr unsigned int kFeatureSetId = 1300;

    // The configuration service must already be registered in `factory`.
    // Must be owned by a shared pointer before it is started.
    explicit ConfigAdapter(std::shared_ptr<UnifiedFactory> factory);
    ~ConfigAdapter() override;
    ConfigAdapter(const ConfigAdapter&) = delete;
    ConfigAdapter& operator=(const ConfigAdapter&) = delete;

    // --- feature-set adapter ---------------------------------------------
    void StartFeatureSet(unsigned int id, ServiceEventVectorPtr events) override;
    // From a thread other than the dispatcher it waits until the dispatcher
    // has reset the manager; it never holds the adapter lock while waiting.
    void StopFeatureSet(unsigned int id, ServiceEventVectorPtr events) override;
    // Stores stop writing; the feature set counts as not started.
    void Destroy() override;
    bool IsFeatureSetStarted(unsigned int id) override;
    bool IsFeatureSetProvisioned(unsigned int id) override;
    std::vector<std::uint32_t> GetFeatureSetDependencies(unsigned int id) override;

    // --- configuration feature set ---------------------------------------
    void addConfigStore(std::shared_ptr<ConfigStore> store) override;
    bool removeConfigStore(const std::string& storeName) override;
    void removeAllCachedConfigStores() override;
    bool getConfig(const std::wstring& key, std::wstring& value, bool skipLocal) override;
    bool getConfig(const std::wstring& key, std::wstring& value, std::wstring& storeName, bool& fromLegacyKey,
                   bool skipLocal) override;
    bool setConfig(const std::wstring& key, const std::wstring& value) override;
    bool setConfig(std::map<std::wstring, std::wstring> values) override;
    bool setInMemoryConfig(const std::wstring& key, const std::wstring& value) override;
    bool resetConfig(const std::wstring& key) override;
    bool isConfigStorePresent(const std::string& storeName) override;
    void registerConfigStoreAddedObserver(std::shared_ptr<ConfigStoreAddedObserver> observer) override;
    void unregisterConfigStoreAddedObserver(std::shared_ptr<ConfigStoreAddedObserver> observer) override;
    bool isKeySensitive(const std::wstring& key) override;
    void setKeySensitive(const std::wstring& key) override;
    void refreshConfigFeatureSet() override;
    bool setUrlProvisioningData(std::wstring url) override;
    bool resetAllowUriProvisioningData() override;

    // --- store-manager observer (any thread) -----------------------------
    void onConfigAddedOrUpdated(std::wstring key, std::wstring value, std::wstring originalValue, bool isOverridden,
                                bool isDefined, std::wstring valueStoreName, std::wstring originalValueStoreName,
                                bool silent) override;
    void onFireIfRequired(std::wstring key) override;
    void onSensitiveKeyAddedOrUpdated(std::wstring key) override;

    // --- power events ----------------------------------------------------
    void onPowerEvent(DraxelSystemMonitor::PowerEventTypeEnum::PowerEventType event) override;

    void addServiceEvent(int code, ConfigServiceIdsEnum::ConfigServiceIds serviceId,
                         ServiceEventSeverityEnum::ServiceEventSeverity severity) override;
    // Empties the configuration and the configuration directory (but four
    // files), then rebuilds the stores.
    void InvokeResetData() override;
    void getAllConfigForPRT(std::wstring& out) override;
    std::wstring getValueFromConfigStore(const std::string& storeName, const std::wstring& key) override;

    std::string getInterfaceName() const override { return ProviderResetDataCallback::getInterfaceName(); }

    // --- further members ---------------------------------------------------
    void unRegisterResetDataCallback();
    void updateExistingConfigStore(std::shared_ptr<ConfigStore> store, std::vector<std::wstring> oldKeys);
    void addCachedConfigStores(const std::wstring& list);

    // "PrimaryConfigStores" text <-> map.
    static StorePriorityMap getCachedConfigStorePrioityMap(const std::wstring& text);
    static std::wstring buildCachedConfigStorePriorityText(const StorePriorityMap& map);

    // The manager (for diagnostics and tests).
    std::shared_ptr<ConfigStoreManager> getConfigStoreManager() const { return configStoreManager_; }

private:
    void startConfigFeatureSet();
    void stopConfigFeatureSet();
    void registerResetDataCallback();
    // The configuration service's ConfigReady follows the started flag: a
    // change is stored and told to its observers on the services dispatcher
    // (posted from another thread).
    void announceConfigReady(bool ready);
    void notifyConfigKeyAliases();
    void addInitialConfigStores();
    void addUserAndInMemoryStores();
    // The user's store ("LocalFileConfigStore", 20; in-memory in SDK mode).
    void addUserStore();
    void InitialiseCachedConfigStores();
    void addCachedConfigStore(const std::string& name, int priority);
    void cacheStoreOnConfigStoreAdded(const std::shared_ptr<ConfigStore>& store);
    void updateCacheStorePriority(const std::string& name, int priority);
    void removeFromCachedStorePriorityMap(const std::string& name);
    int getNumCacheStores() const;
    bool isSdkMode();
    bool onDispatcherThread() const;
    std::shared_ptr<DraxelSystemMonitor::PowerEventObserver> powerObserverSelf();

    // Derived keys and policy clean-up.
    void SetEnabledServices();
    void SetTelephonyEnabled();
    void SetVoicemailEnabled();
    void SetMeetingsEnabled();
    void SetStartupAuthenticationRequiredEnabled();
    void removeValuesIfPolicySet();
    void deriveFlag(const std::wstring& key, bool flag, const char* message);
    std::wstring lookUp(const std::wstring& key);

    std::shared_ptr<UnifiedFactory> factory_;
    // Changes of a key are numbered in the order the store manager computes
    // them (it calls the observer under its lock); only the newest one of a
    // key reaches the service, so one applied at once on the dispatcher is
    // never undone by an older one still queued. Shared with the posted tasks.
    std::shared_ptr<KeyChangeOrder> changeOrder_;
    // Recursive: the store manager, called under it, notifies its observers,
    // which may call back into the adapter.
    draxel::Mutex lock_;
    bool started_ GUARDED_BY(lock_) = false;
    bool resetRegistrationDone_ GUARDED_BY(lock_) = false;
    std::shared_ptr<ConfigStoreManager> configStoreManager_;
    std::shared_ptr<ConfigServiceImpl> configService_;
};

}  // namespace DraxelUnified
