#pragma once
// The read-only configuration stores of a fetched call-control
// configuration: the server's keys and values are translated once, at
// construction, into the client's keys and values.
//
// Threads: a store is built on the retrieval's thread and never changes
// afterwards, so every ConfigStore operation may be called from any thread
// without a lock. The support field parser and the key mapper hold no state.

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "configservice/ConfigStore.h"
#include "kelvo90configretriever/Kelvo90ConfigProviderResult.h"

namespace draxel {
namespace kelvo90 {

struct KelvoConfigStoreType {
    enum Type : std::int32_t {
        KELVO90CONFIGSTORE = 0,
        KELVOHYBRIDCONFIGSTORE = 1,
    };
};

// The name; any other value as "Unrecognised Config Store Type. Value : 'N'".
std::ostream& operator<<(std::ostream& os, KelvoConfigStoreType::Type type);

using KelvoKeyMap = std::map<std::wstring, std::wstring>;

// The server-key to client-key maps. No state; any thread.
class Kelvo90ConfigStoreKeyMapper {
public:
    // Clears `keyMap` and fills it with the 59 general entries.
    static void createKeyMap(KelvoKeyMap& keyMap);
    // Clears `directoryMap` and fills it with the 10 directory entries.
    static void createDirectoryMap(KelvoKeyMap& directoryMap);
};

// "key=value;key=value" pairs of the support field. No state; any thread.
class Kelvo90SupportFieldParser {
public:
    // Adds every pair with a non-empty key (trimmed of spaces) to `map`; a
    // later pair of the same key replaces an earlier one. A piece without
    // "=" is skipped; values keep any further "=".
    static void parse(const std::wstring& text, std::map<std::wstring, std::wstring>& map);
};

class Kelvo90ConfigStore : public DraxelUnified::ConfigStore {
public:
    // The product types of the three directory entries of the service profile.
    struct DirectoryType {
        std::wstring primary;
        std::wstring backup1;
        std::wstring backup2;
    };

    // Presence server addresses and their product type.
    struct OstrelConfigInfo {
        std::wstring primary;
        std::wstring backup1;
        std::wstring backup2;
        std::wstring productType;
    };

    // Which directory entries are configured (0 to 6).
    struct DirectoryScenario {
        enum Scenario : std::int32_t {
            PRIMARY_ONLY = 0,
            PRIMARY_AND_BACKUP1 = 1,
            PRIMARY_AND_BACKUP2 = 2,
            BACKUP1_ONLY = 3,
            BACKUP1_AND_BACKUP2 = 4,
            BACKUP2_ONLY = 5,
            NONE = 6,
        };
        static Scenario fromDirectoryType(const DirectoryType& directoryType);
    };

    // Builds the whole store; a later step may overwrite an earlier value.
    // Type 1 is "KelvoHybridConfigStore" (38), every other type
    // "Kelvo90ConfigStore" (25). On the retrieval's thread.
    Kelvo90ConfigStore(KelvoConfigStoreType::Type type, const ConfigStoreMap& configStoreMap);

    // Case-blind lookup; absent: empty value and false.
    bool getValue(const std::wstring& key, std::wstring& value) override;
    bool storeValue(const std::wstring& key, const std::wstring& value) override;  // false
    // Every key, lower-cased, ascending.
    std::vector<std::wstring> getKeys() override;
    bool removeValue(const std::wstring& key) override;  // false
    void removeAllValues() override {}
    bool isReadOnly() override { return true; }
    std::string getName() override { return name_; }
    int getPriority() override { return priority_; }
    void persistValues() override {}
    void destroy() override {}
    bool isLocal() override { return false; }
    bool waitForStoreReady() override { return true; }
    bool shouldCacheConfigStore() override { return true; }
    int getCachedPriority() override { return getPriority() + 1; }
    // "ConnectionPassword": the directory password a store may carry.
    std::vector<std::wstring> getSensitiveKeys() override;

    KelvoConfigStoreType::Type getType() const { return type_; }

    // True when the leading decimal number of the version is above 9; no
    // number or 0 logs an error and gives false.
    [[nodiscard]] static bool supportsSelfCare(const std::wstring& kelvoVersion);

private:
    void setConfigStoreType(KelvoConfigStoreType::Type type);
    void addQueltoConfigValue(const std::wstring& key, const std::wstring& value);
    static bool isEmptyKeyValuePair(const std::wstring& key, const std::wstring& value);
    void addConfigValueIfInKeyMap(const std::wstring& serverKey, const std::wstring& value);
    static std::wstring translateKelvoValue(const std::wstring& clientKey, const std::wstring& value);
    void storeServiceProfileConfig(const std::map<std::wstring, std::wstring>& serviceProfile, OstrelConfigInfo& ostrel,
                                   std::wstring& portalServer);
    void storeDeviceConfig(const std::map<std::wstring, std::wstring>& device);
    void putDirectoryKeys(const std::map<std::wstring, std::wstring>& serviceProfile,
                          const DirectoryType& directoryType);
    void putDirectoryPrimaryKeys(const std::wstring& key, const std::wstring& value, const std::wstring& slot);
    void putDirectorySecondaryKeys(const std::wstring& key, const std::wstring& value, const std::wstring& slot);
    void addServerConfigKeys(const ConfigStoreMap& map);
    void putOstrelValues(const OstrelConfigInfo& serviceProfile, const OstrelConfigInfo& homeCluster);
    void putOstrelValues(const OstrelConfigInfo& info);

    std::string name_;
    // Lower-cased keys in plain order (so getKeys() is ascending); a lookup
    // lower-cases the asked key into a per-thread buffer.
    std::map<std::wstring, std::wstring> values_;
    KelvoKeyMap keyMap_;
    KelvoKeyMap directoryKeyMap_;
    KelvoConfigStoreType::Type type_ = KelvoConfigStoreType::KELVO90CONFIGSTORE;
    int priority_ = 25;
};

// The self-care portal URL of a hybrid user, under the exact key
// "selfcareurl". Read-only after construction; any thread.
class Kelvo90DefaultSelfCareHybridFlowConfigStore : public DraxelUnified::ConfigStore {
public:
    explicit Kelvo90DefaultSelfCareHybridFlowConfigStore(const std::string& url);

    bool getValue(const std::wstring& key, std::wstring& value) override;
    bool storeValue(const std::wstring&, const std::wstring&) override { return false; }
    std::vector<std::wstring> getKeys() override { return {L"selfcareurl"}; }
    bool removeValue(const std::wstring&) override { return false; }
    void removeAllValues() override {}
    bool isReadOnly() override { return true; }
    std::string getName() override { return "KelvoHybridConfigStore"; }
    int getPriority() override { return 38; }
    void persistValues() override {}
    void destroy() override {}
    bool isLocal() override { return false; }
    bool waitForStoreReady() override { return true; }
    bool shouldCacheConfigStore() override { return true; }
    int getCachedPriority() override { return getPriority() + 1; }

private:
    const std::wstring selfCareUrl_;
};

}  // namespace kelvo90
}  // namespace draxel
