// From discovery's SRV answer to configuration: a discovery-style caller
// finds the "_morvane-yelt" service in the site's DNS, runs the internal
// flow against the site and reads the stores it added through the real
// configuration service; with the site stopped, the no-connectivity flow
// answers from the encrypted cache.

#include <gtest/gtest.h>

#include "RetrievalFixture.h"
#include "draxelplatform/InterfaceAvailability.h"
#include "locationdiscovery/ServiceDiscoveryExcludedServicesManager.h"
#include "locationdiscovery/dns/ServiceLocator.h"

namespace {

using namespace retrievaltest;
using DraxelUnified::CurrentNetworkType;
using DraxelUnified::ServiceDiscoveryHandlerResult;
using Discovery = DraxelUnified::ServiceDiscoveryHandlerResultCode;

class RetrievalEndToEndTest : public RetrievalTest {
protected:
    void SetUp() override {
        draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::ForceAvailable);
        RetrievalTest::SetUp();
    }
    void TearDown() override {
        RetrievalTest::TearDown();
        draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::Detect);
    }
};

}  // namespace

TEST_F(RetrievalEndToEndTest, DiscoveredServiceToConfigurationAndTheCacheWithoutTheSite) {
    // Discovery's SRV look-up of the domain (presence records left out).
    DraxelUnified::ServiceLocatorWrapperImpl locator(3000);
    const auto located = locator.locateNetworkServices(
        "cc.lan", std::make_shared<DraxelUnified::ServiceDiscoveryExcludedServicesManager>("lorvik"));
    ASSERT_EQ(located.getOtherServicesInfo().size(), 1u);
    const DraxelUnified::ServiceInformation yelt = located.getPrimaryServiceInfo();
    ASSERT_EQ(yelt.getServiceName(), "_morvane-yelt");
    const ServiceDiscoveryHandlerResult dns(Discovery::SUCCESS, {yelt, otherService("_xmpp-client", "chat.cc.lan")});

    const auto result = run(flows->createRetrievalFlow(CurrentNetworkType::INTERNAL_NETWORK), dns);
    ASSERT_EQ(result.code, Discovery::SUCCESS);
    ASSERT_EQ(result.services.size(), 2u);
    EXPECT_EQ(result.services[0].getServiceName(), "_lorviklogin") << "the store's service first";
    EXPECT_EQ(result.services[1], otherService("_xmpp-client", "chat.cc.lan"));
    EXPECT_EQ(lookup(L"VoicemailPrimaryServer"), "vm.cc.lan from Kelvo90ConfigStore");
    EXPECT_TRUE(waitAsked(kTftp, kClientFile, 1, kHttp));
    waitForDownloads();
    EXPECT_TRUE(config->isConfigStorePresent("TftpConfigStore"));
    EXPECT_EQ(lookup(L"Marker"), "client-file from TftpConfigStore");
    // The credentials proved good and the servers are this session's.
    bool verified = false;
    for (const auto& update : system->updates)
        verified = verified || (update.authenticatorId == 1000 && update.verified);
    EXPECT_TRUE(verified);
    EXPECT_EQ(locatorSession->get(),
              DraxelUnified::convertConnectionInfoVectToHostPortPairs(yelt.getConnectionInformation()));

    // The site is gone; discovery's next run has no connectivity.
    stopSite();
    ASSERT_TRUE(config->removeConfigStore("Kelvo90ConfigStore"));
    const auto offline = run(flows->createRetrievalFlow(CurrentNetworkType::NO_CONNECTIVITY), dns);
    EXPECT_EQ(describe(offline), describe(result));
    EXPECT_EQ(lookup(L"VoicemailPrimaryServer"), "vm.cc.lan from Kelvo90ConfigStore");
}
