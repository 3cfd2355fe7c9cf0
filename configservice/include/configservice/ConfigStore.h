#pragma once
// One source of settings behind one interface, the case-blind key ordering
// every key-indexed container of the configuration service uses, the
// observers of the store manager, the FIPS override and the legacy key aliases.

#include <map>
#include <set>
#include <string>
#include <vector>

namespace DraxelUnified {

// Orders wide keys by their ASCII-lower-cased form without allocating.
struct caseInsensitiveMapComparator {
    bool operator()(const std::wstring& a, const std::wstring& b) const noexcept;
};

template <typename S>
struct caseInsensitiveStringComparator {
    bool operator()(const S& a, const S& b) const noexcept;
};
template <>
struct caseInsensitiveStringComparator<std::wstring> {
    bool operator()(const std::wstring& a, const std::wstring& b) const noexcept {
        return caseInsensitiveMapComparator()(a, b);
    }
};

using ConfigValueMap = std::map<std::wstring, std::wstring, caseInsensitiveMapComparator>;
using ConfigKeySet = std::set<std::wstring, caseInsensitiveMapComparator>;

class ConfigStore {
public:
    virtual ~ConfigStore() = default;
    virtual bool getValue(const std::wstring& key, std::wstring& value) = 0;
    virtual bool storeValue(const std::wstring& key, const std::wstring& value) = 0;
    virtual std::vector<std::wstring> getKeys() = 0;
    virtual bool removeValue(const std::wstring& key) = 0;
    virtual void removeAllValues() = 0;
    virtual bool isReadOnly() = 0;
    virtual std::string getName() = 0;
    virtual int getPriority() = 0;
    virtual void persistValues() = 0;
    virtual void destroy() = 0;
    virtual bool isLocal() = 0;
    virtual bool waitForStoreReady() = 0;
    virtual bool shouldCacheConfigStore() { return false; }
    virtual int getCachedPriority() { return getPriority() + 1; }
    // Keys the store's medium marks sensitive (a cached file's
    // sensitive="true" marks); the manager marks them sensitive when the
    // store is added.
    virtual std::vector<std::wstring> getSensitiveKeys() { return {}; }
};

class ConfigStoreManager_Observer {
public:
    virtual ~ConfigStoreManager_Observer() = default;
    virtual void onFireIfRequired(std::wstring key) = 0;
    virtual void onSensitiveKeyAddedOrUpdated(std::wstring key) = 0;
    virtual void onConfigAddedOrUpdated(std::wstring key, std::wstring value, std::wstring originalValue,
                                        bool isOverridden, bool isDefined, std::wstring valueStoreName,
                                        std::wstring originalValueStoreName, bool silent) = 0;
};

class ConfigStoreAddedObserver {
public:
    virtual void OnConfigStoreAdded(const std::string& storeName) = 0;

protected:
    ~ConfigStoreAddedObserver() = default;
};

// In FIPS mode "Telephony_P2P_Enabled" is always "false".
class DisableP2PCallOnFips {
public:
    static void DisableP2PCallConfigValueOnFips(const std::wstring& key, std::wstring& value);
};

using ConfigKeyAliasMap = std::map<std::wstring, std::wstring, caseInsensitiveMapComparator>;

class ConfigKeyAliasesMapper {
public:
    // Legacy key -> current key, and the inverse.
    static void getConfigKeyAliases(ConfigKeyAliasMap& aliasMap, ConfigKeyAliasMap& reverseMap);
};

}  // namespace DraxelUnified
