/*
 * Holds one shared value object for each configuration key and hands those objects to callers.
 * Requests to change a setting are forwarded to the feature set taken from the factory. The
 * objects themselves change through OnConfigChanged, which finds the object for a key, updates it,
 * and either fires its notifications at once or leaves them pending for FireIfRequired. Key
 * aliases lead a legacy name to the object of the current name, and the set of sensitive keys
 * decides which values the log hides. InjectConfigService registers the service with the factory.
 */
#include "configservice/ConfigServiceImpl.h"

#include "draxel/EntryPoint.h"

#include "configservice/ConfigAdapter.h"
#include "configservice/ConfigConstants.h"
#include "configservice/ConfigFeatureSet.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/UnifiedFactory.h"
#include "zarvikcoreutils/LogMasking.h"
#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("ConfigService-ConfigServiceImpl");

// Used for both the service and the feature set when InjectConfigService registers them.
constexpr std::uint32_t kConfigServiceId = 1300;
const std::wstring kValueHidden = L"VALUE_HIDDEN";
const std::wstring kP2PKey = L"Telephony_P2P_Enabled";

using ZarvikCoreUtils::caseInsensitiveStringEquals;

// A setting's legacy and current names hold the same value: when either is
// marked sensitive, the value is hidden under both.
bool isHidden(const std::wstring& key, const ConfigKeySet& sensitiveKeys, const ConfigKeyAliasMap& aliases) {
    // An exact mark settles it without going through the aliases.
    if (sensitiveKeys.count(key) != 0) {
        return true;
    }
    // The whole map is scanned because the key may stand on either side of an alias. With the
    // alias Old to New and only New marked, asking for Old matches the first test, and with only
    // Old marked, asking for New matches the second.
    for (const auto& alias : aliases) {
        if ((caseInsensitiveStringEquals(alias.first, key) && sensitiveKeys.count(alias.second) != 0) ||
            (caseInsensitiveStringEquals(alias.second, key) && sensitiveKeys.count(alias.first) != 0)) {
            return true;
        }
    }
    return false;
}

// A value as the log shows it: hidden for a sensitive key, masked for a key
// that names a person.
std::wstring shownValue(const std::wstring& key, const std::wstring& value, bool hidden) {
    // Comes before the masking, so a key that is both sensitive and a user identifier shows no
    // part of its value.
    if (hidden) return kValueHidden;
    if (holdsUserIdentifier(key)) {
        return ZarvikCoreUtils::toWideString(ZarvikCoreUtils::maskUserIdentifier(ZarvikCoreUtils::toString(value)));
    }
    return value;
}

}  // namespace

// Writes the adjusted value into the object itself, while ConfigValueImpl::getValue adjusts only
// the copy it returns. Null objects and other keys are left alone.
void DisableP2PCallConfigValueOnFips(const std::shared_ptr<ConfigValueImpl>& value) {
    if (!value || !caseInsensitiveStringEquals(value->getKey(), kP2PKey)) {
        return;
    }
    // Calls the base version on purpose: the override has already applied the adjustment, and the
    // stored value is wanted here.
    std::wstring forced = value->ConfigValueBaseImpl::getValue();
    DisableP2PCallOnFips::DisableP2PCallConfigValueOnFips(value->getKey(), forced);
    // Anything other than "false" means there is nothing to force, so the stored value stays as it
    // is. The pending flag is not set here.
    if (forced == L"false") {
        value->setValue(forced);
    }
}

// --- value objects ------------------------------------------------------------

ConfigValueImpl::ConfigValueImpl(std::shared_ptr<UnifiedFactory> factory, const std::wstring& key)
    : ConfigValueBaseImpl(std::move(factory), false) {
    // An object made from a key alone is a placeholder: its values are empty and it is marked as
    // not defined until an update says otherwise.
    initialize(key, L"", L"", false, false, L"", L"");
}

ConfigValueImpl::ConfigValueImpl(std::shared_ptr<UnifiedFactory> factory, const std::wstring& key,
                                 const std::wstring& value, const std::wstring& originalValue, bool isOverridden,
                                 const std::wstring& valueStoreName, const std::wstring& originalValueStoreName)
    : ConfigValueBaseImpl(std::move(factory), false) {
    // Passing values marks the object as defined, even if the value is an empty string.
    initialize(key, value, originalValue, isOverridden, true, valueStoreName, originalValueStoreName);
}

