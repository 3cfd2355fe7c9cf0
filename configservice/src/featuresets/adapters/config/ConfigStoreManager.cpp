/*
 * Keeps the configuration stores in one list sorted by priority and answers a lookup from the
 * first store that has the key, trying its legacy or current name too. A change goes into the
 * stores, then storesChanged() makes the resolved lookups stale, a background write is posted
 * where the store has a file to keep, and updateKey tells the observers the new effective value.
 * storesLock_ guards the list and is taken again by nested calls, so it has to be reentrant; the
 * observer and sensitive-key locks are taken inside it, not around it.
 */
#include "configservice/ConfigStoreManager.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <set>
#include <sstream>

#include "configservice/ConfigConstants.h"
#include "configservice/LocalFileConfigStore.h"
#include "configservice/XmlConfigStore.h"
#include "draxel/Immortal.h"
#include "draxel/Task.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/TaskDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "zarvikcoreutils/FileUtils.h"
#include "zarvikcoreutils/LogMasking.h"
#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

// Tells whether a store still has a write to come. The manager and its queued tasks share one
// instance through shared_ptr, so a task that outlives the manager can still clear its mark.
struct PendingPersists {
    draxel::Mutex lock;
    // Stores with a write task queued and not yet started.
    std::set<const ConfigStore*> stores GUARDED_BY(lock);
    // Stores whose write task has started and not yet finished.
    std::multiset<const ConfigStore*> writing GUARDED_BY(lock);

    // True when `store` had no task queued (the caller then queues one).
    bool mark(const ConfigStore* store) {
        draxel::ScopedLock guard(lock);
        return stores.insert(store).second;
    }
    // The queued task was dropped unrun.
    void clear(const ConfigStore* store) {
        draxel::ScopedLock guard(lock);
        stores.erase(store);
    }
    // The queued task starts its write: a value stored from now on queues the next one.
    void start(const ConfigStore* store) {
        // Both sets change under one lock, so takeOwed cannot catch the store after it has left
        // stores and before it has joined writing.
        draxel::ScopedLock guard(lock);
        stores.erase(store);
        writing.insert(store);
    }
    void finish(const ConfigStore* store) {
        draxel::ScopedLock guard(lock);
        // Removes a single entry. Erasing by key would also drop the marks of other writes under
        // way for the same store, which can exist because a new task may be queued as soon as one
        // has started.
        const auto at = writing.find(store);
        if (at != writing.end()) writing.erase(at);
    }
    // True when a write posted for `store` has not finished (its queued mark
    // is taken: the caller writes the values itself).
    bool takeOwed(const ConfigStore* store) {
        draxel::ScopedLock guard(lock);
        // A write already under way counts as owed too, since it may have read the values before
        // the latest change. Its own mark stays until finish().
        const bool queued = stores.erase(store) != 0;
        return queued || writing.count(store) != 0;
    }
};

namespace {

// "ConfigStore::persistValues": writes the store's then-current values. Its
// mark is cleared before the write (a value stored meanwhile queues the next
// write) and when a queue drops the task unrun.
class PersistTask : public draxel::Task {
public:
    // Sharing ownership of both the marks and the store keeps them alive until the task has run or
    // been dropped, even if the manager has let the store go.
    PersistTask(std::shared_ptr<PendingPersists> pending, std::shared_ptr<ConfigStore> store,
                std::function<void()> persist)
        : pending_(std::move(pending)), store_(std::move(store)), persist_(std::move(persist)) {}
    void execute() override {
        // Has to come before the write. Were the mark cleared afterwards, a value stored during
        // the write would find the store still marked, queue nothing and stay unwritten.
        pending_->start(store_.get());
        persist_();
        // Reached even when the store throws, because the posted function is persistStore, which
        // catches everything.
        pending_->finish(store_.get());
    }
    // Without this the mark would stay behind, and postPersist would refuse to queue another write
    // for the store.
    void onDiscarded() override { pending_->clear(store_.get()); }
    std::string name() const override { return "ConfigStore::persistValues"; }

private:
    std::shared_ptr<PendingPersists> pending_;
    std::shared_ptr<ConfigStore> store_;
    std::function<void()> persist_;
};

}  // namespace

static const draxellogger::Logger& kLog = draxellogger::getLogger("ConfigService-ConfigStoreManager");

using ZarvikCoreUtils::caseInsensitiveStringEquals;
using ZarvikCoreUtils::FileUtils;
using ZarvikCoreUtils::toString;
using ZarvikCoreUtils::toWideString;

namespace {

// Plain arrays repeat the texts of ConfigConstants; they need no construction at start-up, but the
// two sets have to be kept equal.
const char kInMemoryStore[] = "InMemoryConfigStore";
const char kUrlProvisioningStore[] = "UrlProvisioningConfigStore";
const char kDevOverrideStore[] = "devOverrideConfigStore";
const char kBootstrapStore[] = "BootstrapConfigStore";
const char kMdmStore[] = "MdmConfigStore";
const char kDefaultsStore[] = "quelto-config-defaults.xml";
const char kCacheDirectory[] = "Cache";
// The list is sorted by rising number, so a store with a smaller number is asked before this one
// and hides its values.
const int kUrlProvisioningPriority = 499;
// A URL of exactly 999 characters is still accepted; one of 1000 is refused.
const std::size_t kMaxUrlLength = 999;
const wchar_t kP2PKey[] = L"Telephony_P2P_Enabled";
// Resolved lookups kept per kind before the oldest are dropped all at once.
const std::size_t kMaxResolvedValues = 65536;

// For example, "UrlProvisioningConfigStore" gives "cachedUrlProvisioningConfigStore.xml". The
// result is used both as a file name and as the name of the store read from that file.
std::string cachedName(const std::string& name) { return "cached" + name + ".xml"; }

// Stops exceptions here, so that a failing store neither disturbs the background queue nor keeps
// destroy() from reaching the stores after it.
void persistStore(const std::shared_ptr<ConfigStore>& store) {
    try {
        store->persistValues();
    } catch (const std::exception& e) {
        DLOG_ERROR(kLog, "Persisting store " << store->getName() << " failed: " << e.what());
    } catch (...) {
        DLOG_ERROR(kLog, "Persisting store " << store->getName() << " failed");
    }
}

}  // namespace

