// Discovery as a host wires it: the factory from GetFactory builds the system
// service (and with it the discovery handler) from the manifest, before the
// configuration feature set 1300 is started and before an outside library
// registers its telemetry service. What those decide (the telemetry service a
// discovery writes to, the SDK mode that keeps the service location cache
// out) must still reach every discovery that runs afterwards.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CallControlTestSupport.h"
#include "CloudLookupServer.h"
#include "DiscoveryHandlerImpl.h"
#include "GlobalEdgeStateTestAccess.h"
#include "RecordingTelemetryService.h"
#include "configservice/ConfigFeatureSet.h"
#include "draxelplatform/InterfaceAvailability.h"
#include "locationdiscovery/DiscoveryCacheManager.h"
#include "locationdiscovery/ServiceDiscoveryHandler.h"
#include "locationdiscovery/casdiscovery/NubraCasLookupSettings.h"
#include "servicesframework/LibraryLoader.h"
#include "servicesframework/ServiceFactory.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice/records/TelemetryService.h"
#include "systemservice/service/SystemServiceImpl.h"
#include "zarvikcoreutils/FileUtils.h"

namespace {

using namespace DraxelUnified;
using Code = ServiceDiscoveryHandlerResultCode;

constexpr std::uint32_t kTelemetryServiceId = 9117;

class Finished : public DiscoveryCallback {
public:
    void OnDiscoveryFinished(unsigned int) override { calls++; }
    void OnDiscoveryFailed(ServiceEventVectorPtr) override { calls++; }
    void OnEmailAddressRequired() override { calls++; }
    void OnCredentialsRequired(unsigned int) override { calls++; }
    void OnAuthenticationFailed(ServiceEventVectorPtr, unsigned int) override { calls++; }
    int calls = 0;  // dispatcher thread
};

class HostWiringTest : public calltest::CallControlTest {
protected:
    void SetUp() override {
        CallControlTest::SetUp();
        if (HasFatalFailure()) return;
        // The manifest as shipped, loaded by the library loader as in a host.
        const std::string resources = ZarvikCoreUtils::FileUtils::getResourcesDirectory();
        std::filesystem::create_directories(resources);
        std::filesystem::copy(
            std::string(ZARVIK_RESOURCES_DIR) + "/services", resources + "/services",
            std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
        zarviktest::writeFile(resources + "/quelto-config-defaults.xml",
                              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Quelto>\n</Quelto>\n");
        UnifiedFactory::setModuleLoaderCreator(LibraryLoader::creator());
        const wchar_t* name = nullptr;
        GetFactory(&name, &entry);
        ASSERT_NE(entry, nullptr);
        entry->pumpAllDispatcherTasks();
        system = std::dynamic_pointer_cast<SystemServiceImpl>(entry->getService(SystemServiceImpl::kTypeId));
        ASSERT_TRUE(system);
        unified = system->getFactory();
        unified->StartFeatureSet(1300, std::make_shared<ServiceEventVector>());
        pump();
        config = unified->getFeatureSet<ConfigFeatureSet>();
        ASSERT_TRUE(config);
        // An outside service library registers its telemetry service.
        telemetry = std::make_shared<zarviktest::RecordingTelemetryService>(unified);
        unified->setService<TelemetryService>(kTelemetryServiceId, telemetry);

        // The enterprise: the site's name server knows "cc.lan" without any
        // service record, the cloud says it is no customer, the device is
        // on the internal network.
        draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::ForceAvailable);
        zarviktest::SiteOptions options;
        options.servers = {zarviktest::SiteServerSetup::named("loc.cc.lan")};
        startSite(options);
        cloud = std::make_unique<zarviktest::CloudLookupServer>(dir().path(), authority().leaf());
        cloud->setAnswer("cc.lan", zarviktest::CloudLookupServer::notCustomer());
        NubraCasLookupSettings::setPresenceBaseUrl(cloud->baseUrl());
        installEdgeState(false, true);
        draxel::netutils::GlobalEdgeStateControllerTestAccess::installBuilt(edgeState());
        set(L"servicesDomain", L"cc.lan");
        set(L"VoiceServicesDomain", L"cc.lan");
        handler = system->getDiscoveryHandlerImpl();
        ASSERT_TRUE(handler);
    }
    void TearDown() override {
        pump();
        draxel::netutils::GlobalEdgeStateControllerTestAccess::clearBuilt();
        NubraCasLookupSettings::useDefaults();
        draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::Detect);
        CallControlTest::TearDown();
    }