void ConfigValueImpl::initialize(const std::wstring& key, const std::wstring& value, const std::wstring& originalValue,
                                 bool isOverridden, bool isDefined, const std::wstring& valueStoreName,
                                 const std::wstring& originalValueStoreName) {
    setKey(key);
    setValue(value);
    setOriginalValue(originalValue);
    setisOverridden(isOverridden);
    setisDefined(isDefined);
    setValueStoreName(valueStoreName);
    setOriginalValueStoreName(originalValueStoreName);
    // The initial state is not a change, so a later fireRequired must not report it.
    valuePending_ = originalValuePending_ = isOverriddenPending_ = false;
    isDefinedPending_ = valueStoreNamePending_ = originalValueStoreNamePending_ = false;
}

// Adjusts the value on each read and leaves the stored one alone, so callers see the adjusted
// value whatever was set last.
std::wstring ConfigValueImpl::getValue() const {
    std::wstring value = ConfigValueBaseImpl::getValue();
    DisableP2PCallOnFips::DisableP2PCallConfigValueOnFips(getKey(), value);
    return value;
}

// Gives null when there is no factory or it has no such feature set. The callers test for that and
// then do nothing.
std::shared_ptr<ConfigFeatureSet> ConfigValueImpl::featureSet() const {
    return getFactory() ? getFactory()->getFeatureSet<ConfigFeatureSet>() : nullptr;
}

// Passes the request to the feature set and leaves this object unchanged. Its own fields change
// through update or silentUpdate.
void ConfigValueImpl::setConfig(std::wstring value) {
    EnsureUpdateAccess(true);
    if (auto features = featureSet()) {
        features->setConfig(getKey(), value);
    }
}

bool ConfigValueImpl::equals(std::wstring value) { return caseInsensitiveStringEquals(getValue(), value); }

void ConfigValueImpl::reset() {
    EnsureUpdateAccess(true);
    if (auto features = featureSet()) {
        features->resetConfig(getKey());
    }
}

// True when the value differs from the original, or when both are equal but come from different
// stores. The value comparison is case-sensitive here, unlike in equals and silentUpdate, so
// "True" against "true" counts as local.
bool ConfigValueImpl::isValueLocal() {
    const std::wstring value = getValue();
    const std::wstring original = getOriginalValue();
    if (value != original) {
        return true;
    }
    return getValueStoreName() != getOriginalValueStoreName();
}

// Stores what has changed and records it in one flag for each field, without notifying. Flags add
// up over several calls: if a value goes from a to b and back to a, its flag remains set and one
// later fireRequired reports it once.
void ConfigValueImpl::silentUpdate(const std::wstring& value, const std::wstring& originalValue, bool isOverridden,
                                   bool isDefined, const std::wstring& valueStoreName,
                                   const std::wstring& originalValueStoreName) {
    EnsureUpdateAccess(true);
    // Case is ignored for the two values, so "True" arriving over "true" is no change and the old
    // spelling stays. Store names further down are compared exactly.
    if (!caseInsensitiveStringEquals(getValue(), value)) {
        setValue(value);
        valuePending_ = true;
    }
    if (!caseInsensitiveStringEquals(getOriginalValue(), originalValue)) {
        setOriginalValue(originalValue);
        originalValuePending_ = true;
    }
    if (getisOverridden() != isOverridden) {
        setisOverridden(isOverridden);
        isOverriddenPending_ = true;
    }
    if (getisDefined() != isDefined) {
        setisDefined(isDefined);
        isDefinedPending_ = true;
    }
    if (getValueStoreName() != valueStoreName) {
        setValueStoreName(valueStoreName);
        valueStoreNamePending_ = true;
    }
    if (getOriginalValueStoreName() != originalValueStoreName) {
        setOriginalValueStoreName(originalValueStoreName);
        originalValueStoreNamePending_ = true;
    }
}

// All fields are set before the first notification, so an observer of one field already sees the
// new state of the others. Changes still pending from earlier silent updates are fired as well.
void ConfigValueImpl::update(const std::wstring& value, const std::wstring& originalValue, bool isOverridden,
                             bool isDefined, const std::wstring& valueStoreName,
                             const std::wstring& originalValueStoreName) {
    EnsureUpdateAccess(true);
    silentUpdate(value, originalValue, isOverridden, isDefined, valueStoreName, originalValueStoreName);
    fireRequired();
}