ConfigStoreManager::ConfigStoreManager(std::shared_ptr<UnifiedFactory> factory)
    : factory_(std::move(factory)), pendingPersists_(std::make_shared<PendingPersists>()) {
    DLOG_INFO(kLog, "Creating a new instance of the ConfigStoreManager.");
    // The alias maps are filled here and only read afterwards. isKeyAlias and hasKeyAlias search
    // them without a lock, so they must not be changed later.
    ConfigKeyAliasesMapper::getConfigKeyAliases(aliasMap_, reverseAliasMap_);
}

// Does not call destroy(): an owner that wants owed writes made before the manager goes has to
// call it first.
ConfigStoreManager::~ConfigStoreManager() = default;

void ConfigStoreManager::destroy() {
    draxel::ScopedLock lock(storesLock_);
    for (const auto& store : stores_) {
        // A write posted for the store and not finished is done here: once
        // destroyed, the store writes nothing, and the background queue may
        // be dropped at shut-down. A task already writing holds the store
        // until its write is done, so none is under way once destroy() ends.
        if (pendingPersists_->takeOwed(store.get())) persistStore(store);
        store->destroy();
    }
    // The destroyed stores stay in the list and may answer differently from now on, so earlier
    // resolved values no longer count.
    storesChanged();
}

// ---- lookup -----------------------------------------------------------------

bool ConfigStoreManager::getValueFromStores(const std::wstring& key, std::wstring& value, std::wstring& storeName,
                                            bool skipLocal, const std::string& storeFilter) {
    draxel::ScopedLock lock(storesLock_);
    bool found = false;
    // List order is priority order, so the first store that answers wins. stores_, storeNames_ and
    // wideStoreNames_ are read by the same index and must match in length and order.
    for (std::size_t i = 0; i < stores_.size(); ++i) {
        ConfigStore& store = *stores_[i];
        if (!storeFilter.empty() && !caseInsensitiveStringEquals(storeNames_[i], storeFilter)) continue;
        // Here skipLocal means leaving out the writable stores, so that just the read-only ones
        // answer.
        if (skipLocal && !store.isReadOnly()) continue;
        if (store.getValue(key, value)) {
            storeName = wideStoreNames_[i];
            found = true;
            break;
        }
    }
    // Applied to a failed lookup too: in FIPS mode value becomes "false" while the answer is still
    // that no store had the key.
    DisableP2PCallOnFips::DisableP2PCallConfigValueOnFips(key, value);
    return found;
}

// Prefers the current name whichever name is asked for. "TftpServer1" is looked up as
// "TFTPPrimaryServer" first and under its own name second; "TFTPPrimaryServer" is tried directly
// and then as "TftpServer1". fromLegacyKey and aliasUse are set on a hit and not reset otherwise,
// so the caller has to start them at false and 0.
bool ConfigStoreManager::lookUp(const std::wstring& key, std::wstring& value, std::wstring& storeName,
                                bool& fromLegacyKey, bool skipLocal, const std::string& storeFilter, int& aliasUse,
                                std::wstring& other) {
    bool result = false;
    const auto alias = aliasMap_.find(key);
    if (alias != aliasMap_.end()) {
        // Set even if nothing is found under that name: resolve() inspects it to see which names
        // took part.
        other = alias->second;
        result = getValueFromStores(other, value, storeName, skipLocal, storeFilter);
        if (result) {
            aliasUse = 1;
        } else {
            result = getValueFromStores(key, value, storeName, skipLocal, storeFilter);
            if (result) fromLegacyKey = true;
        }
    } else {
        result = getValueFromStores(key, value, storeName, skipLocal, storeFilter);
        if (!result) {
            const auto legacy = reverseAliasMap_.find(key);
            if (legacy != reverseAliasMap_.end()) {
                other = legacy->second;
                result = getValueFromStores(other, value, storeName, skipLocal, storeFilter);
                if (result) {
                    fromLegacyKey = true;
                    aliasUse = 2;
                }
            }
        }
    }
    return result;
}

// Returns the stored outcome of a lookup over the whole list, computing it if it is missing or
// stale, or null if the outcome must not be kept. The caller holds storesLock_ and uses the
// pointer before anything else can look up, since another call may overwrite or clear the entry.
const ConfigStoreManager::ResolvedValue* ConfigStoreManager::resolve(const std::wstring& key, bool skipLocal,
                                                                     const std::wstring& callerValue) {
    // Two separate maps, because the same key can have different answers with and without the
    // writable stores.
    auto& resolved = resolved_[skipLocal ? 1 : 0];
    const auto found = resolved.find(key);
    // An entry counts only for the generation it was made in, so raising one number makes the
    // whole cache stale without clearing it.
    if (found != resolved.end() && found->second.generation == generation_) {
        return &found->second;
    }
    // The FIPS rule answers that key by the process's state at each lookup.
    static const draxel::Immortal<std::wstring> p2pKey(kP2PKey);  // read until the process ends
    if (caseInsensitiveStringEquals(key, *p2pKey)) {
        return nullptr;
    }
    ResolvedValue entry;
    // Taken before the lookup: if a store's own code changes the stores meanwhile, the entry
    // carries the old number and is worked out again next time.
    entry.generation = generation_;
    // Starts from the caller's text, because a store may leave the value untouched when it lacks
    // the key.
    entry.value = callerValue;
    entry.found = lookUp(key, entry.value, entry.storeName, entry.fromLegacyKey, skipLocal, std::string(),
                         entry.aliasUse, entry.other);
    if (caseInsensitiveStringEquals(entry.other, *p2pKey)) {
        return nullptr;  // looked up under that key's other name
    }
    // Whether the stores overwrite the caller's value (a store clears it for a
    // key it lacks) or leave it: told apart by a second look from another start.
    entry.writesValue = entry.value != callerValue;
    // Equal texts are ambiguous. If the caller passed an empty string and it is still empty, a
    // store may have cleared it or not touched it. The probe starts as the character 1: if it
    // comes back empty, the stores write the value; if it comes back as 1, they do not.
    if (!entry.writesValue) {
        std::wstring probe(1, L'\x1');
        std::wstring probeStore;
        bool probeLegacy = false;
        int probeAlias = 0;
        std::wstring probeOther;
        lookUp(key, probe, probeStore, probeLegacy, skipLocal, std::string(), probeAlias, probeOther);
        entry.writesValue = probe != std::wstring(1, L'\x1');
    }
    // Found again: a store's answer is its own code, which may have looked up too.
    const auto stale = resolved.find(key);
    if (stale != resolved.end()) {
        // Replaced in place, so a stale key does not make the map grow.
        stale->second = std::move(entry);
        return &stale->second;
    }
    // Cleared before the insertion, not after it, so the pointer returned below refers to an entry
    // that is still there.
    if (resolved.size() >= kMaxResolvedValues) resolved.clear();  // keys looked up but never stored
    return &resolved.emplace(key, std::move(entry)).first->second;
}

