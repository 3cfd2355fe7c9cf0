#pragma once
// The layered configuration: every store in one list ordered by priority,
// lookups, original values, legacy aliases, routing of writes, sensitive
// keys, provisioning URLs and change notices to the observers.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "configservice/ConfigStore.h"
#include "draxel/Mutex.h"
#include "draxel/ObserverList.h"

namespace DraxelUnified {

class UnifiedFactory;
struct PendingPersists;

class ConfigStoreManager {
public:
    explicit ConfigStoreManager(std::shared_ptr<UnifiedFactory> factory);
    ~ConfigStoreManager();
    ConfigStoreManager(const ConfigStoreManager&) = delete;
    ConfigStoreManager& operator=(const ConfigStoreManager&) = delete;

    // Shut-down: writes the values of every store that has a posted write
    // not yet finished, then stops the stores writing. Any thread.
    void destroy();

    // ---- lookup --------------------------------------------------------
    bool getValue(const std::wstring& key, std::wstring& value, std::wstring& storeName, bool& fromLegacyKey,
                  bool skipLocal, const std::string& storeFilter);
    bool getValue(const std::wstring& key, std::wstring& value, bool flag);
    bool getValueFromStore(const std::wstring& key, std::wstring& value, const std::string& storeName);
    std::wstring getValueFromConfigStore(const std::string& storeName, const std::wstring& key);
    bool getOriginalValue(const std::wstring& key, std::wstring& originalValue, std::wstring& originalStoreName,
                          bool& fromLegacyKey);
    bool isKeyAlias(const std::wstring& key, std::wstring& currentKey);
    bool hasKeyAlias(const std::wstring& key, std::wstring& legacyKey);
    ConfigKeyAliasMap getAliasToConfigKeyRealNameMap();

    // ---- writing -------------------------------------------------------
    bool storeValue(const std::wstring& key, const std::wstring& value);
    bool storeValue(std::map<std::wstring, std::wstring> values);
    bool storeInMemoryValue(const std::wstring& key, const std::wstring& value);
    bool eraseKey(const std::wstring& key);
    bool resetAllowUriProvisioningData();

    // ---- stores --------------------------------------------------------
    void addStore(std::shared_ptr<ConfigStore> store);
    bool containsStore(std::string name);
    bool isInMemoryConfigStore(std::string name);
    bool removeStoreWithSameName(const std::string& name);
    void removeStoreOnDuplicateAdded(const std::string& name);
    void updateStoreValues(std::shared_ptr<ConfigStore> newStore);
    void updateStoreValues(std::shared_ptr<ConfigStore> newStore, std::vector<std::wstring> oldKeys);
    void clearConfigStores();
    void reset();
    void resetConfigData();
    bool removeCacheFile(const std::string& fileName);
    void removeAllCachedConfigStores();
    bool waitForStoresReady();
    void waitForStoreReady(const std::string& name);
    // Names and priorities in list order.
    std::vector<std::pair<std::string, int>> getStoreList();

    // ---- sensitive keys ------------------------------------------------
    bool isKeySensitive(const std::wstring& key);
    void setKeySensitive(const std::wstring& key);
    // The sensitive keys among `keys` (for writing cached copies with their marks).
    ConfigKeySet getSensitiveKeys(const std::vector<std::wstring>& keys);

    // ---- provisioning --------------------------------------------------
    bool setUrlProvisioningData(std::wstring url);
    bool parseUrlProvisioningData(const std::wstring& url, ConfigValueMap& out);

    // ---- observers -----------------------------------------------------
    // Change observers are held by address (not owned) and called on the
    // thread that made the change while the stores lock and the observers
    // lock are held: every store-list operation, its observer calls
    // included, is one step that no other change interleaves with. An
    // observer must therefore not call back into the manager from another
    // thread while it waits in its call.
    void AddObserver(ConfigStoreManager_Observer* observer);
    void RemoveObserver(ConfigStoreManager_Observer* observer);
    // Store-added observers are held weakly and once each, and called
    // outside every lock (on the background dispatcher when there is one).
    void registerConfigStoreAddedObserver(std::shared_ptr<ConfigStoreAddedObserver> observer);
    void unregisterConfigStoreAddedObserver(std::shared_ptr<ConfigStoreAddedObserver> observer);

