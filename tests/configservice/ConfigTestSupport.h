#pragma once
// Fixture pieces of the configuration tests: a factory with the library
// loader, files in the resources and configuration directories, test stores,
// a recording value observer and a drain of the background dispatcher.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "configservice/ConfigAdapter.h"
#include "configservice/ConfigServiceImpl.h"
#include "configservice/InMemoryConfigStore.h"
#include "servicesframework/UnifiedFactory.h"

namespace configtest {

using KeyValues = std::vector<std::pair<std::wstring, std::wstring>>;

// Writes <resources>/quelto-config-defaults.xml with `values`.
void writeDefaults(const KeyValues& values);
// Writes a plain file (creating its directory).
void writeFile(const std::string& path, const std::string& text);
std::string configDirectory();
std::string cacheDirectory();

// A store as a server supplies it: read-only, not local, in memory; it may
// ask to be cached.
class ServerStore : public DraxelUnified::InMemoryConfigStore {
public:
    ServerStore(std::string name, int priority, const KeyValues& values, bool cache = false)
        : InMemoryConfigStore(std::move(name), priority), cache_(cache) {
        for (const auto& entry : values) {
            InMemoryConfigStore::storeValue(entry.first, entry.second);
        }
    }
    bool isReadOnly() override { return true; }
    bool isLocal() override { return false; }
    bool shouldCacheConfigStore() override { return cache_; }

private:
    bool cache_;
};

// Counts every call-back of one value object.
class RecordingValueObserver : public DraxelUnified::ConfigValueObserver {
public:
    void OnInfoChanged() override {}
    void OnGuidChanged() override {}
    void OnKeyChanged() override { ++counts["Key"]; }
    void OnValueChanged() override;
    void OnOriginalValueChanged() override { ++counts["OriginalValue"]; }
    void OnisOverriddenChanged() override { ++counts["isOverridden"]; }
    void OnisDefinedChanged() override { ++counts["isDefined"]; }
    void OnValueStoreNameChanged() override { ++counts["ValueStoreName"]; }
    void OnOriginalValueStoreNameChanged() override { ++counts["OriginalValueStoreName"]; }

    int total() const;

    std::map<std::string, int> counts;
    // The value seen by each OnValueChanged().
    std::vector<std::wstring> valuesSeen;
    std::weak_ptr<DraxelUnified::ConfigValue> object;
};

class ConfigFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new factory with the library loader (the previous one is reset).
    void createFactory();
    std::shared_ptr<DraxelUnified::ConfigServiceImpl> service();
    std::shared_ptr<DraxelUnified::ConfigAdapter> adapter();
    void start();
    void pump();
    // Waits until every background task queued so far has finished.
    void drainBackground();
    std::vector<std::pair<std::string, int>> stores();
    std::wstring inMemory(const std::wstring& key);

    std::shared_ptr<DraxelUnified::UnifiedFactory> factory;
};

}  // namespace configtest