// Has to be called with storesLock_ held after a change to a store or to the list, and before
// updateKey or getValue is used; otherwise they answer with the old value.
void ConfigStoreManager::storesChanged() { ++generation_; }

// The lookup the other forms lead to. With no store filter it goes through resolve(), otherwise
// straight to lookUp(). value may be changed even when the answer is false, and storeName is set
// only on a hit.
bool ConfigStoreManager::getValue(const std::wstring& key, std::wstring& value, std::wstring& storeName,
                                  bool& fromLegacyKey, bool skipLocal, const std::string& storeFilter) {
    draxel::ScopedLock lock(storesLock_);
    bool result = false;
    int aliasUse = 0;  // 1: found under the current key, 2: found under the legacy key
    std::wstring other;
    // Lookups of every store are answered from the values resolved since the
    // last change of any store; one store's are looked up afresh.
    const ResolvedValue* resolved = storeFilter.empty() ? resolve(key, skipLocal, value) : nullptr;
    if (resolved != nullptr) {
        result = resolved->found;
        // Leaves the caller's own text in place where the stores would have left it too, so a
        // stored outcome behaves like a fresh lookup.
        if (resolved->writesValue) value = resolved->value;
        if (result) storeName = resolved->storeName;
        if (resolved->fromLegacyKey) fromLegacyKey = true;
        aliasUse = resolved->aliasUse;
        if (aliasUse != 0) other = resolved->other;
    } else {
        result = lookUp(key, value, storeName, fromLegacyKey, skipLocal, storeFilter, aliasUse, other);
    }
    // Checked first because building this text converts several strings, too much for each lookup
    // when debug logging is off. The value passes through loggableValue, which hides or masks it
    // by key.
    if (kLog.isDebugEnabled()) {
        std::ostringstream text;
        text << "key : [" << toString(key) << "] ";
        if (aliasUse == 1) {
            text << "is an alias. Key has been renamed. Actual lookup done on key name: [" << toString(other) << "] - ";
        } else if (aliasUse == 2) {
            text << "did not exist. actual lookup done on legacy key name : [" << toString(other) << "] - ";
        }
        text << "skipLocal : [" << (skipLocal ? 1 : 0) << "]  value: [" << toString(loggableValue(key, value))
             << "] success: [" << (result ? "true" : "false") << "] configStoreName: [" << toString(storeName) << "]";
        DLOG_DEBUG(kLog, text.str());
    }
    return result;
}

// The last argument is unnamed and has no effect.
bool ConfigStoreManager::getValue(const std::wstring& key, std::wstring& value, bool) {
    std::wstring storeName;
    bool fromLegacyKey = false;
    return getValue(key, value, storeName, fromLegacyKey, false, std::string());
}

// Asks one store by name and bypasses the resolved values. An empty storeName means no filter, so
// the whole list is asked.
bool ConfigStoreManager::getValueFromStore(const std::wstring& key, std::wstring& value, const std::string& storeName) {
    std::wstring answering;
    bool fromLegacyKey = false;
    return getValue(key, value, answering, fromLegacyKey, false, storeName);
}

// An absent key and a key with an empty value both give an empty string; use getValueFromStore to
// tell them apart.
std::wstring ConfigStoreManager::getValueFromConfigStore(const std::string& storeName, const std::wstring& key) {
    std::wstring value;
    if (!getValueFromStore(key, value, storeName)) return std::wstring();
    return value;
}

// Finds the value the read-only stores give, and answers whether a writable store overrides it.
// The answer is true only if a writable store's value comes up before a non-empty read-only one.
// With "true" in a writable store ahead of "false" in a read-only one, originalValue is "false"
// and the answer true; in the opposite order the answer is false.
bool ConfigStoreManager::getOriginalValueFromStores(const std::wstring& key, std::wstring& originalValue,
                                                    std::wstring& originalStoreName, bool& hasOriginal) {
    draxel::ScopedLock lock(storesLock_);
    hasOriginal = false;
    originalStoreName.clear();
    std::wstring local;
    std::wstring original;
    bool result = false;
    for (const auto& store : stores_) {
        // Empty values do not end the search: it goes on until both kinds have given a non-empty
        // one or the list ends.
        if (!local.empty() && !original.empty()) break;
        std::wstring value;
        if (!store->isReadOnly()) {
            if (local.empty() && store->getValue(key, value)) {
                local = value;
                if (original.empty()) result = true;
            }
        } else if (original.empty() && store->getValue(key, value)) {
            original = value;
            originalStoreName = toWideString(store->getName());
            // Set for an empty value as well. The store's name is recorded then too, and a later
            // read-only store that has the key replaces both name and value.
            hasOriginal = true;
        }
    }
    originalValue = original;
    return result;
}