// Fires once for each field changed since its last notification. A second call with no change in
// between fires nothing.
void ConfigValueImpl::fireRequired() {
    // Each flag is cleared before its fire: an observer may change the object.
    if (valuePending_) {
        valuePending_ = false;
        fireValue();
    }
    if (originalValuePending_) {
        originalValuePending_ = false;
        fireOriginalValue();
    }
    if (isOverriddenPending_) {
        isOverriddenPending_ = false;
        fireisOverridden();
    }
    if (isDefinedPending_) {
        isDefinedPending_ = false;
        fireisDefined();
    }
    if (valueStoreNamePending_) {
        valueStoreNamePending_ = false;
        fireValueStoreName();
    }
    if (originalValueStoreNamePending_) {
        originalValueStoreNamePending_ = false;
        fireOriginalValueStoreName();
    }
}

// --- service ------------------------------------------------------------------

ConfigServiceImpl::ConfigServiceImpl(std::shared_ptr<UnifiedFactory> factory)
    : ConfigServiceBaseImpl(std::move(factory), false) {}

std::shared_ptr<ConfigFeatureSet> ConfigServiceImpl::featureSet() {
    return getFactory() ? getFactory()->getFeatureSet<ConfigFeatureSet>() : nullptr;
}

// The first object stored for a key stays, and a later one is dropped in favour of it. Callers
// must therefore use the returned pointer and not the one they passed in.
std::shared_ptr<ConfigValueImpl> ConfigServiceImpl::insert(const std::wstring& key,
                                                           std::shared_ptr<ConfigValueImpl> value) {
    auto it = values_.find(key);
    if (it != values_.end()) {
        return it->second;
    }
    values_.emplace(key, value);
    return value;
}

std::shared_ptr<ConfigValueImpl> ConfigServiceImpl::createConfig(const std::wstring& key) {
    return insert(key, std::make_shared<ConfigValueImpl>(getFactory(), key));
}

// The values take effect only if the key has no object yet. For a key that exists, the existing
// object comes back unchanged.
std::shared_ptr<ConfigValueImpl> ConfigServiceImpl::createConfig(const std::wstring& key, const std::wstring& value,
                                                                 const std::wstring& originalValue, bool isOverridden,
                                                                 const std::wstring& valueStoreName,
                                                                 const std::wstring& originalValueStoreName) {
    return insert(key, std::make_shared<ConfigValueImpl>(getFactory(), key, value, originalValue, isOverridden,
                                                         valueStoreName, originalValueStoreName));
}

// Does not return null: a key without an object gets an undefined placeholder, which
// OnConfigChanged and FireIfRequired rely on when they use the result unchecked. With the alias
// Old to New, a search for Old tries New, then Old itself, and finally creates New.
std::shared_ptr<ConfigValueImpl> ConfigServiceImpl::findConfig(const std::wstring& key) {
    std::wstring lookupKey = key;
    std::shared_ptr<ConfigValueImpl> found;
    std::wstring currentKey;
    if (isKeyAlias(key, currentKey)) {
        lookupKey = currentKey;
        auto it = values_.find(currentKey);
        if (it != values_.end()) {
            found = it->second;
            DLOG_INFO(kLog, "findConfig key : ["
                                << ZarvikCoreUtils::toString(key) << "] is an alias for key : ["
                                << ZarvikCoreUtils::toString(currentKey)
                                << "] actual lookup done on this key - value : ["
                                << ZarvikCoreUtils::toString(
                                       shownValue(key, found->getValue(), isHidden(key, sensitiveKeys_, aliases_)))
                                << "]");
        } else {
            // An object may already be stored under the legacy name, for instance if it was
            // created before the aliases were set. It is used as long as the current name has
            // none.
            auto own = values_.find(key);
            if (own != values_.end()) {
                found = own->second;
            }
        }
    } else {
        auto it = values_.find(key);
        if (it != values_.end()) {
            found = it->second;
        }
    }
    if (found) {
        // Brings the stored value into line before the object leaves the service.
        DisableP2PCallConfigValueOnFips(found);
        return found;
    }
    // Uses the current name for an alias, so later searches by either name reach this same object.
    return createConfig(lookupKey);
}

std::shared_ptr<ConfigValue> ConfigServiceImpl::getConfig(std::wstring key) {
    EnsureUpdateAccess(true);
    return findConfig(key);
}

