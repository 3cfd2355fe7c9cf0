#pragma once
// The retrieval objects as the discovery handler wires them, over the
// call-control site, the real configuration service, the real system
// service (credentials of 1000 "jo"/"secret") on the dispatcher the test
// thread pumps, the real discovery configuration, SSO store, session policy
// and discovery session, and the real home Yelt cache in the test's APPDIR.
//
// The site: a locator with the "_morvane-yelt" SRV record of the domain, a
// home node, and a TFTP server that serves the configuration files and the
// client configuration file (with the Yelt version the download asks for).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CallControlTestSupport.h"
#include "UserDataSystemService.h"
#include "configservice/ConfigFeatureSet.h"
#include "draxellogger/DraxelLogger.h"
#include "kelvo90configretriever/Kelvo90ConfigStoreManager.h"
#include "kelvo90configretriever/kelvo90configflows/Kelvo90ConfigRetrievalFlow.h"
#include "kelvo90configretriever/kelvo90configretriever/Kelvo90ConfigRetriever.h"
#include "locationdiscovery/DiscoveryConfigurationInterfaceImpl.h"
#include "locationdiscovery/DiscoverySession.h"
#include "locationdiscovery/ssodiscovery/DiscoverySessionSSORequestPolicy.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice/kelvo90configretriever/Kelvo90ConfigProviderWrapper.h"
#include "systemservice/records/SingleSignOnAuthenticationInfoStoreImpl.h"
#include "systemservice_interface/SystemService.h"
#include "zarvikcoreutils/StringUtils.h"

namespace retrievaltest {

// A discovery result as text, its code and services (compared as text so
// that a failure shows both).
inline std::string describe(const DraxelUnified::ServiceDiscoveryHandlerResult& result) {
    std::ostringstream out;
    out << "{" << result.code;
    for (const auto& service : result.services) out << " | " << service;
    out << "}";
    return out.str();
}
#define EXPECT_RESULT(actual, expected) EXPECT_EQ(describe(actual), describe(expected))

using zarviktest::CallControlSite;
using zarviktest::SiteRoute;
using zarviktest::SiteServerSetup;
using Strings = std::vector<std::string>;

inline const char* const kLocator = "loc.cc.lan";
inline const char* const kNode = "node2.cc.lan";
inline const char* const kTftp = "tftp.cc.lan";
inline const char* const kVersion = "10.4.1";
inline const char* const kClientFile = "/quelto-config.xml";
inline const char* const kSsoPath = "/ssosp/ws/public/singleSignOn";
constexpr std::uint16_t kHttp = CallControlSite::kTftpHttpPort;

inline std::string nodeUrl(const std::string& node, const std::string& user) {
    return "https://" + node + ":8443/corvix-yelt/user/" + user;
}

// The "_morvane-yelt" service as discovery reports it.
inline DraxelUnified::ServiceInformation yeltService(const std::string& host = kLocator, unsigned port = 8443) {
    return DraxelUnified::ServiceInformation(
        DraxelUnified::ServiceRecord::CORVIX,
        {DraxelUnified::ConnectionInformation(port, host, "_morvane-yelt", "UNKNOWN", "_tcp")});
}

inline DraxelUnified::ServiceInformation otherService(const std::string& label, const std::string& host) {
    return DraxelUnified::ServiceInformation(
        DraxelUnified::ServiceRecord::LORVIK,
        {DraxelUnified::ConnectionInformation(5222, host, label, "UNKNOWN", "_tcp")});
}

class RetrievalTest : public calltest::CallControlTest {
protected:
    void SetUp() override {
        CallControlTest::SetUp();
        startConfigService();
        config = configuration();
        ASSERT_TRUE(config);
        zarviktest::SiteOptions options;
        options.servers = {SiteServerSetup::named(kLocator), SiteServerSetup::named(kNode),
                           SiteServerSetup::named(kTftp)};
        options.dnsOptions = {"--srv-host=_morvane-yelt._tcp.cc.lan,loc.cc.lan,8443,10,10"};
        startSite(options);
        routeSite();

        system = std::make_shared<discoverytest::UserDataSystemService>(factory());
        factory()->setService<DraxelUnified::SystemService>(1000, system);
        system->store(1000)->setCredentials("jo", draxel::SecureString("secret"),
                                            DraxelUnified::CredentialsAuthorizationModeEnum::Password, false);
        ASSERT_TRUE(config->setConfig(L"VoiceServicesDomain", L"cc.lan"));

        ssoStore = std::make_shared<DraxelUnified::SingleSignOnAuthenticationInfoStoreImpl>();
        session = std::make_shared<DraxelUnified::DiscoverySession>(ssoStore);
        policy = std::make_shared<DraxelUnified::DiscoverySessionSSORequestPolicy>(ssoStore, factory());
        locatorSession = std::make_shared<DraxelUnified::LocatorYeltHostSession>();
        session->registerObserver(policy);
        session->registerObserver(locatorSession);
        discoveryConfiguration = std::make_shared<DraxelUnified::DiscoveryConfigurationInterfaceImpl>(factory());
        wrapper = std::make_shared<DraxelUnified::Kelvo90ConfigProviderWrapperImpl>(policy, factory());
        retriever =
            std::make_shared<DraxelUnified::Kelvo90ConfigRetriever>(wrapper, discoveryConfiguration, locatorSession);
        storeManager = std::make_shared<DraxelUnified::Kelvo90ConfigStoreManager>(factory());
        flows = std::make_shared<DraxelUnified::ConnectivityBasedKelvo90ConfigFlowFactory>(retriever, storeManager,
                                                                                           ssoStore, policy, factory());
    }

