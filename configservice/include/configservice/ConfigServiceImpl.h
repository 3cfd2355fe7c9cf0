#pragma once
// The configuration service (type 1300) and its value objects: one observable
// value object per key, updated by the configuration feature set on the
// services dispatcher thread.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "configservice/ConfigServiceBaseImpl.h"
#include "configservice/ConfigStore.h"
#include "configservice/ConfigValueBaseImpl.h"

namespace DraxelUnified {

class ConfigFeatureSet;
class UnifiedFactory;

class ConfigValueImpl : public ConfigValueBaseImpl {
public:
    // Undefined: every text empty, both flags false.
    ConfigValueImpl(std::shared_ptr<UnifiedFactory> factory, const std::wstring& key);
    // Defined.
    ConfigValueImpl(std::shared_ptr<UnifiedFactory> factory, const std::wstring& key, const std::wstring& value,
                    const std::wstring& originalValue, bool isOverridden, const std::wstring& valueStoreName,
                    const std::wstring& originalValueStoreName);

    // Sets the seven properties and clears every pending flag.
    void initialize(const std::wstring& key, const std::wstring& value, const std::wstring& originalValue,
                    bool isOverridden, bool isDefined, const std::wstring& valueStoreName,
                    const std::wstring& originalValueStoreName);

    // The stored value after the FIPS override for the object's key.
    std::wstring getValue() const override;
    // Through the feature set; the object changes when the change comes back.
    void setConfig(std::wstring value) override;
    bool equals(std::wstring value) override;
    void reset() override;
    bool isValueLocal() override;

    // Stores what changed (values compared ignoring case, store names
    // exactly) and marks it pending; fires nothing.
    void silentUpdate(const std::wstring& value, const std::wstring& originalValue, bool isOverridden, bool isDefined,
                      const std::wstring& valueStoreName, const std::wstring& originalValueStoreName);
    void update(const std::wstring& value, const std::wstring& originalValue, bool isOverridden, bool isDefined,
                const std::wstring& valueStoreName, const std::wstring& originalValueStoreName);
    // Fires each pending property once, in property order.
    void fireRequired();

private:
    std::shared_ptr<ConfigFeatureSet> featureSet() const;

    bool valuePending_ = false;
    bool originalValuePending_ = false;
    bool isOverriddenPending_ = false;
    bool isDefinedPending_ = false;
    bool valueStoreNamePending_ = false;
    bool originalValueStoreNamePending_ = false;
};

class ConfigServiceImpl : public ConfigServiceBaseImpl {
public:
    using ValueCache = std::map<std::wstring, std::shared_ptr<ConfigValueImpl>, caseInsensitiveMapComparator>;

    explicit ConfigServiceImpl(std::shared_ptr<UnifiedFactory> factory);

    std::shared_ptr<ConfigValue> getConfig(std::wstring key) override;
    void setConfig(std::wstring key, std::wstring value) override;
    void setInMemoryConfig(std::wstring key, std::wstring value) override;
    std::shared_ptr<std::vector<std::shared_ptr<ConfigValue>>> getAllConfig() override;
    void resetConfig(std::wstring key) override;
    bool removeConfigStoreAndCache(std::wstring storeName) override;
    void removeAllCachedConfigStores() override;
    void logConfig() override;
    void setKeySensitive(std::wstring key) override;
    bool isKeySensitive(std::wstring key) override;
    bool setUrlProvisioningData(std::wstring url) override;
    bool resetAllowUriProvisioningData() override;
    std::wstring getAllConfigForPRT() override;
    std::wstring getValueFromConfigStore(std::string storeName, std::wstring key) override;
    virtual void configDownloadFailed();

    void OnConfigChanged(std::wstring key, std::wstring value, std::wstring originalValue, bool isOverridden,
                         bool isDefined, std::wstring valueStoreName, std::wstring originalValueStoreName, bool silent);
    void FireIfRequired(std::wstring key);
    void updateSensitiveKeyList(std::wstring key);
    void setupConfigKeyAliases(std::map<std::wstring, std::wstring, caseInsensitiveMapComparator> aliases);
    bool isKeyAlias(const std::wstring& key, std::wstring& currentKey);
    void refreshConfigFeatureSet();
    // Empties the value cache; objects already handed out live on.
    void reset();
    void initialize(std::shared_ptr<UnifiedFactory> factory);

    std::shared_ptr<ConfigValueImpl> createConfig(const std::wstring& key);
    std::shared_ptr<ConfigValueImpl> createConfig(const std::wstring& key, const std::wstring& value,
                                                  const std::wstring& originalValue, bool isOverridden,
                                                  const std::wstring& valueStoreName,
                                                  const std::wstring& originalValueStoreName);

    // The text logConfig() writes.
    std::wstring buildConfigLogText();

private:
    std::shared_ptr<ConfigValueImpl> findConfig(const std::wstring& key);
    std::shared_ptr<ConfigValueImpl> insert(const std::wstring& key, std::shared_ptr<ConfigValueImpl> value);
    std::shared_ptr<ConfigFeatureSet> featureSet();

    ValueCache values_;
    ConfigKeySet sensitiveKeys_;
    ConfigKeyAliasMap aliases_;
};

// In FIPS mode the value object of "Telephony_P2P_Enabled" holds "false".
void DisableP2PCallConfigValueOnFips(const std::shared_ptr<ConfigValueImpl>& value);

}  // namespace DraxelUnified

// Module entry: registers the configuration service under 1300 (replacing an
// earlier one) and, once per factory, the configuration feature set.
extern "C" __attribute__((visibility("default"))) void InjectConfigService(
    std::shared_ptr<DraxelUnified::UnifiedFactory> factory);