void ConfigServiceImpl::setConfig(std::wstring key, std::wstring value) {
    EnsureUpdateAccess(true);
    if (auto features = featureSet()) {
        features->setConfig(key, value);
    }
}

void ConfigServiceImpl::setInMemoryConfig(std::wstring key, std::wstring value) {
    EnsureUpdateAccess(true);
    if (auto features = featureSet()) {
        features->setInMemoryConfig(key, value);
    }
}

// The vector is new but its elements are the service's own objects, so callers see later updates
// through them. Keys that were never looked up or set do not appear.
std::shared_ptr<std::vector<std::shared_ptr<ConfigValue>>> ConfigServiceImpl::getAllConfig() {
    auto all = std::make_shared<std::vector<std::shared_ptr<ConfigValue>>>();
    all->reserve(values_.size());
    for (const auto& entry : values_) {
        DisableP2PCallConfigValueOnFips(entry.second);
        all->push_back(entry.second);
    }
    return all;
}

void ConfigServiceImpl::resetConfig(std::wstring key) {
    EnsureUpdateAccess(true);
    if (auto features = featureSet()) {
        features->resetConfig(key);
    }
}

bool ConfigServiceImpl::removeConfigStoreAndCache(std::wstring storeName) {
    EnsureUpdateAccess(true);
    auto features = featureSet();
    // Without a feature set nothing can be removed, and the result is false.
    return features ? features->removeConfigStore(ZarvikCoreUtils::toString(storeName)) : false;
}

void ConfigServiceImpl::removeAllCachedConfigStores() {
    EnsureUpdateAccess(true);
    if (auto features = featureSet()) {
        features->removeAllCachedConfigStores();
    }
}

std::wstring ConfigServiceImpl::buildConfigLogText() {
    auto line = [this](const std::shared_ptr<ConfigValueImpl>& value) {
        // Decided once for each line and applied to both the value and the original value, since
        // either could reveal the setting.
        const bool hidden = isHidden(value->getKey(), sensitiveKeys_, aliases_);
        std::wstring text = L"Key: " + value->getKey() + L" -  Value - [" +
                            shownValue(value->getKey(), value->getValue(), hidden) + L"] valueStoreName [" +
                            value->getValueStoreName() + L"] | OriginalValue [" +
                            shownValue(value->getKey(), value->getOriginalValue(), hidden) +
                            L"] originalValueStoreName [" + value->getOriginalValueStoreName() + L"]\n";
        return text;
    };
    std::wstring text;
    text += L"\n*********************** Master Configuration Settings *********************\n";
    text += L"\nOriginalValue is the value set by the administrator\n";
    text += L"\nValue is the value retrieved by searching the config sources by priority\n";
    text += L"\nDefined Values\n--------------\n";
    // Two passes over the same map separate the settings that have a definition from the
    // placeholders made by lookups.
    for (const auto& entry : values_) {
        if (entry.second->getisDefined()) {
            text += line(entry.second);
        }
    }
    text += L"\nUnDefined Values\n---------------\n";
    for (const auto& entry : values_) {
        if (!entry.second->getisDefined()) {
            text += line(entry.second);
        }
    }
    text += L"\n*************************** End Settings ***************************\n";
    return text;
}

void ConfigServiceImpl::logConfig() {
    EnsureUpdateAccess(true);
    // Tested first because building the text walks all values twice and checks the aliases for
    // each line.
    if (kLog.isEnabled(draxellogger::Level::Info)) {
        DLOG_INFO(kLog, ZarvikCoreUtils::toString(buildConfigLogText()));
    }
}

// Only forwards the mark to the feature set. The set that hides values in the log is filled by
// updateSensitiveKeyList.
void ConfigServiceImpl::setKeySensitive(std::wstring key) {
    EnsureUpdateAccess(true);
    if (auto features = featureSet()) {
        features->setKeySensitive(key);
    }
}

bool ConfigServiceImpl::isKeySensitive(std::wstring key) {
    EnsureUpdateAccess(true);
    // Answers from the service's own set, so a key counts from the moment updateSensitiveKeyList
    // has added it.
    return sensitiveKeys_.count(key) != 0;
}

bool ConfigServiceImpl::setUrlProvisioningData(std::wstring url) {
    auto features = featureSet();
    return features ? features->setUrlProvisioningData(url) : false;
}

bool ConfigServiceImpl::resetAllowUriProvisioningData() {
    auto features = featureSet();
    return features ? features->resetAllowUriProvisioningData() : false;
}

