#pragma once
// Read-only stores for settings that live on the device: a bootstrap text
// file of "key: value" lines, and the device-management (MDM) values.

#include <memory>
#include <string>
#include <vector>

#include "configservice/ConfigStore.h"

namespace DraxelUnified {

class BootstrapConfigStore : public ConfigStore {
public:
    BootstrapConfigStore(const std::string& name, const std::string& filePath, int priority);

    bool getValue(const std::wstring& key, std::wstring& value) override;
    bool storeValue(const std::wstring&, const std::wstring&) override { return false; }
    std::vector<std::wstring> getKeys() override;
    bool removeValue(const std::wstring&) override { return false; }
    void removeAllValues() override {}
    bool isReadOnly() override { return true; }
    std::string getName() override { return name_; }
    int getPriority() override { return priority_; }
    void persistValues() override {}
    void destroy() override {}
    bool isLocal() override { return true; }
    bool waitForStoreReady() override { return true; }
    bool shouldCacheConfigStore() override { return false; }

    static const std::string& SPLITTER();

private:
    void readConfigFromFile(std::istream& in);
    void readKeyValue(const std::string& line);

    int priority_;
    ConfigValueMap values_;
    std::string filePath_;
    std::string name_;
};

// The device's management-value source, implemented by the host.
class MdmConfigRetriever {
public:
    virtual ~MdmConfigRetriever() = default;
    // Every device-management key with its value.
    virtual ConfigValueMap getMdmConfigValues() = 0;
};

class MdmConfigStore : public ConfigStore {
public:
    explicit MdmConfigStore(std::shared_ptr<MdmConfigRetriever> retriever);

    bool getValue(const std::wstring& key, std::wstring& value) override;
    bool storeValue(const std::wstring&, const std::wstring&) override { return false; }
    std::vector<std::wstring> getKeys() override;
    bool removeValue(const std::wstring&) override { return false; }
    void removeAllValues() override {}
    bool isReadOnly() override { return true; }
    std::string getName() override { return "MdmConfigStore"; }
    int getPriority() override { return 500; }
    void persistValues() override {}
    void destroy() override {}
    bool isLocal() override { return true; }
    bool waitForStoreReady() override { return true; }

private:
    ConfigValueMap values_;
};

// Replaces the values of the well-known password keys by their encrypted,
// encoded form.
class SensitiveKeySecuringUtility {
public:
    static const std::wstring QED_PSW_KEY;  // "ConnectionPassword"
    static const std::wstring QAD_PSW_KEY;  // "QadConnectionPassword"
    static const std::wstring WELL_KNOWN_SENSITIVE_KEYS[2];

    static void secureWellKnownSensitiveKeys(ConfigValueMap& values);
    static void secureKey(ConfigValueMap::iterator entry);
};

}  // namespace DraxelUnified
