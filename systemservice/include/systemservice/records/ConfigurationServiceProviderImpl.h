#pragma once
// The configuration accessor over the configuration feature set and the
// configuration service of the unified factory. Holds nothing: every call
// reaches the factory afresh through the service factory singleton, so
// instances are interchangeable. Reads and writes run on the caller's
// thread; connecting a change notifier always runs on the services
// dispatcher thread (a caller elsewhere waits for it).

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "systemservice/records/ConfigurationServiceProvider.h"

namespace DraxelUnified {

class UnifiedFactory;

class ConfigurationServiceProviderImpl : public ConfigurationServiceProvider {
public:
    ConfigurationServiceProviderImpl() = default;

    bool isConfigKeySet(const std::wstring& key) override;
    std::string getConfigValue(const std::wstring& key) override;
    void setConfigValue(const std::wstring& key, const std::string& value) override;
    void removeConfigKey(const std::wstring& key) override;
    std::shared_ptr<PropertyNotifierConnection> getConfigNotifier(const std::wstring& key,
                                                                  std::function<void()> callback) override;
    // The unified factory of the service factory singleton (created if needed).
    virtual std::shared_ptr<UnifiedFactory> getUnifiedFactory();

private:
    std::shared_ptr<PropertyNotifierConnection> getConfigNotifierOnDispatcher(const std::wstring& key,
                                                                              std::function<void()> callback);
};

// The same accessor over one given factory (held weakly: nothing once it is
// gone) instead of the service factory singleton's, for objects that belong
// to a factory of their own. Any thread.
class FactoryConfigurationServiceProvider : public ConfigurationServiceProviderImpl {
public:
    explicit FactoryConfigurationServiceProvider(std::weak_ptr<UnifiedFactory> factory)
        : factory_(std::move(factory)) {}

    std::shared_ptr<UnifiedFactory> getUnifiedFactory() override { return factory_.lock(); }

private:
    const std::weak_ptr<UnifiedFactory> factory_;
};

// Reads a configuration text as a switch: exact lower-cased words only.
class ConfigurationParsingUtility {
public:
    // "on", "true", "yes", "enabled" or "1".
    static bool isKeyValuePositive(const std::string& value);
    // "off", "false", "no", "disabled" or "0".
    static bool isKeyValueNegative(const std::string& value);
};

}  // namespace DraxelUnified