// Applies the alias rules of lookUp() to the read-only value, so that updateKey can compare the
// two outcomes.
bool ConfigStoreManager::getOriginalValue(const std::wstring& key, std::wstring& originalValue,
                                          std::wstring& originalStoreName, bool& fromLegacyKey) {
    draxel::ScopedLock lock(storesLock_);
    bool hasOriginal = false;
    bool result = false;
    const auto alias = aliasMap_.find(key);
    if (alias != aliasMap_.end()) {
        result = getOriginalValueFromStores(alias->second, originalValue, originalStoreName, hasOriginal);
        // False means that nothing is overridden, not that no value was found. The second call
        // starts afresh and replaces originalValue and the store name.
        if (!result) {
            result = getOriginalValueFromStores(key, originalValue, originalStoreName, hasOriginal);
            if (result) fromLegacyKey = true;
        }
        return result;
    }
    result = getOriginalValueFromStores(key, originalValue, originalStoreName, hasOriginal);
    // The legacy name is tried only if no read-only store has the current one; the answer of the
    // first call is then replaced.
    if (!hasOriginal) {
        const auto legacy = reverseAliasMap_.find(key);
        if (legacy != reverseAliasMap_.end()) {
            result = getOriginalValueFromStores(legacy->second, originalValue, originalStoreName, hasOriginal);
            fromLegacyKey = result;
        }
    }
    return result;
}

// Goes from legacy to current: "TftpServer1" gives "TFTPPrimaryServer". On a miss currentKey is
// emptied, so no older text is left in it.
bool ConfigStoreManager::isKeyAlias(const std::wstring& key, std::wstring& currentKey) {
    const auto it = aliasMap_.find(key);
    if (it == aliasMap_.end()) {
        currentKey.clear();
        return false;
    }
    currentKey = it->second;
    return true;
}

// The opposite direction: "TFTPPrimaryServer" gives "TftpServer1".
bool ConfigStoreManager::hasKeyAlias(const std::wstring& key, std::wstring& legacyKey) {
    const auto it = reverseAliasMap_.find(key);
    if (it == reverseAliasMap_.end()) {
        legacyKey.clear();
        return false;
    }
    legacyKey = it->second;
    return true;
}

ConfigKeyAliasMap ConfigStoreManager::getAliasToConfigKeyRealNameMap() { return aliasMap_; }

// ---- change evaluation ------------------------------------------------------

bool ConfigStoreManager::hasValueInAnyStore(const std::wstring& key) {
    std::wstring value;
    std::wstring storeName;
    // Asks under this exact name, without the alias step and without the resolved values:
    // updateKey has to know whether the current name itself has a value.
    return getValueFromStores(key, value, storeName, false, std::string());
}

// Works out the effective value and the read-only value of a key and passes both to the observers.
// The change must already be in the stores and storesChanged() called. With silent set, a call of
// fireIfRequired for the key is to follow.
void ConfigStoreManager::updateKey(const std::wstring& key, bool silent) {
    draxel::ScopedLock lock(storesLock_);
    std::wstring value;
    std::wstring valueStoreName;
    bool valueFromLegacy = false;
    const bool isDefined = getValue(key, value, valueStoreName, valueFromLegacy, false, std::string());

    std::wstring originalValue;
    std::wstring originalValueStoreName;
    bool originalFromLegacy = false;
    const bool overridden = getOriginalValue(key, originalValue, originalValueStoreName, originalFromLegacy);

    bool isOverridden = false;
    if (valueFromLegacy && !originalFromLegacy) {
        // The value came from the legacy name but the read-only value did not, so the read-only
        // one is reported as the value, and isOverridden stays false.
        if (overridden) value = originalValue;
    } else {
        isOverridden = isDefined && overridden;
    }

    std::wstring tellKey = key;
    const auto alias = aliasMap_.find(key);
    if (alias != aliasMap_.end()) {
        if (hasValueInAnyStore(alias->second)) return;  // the current key's own changes cover it
        // Observers hear the current name even when the change was made under the legacy one.
        tellKey = alias->second;
    }

    // Observers are called with storesLock_ and observersLock_ both held, so an observer must not
    // wait for another thread that needs either of them.
    draxel::ScopedLock observersLock(observersLock_);
    for (auto* observer : observers_) {
        observer->onConfigAddedOrUpdated(tellKey, value, originalValue, isOverridden, isDefined, valueStoreName,
                                         originalValueStoreName, silent);
    }
}

void ConfigStoreManager::fireIfRequired(const std::wstring& key) {
    draxel::ScopedLock observersLock(observersLock_);
    for (auto* observer : observers_) observer->onFireIfRequired(key);
}

// Works in two passes: first the silent updates for the whole batch, then the calls to fire. An
// observer that acts on the second call therefore sees the batch complete and not half of it.
void ConfigStoreManager::notifyObservers(const std::vector<std::wstring>& keys) {
    draxel::ScopedLock lock(storesLock_);
    for (const auto& key : keys) updateKey(key, true);
    for (const auto& key : keys) {
        const auto alias = aliasMap_.find(key);
        if (alias != aliasMap_.end()) {
            // Repeats the test in updateKey: where the current name has its own value, the silent
            // update was skipped, so there is nothing to fire.
            if (!hasValueInAnyStore(alias->second)) fireIfRequired(alias->second);
        } else {
            fireIfRequired(key);
        }
    }
}

// Works for a store just added and for one just removed: its keys are looked up in the list as it
// is now, so after a removal the observers hear what the remaining stores answer.
void ConfigStoreManager::notifyObservers(const std::shared_ptr<ConfigStore>& store) {
    if (!store) return;
    notifyObservers(store->getKeys());
}

// ---- writing ----------------------------------------------------------------

void ConfigStoreManager::postPersist(const std::shared_ptr<ConfigStore>& store) {
    std::shared_ptr<Processing::TaskDispatcher> dispatcher;
    if (factory_) dispatcher = factory_->getBackgroundDispatcher();
    // Captures the shared pointer by value, so the store lives until the write is done even if it
    // leaves the list first.
    auto persist = [store]() { persistStore(store); };
    if (!dispatcher) {
        // No background dispatcher (a manager without a factory): persist here.
        persist();
        return;
    }
    // Quick writes share one queued task, which writes the values as they are
    // when it runs: at most one write per store waits, however many come in.
    if (!pendingPersists_->mark(store.get())) {
        return;
    }
    // The mark has been set by now; the task takes it back when it starts or when the queue
    // discards it.
    dispatcher->enqueue(std::make_shared<PersistTask>(pendingPersists_, store, persist));
}

