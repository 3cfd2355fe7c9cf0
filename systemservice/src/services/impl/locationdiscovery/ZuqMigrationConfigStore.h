#pragma once
// A one-key, read-only configuration store: while it is added,
// "Telephony_P2P_Enabled" reads its value unless a store searched earlier
// defines the key.

#include <string>
#include <vector>

#include "configservice/ConfigStore.h"

namespace DraxelUnified {

class ZuqMigrationConfigStore : public ConfigStore {
public:
    static constexpr const char kName[] = "ZuqMigrationConfigStore";
    static constexpr int kPriority = 29;

    explicit ZuqMigrationConfigStore(bool enabled);

    bool getValue(const std::wstring& key, std::wstring& value) override;
    bool storeValue(const std::wstring& key, const std::wstring& value) override;
    std::vector<std::wstring> getKeys() override;
    bool removeValue(const std::wstring& key) override;
    void removeAllValues() override;
    bool isReadOnly() override;
    std::string getName() override;
    int getPriority() override;
    void persistValues() override;
    void destroy() override;
    bool isLocal() override;
    bool waitForStoreReady() override;

private:
    std::wstring value_;
};

}  // namespace DraxelUnified
