// The SDK-mode switch, read from the real configuration service at every call.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QueltoSDKConfiguration.h"
#include "TestSupport.h"
#include "configservice/ConfigFeatureSet.h"
#include "configservice/ConfigServiceImpl.h"
#include "draxelstorage/EncryptFileUtils.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/TaskDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice/records/ConfigurationServiceProviderImpl.h"
#include "zarvikcoreutils/FileUtils.h"

using namespace DraxelUnified;

namespace {

class SdkConfigurationTest : public ::testing::Test {
protected:
    // The key manager is set up before the provider is created, and the configuration service is
    // injected before feature set 1300 starts. The started state is checked only after the pump
    // has run the queued tasks.
    void SetUp() override {
        ZarvikCoreUtils::FileUtils::createDirectoryStructure(ZarvikCoreUtils::FileUtils::getConfigDirectory());
        draxel::storage::EncryptFileUtils::initializeEncryptKeyManager("profile");
        provider = std::make_shared<ConfigurationServiceProviderImpl>();
        factory = provider->getUnifiedFactory();
        ASSERT_TRUE(factory);
        InjectConfigService(factory);
        factory->StartFeatureSet(1300, std::make_shared<ServiceEventVector>());
        factory->getServicesDispatcher()->pumpAll();
        ASSERT_TRUE(factory->IsFeatureSetStarted(1300));
    }
    void TearDown() override {
        if (!factory) {
            return;
        }
        factory->getServicesDispatcher()->pumpAll();
        // Let the background writes of the user file finish before the reset.
        constexpr int kThreads = 4;
        // Shared by copy with each block, so the counter lives as long as the last block that uses
        // it.
        auto arrived = std::make_shared<std::atomic<int>>(0);
        std::vector<std::thread> waiters;
        for (int i = 0; i < kThreads; ++i) {
            // Each block is handed over from its own thread so that the calls can overlap. The
            // threads use `factory` through `this` and are joined before Reset().
            waiters.emplace_back([this, arrived] {
                factory->getBackgroundDispatcher()->enqueueBlock(
                    [arrived] {
                        arrived->fetch_add(1);
                        zarviktest::waitFor([&] { return arrived->load() >= kThreads; });
                    },
                    "test-drain");
            });
        }
        for (auto& waiter : waiters) {
            waiter.join();
        }
        factory->Reset();
    }

    void set(const std::string& value) {
        provider->setConfigValue(QueltoSDKConfiguration::queltoSDKModeKey, value);
        factory->getServicesDispatcher()->pumpAll();
    }

    std::shared_ptr<ConfigurationServiceProviderImpl> provider;
    std::shared_ptr<UnifiedFactory> factory;
};

}  // namespace

TEST_F(SdkConfigurationTest, TrueInAnyCaseOnlyAndReadAtEveryCall) {
    // One object serves the whole test. A value remembered from the unset read below would already
    // fail the first row, "true".
    const QueltoSDKConfiguration sdk;
    EXPECT_EQ(QueltoSDKConfiguration::queltoSDKModeKey, L"Quelto_SDK_Mode");
    EXPECT_FALSE(sdk.getQueltoSDKModeEnabled());  // unset

    const std::vector<std::pair<std::string, bool>> cases = {
        {"true", true}, {"TRUE", true}, {"True", true},   {"1", false},
        {"yes", false}, {"on", false},  {"false", false}, {"tRuE", true},
    };
    for (const auto& c : cases) {
        set(c.first);
        // Reads the stored text back first, which separates a failed write from a wrong
        // interpretation.
        ASSERT_EQ(provider->getConfigValue(L"Quelto_SDK_Mode"), c.first);
        EXPECT_EQ(sdk.getQueltoSDKModeEnabled(), c.second) << "\"" << c.first << "\"";
    }
    // The last row, "tRuE", left the mode enabled, so the false result below can only come from
    // the removal.
    provider->removeConfigKey(QueltoSDKConfiguration::queltoSDKModeKey);
    factory->getServicesDispatcher()->pumpAll();
    EXPECT_FALSE(sdk.getQueltoSDKModeEnabled());
}