// Writes to one store, the first writable one that is not the in-memory store. The observers are
// told and a write is posted even if the store refuses the value; the answer is the store's own.
bool ConfigStoreManager::storeValue(const std::wstring& key, const std::wstring& value) {
    draxel::ScopedLock lock(storesLock_);
    for (const auto& store : stores_) {
        if (store->isReadOnly() || isInMemoryConfigStore(store->getName())) continue;
        const bool result = store->storeValue(key, value);
        storesChanged();
        postPersist(store);
        updateKey(key, false);
        return result;
    }
    return false;
}

// Unlike the single-key form, puts the values into each writable store other than the in-memory
// one. The answer says that such a store existed, not that each value was taken; refusals are just
// logged.
bool ConfigStoreManager::storeValue(std::map<std::wstring, std::wstring> values) {
    draxel::ScopedLock lock(storesLock_);
    bool qualified = false;
    for (const auto& store : stores_) {
        if (store->isReadOnly() || isInMemoryConfigStore(store->getName())) continue;
        qualified = true;
        for (const auto& pair : values) {
            if (!store->storeValue(pair.first, pair.second)) {
                DLOG_WARNING(kLog, "Unable to store the value with key: " << toString(pair.first));
            }
        }
        storesChanged();
        postPersist(store);
    }
    // Each key is evaluated once, after every store has its values, so each
    // effective change is told once.
    if (qualified) {
        for (const auto& pair : values) updateKey(pair.first, false);
    }
    return qualified;
}

// Posts no write. True means that an in-memory store is listed, whatever that store answered.
bool ConfigStoreManager::storeInMemoryValue(const std::wstring& key, const std::wstring& value) {
    draxel::ScopedLock lock(storesLock_);
    for (const auto& store : stores_) {
        if (!isInMemoryConfigStore(store->getName())) continue;
        store->storeValue(key, value);
        storesChanged();
        updateKey(key, false);
        return true;
    }
    return false;
}

// Removes the key under both of its names from each writable store, the in-memory one included.
// Erasing "TftpServer1" therefore also erases "TFTPPrimaryServer"; otherwise the next lookup would
// find the value under the other name.
bool ConfigStoreManager::eraseKey(const std::wstring& key) {
    draxel::ScopedLock lock(storesLock_);
    bool removed = false;
    std::wstring current;
    std::wstring legacy;
    const bool isLegacy = isKeyAlias(key, current);
    const bool hasLegacy = hasKeyAlias(key, legacy);
    for (const auto& store : stores_) {
        if (store->isReadOnly()) continue;
        if (store->removeValue(key)) {
            // Up to three removals may ask for a write of the same store; with a background
            // dispatcher the pending mark lets them share a queued task.
            postPersist(store);
            removed = true;
        }
        if (isLegacy && store->removeValue(current)) {
            postPersist(store);
            removed = true;
        }
        if (hasLegacy && store->removeValue(legacy)) {
            postPersist(store);
            removed = true;
        }
    }
    storesChanged();  // before anybody hears of it; a store may also drop a value and answer false
    if (removed) updateKey(key, false);
    return removed;
}

// Takes back the False that setUrlProvisioningData stored, so that a read-only store can answer
// for this key again.
bool ConfigStoreManager::resetAllowUriProvisioningData() { return eraseKey(L"AllowUrlProvisioning"); }

// ---- stores -----------------------------------------------------------------

bool ConfigStoreManager::containsStore(std::string name) {
    draxel::ScopedLock lock(storesLock_);
    for (const auto& store : stores_) {
        if (caseInsensitiveStringEquals(store->getName(), name)) return true;
    }
    return false;
}

bool ConfigStoreManager::isInMemoryConfigStore(std::string name) {
    return caseInsensitiveStringEquals(name, kInMemoryStore);
}

// A new name is inserted in priority order, its sensitive keys are marked, and then the observers
// are told. A known name goes through updateStoreValues, which removes the old store and calls
// back here.
void ConfigStoreManager::addStore(std::shared_ptr<ConfigStore> store) {
    if (!store) return;
    draxel::ScopedLock lock(storesLock_);
    const std::string name = store->getName();
    const bool devOverride = caseInsensitiveStringEquals(name, kDevOverrideStore);
    if (containsStore(name)) {
        if (!devOverride) DLOG_INFO(kLog, "updating existing store: " << name);
        updateStoreValues(store);
        return;
    }
    stores_.push_back(store);
    // Stable, so stores of equal priority are asked in the order in which they were added.
    std::stable_sort(stores_.begin(), stores_.end(),
                     [](const std::shared_ptr<ConfigStore>& a, const std::shared_ptr<ConfigStore>& b) {
                         return a->getPriority() < b->getPriority();
                     });
    // Must follow the sort directly: lookups read the names by index and would otherwise report
    // the wrong store.
    refreshStoreNames();
    if (!devOverride && kLog.isEnabled(draxellogger::Level::Info)) {
        std::ostringstream text;
        text << "adding new store: " << name << ", Config stores :";
        for (const auto& listed : stores_) {
            const std::string listedName = listed->getName();
            if (caseInsensitiveStringEquals(listedName, kDevOverrideStore)) continue;
            text << " [" << listedName << "(" << listed->getPriority() << ")]";
        }
        DLOG_INFO(kLog, text.str());
    }
    // Keys the store's medium marks sensitive stay hidden from the start.
    for (const auto& key : store->getSensitiveKeys()) setKeySensitive(key);
    // A file store records the marks already known in its next write.
    if (const auto fileStore = std::dynamic_pointer_cast<LocalFileConfigStore>(store)) {
        ConfigKeySet known;
        {
            draxel::ScopedLock sensitiveLock(sensitiveKeysLock_);
            // Copied so that sensitiveKeysLock_ is not held while the store's own code runs.
            known = sensitiveKeys_;
        }
        for (const auto& key : known) (void)fileStore->markKeySensitive(key);
    }
    // Comes after the marking, because these lookups may write values to the debug log, where
    // loggableValue goes by the marks.
    notifyObservers(store);
    notifyStoreAdded(name);
}

