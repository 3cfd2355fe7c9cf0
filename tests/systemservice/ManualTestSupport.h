#pragma once
// Fixture of the manual-settings, migration, capabilities and provider
// tests: the service factory singleton's unified factory (the provider
// reaches the factory through it) with the real configuration service
// registered and started, bound to the test thread.

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "DispatcherDrain.h"
#include "TestSupport.h"
#include "configservice/ConfigFeatureSet.h"
#include "configservice/ConfigServiceImpl.h"
#include "configservice/InMemoryConfigStore.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelstorage/EncryptFileUtils.h"
#include "servicesframework/Authenticator.h"
#include "servicesframework/ServiceFactory.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/TaskDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "zarvikcoreutils/FileUtils.h"
#include "zarvikcoreutils/StringUtils.h"

namespace manualtest {

// An authenticator that only names its manual settings.
class KeyedAuthenticator : public DraxelUnified::Authenticator {
public:
    explicit KeyedAuthenticator(std::vector<DraxelUnified::AuthenticatorKeyInfo> keys) : keys_(std::move(keys)) {}
    DraxelUnified::ServiceEventVectorPtr Authenticate() override { return nullptr; }
    DraxelUnified::ServiceEventVectorPtr AuthenticatorCleanup() override { return nullptr; }
    std::vector<DraxelUnified::AuthenticatorKeyInfo> GetAuthenticatorKeys() override { return keys_; }

private:
    std::vector<DraxelUnified::AuthenticatorKeyInfo> keys_;
};

class ServerStore : public DraxelUnified::InMemoryConfigStore {
public:
    explicit ServerStore(const std::vector<std::pair<std::wstring, std::wstring>>& values)
        : InMemoryConfigStore("TestServerStore", 100) {
        for (const auto& entry : values) {
            InMemoryConfigStore::storeValue(entry.first, entry.second);
        }
    }
    bool isReadOnly() override { return true; }
    bool isLocal() override { return false; }
};

class ConfigServiceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ZarvikCoreUtils::FileUtils::createDirectoryStructure(ZarvikCoreUtils::FileUtils::getConfigDirectory());
        draxel::storage::EncryptFileUtils::initializeEncryptKeyManager("profile");
        auto serviceFactory =
            std::dynamic_pointer_cast<DraxelUnified::ServiceFactoryImpl>(DraxelUnified::ServiceFactory::getInstance());
        ASSERT_TRUE(serviceFactory);
        factory = serviceFactory->getUnifiedFactory();
        ASSERT_TRUE(factory);
        InjectConfigService(factory);
        factory->StartFeatureSet(1300, std::make_shared<DraxelUnified::ServiceEventVector>());
        pump();
        ASSERT_TRUE(factory->IsFeatureSetStarted(1300));
    }

    void TearDown() override {
        if (factory) {
            pump();
            drainBackground();
            factory->Reset();
            factory.reset();
        }
    }

    void pump() { factory->getServicesDispatcher()->pumpAll(); }

    // Waits until every background task queued so far has finished.
    void drainBackground() { zarviktest::drainBackground(*factory->getBackgroundDispatcher()); }

    std::shared_ptr<DraxelUnified::ConfigService> configService() {
        return factory->getService<DraxelUnified::ConfigService>();
    }
    std::shared_ptr<DraxelUnified::ConfigFeatureSet> featureSet() {
        return factory->getFeatureSet<DraxelUnified::ConfigFeatureSet>();
    }

    // Writes through the configuration service and lets the change arrive.
    void set(const std::wstring& key, const std::wstring& value) {
        configService()->setConfig(key, value);
        pump();
    }
    std::wstring value(const std::wstring& key) {
        pump();
        return configService()->getConfig(key)->getValue();
    }
    bool overridden(const std::wstring& key) {
        pump();
        return configService()->getConfig(key)->getisOverridden();
    }
    // A read-only store behind the user's file (priority 20): what a server
    // or an administrator supplies.
    void addServerStore(const std::vector<std::pair<std::wstring, std::wstring>>& values) {
        featureSet()->addConfigStore(std::make_shared<ServerStore>(values));
        pump();
    }

    std::shared_ptr<DraxelUnified::UnifiedFactory> factory;
};

}  // namespace manualtest