    void TearDown() override {
        // Every client configuration download started has ended.
        waitForDownloads();
        flows.reset();
        storeManager.reset();
        retriever.reset();
        wrapper.reset();
        discoveryConfiguration.reset();
        system.reset();
        CallControlTest::TearDown();
    }

    // The site's answers of a 10.x cluster: locator, servers, user and
    // devices (Basic "jo:secret"), three files, and the client file.
    void routeSite() {
        site().route(kLocator, "/corvix-yelt/version",
                     SiteRoute::answer(200, CallControlSite::yeltVersionAnswer(kVersion, "false")));
        // The client file download asks the TFTP server's version, which
        // makes it the remembered Yelt server of later look-ups: it locates
        // the user as well.
        for (const char* locator : {kLocator, kTftp}) {
            site().route(locator, "/corvix-yelt/clusterUser?username=jo",
                         SiteRoute::answer(200, "<clusterUser><result found=\"true\" version=\"" +
                                                    std::string(kVersion) + "\" uri=\"" + nodeUrl(kNode, "jo") +
                                                    "\"/><homeCluster><hostname>node2.cc.lan</hostname></homeCluster>"
                                                    "</clusterUser>"),
                         CallControlSite::kYeltPort);
        }
        site().route(kNode, "/corvix-yelt/servers",
                     SiteRoute::answer(200, CallControlSite::yeltServersAnswer({kNode})));
        routeUser(kNode);
        serviceProfile("<Voicemail><Primary><Address>vm.cc.lan</Address></Primary></Voicemail>");
        site().route(kTftp, "/CSFJO.cnf.xml", SiteRoute::answer(200, kDevice), kHttp);
        site().route(
            kTftp, "/global-settings.xml",
            SiteRoute::answer(200, "<GlobalSettings><page><name>Home</name><uri>/care</uri></page></GlobalSettings>"),
            kHttp);
        site().route(kTftp, "/corvix-yelt/version",
                     SiteRoute::answer(200, CallControlSite::yeltVersionAnswer(kVersion, "false")),
                     CallControlSite::kYeltPort);
        site().route(kTftp, kClientFile,
                     SiteRoute::answer(200, "<config><Client><Marker>client-file</Marker></Client></config>"), kHttp);
    }
    void routeUser(const std::string& node, const std::string& basic = "jo:secret") {
        SiteRoute user = SiteRoute::answer(
            200, CallControlSite::homeYeltUserAnswer("http://tftp.cc.lan:6970/SPA.cnf.xml", "", false));
        user.basic = basic;
        site().route(node, "/corvix-yelt/user/jo", user);
        SiteRoute devices = SiteRoute::answer(
            200, CallControlSite::homeYeltDeviceListAnswer({{"Morvane Unified Draxelworks", "CSFJO"}}));
        devices.basic = basic;
        site().route(node, "/corvix-yelt/user/jo/devices", devices);
    }
    // The user's service profile file with `inner` below its root.
    void serviceProfile(const std::string& inner) {
        site().route(kTftp, "/SPA.cnf.xml", SiteRoute::answer(200, "<serviceProfile>" + inner + "</serviceProfile>"),
                     kHttp);
    }

    void pump() { factory()->getServicesDispatcher()->pumpAll(); }