void ConfigStoreManager::notifyStoreAdded(const std::string& name) {
    const auto live = storeAddedObservers_.snapshot();
    std::shared_ptr<Processing::TaskDispatcher> dispatcher;
    if (factory_) dispatcher = factory_->getBackgroundDispatcher();
    for (const auto& observer : live) {
        // One call for each observer with its own handlers, so an observer that throws does not
        // keep the others from hearing of the store.
        auto call = [observer, name]() {
            try {
                observer->OnConfigStoreAdded(name);
            } catch (const std::exception& e) {
                DLOG_ERROR(kLog, "ConfigStoreAddedObserver failed: " << e.what());
            } catch (...) {
                DLOG_ERROR(kLog, "ConfigStoreAddedObserver failed");
            }
        };
        if (!dispatcher) {
            // Without a dispatcher the observer runs on the caller's thread, inside addStore and
            // so with storesLock_ held.
            call();
            continue;
        }
        // The pointer in the last argument shares ownership with observer, so the observer stays
        // alive as long as the task holds it.
        dispatcher->enqueue(std::make_shared<ZarvikCoreUtils::FunctionTask>(
            call, "ConfigStoreAddedObserver::OnConfigStoreAdded",
            std::shared_ptr<void>(observer, static_cast<void*>(observer.get()))));
    }
}

void ConfigStoreManager::updateStoreValues(std::shared_ptr<ConfigStore> newStore) {
    if (!newStore) return;
    draxel::ScopedLock lock(storesLock_);
    const std::string name = newStore->getName();
    for (std::size_t i = 0; i < stores_.size(); ++i) {
        if (!caseInsensitiveStringEquals(stores_[i]->getName(), name)) continue;
        // The old store's keys are read before the replacement, since they cannot be found through
        // the list once it is gone.
        updateStoreValues(newStore, stores_[i]->getKeys());
        return;  // the replacement acts on the first store of that name
    }
}

void ConfigStoreManager::updateStoreValues(std::shared_ptr<ConfigStore> newStore, std::vector<std::wstring> oldKeys) {
    if (!newStore) return;
    draxel::ScopedLock lock(storesLock_);
    // Has to come before addStore, which would otherwise find the name still listed and call back
    // here without end.
    removeStoreOnDuplicateAdded(newStore->getName());
    const std::vector<std::wstring> newKeyList = newStore->getKeys();
    const ConfigKeySet newKeys(newKeyList.begin(), newKeyList.end());
    for (const auto& key : oldKeys) {
        // Only keys the new store lacks are told here. With old keys A and B and new keys B and C,
        // A is told now, and addStore tells B and C.
        if (newKeys.count(key) == 0) updateKey(key, false);
    }
    addStore(newStore);
}

// The index must be below the size of the list. The later stores move down by one, so loops that
// call this must not step past the one that moved up.
void ConfigStoreManager::removeStoreAt(std::size_t index) {
    stores_.erase(stores_.begin() + static_cast<long>(index));
    refreshStoreNames();
}

// Called after each change to the list. It also makes resolved values stale, so callers that go
// through it need no storesChanged() of their own for the list.
void ConfigStoreManager::refreshStoreNames() {
    storesChanged();
    storeNames_.clear();
    wideStoreNames_.clear();
    for (const auto& store : stores_) {
        storeNames_.push_back(store->getName());
        wideStoreNames_.push_back(toWideString(storeNames_.back()));
    }
}

void ConfigStoreManager::removeStoreOnDuplicateAdded(const std::string& name) {
    draxel::ScopedLock lock(storesLock_);
    for (std::size_t i = 0; i < stores_.size();) {
        if (!caseInsensitiveStringEquals(stores_[i]->getName(), name)) {
            ++i;
            continue;
        }
        // Keeps the store alive and serves to find it again after other entries have been removed.
        std::shared_ptr<ConfigStore> store = stores_[i];
        if (store->shouldCacheConfigStore()) {
            // The store read from the cache file goes too, so its older values do not stay listed
            // beside the replacement.
            const std::string cached = cachedName(name);
            for (std::size_t j = 0; j < stores_.size();) {
                if (caseInsensitiveStringEquals(stores_[j]->getName(), cached)) {
                    removeStoreAt(j);
                    // Keeps i on the same store: with i at 3 and the cached copy at 1, the store
                    // is at 2 after the removal.
                    if (j < i) --i;
                } else {
                    ++j;
                }
            }
        }
        // Find it again: removing the cached copy may have moved it.
        const auto it = std::find(stores_.begin(), stores_.end(), store);
        if (it != stores_.end()) {
            i = static_cast<std::size_t>(it - stores_.begin());
            // i is not advanced, because the next store now stands at this index. Observers are
            // not told here; that is left to updateStoreValues.
            removeStoreAt(i);
        }
    }
}

// Removes the first store of that name and its cache file, then tells the observers what the
// remaining stores answer for its keys.
bool ConfigStoreManager::removeStoreWithSameName(const std::string& name) {
    draxel::ScopedLock lock(storesLock_);
    for (std::size_t i = 0; i < stores_.size(); ++i) {
        if (!caseInsensitiveStringEquals(stores_[i]->getName(), name)) continue;
        std::shared_ptr<ConfigStore> store = stores_[i];
        // The URL provisioning store is named separately because setUrlProvisioningData gives it a
        // cache file, whatever shouldCacheConfigStore answers.
        if (store->shouldCacheConfigStore() || caseInsensitiveStringEquals(name, kUrlProvisioningStore)) {
            removeCacheFile(cachedName(name));
        }
        DLOG_INFO(kLog, "Removing store: " << name);
        removeStoreAt(i);
        notifyObservers(store);
        return true;
    }
    return false;
}

// Removes the stores that are not local, last in the list first, so a key held by several of them
// keeps its effective value until the store that is asked first goes.
void ConfigStoreManager::clearConfigStores() {
    draxel::ScopedLock lock(storesLock_);
    // Walks a copy, since removals and observers change stores_ during the loop; the search below
    // skips a store that has left the list meanwhile.
    const std::vector<std::shared_ptr<ConfigStore>> listed = stores_;
    for (auto it = listed.rbegin(); it != listed.rend(); ++it) {
        if ((*it)->isLocal()) continue;
        const auto at = std::find(stores_.begin(), stores_.end(), *it);
        if (at == stores_.end()) continue;
        removeStoreAt(static_cast<std::size_t>(at - stores_.begin()));
        // A writable file store leaving the list writes its values now and
        // then stops writing: a store made again from the same file reads
        // the last write, and a write still queued for this one can no
        // longer replace a newer file.
        const auto fileStore = std::dynamic_pointer_cast<LocalFileConfigStore>(*it);
        if (fileStore && !fileStore->isReadOnly()) {
            fileStore->persistValues();
            fileStore->destroy();
        }
        notifyObservers(*it);
    }
}

