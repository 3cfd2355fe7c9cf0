#pragma once
// Read-only stores filled from configuration XML: XmlConfigStore, and
// CacheConfigStore, which also writes its values back to its encrypted cache
// file.

#include <string>
#include <vector>

#include "configservice/ConfigStore.h"
#include "configservice/XmlConfigParser.h"
#include "draxel/RWLock.h"

namespace DraxelUnified {

class XmlConfigStore : public ConfigStore {
public:
    XmlConfigStore(std::string name, int priority, bool local, bool encrypted, std::string path, bool load);

    bool getValue(const std::wstring& key, std::wstring& value) override;
    bool storeValue(const std::wstring& key, const std::wstring& value) override;
    std::vector<std::wstring> getKeys() override;
    bool removeValue(const std::wstring& key) override;
    void removeAllValues() override {}
    bool isReadOnly() override { return true; }
    std::string getName() override { return name_; }
    int getPriority() override { return priority_; }
    void persistValues() override {}
    void destroy() override {}
    bool isLocal() override { return local_; }
    bool waitForStoreReady() override { return true; }
    bool shouldCacheConfigStore() override { return false; }
    // The keys its file marked sensitive.
    std::vector<std::wstring> getSensitiveKeys() override;

protected:
    draxel::RWLock lock_;
    ConfigValueMap values_ GUARDED_BY(lock_);
    std::string path_;
    bool local_;
    int priority_;
    std::string name_;
    XmlSensitiveKeys sensitiveKeys_ GUARDED_BY(lock_);
};

class CacheConfigStore : public XmlConfigStore {
public:
    // Loads the encrypted cache file at `path`.
    CacheConfigStore(std::string name, int priority, std::string path);
    // Takes `values` (and the keys of them to mark sensitive) and writes the
    // cache file at once.
    CacheConfigStore(std::string name, int priority, std::string path, const ConfigValueMap& values);
    CacheConfigStore(std::string name, int priority, std::string path, const ConfigValueMap& values,
                     const ConfigKeySet& sensitiveKeys);

    void persistValues() override;
};

}  // namespace DraxelUnified