    void pump() { unified->getServicesDispatcher()->pumpAll(); }
    void set(const wchar_t* key, const wchar_t* value) {
        ASSERT_TRUE(config->setConfig(key, value));
        pump();
    }
    // One discovery through the business object, as the life cycle starts it.
    void discover(bool fast) {
        auto callback = std::make_shared<Finished>();
        if (fast) {
            handler->FastDiscover(callback);
        } else {
            handler->Discover(callback);
        }
        EXPECT_TRUE(zarviktest::waitFor(
            [&] {
                pump();
                return callback->calls > 0;
            },
            std::chrono::seconds(60)));
    }
    // The handler's own fast discovery on a worker, the test thread pumping.
    ServiceDiscoveryHandlerResult fastDiscoverDirectly() {
        ServiceDiscoveryHandlerResult result;
        std::atomic<bool> done{false};
        auto discovery = handler->getServiceDiscoveryHandler();
        std::thread worker([&] {
            discovery->initCredentials();
            result = discovery->FastDiscover();
            done = true;
        });
        while (!done) pump();
        worker.join();
        pump();
        return result;
    }

    ServiceFactory* entry = nullptr;
    std::shared_ptr<SystemServiceImpl> system;
    std::shared_ptr<UnifiedFactory> unified;
    std::shared_ptr<ConfigFeatureSet> config;
    std::shared_ptr<zarviktest::RecordingTelemetryService> telemetry;
    std::unique_ptr<zarviktest::CloudLookupServer> cloud;
    std::shared_ptr<DiscoveryHandlerImpl> handler;
};

TEST_F(HostWiringTest, EveryDiscoveryWritesTheLoginRecordOfTheTelemetryServiceRegisteredAfterTheWiring) {
    discover(false);
    const auto full = telemetry->open("Login");
    EXPECT_EQ(full.count("mode") ? full.at("mode") : "", "full");
    EXPECT_EQ(full.count("edge") ? full.at("edge") : "", "false");
    EXPECT_EQ(full.count("cas") ? full.at("cas") : "", "true");
    EXPECT_EQ(full.count("dns") ? full.at("dns") : "", "true");

    discover(true);
    const auto fast = telemetry->open("Login");
    EXPECT_EQ(fast.count("mode") ? fast.at("mode") : "", "fast");
}

TEST_F(HostWiringTest, InSdkModeDiscoveryDoesNotAnswerFromTheServiceLocationCache) {
    // A service of the domain cached on disk by an earlier run.
    const ServiceInformation cached(ServiceRecord::LORVIK,
                                    {ConnectionInformation(5222, "im.cc.lan", "_lorviklogin", "INNER", "tcp")});
    DiscoveryCacheManager().writeToCache("cc.lan", "cc.lan", {cached});
    ServiceDiscoveryHandlerResult before = fastDiscoverDirectly();
    ASSERT_EQ(before.services.size(), 1u) << "outside SDK mode the cache answers";

    set(L"Quelto_SDK_Mode", L"true");
    const ServiceDiscoveryHandlerResult fast = fastDiscoverDirectly();
    EXPECT_TRUE(fast.services.empty()) << "the cached service of the file was used";
    // The mode is asked at every access: switched off, the file answers again.
    set(L"Quelto_SDK_Mode", L"false");
    EXPECT_EQ(fastDiscoverDirectly().services.size(), 1u);
}

}  // namespace
