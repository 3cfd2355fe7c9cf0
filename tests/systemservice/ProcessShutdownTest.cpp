// A whole sign-in cycle against the loopback edge gateway, ended by the
// factory's shutdown(): afterwards no thread of the cycle is left, and a
// second factory in the same process signs in again from a fresh context.

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>

#include "EdgeGateway.h"
#include "FeatureSetTestSupport.h"
#include "LoopbackDns.h"
#include "StartupHandlerImpl.h"
#include "TestCertificateAuthority.h"
#include "dnsutils/DnsUtils.h"
#include "draxel/ProcessContext.h"
#include "draxel/Timer.h"
#include "draxelnetutils/cert/PlatformCertVerifier.h"
#include "draxelnetutils/netutils/GlobalEdgeStateController.h"
#include "draxelplatform/InterfaceAvailability.h"
#include "locationdiscovery/DiscoverySession.h"
#include "servicesframework/Authenticator.h"

using namespace DraxelUnified;

namespace {

using Controller = draxel::netutils::GlobalEdgeStateController;
using EdgeResult = draxel::edge::GlobalEdgeState::GetEdgeConfigurationResult;

constexpr std::uint32_t kAuthenticator = 1900;

// The names of the threads of this process, one per entry of /proc/self/task.
std::multiset<std::string> threadNames() {
    std::multiset<std::string> names;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::string name = zarviktest::readFile(std::string("/proc/self/task/") + entry->d_name + "/comm");
        while (!name.empty() && name.back() == '\n') name.pop_back();
        names.insert(name);
    }
    closedir(dir);
    return names;
}

std::string describe(const std::multiset<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += "[" + name + "] ";
    return text;
}

class Credentials : public draxel::edge::CredentialsManager {
public:
    std::shared_ptr<draxel::edge::Credentials> getCredentials() override {
        return std::make_shared<draxel::edge::Credentials>("edgeuser", draxel::SecureString(std::string("edge-pass")),
                                                           draxel::SecureString());
    }
    void onCredentialsVerified(std::shared_ptr<draxel::edge::Credentials>) override {}
    void onCredentialsFailed(std::shared_ptr<draxel::edge::Credentials>) override {}
    bool hasEdgeInitCompleted() override { return true; }
};

class WarmUpTimer : public draxel::Timer {
    void onTimer() override {}
};

class NullAuthenticator : public Authenticator {
public:
    ServiceEventVectorPtr Authenticate() override { return std::make_shared<ServiceEventVector>(); }
    ServiceEventVectorPtr AuthenticatorCleanup() override { return std::make_shared<ServiceEventVector>(); }
    std::vector<AuthenticatorKeyInfo> GetAuthenticatorKeys() override { return {}; }
};

class Answers : public StartupHandlerCallback {
public:
    void OnSystemStarted() override { heard.push_back("started"); }
    void OnSystemStopped() override { heard.push_back("stopped"); }
    void OnSystemLoggedIn() override { heard.push_back("loggedIn"); }
    void OnSystemLoggedOut() override { heard.push_back("loggedOut"); }
    void OnSystemStartFailed(ServiceEventVectorPtr) override { heard.push_back("startFailed"); }
    void OnSystemLoginFailed(ServiceEventVectorPtr) override { heard.push_back("loginFailed"); }
    std::vector<std::string> heard;
};

// The loopback peers: an edge gateway found through dnsmasq's SRV record.
struct Peers {
    Peers()
        : dir("shutdown"),
          authority(dir.path() + "/ca"),
          gateway(dir.path(), authority, gatewayOptions()),
          dns({"--local=/example.com/", "--host-record=probe.example.com,192.0.2.1",
               "--srv-host=_pontra-edge._tls.example.com,localhost," + std::to_string(gateway.port()) + ",10,10",
               "--host-record=localhost,127.0.0.1"},
              "probe.example.com") {
        gateway.setConfiguration(zarviktest::edgeConfigurationAnswer("edge1.example.com", 8443));
    }
    static zarviktest::EdgeGatewayOptions gatewayOptions() {
        zarviktest::EdgeGatewayOptions options;
        options.names = "DNS:example.com,DNS:pontra-edge.example.com,DNS:localhost";
        return options;
    }
    zarviktest::TempDir dir;
    zarviktest::TestCertificateAuthority authority;
    zarviktest::EdgeGateway gateway;
    zarviktest::Dnsmasq dns;
};