void ConfigStoreManager::reset() { clearConfigStores(); }

void ConfigStoreManager::resetConfigData() {
    draxel::ScopedLock lock(storesLock_);
    const std::vector<std::shared_ptr<ConfigStore>> listed = stores_;
    for (auto it = listed.rbegin(); it != listed.rend(); ++it) {
        // Compared exactly here, unlike the name checks elsewhere that ignore case, so these five
        // names have to be spelled just as in the constants.
        const std::string name = (*it)->getName();
        if (name == kUrlProvisioningStore || name == kBootstrapStore || name == kMdmStore || name == kDefaultsStore ||
            name == kDevOverrideStore) {
            continue;
        }
        DLOG_INFO(kLog, "Removing store " << name << " from ConfigManager.");
        // Takes the store off the list and tells the observers before its values are erased. The
        // listed copy still owns the store, so it can be emptied afterwards.
        removeStoreWithSameName(name);
        DLOG_INFO(kLog, "Removing all keys for store: " << name);
        (*it)->removeAllValues();
        storesChanged();
    }
}

std::string ConfigStoreManager::cacheDirectory() const {
    return FileUtils::getConfigDirectory() + FileUtils::FileSeparator() + kCacheDirectory;
}

// Deletes a cache file and its .dat twin: "cachedTFTPConfigStore.xml" also takes
// "cachedTFTPConfigStore.dat". The answer says whether either existed, even if deleting it failed;
// failures are logged.
bool ConfigStoreManager::removeCacheFile(const std::string& fileName) {
    draxel::ScopedLock lock(storesLock_);
    const std::string path = cacheDirectory() + FileUtils::FileSeparator() + FileUtils::escapeFileName(fileName);
    bool existed = false;
    auto remove = [&existed](const std::string& p) {
        if (!FileUtils::fileExists(p)) return;
        existed = true;
        if (FileUtils::removeFile(p) == 0) {
            DLOG_INFO(kLog, "Removed file: " << p);
        } else {
            DLOG_ERROR(kLog, "Failed to remove file: " << p);
        }
    };
    remove(path);
    const std::string::size_type dot = path.rfind('.');
    // The comparison with ".xml" also covers a name without an extension, where the last dot may
    // belong to a directory.
    if (dot != std::string::npos && path.substr(dot) == ".xml") remove(path.substr(0, dot) + ".dat");
    return existed;
}

void ConfigStoreManager::removeAllCachedConfigStores() {
    draxel::ScopedLock lock(storesLock_);
    std::vector<std::string> xmlFiles;
    std::vector<std::string> datFiles;
    FileUtils::getFilesFromDirectory(cacheDirectory(), "xml", xmlFiles);
    FileUtils::getFilesFromDirectory(cacheDirectory(), "dat", datFiles);
    for (auto& path : datFiles) {
        const std::string::size_type at = path.rfind(".dat");
        // Cached stores are listed under their .xml name, so a .dat file is turned into that name
        // first. If both files exist the name comes up twice, and the second round finds nothing
        // left to remove.
        if (at != std::string::npos) path.replace(at, 4, ".xml");
        xmlFiles.push_back(path);
    }
    for (const auto& path : xmlFiles) {
        const std::string fileName = FileUtils::getFileName(path);
        removeStoreWithSameName(fileName);
        removeCacheFile(fileName);
    }
}

bool ConfigStoreManager::waitForStoresReady() {
    draxel::ScopedLock lock(storesLock_);
    storesChanged();  // a store that became ready may answer more
    for (const auto& store : stores_) {
        // Stops at the first store that is not ready, so the stores after it are not waited for.
        // storesLock_ is held throughout, and lookups on other threads wait as well.
        if (!store->waitForStoreReady()) return false;
    }
    return true;
}

void ConfigStoreManager::waitForStoreReady(const std::string& name) {
    draxel::ScopedLock lock(storesLock_);
    for (const auto& store : stores_) {
        if (caseInsensitiveStringEquals(store->getName(), name)) {
            store->waitForStoreReady();
            // Raised after the wait, so values resolved before the store was ready are dropped. A
            // name that is not listed does nothing.
            storesChanged();
            return;
        }
    }
}

std::vector<std::pair<std::string, int>> ConfigStoreManager::getStoreList() {
    draxel::ScopedLock lock(storesLock_);
    std::vector<std::pair<std::string, int>> list;
    // The pairs come in lookup order, so the first one names the store that is asked first.
    for (const auto& store : stores_) list.emplace_back(store->getName(), store->getPriority());
    return list;
}

// ---- sensitive keys ---------------------------------------------------------

bool ConfigStoreManager::isKeySensitive(const std::wstring& key) {
    draxel::ScopedLock lock(sensitiveKeysLock_);
    return sensitiveKeys_.count(key) != 0;
}

// Records the mark, passes it on to the file stores and then tells the observers. The method takes
// the three locks one after another and does not nest them.
void ConfigStoreManager::setKeySensitive(const std::wstring& key) {
    {
        draxel::ScopedLock lock(sensitiveKeysLock_);
        sensitiveKeys_.insert(key);
    }
    // The file stores keep the mark with the value, so that it survives a
    // restart (a cached store's file keeps its own marks).
    std::vector<std::shared_ptr<LocalFileConfigStore>> fileStores;
    {
        draxel::ScopedLock lock(storesLock_);
        for (const auto& store : stores_) {
            if (auto fileStore = std::dynamic_pointer_cast<LocalFileConfigStore>(store)) {
                // Collected first and marked afterwards, so this method does not hold storesLock_
                // itself while the stores' code runs.
                fileStores.push_back(std::move(fileStore));
            }
        }
    }
    for (const auto& fileStore : fileStores) {
        // A read-only file store takes the mark in memory, but no write is posted for it.
        if (fileStore->markKeySensitive(key) && !fileStore->isReadOnly()) postPersist(fileStore);
    }
    draxel::ScopedLock observersLock(observersLock_);
    for (auto* observer : observers_) observer->onSensitiveKeyAddedOrUpdated(key);
}

