#pragma once
// The configuration accessor handed to the discovery and single sign-on
// classes: ask whether a key is set, read, write and remove keys of the
// configuration service, and connect a callback to changes of a key.

#include <functional>
#include <memory>
#include <string>

namespace DraxelUnified {

class PropertyNotifierConnection;
class UnifiedFactory;

class ConfigurationServiceProvider {
public:
    virtual ~ConfigurationServiceProvider() = default;
    // Whether some store defines the key (an empty value counts as set). The
    // plain form answers whether the key has a non-empty value.
    virtual bool isConfigKeySet(const std::wstring& key) { return !getConfigValue(key).empty(); }
    // The value as UTF-8; empty for an empty key, a missing configuration
    // feature set, or when no store holds a non-empty value.
    virtual std::string getConfigValue(const std::wstring& key) = 0;
    // Writes through the configuration feature set; an empty key or value
    // only logs a warning.
    virtual void setConfigValue(const std::wstring& key, const std::string& value) = 0;
    // Resets the key in the configuration feature set; nothing for an empty key.
    virtual void removeConfigKey(const std::wstring& key) = 0;
    // `callback` runs on the services dispatcher thread whenever the key's
    // effective value changes, for as long as the caller holds the answer
    // (dropping it disconnects). Empty when nothing could be connected; the
    // plain form connects nothing.
    virtual std::shared_ptr<PropertyNotifierConnection> getConfigNotifier(const std::wstring& key,
                                                                          std::function<void()> callback) {
        (void)key;
        (void)callback;
        return nullptr;
    }
};

}  // namespace DraxelUnified
