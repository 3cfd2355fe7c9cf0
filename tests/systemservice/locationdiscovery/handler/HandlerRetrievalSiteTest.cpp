// A full discovery through the handler to configuration: the real discovery
// configuration over the real system service, the site's SRV record, the
// cloud lookup server saying "not a customer", the internal network's flow
// against the site's cluster; then, with the site gone and the name server
// silent, the cached services and the no-connectivity flow from the
// encrypted call-control cache.

#include <gtest/gtest.h>

#include "CloudLookupServer.h"
#include "GlobalEdgeStateTestAccess.h"
#include "RetrievalFixture.h"
#include "draxelplatform/InterfaceAvailability.h"
#include "kelvo-config/sso/SSOServerDiscoverer.h"
#include "locationdiscovery/EdgePolicyConfigurator.h"
#include "locationdiscovery/ServiceDiscoveryHandler.h"
#include "locationdiscovery/casdiscovery/NubraCasLookupSettings.h"
#include "locationdiscovery/ssodiscovery/EdgeSSODetector.h"
#include "system/OnPremSSOAwareDirector.h"
#include "systemservice/kelvo90configretriever/ManualDiscoveryConfig.h"
#include "systemservice/records/ConfigurationServiceProviderImpl.h"

namespace {

using namespace retrievaltest;
using namespace DraxelUnified;
using draxel::netutils::GlobalEdgeStateControllerTestAccess;
using Code = ServiceDiscoveryHandlerResultCode;

class HandlerRetrievalTest : public RetrievalTest {
protected:
    void SetUp() override {
        draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::ForceAvailable);
        RetrievalTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(config->setConfig(L"servicesDomain", L"cc.lan"));
        site().setHost("localhost", "127.0.0.1");
        cloud = std::make_unique<zarviktest::CloudLookupServer>(dir().path(), authority().leaf());
        cloud->setAnswer("cc.lan", zarviktest::CloudLookupServer::notCustomer());
        NubraCasLookupSettings::setPresenceBaseUrl(cloud->baseUrl());
        installEdgeState(false, true);
        GlobalEdgeStateControllerTestAccess::installBuilt(edgeState());

        auto provider = std::make_shared<ConfigurationServiceProviderImpl>();
        auto onPrem = std::make_shared<OnPremSSOAwareDirector>();
        auto edgePolicy = std::make_shared<EdgePolicyConfigurator>(provider);
        auto detector = std::make_shared<EdgeSSODetector>(
            ssoStore, draxel::kelvo90::SSOServerDiscoverer::CreateSSOServerDiscoverer(), provider, onPrem, edgePolicy);
        cacheManager = std::make_shared<DiscoveryCacheManager>();
        auto director = NubraCasLookupDirectorImpl::build(std::make_shared<CasLookupQueryImpl>(), cacheManager,
                                                          std::make_shared<NubraCasLookupUrlConfigImpl>(factory()),
                                                          ssoStore, factory());
        session->registerObserver(director);
        handler = ServiceDiscoveryHandler::CreateServiceDiscoveryHandler(
            discoveryConfiguration, std::make_shared<ServiceDiscoveryExcludedServicesManager>(""), flows,
            std::make_shared<ManualKelvo90ConfigRetrievalFlow>(retriever, storeManager, locatorSession, factory()),
            std::make_shared<EdgeServiceLocatorImpl>(edgePolicy, nullptr, detector, discoveryConfiguration), director,
            cacheManager, std::make_shared<ManualDiscoveryConfigImpl>(factory()),
            std::make_shared<NubraHybridOnPremSsoDirector>(onPrem, ssoStore, provider), nullptr, factory());
        session->registerObserver(handler);
    }

    void TearDown() override {
        handler.reset();
        GlobalEdgeStateControllerTestAccess::clearBuilt();
        NubraCasLookupSettings::useDefaults();
        cloud.reset();
        RetrievalTest::TearDown();
        draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::Detect);
    }

    ServiceDiscoveryHandlerResult discover() {
        ServiceDiscoveryHandlerResult result;
        onWorker([&] {
            handler->initCredentials();
            result = handler->Discover();
        });
        return result;
    }

    std::unique_ptr<zarviktest::CloudLookupServer> cloud;
    std::shared_ptr<DiscoveryCacheManager> cacheManager;
    std::shared_ptr<ServiceDiscoveryHandler> handler;
};

TEST_F(HandlerRetrievalTest, FullDiscoveryRetrievesTheConfigurationAndLaterFallsBackToTheCaches) {
    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    const ServiceDiscoveryHandlerResult result = discover();
    ASSERT_EQ(Code::SUCCESS, result.code) << describe(result);
    ASSERT_FALSE(result.services.empty());
    EXPECT_EQ("_lorviklogin", result.services[0].getServiceName()) << "the call-control store's service first";
    EXPECT_EQ(lookup(L"VoicemailPrimaryServer"), "vm.cc.lan from Kelvo90ConfigStore");
    EXPECT_EQ(1u, cloud->received().size());
    // No telemetry service: each update only logs.
    EXPECT_TRUE(
        capture.contains("ServiceDiscoveryHandler has no instance of the TelemetryService.  Login Event "
                         "could not be updated with Authentication Result."));
    waitForDownloads();

    // The site is gone and the name server no longer answers: the cached
    // services, no connectivity shown, the no-connectivity flow answers
    // from the call-control cache, and the cloud verdict comes from the
    // cache too (a "no" is never asked again).
    installEdgeState(false, false);
    GlobalEdgeStateControllerTestAccess::installBuilt(edgeState());
    stopSite();
    ASSERT_TRUE(config->removeConfigStore("Kelvo90ConfigStore"));
    session->resetSession();
    const ServiceDiscoveryHandlerResult offline = discover();
    EXPECT_EQ(Code::SUCCESS, offline.code) << describe(offline);
    EXPECT_EQ(CurrentNetworkType::NO_CONNECTIVITY, handler->determineCurrentNetworkType());
    EXPECT_EQ(lookup(L"VoicemailPrimaryServer"), "vm.cc.lan from Kelvo90ConfigStore");
    EXPECT_EQ(1u, cloud->received().size());
}

}  // namespace