    // Runs `work` on another thread (as discovery's worker) while the test
    // thread pumps the services dispatcher; then pumps what it posted.
    void onWorker(const std::function<void()>& work) {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            work();
            done = true;
        });
        while (!done) {
            pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        worker.join();
        pump();
    }

    DraxelUnified::ServiceDiscoveryHandlerResult run(
        const std::shared_ptr<DraxelUnified::Kelvo90ConfigRetrievalFlow>& flow,
        const DraxelUnified::ServiceDiscoveryHandlerResult& discovered) {
        DraxelUnified::ServiceDiscoveryHandlerResult result;
        onWorker([&] { result = flow->retrieveConfiguration(discovered); });
        return result;
    }
    DraxelUnified::Kelvo90ConfigProviderResult retrieve(
        DraxelUnified::Kelvo90ProviderOperation::Operation operation,
        const DraxelUnified::ServiceInformation& service = yeltService()) {
        DraxelUnified::Kelvo90ConfigProviderResult result;
        onWorker([&] { result = retriever->retrieveConfig(service, operation); });
        return result;
    }

    // Client configuration downloads started so far (each logs this line
    // when it is made) and ended (a store added or the run given up).
    std::size_t downloadsStarted() const {
        return downloads.count("Initializing the TftpConfigDownloader and attempting a download");
    }
    std::size_t downloadsEnded() const {
        return downloads.count("Config updated with TFTP server information") +
               downloads.count("No attempt will be made to download TFTP config.") +
               downloads.count("No TFTP server address available in server queue.") +
               downloads.count("No TFTP servers have been set.");
    }
    void waitForDownloads() {
        EXPECT_TRUE(
            zarviktest::waitFor([&] { return downloadsEnded() >= downloadsStarted(); }, std::chrono::seconds(60)))
            << downloadsStarted() << " started, " << downloadsEnded() << " ended";
    }
    // Requests server `name` received on `port` for `path`.
    std::size_t asked(const std::string& name, const std::string& path,
                      std::uint16_t port = CallControlSite::kYeltPort) {
        std::size_t n = 0;
        for (const auto& request : site().received(name, port)) n += request.target == path ? 1 : 0;
        return n;
    }
    // Waits until the site's log shows `count` requests for `path`.
    bool waitAsked(const std::string& name, const std::string& path, std::size_t count,
                   std::uint16_t port = CallControlSite::kYeltPort) {
        return zarviktest::waitFor([&] { return asked(name, path, port) >= count; }, std::chrono::seconds(30));
    }

    // Defined, its value and the store that answered.
    std::string lookup(const std::wstring& key) {
        std::wstring value;
        std::wstring store;
        bool legacy = false;
        if (!config->getConfig(key, value, store, legacy, false)) return "<undefined>";
        return ZarvikCoreUtils::toString(value) + " from " + ZarvikCoreUtils::toString(store);
    }

    static constexpr const char* kDevice =
        "<?xml version=\"1.0\"?>\n<device><deviceProtocol>SIP</deviceProtocol><encrConfig>false</encrConfig>"
        "<loadInformation>zv.1-2</loadInformation><commonConfig><ringtone>chime</ringtone></commonConfig></device>";

    // Captures the downloads' start and end lines from the start of the test.
    draxellogger::LogCapture downloads{draxellogger::Level::Debug};
    std::shared_ptr<DraxelUnified::ConfigFeatureSet> config;
    std::shared_ptr<discoverytest::UserDataSystemService> system;
    std::shared_ptr<DraxelUnified::SingleSignOnAuthenticationInfoStoreImpl> ssoStore;
    std::shared_ptr<DraxelUnified::DiscoverySession> session;
    std::shared_ptr<DraxelUnified::DiscoverySessionSSORequestPolicy> policy;
    std::shared_ptr<DraxelUnified::LocatorYeltHostSession> locatorSession;
    std::shared_ptr<DraxelUnified::DiscoveryConfigurationInterfaceImpl> discoveryConfiguration;
    std::shared_ptr<DraxelUnified::Kelvo90ConfigProviderWrapperImpl> wrapper;
    std::shared_ptr<DraxelUnified::Kelvo90ConfigRetriever> retriever;
    std::shared_ptr<DraxelUnified::Kelvo90ConfigStoreManager> storeManager;
    std::shared_ptr<DraxelUnified::ConnectivityBasedKelvo90ConfigFlowFactory> flows;
};

}  // namespace retrievaltest