std::wstring ConfigServiceImpl::getAllConfigForPRT() {
    EnsureUpdateAccess(true);
    std::wstring out;
    // Without a feature set the result is an empty string.
    if (auto features = featureSet()) {
        features->getAllConfigForPRT(out);
    }
    return out;
}

std::wstring ConfigServiceImpl::getValueFromConfigStore(std::string storeName, std::wstring key) {
    EnsureUpdateAccess(true);
    auto features = featureSet();
    return features ? features->getValueFromConfigStore(storeName, key) : std::wstring();
}

void ConfigServiceImpl::configDownloadFailed() { DLOG_DEBUG(kLog, "ConfigServiceImpl::configDownloadFailed()"); }

void ConfigServiceImpl::OnConfigChanged(std::wstring key, std::wstring value, std::wstring originalValue,
                                        bool isOverridden, bool isDefined, std::wstring valueStoreName,
                                        std::wstring originalValueStoreName, bool silent) {
    EnsureUpdateAccess(true);
    // An alias is resolved here too, so a change reported under a legacy name updates the object
    // of the current name when there is one.
    auto object = findConfig(key);
    if (silent) {
        // The change is stored but observers hear nothing until FireIfRequired is called for the
        // key or a later update that is not silent fires it. This lets several keys be changed
        // before the first notification goes out.
        object->silentUpdate(value, originalValue, isOverridden, isDefined, valueStoreName, originalValueStoreName);
    } else {
        object->update(value, originalValue, isOverridden, isDefined, valueStoreName, originalValueStoreName);
    }
}

// Completes a silent OnConfigChanged. A key without an object gets a fresh placeholder, which has
// no pending flags and so fires nothing.
void ConfigServiceImpl::FireIfRequired(std::wstring key) { findConfig(key)->fireRequired(); }

void ConfigServiceImpl::updateSensitiveKeyList(std::wstring key) {
    EnsureUpdateAccess(true);
    sensitiveKeys_.insert(key);
}

void ConfigServiceImpl::setupConfigKeyAliases(
    std::map<std::wstring, std::wstring, caseInsensitiveMapComparator> aliases) {
    EnsureUpdateAccess(true);
    // Replaces the earlier aliases instead of adding to them. Objects already stored keep their
    // keys, which is why findConfig falls back to the legacy name.
    aliases_ = std::move(aliases);
}

// Follows a single step: if A leads to B and B leads to C, asking for A gives B. The output is
// cleared when there is no alias.
bool ConfigServiceImpl::isKeyAlias(const std::wstring& key, std::wstring& currentKey) {
    auto it = aliases_.find(key);
    if (it == aliases_.end()) {
        currentKey.clear();
        return false;
    }
    currentKey = it->second;
    return true;
}

void ConfigServiceImpl::refreshConfigFeatureSet() {
    EnsureUpdateAccess(true);
    if (auto features = featureSet()) {
        features->refreshConfigFeatureSet();
    }
}

void ConfigServiceImpl::reset() {
    EnsureUpdateAccess(true);
    // Only the objects go; the aliases and sensitive keys stay. An object that a caller still
    // holds remains valid, but the next lookup of its key creates a new one.
    values_.clear();
}

void ConfigServiceImpl::initialize(std::shared_ptr<UnifiedFactory>) { values_.clear(); }

}  // namespace DraxelUnified

extern "C" __attribute__((visibility("default"))) void InjectConfigService(
    std::shared_ptr<DraxelUnified::UnifiedFactory> factory) {
    draxel::runEntryPoint("InjectConfigService", [&] {
        using namespace DraxelUnified;
        // Without a factory there is nowhere to register, so nothing is created.
        if (!factory) {
            return;
        }
        auto service = std::make_shared<ConfigServiceImpl>(factory);
        // The service is registered before the adapter is constructed, so the factory already has
        // it at that point.
        factory->setService<ConfigService>(kConfigServiceId, service);
        // A feature set that is already registered is kept, and the adapter is created only when
        // there is none.
        if (!factory->getFeatureSet<ConfigFeatureSet>()) {
            auto adapter = std::make_shared<ConfigAdapter>(factory);
            factory->setFeatureSet<ConfigFeatureSet>(kConfigServiceId,
                                                     std::dynamic_pointer_cast<ConfigFeatureSet>(adapter));
        }
    });
}