    // The problem-report dump of every store and three stored files.
    void getAllConfigForPRT(std::wstring& out);

    // The value as a log text shows it: "VALUE_HIDDEN" for a sensitive key,
    // masked for a key that holds a user identifier.
    std::wstring loggableValue(const std::wstring& key, const std::wstring& value);
    // The key, or its legacy or current name, is marked sensitive.
    bool isKeyOrAliasSensitive(const std::wstring& key);

private:
    // A lookup of every store as last resolved: the answer, what it leaves in
    // the caller's value, the answering store and how aliases took part.
    struct ResolvedValue {
        std::uint64_t generation = 0;
        bool found = false;
        bool writesValue = false;
        std::wstring value;
        std::wstring storeName;
        bool fromLegacyKey = false;
        int aliasUse = 0;
        std::wstring other;
    };

    // The stores' answer for `key`, its current and legacy names included.
    bool lookUp(const std::wstring& key, std::wstring& value, std::wstring& storeName, bool& fromLegacyKey,
                bool skipLocal, const std::string& storeFilter, int& aliasUse, std::wstring& other)
        REQUIRES(storesLock_);
    // The resolved lookup of `key` at the current generation, resolved now if
    // needed; null for a key whose answer is not kept.
    const ResolvedValue* resolve(const std::wstring& key, bool skipLocal, const std::wstring& callerValue)
        REQUIRES(storesLock_);
    // Called after every change of the store list or of a store's values:
    // every resolved lookup is stale from then on.
    void storesChanged() REQUIRES(storesLock_);
    bool getValueFromStores(const std::wstring& key, std::wstring& value, std::wstring& storeName, bool skipLocal,
                            const std::string& storeFilter);
    bool getOriginalValueFromStores(const std::wstring& key, std::wstring& originalValue,
                                    std::wstring& originalStoreName, bool& hasOriginal);
    void updateKey(const std::wstring& key, bool silent);
    void notifyObservers(const std::vector<std::wstring>& keys);
    void notifyObservers(const std::shared_ptr<ConfigStore>& store);
    void fireIfRequired(const std::wstring& key);
    bool hasValueInAnyStore(const std::wstring& key) REQUIRES(storesLock_);
    void postPersist(const std::shared_ptr<ConfigStore>& store);
    void notifyStoreAdded(const std::string& name);
    void removeStoreAt(std::size_t index) REQUIRES(storesLock_);
    void refreshStoreNames() REQUIRES(storesLock_);
    std::string cacheDirectory() const;

    // Taken in this order when more than one is held: stores, then
    // sensitive keys or observers. The stores lock is recursive: a store-list
    // operation calls others of its kind.
    draxel::Mutex storesLock_;
    draxel::Mutex sensitiveKeysLock_ ACQUIRED_AFTER(storesLock_);
    draxel::Mutex observersLock_ ACQUIRED_AFTER(storesLock_);
    std::vector<std::shared_ptr<ConfigStore>> stores_ GUARDED_BY(storesLock_);
    // The stores' names (plain and widened), index for index with stores_.
    std::vector<std::string> storeNames_ GUARDED_BY(storesLock_);
    std::vector<std::wstring> wideStoreNames_ GUARDED_BY(storesLock_);
    ConfigKeySet sensitiveKeys_ GUARDED_BY(sensitiveKeysLock_);
    std::set<ConfigStoreManager_Observer*> observers_ GUARDED_BY(observersLock_);
    std::shared_ptr<UnifiedFactory> factory_;
    // Stores with a persist task queued and not yet started: quick writes
    // share that task instead of queuing one write each.
    std::shared_ptr<PendingPersists> pendingPersists_;
    ConfigKeyAliasMap aliasMap_;
    ConfigKeyAliasMap reverseAliasMap_;
    // Resolved lookups by exact key, without and with skipLocal; valid while
    // their generation is the current one.
    std::unordered_map<std::wstring, ResolvedValue> resolved_[2] GUARDED_BY(storesLock_);
    std::uint64_t generation_ GUARDED_BY(storesLock_) = 0;
    draxel::WeakObserverList<ConfigStoreAddedObserver> storeAddedObservers_;
};

}  // namespace DraxelUnified
