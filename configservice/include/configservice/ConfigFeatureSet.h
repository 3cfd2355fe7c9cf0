/*
 * Declares the abstract contract for reading, writing and resetting configuration keys and for
 * adding or removing the stores behind them. It holds no state of its own; ConfigAdapter
 * implements it and keeps the lock and the store manager. Stores are addressed by narrow-string
 * names, while keys and values are wide strings.
 */
#pragma once
// The configuration feature set (id 1300): how every component reaches the
// layered configuration, adds its own stores and sets keys.

#include <map>
#include <memory>
#include <string>

#include "configservice/ConfigServiceIdsEnum.h"
#include "servicesframework/FeatureSet.h"
#include "systemservice_interface/ServiceEventSeverityEnum.h"

namespace DraxelUnified {

// Forward declarations suffice because the interface only passes shared pointers to these types.
class ConfigStore;
class ConfigStoreAddedObserver;

// Virtual inheritance lets an implementer that also reaches FeatureSet virtually through another
// base share one FeatureSet subobject.
class ConfigFeatureSet : public virtual FeatureSet {
public:
    ~ConfigFeatureSet() override = default;
    virtual void addConfigStore(std::shared_ptr<ConfigStore> store) = 0;
    virtual bool removeConfigStore(const std::string& storeName) = 0;
    virtual bool isConfigStorePresent(const std::string& storeName) = 0;
    virtual void registerConfigStoreAddedObserver(std::shared_ptr<ConfigStoreAddedObserver> observer) = 0;
    virtual void unregisterConfigStoreAddedObserver(std::shared_ptr<ConfigStoreAddedObserver> observer) = 0;
    virtual void removeAllCachedConfigStores() = 0;
    // `skipLocal` consults read-only stores only.
    virtual bool getConfig(const std::wstring& key, std::wstring& value, bool skipLocal) = 0;
    virtual bool getConfig(const std::wstring& key, std::wstring& value, std::wstring& storeName, bool& fromLegacyKey,
                           bool skipLocal) = 0;
    virtual bool setConfig(const std::wstring& key, const std::wstring& value) = 0;
    // The map compares keys case-sensitively, so "PhoneMode" and "phonemode" are two entries; the
    // single result cannot say which key failed.
    virtual bool setConfig(std::map<std::wstring, std::wstring> values) = 0;
    virtual bool setInMemoryConfig(const std::wstring& key, const std::wstring& value) = 0;
    virtual bool resetConfig(const std::wstring& key) = 0;
    virtual bool isKeySensitive(const std::wstring& key) = 0;
    virtual void setKeySensitive(const std::wstring& key) = 0;
    virtual void refreshConfigFeatureSet() = 0;
    virtual bool setUrlProvisioningData(std::wstring url) = 0;
    virtual bool resetAllowUriProvisioningData() = 0;
    virtual void addServiceEvent(int code, ConfigServiceIdsEnum::ConfigServiceIds serviceId,
                                 ServiceEventSeverityEnum::ServiceEventSeverity severity) = 0;
    virtual void getAllConfigForPRT(std::wstring& out) = 0;
    // Unlike getConfig, this returns text without a success flag, so an empty result alone does
    // not explain itself.
    virtual std::wstring getValueFromConfigStore(const std::string& storeName, const std::wstring& key) = 0;
};

}  // namespace DraxelUnified