// Start-up, fast login and logout with the edge built as discovery builds
// it; then shutdown(). Answers the context the factory used.
std::shared_ptr<draxel::ProcessContext> signInCycle(Peers& peers) {
    const std::size_t requestsBefore = peers.gateway.received().size();
    auto factory = std::make_shared<UnifiedFactory>();
    factory->Init();
    const auto context = factory->getProcessContext();
    EXPECT_FALSE(context->isShutDown());
    {
        auto service = std::dynamic_pointer_cast<SystemServiceImpl>(factory->getService(SystemServiceImpl::kTypeId));
        EXPECT_TRUE(service);
        factory->setAuthenticator(kAuthenticator, "TESTAUTH", "Test", std::make_shared<NullAuthenticator>());

        Controller::init("example.com", "example.com");
        const auto state = Controller::getGlobalEdgeState();
        state->setCredentialsManager(std::make_shared<Credentials>());
        EXPECT_EQ(state->getEdgeConfiguration(std::set<std::string>{"_morvane-yelt"}).result, EdgeResult::SUCCESS);

        zarviktest::writeFile(ZarvikCoreUtils::FileUtils::getResourcesDirectory() + "/StartupHandlerConfig.xml",
                              "<StartupHandlerConfig><startFeatureSets><featureSet>1300</featureSet>"
                              "</startFeatureSets></StartupHandlerConfig>");
        auto handler = std::make_shared<StartupHandlerImpl>(factory, std::make_shared<DiscoverySession>(nullptr));
        auto dispatcher = factory->getServicesDispatcher();
        const auto run = [&](const std::function<void(std::shared_ptr<Answers>)>& operation) {
            auto answers = std::make_shared<Answers>();
            operation(answers);
            EXPECT_TRUE(zarviktest::waitFor([&] {
                dispatcher->pumpAll();
                return !answers->heard.empty();
            }));
            return answers->heard.empty() ? std::string() : answers->heard.front();
        };
        EXPECT_EQ(run([&](auto answers) { handler->Start(answers); }), "started");
        EXPECT_EQ(run([&](auto answers) { handler->FastLogin(kAuthenticator, answers); }), "loggedIn");
        EXPECT_EQ(run([&](auto answers) { handler->Logout(answers); }), "loggedOut");
        // The logout ends the edge session with a zero-lifetime refresh.
        EXPECT_TRUE(zarviktest::waitFor([&] {
            const auto received = peers.gateway.received();
            return received.size() == requestsBefore + 2 &&
                   received.back().target.find("get_edge_refresh") != std::string::npos;
        }));
        Controller::reset();
    }
    factory->shutdown();
    EXPECT_TRUE(context->isShutDown());
    // A second call does nothing.
    factory->shutdown();
    return context;
}

TEST(ProcessShutdown, ShutdownLeavesNoThreadOfTheCycleAndASecondFactoryWorks) {
    UnifiedFactory::setModuleLoaderCreator(LibraryLoader::creator());
    ZarvikCoreUtils::FileUtils::createDirectoryStructure(ZarvikCoreUtils::FileUtils::getResourcesDirectory());
    ZarvikCoreUtils::FileUtils::createDirectoryStructure(ZarvikCoreUtils::FileUtils::getConfigDirectory());
    Peers peers;
    draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::ForceAvailable);
    draxel::dns::DnsUtils::setCustomNameServerAddress(peers.dns.address());
    draxel::cert::OpenSslPlatformCertVerifier::setTrustedCertificatesFile(peers.authority.rootCertificate());
    {
        // The C library starts one helper thread for timers at their first
        // use and keeps it for the life of the process: start it before
        // counting.
        WarmUpTimer warmUp;
        ASSERT_EQ(warmUp.setOneShotTimer(3600 * 1000), 0);
        warmUp.killTimer();
    }
    const auto before = threadNames();

    const auto first = signInCycle(peers);
    // Every thread of the cycle has been joined, or (a client's own pool,
    // released with its client) is on its way out.
    EXPECT_TRUE(zarviktest::waitFor([&] { return threadNames() == before; }, std::chrono::seconds(20)))
        << "before: " << describe(before) << "\nafter: " << describe(threadNames());

    // The next factory has a context of its own and signs in again.
    const auto second = signInCycle(peers);
    EXPECT_NE(first, second);
    EXPECT_TRUE(zarviktest::waitFor([&] { return threadNames() == before; }, std::chrono::seconds(20)))
        << "before: " << describe(before) << "\nafter: " << describe(threadNames());
    draxel::cert::OpenSslPlatformCertVerifier::setTrustedCertificatesFile("");
}

}  // namespace