ConfigKeySet ConfigStoreManager::getSensitiveKeys(const std::vector<std::wstring>& keys) {
    draxel::ScopedLock lock(sensitiveKeysLock_);
    ConfigKeySet found;
    for (const auto& key : keys) {
        if (sensitiveKeys_.count(key) != 0) found.insert(key);
    }
    return found;
}

bool ConfigStoreManager::isKeyOrAliasSensitive(const std::wstring& key) {
    if (isKeySensitive(key)) return true;
    // A legacy or current spelling of a sensitive key is just as secret.
    std::wstring other;
    // other is filled by whichever of the two searches succeeds. If "TFTPPrimaryServer" is marked,
    // "TftpServer1" is treated as sensitive too.
    return (isKeyAlias(key, other) || hasKeyAlias(key, other)) && isKeySensitive(other);
}

std::wstring ConfigStoreManager::loggableValue(const std::wstring& key, const std::wstring& value) {
    // Tested first, so a sensitive key that also names a user is hidden completely and not just
    // masked.
    if (isKeyOrAliasSensitive(key)) return L"VALUE_HIDDEN";
    if (holdsUserIdentifier(key)) {
        const std::string identifier = ZarvikCoreUtils::toString(value);
        // Wherever else the log meets this name, it shows it masked too.
        draxellogger::maskInMessages(identifier);
        return ZarvikCoreUtils::toWideString(ZarvikCoreUtils::maskUserIdentifier(identifier));
    }
    return value;
}

// ---- provisioning -----------------------------------------------------------

bool ConfigStoreManager::parseUrlProvisioningData(const std::wstring& url, ConfigValueMap& out) {
    if (url.empty() || url.size() > kMaxUrlLength) return false;
    const std::wstring::size_type question = url.find(L'?');
    // Needs at least one character after the question mark: in "x?" the mark is at 1, and 2 >= 2
    // refuses it.
    if (question == std::wstring::npos || question + 1 >= url.size()) return false;
    const std::wstring query = url.substr(question + 1);

    std::vector<std::wstring> pieces;
    ZarvikCoreUtils::split(query, pieces, L"&");
    ConfigValueMap pairs;
    for (const auto& piece : pieces) {
        std::vector<std::wstring> parts;
        ZarvikCoreUtils::split(piece, parts, L"=");
        // Drops a piece such as "a=b=c", which splits into three parts, without refusing the rest
        // of the URL.
        if (parts.size() != 2) continue;
        const std::wstring name = ZarvikCoreUtils::trim(parts[0]);
        if (name.empty()) continue;
        // A name that occurs twice keeps its last value.
        pairs[name] = ZarvikCoreUtils::trim(parts[1]);
    }
    bool kept = false;
    for (const auto& pair : pairs) {
        for (const auto& allowed : UrlProvisioningAllowedKeys) {
            if (caseInsensitiveStringEquals(pair.first, allowed)) {
                // Stored under the spelling used in the URL, not that of the allowed list. out is
                // added to and not emptied first.
                out[pair.first] = pair.second;
                kept = true;
                break;
            }
        }
    }
    return kept;
}

// Turns the allowed pairs of a URL into a cache store, lists it and then sets AllowUrlProvisioning
// to False. A URL without one allowed key changes nothing and gives false.
bool ConfigStoreManager::setUrlProvisioningData(std::wstring url) {
    DLOG_INFO(kLog, "setting url provisioning data");
    ConfigValueMap values;
    const bool result = parseUrlProvisioningData(url, values);
    if (!result) return false;
    std::vector<std::wstring> keys;
    for (const auto& pair : values) keys.push_back(pair.first);
    const std::string path =
        cacheDirectory() + FileUtils::FileSeparator() + FileUtils::escapeFileName(cachedName(kUrlProvisioningStore));
    // Receives the marks already known for these keys, since it is built before addStore has dealt
    // with it.
    auto store = std::make_shared<CacheConfigStore>(kUrlProvisioningStore, kUrlProvisioningPriority, path, values,
                                                    getSensitiveKeys(keys));
    // A store left from an earlier URL has the same name and is replaced as a whole, so keys
    // missing from the new URL lose their old values.
    addStore(store);
    storeValue(L"AllowUrlProvisioning", L"False");
    return result;
}

// ---- observers --------------------------------------------------------------

void ConfigStoreManager::AddObserver(ConfigStoreManager_Observer* observer) {
    if (!observer) return;
    draxel::ScopedLock lock(observersLock_);
    // Kept as a raw pointer: the observer has to stay alive until RemoveObserver has returned.
    observers_.insert(observer);
}

void ConfigStoreManager::RemoveObserver(ConfigStoreManager_Observer* observer) {
    if (!observer) return;
    // Observers are called under this lock, so a removal from another thread waits until the round
    // of calls under way has ended.
    draxel::ScopedLock lock(observersLock_);
    observers_.erase(observer);
}

void ConfigStoreManager::registerConfigStoreAddedObserver(std::shared_ptr<ConfigStoreAddedObserver> observer) {
    if (!observer) return;
    storeAddedObservers_.add(observer);
    DLOG_INFO(kLog, "ConfigStoreAddedObserver registered");
}

void ConfigStoreManager::unregisterConfigStoreAddedObserver(std::shared_ptr<ConfigStoreAddedObserver> observer) {
    if (!observer) {
        DLOG_WARNING(kLog, "Attempt to unregister null ConfigStoreAddedObserver");
        return;
    }
    if (storeAddedObservers_.remove(observer)) {
        DLOG_INFO(kLog, "ConfigStoreAddedObserver unregistered");
        return;
    }
    DLOG_WARNING(kLog, "Attempt to unregister unknown ConfigStoreAddedObserver");
}

}  // namespace DraxelUnified
