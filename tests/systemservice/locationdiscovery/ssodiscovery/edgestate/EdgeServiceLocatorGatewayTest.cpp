// Discovery's edge service locator over the real global edge state with the
// edge-state tests' loopback gateways: the services the gateway reports and
// the credentials discovery saves after the gateway accepted or refused them.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "EdgeSsoExclusivityReactor.h"
#include "EdgeStateFixture.h"
#include "GlobalEdgeStateTestAccess.h"
#include "draxel/Mutex.h"
#include "draxellogger/DraxelLogger.h"
#include "kelvo-config/sso/SSOServerDiscoverer.h"
#include "locationdiscovery/EdgePolicyConfigurator.h"
#include "locationdiscovery/ServiceDiscoveryExcludedServicesManager.h"
#include "locationdiscovery/dns/EdgeServiceLocator.h"
#include "locationdiscovery/dns/ServiceDiscoveryRequest.h"
#include "locationdiscovery/dns/ServiceLocator.h"
#include "locationdiscovery/ssodiscovery/EdgeSSODetector.h"
#include "servicesframework/TaskDispatcher.h"
#include "system/OnPremSSOAwareDirector.h"
#include "systemservice/records/ConfigurationServiceProvider.h"
#include "systemservice/records/DiscoveryConfigurationInterface.h"
#include "systemservice/records/SingleSignOnAuthenticationInfoStoreImpl.h"

namespace {

using draxel::netutils::GlobalEdgeStateControllerTestAccess;
using namespace DraxelUnified;
using namespace draxel::kelvo90;
using Code = ServiceDiscoveryHandlerResultCode;

// The discovery configuration as the edge configuration reads and writes it.
class EdgeUserConfiguration : public DiscoveryConfigurationInterface {
public:
    // One call of saveEdgeCredentials: the user name and the flag. The password is left out
    // because no test compares it.
    struct Saved {
        std::string user;
        bool verified;
    };

    // The fixed domain matters together with the empty voice services domain below: with no voice
    // domain to use, initEdge falls back to example.com as the edge domain, which the first test
    // checks.
    DomainData getDomain() override { return DomainData("example.com", DomainOrigin::SERVICES_DOMAIN_KEY); }
    DomainData getVoiceServicesDomain() override { return {}; }
    std::string getPresenceServerUrl() override { return {}; }
    void initCredentials() override {}
    // Returns a copy made under the lock, so a caller on another thread is not affected when a
    // test changes the credentials afterwards.
    DiscoveryCredentials getEdgeCredentials() override {
        draxel::ScopedLock guard(mutex_);
        return credentials_;
    }
    // Appends to the history and leaves credentials_ alone. What the edge code saves therefore
    // does not change what it reads next; the tests steer that through setCredentials.
    void saveEdgeCredentials(const DiscoveryCredentials& credentials, bool verified) override {
        draxel::ScopedLock guard(mutex_);
        saved_.push_back({credentials.username, verified});
    }
    AuthenticationInformation getKelvo90Authenticator() override { return {}; }
    IdentifierInformation getKelvo90Identifier() override { return {}; }
    void saveKelvo90Credentials(const KelvoCredentials&, bool) override {}
    std::string getUpnName() override { return {}; }
    std::string getUsername() override { return {}; }
    std::string getEmailAddress() override { return "user@example.com"; }
    std::string getExcludedServicesList() override { return {}; }
    void saveServiceDiscoveryInfoToConfigStore(const std::vector<ServiceInformation>&) override {}
    void saveManualPresenceServerTypeToConfigStore(const std::wstring&) override {}
    bool getServicesDomainSsoEmailPromptEnabled() override { return false; }
    bool getTelephonyOnlyDiscoveryEnabled() override { return false; }
    bool getQueltoSDKModeEnabled() override { return false; }
    bool isFastLoginEnabled() override { return false; }

    // Both fields change under one lock, so a reader cannot see the new user with the old
    // password.
    void setCredentials(const std::string& user, const std::string& password) {
        draxel::ScopedLock guard(mutex_);
        credentials_.username = user;
        credentials_.password = draxel::SecureString(password);
    }
    // Hands out a copy, so a test can loop over the history or take its last element without
    // holding the lock.
    std::vector<Saved> saved() {
        draxel::ScopedLock guard(mutex_);
        return saved_;
    }

private:
    draxel::Mutex mutex_;
    DiscoveryCredentials credentials_ GUARDED_BY(mutex_);
    std::vector<Saved> saved_ GUARDED_BY(mutex_);
};

class EdgeServiceLocatorGatewayTest : public edgestate::EdgeStateTest {
protected:
    // An ASSERT that fails returns from the test body early and skips the clearBuilt at its end.
    // Repeating it here keeps the installed state from leaking into the next test, and it has to
    // happen before the base fixture tears down.
    void TearDown() override {
        GlobalEdgeStateControllerTestAccess::clearBuilt();
        EdgeStateTest::TearDown();
    }
};

TEST_F(EdgeServiceLocatorGatewayTest, GatewayServicesAndSavedCredentials) {
    // Built for a different domain on purpose: the later check for example.com can then pass only
    // if initEdge replaced the domain.
    state_ = build("other.example.com");
    GlobalEdgeStateControllerTestAccess::installBuilt(state_);
    auto config = std::make_shared<EdgeUserConfiguration>();
    auto edgeConfiguration = std::make_shared<EdgeConfiguration>(config, nullptr);
    auto locator = std::make_shared<EdgeServiceLocatorImpl>(nullptr, nullptr, nullptr, config);
    {
        draxellogger::LogCapture capture(draxellogger::Level::Info);
        // With true as the second argument initEdge returns 0 although this locator has a null
        // detector. The detection test further down passes false and has its detector asked.
        ASSERT_EQ(locator->initEdge(edgeConfiguration, true), 0);
        EXPECT_TRUE(capture.contains("VoiceServicesDomain doesn't exist. Setting Edge Domain to be: example.com"));
    }
    EXPECT_EQ(state_->getEdgeDomain(), "example.com");
    EXPECT_TRUE(locator->isInEdgeMode());

    // Refused credentials: the gateway's 401 is saved as not verified.
    config->setCredentials("edgeuser@example.com", "wrong");
    auto r = locator->getServiceInformationFromEdge({"_morvane-yelt"});
    EXPECT_EQ(r.code, Code::FAILED_EDGE_AUTHENTICATION);
    EXPECT_TRUE(r.services.empty());
    // Calling back() on an empty vector is undefined, so the test has to stop here if nothing was
    // saved.
    ASSERT_FALSE(config->saved().empty());
    EXPECT_FALSE(config->saved().back().verified);

    // Accepted credentials: saved as verified, the gateway's service comes back.
    config->setCredentials("edgeuser@example.com", "edge-pass");
    // Same locator and same state as the refused request, so this also shows that a 401 does not
    // block a later attempt once the password is right.
    r = locator->getServiceInformationFromEdge({"_morvane-yelt"});
    EXPECT_EQ(r.code, Code::SUCCESS);
    ASSERT_EQ(r.services.size(), 1u);
    // Compares the complete record, so a change in port, host, service name or protocol fails here
    // as well as a wrong service type.
    EXPECT_EQ(r.services[0],
              ServiceInformation(ServiceRecord::CORVIX,
                                 {ConnectionInformation(8443, "cm.example.com", "_morvane-yelt", "INNER", "tcp")}));
    ASSERT_FALSE(config->saved().empty());
    EXPECT_TRUE(config->saved().back().verified);
    // The global edge state hands back only the user part it sent; what is
    // stored keeps the configured name, for the refused answer too.
    for (const auto& saved : config->saved()) EXPECT_EQ(saved.user, "edgeuser@example.com");

    // Cleanup runs in the reverse order of the setup: first the observer that initEdge registered,
    // then the installed state, and last the state itself.
    locator->unregisterGlobalEdgeStateObserver();
    GlobalEdgeStateControllerTestAccess::clearBuilt();
    finish(state_);
}

// Before SSO detection has completed every edge request posts another
// detection attempt to the background dispatcher, and still goes on.
TEST_F(EdgeServiceLocatorGatewayTest, UnfinishedDetectionPostsInitializeEdgeAndTheRequestGoesOn) {
    state_ = build();
    GlobalEdgeStateControllerTestAccess::installBuilt(state_);
    // The dispatcher becomes the third argument of EdgeConfiguration below. The detector there is
    // null, so the posted attempt ends at the "_edgeSSODetector is null" message the test waits
    // for.
    auto background = std::make_shared<Processing::TaskDispatcher>("EdgeInitTest", 1, 60);
    auto config = std::make_shared<EdgeUserConfiguration>();
    config->setCredentials("edgeuser@example.com", "edge-pass");
    auto edgeConfiguration = std::make_shared<EdgeConfiguration>(config, nullptr, background);
    // This test does not call initEdge, so it attaches the edge configuration to the state by
    // hand.
    state_->setCredentialsManager(edgeConfiguration);

    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    // The question has a side effect: while detection is unfinished it answers false and also
    // posts another attempt to the dispatcher.
    EXPECT_FALSE(edgeConfiguration->hasEdgeInitCompleted());
    EXPECT_TRUE(capture.contains("Edge hasn't been fully initialized. About to enqueue it again"));
    // The attempt runs on the dispatcher's thread, so its message may come later and is polled
    // for. The enqueue message above is written during the call and can be checked at once.
    EXPECT_TRUE(
        zarviktest::waitFor([&] { return capture.contains("_edgeSSODetector is null - this shouldn't happen"); }));
    // Checked without waiting, which relies on this message being logged no later than the one
    // awaited above. The size of 2 matches the two gateways.
    EXPECT_TRUE(capture.contains("hosts size = 2 and discoveryconfig  is not null"));

    auto locator = std::make_shared<EdgeServiceLocatorImpl>(nullptr, nullptr, nullptr, config);
    EXPECT_EQ(locator->getServiceInformationFromEdge({"_morvane-yelt"}).code, Code::SUCCESS);
    // The dispatcher is joined before the global state is cleared, so no posted attempt can still
    // be running when the state goes away.
    background->shutdownAndJoin();
    GlobalEdgeStateControllerTestAccess::clearBuilt();
    finish(state_);
}

// No internal SRV records under the domain: the gateway's services. A
// remembered edge-authentication failure skips DNS and asks the gateway
// again; a move back onto the internal network asks DNS again.
TEST_F(EdgeServiceLocatorGatewayTest, DnsAndEdgeRequestFollowsTheGateway) {
    state_ = build();
    GlobalEdgeStateControllerTestAccess::installBuilt(state_);
    // Both internal names are asked; the gateways report both (presence last
    // by name, ranked after call control).
    for (int n = 1; n <= 2; ++n) {
        // The host names count from 1 and gateways_ from 0: edge1.example.com gets the port of
        // gateways_[0], edge2.example.com that of gateways_[1].
        std::string xml =
            zarviktest::edgeConfigurationAnswer("edge" + std::to_string(n) + ".example.com", gateways_[n - 1]->port());
        const std::string services = "<serviceConfig>";
        // Inserting right after the opening tag makes _lorviklogin the first service in the
        // document. The CORVIX before LORVIK order expected below therefore has to come from
        // ranking, not from document order.
        xml.insert(xml.find(services) + services.size(),
                   "<service><name>_lorviklogin</name><server><priority>1</priority><weight>1</weight>"
                   "<port>8222</port><address>imp.example.com</address></server></service>");
        gateways_[n - 1]->setConfiguration(xml);
    }
    auto config = std::make_shared<EdgeUserConfiguration>();
    config->setCredentials("edgeuser@example.com", "wrong");
    auto locator = std::make_shared<EdgeServiceLocatorImpl>(nullptr, nullptr, nullptr, config);
    ASSERT_EQ(locator->initEdge(std::make_shared<EdgeConfiguration>(config, nullptr), true), 0);
    ASSERT_TRUE(locator->isInEdgeMode());
    // One request object is used for the whole test because its session carries the remembered
    // failure and the last known network position from call to call. A fresh object per step would
    // start at Unknown again and ask DNS each time.
    DnsEdgeServiceDiscoveryRequest request(std::make_shared<ServiceLocatorWrapperImpl>(1500), locator);

    {
        draxellogger::LogCapture capture(draxellogger::Level::Debug);
        // First pass: the position is still unknown, so DNS is tried. It yields nothing for the
        // domain, the gateway is asked next, and it refuses the wrong password. That refusal is
        // what the next request remembers.
        EXPECT_EQ(request.makeDiscoveryRequest("example.com", nullptr).code, Code::FAILED_EDGE_AUTHENTICATION);
        EXPECT_TRUE(capture.contains("(Unknown --> Off Prem)"));
        EXPECT_TRUE(capture.contains("Starting dns query"));
        EXPECT_TRUE(request.session().isSessionActive());
    }
    // The password is corrected between the two requests, so the second one differs from the first
    // in both the credentials and the remembered failure.
    config->setCredentials("edgeuser@example.com", "edge-pass");
    {
        // A new capture is needed: the first request logged "Starting dns query", and that line
        // would break the check below that DNS was skipped.
        draxellogger::LogCapture capture(draxellogger::Level::Debug);
        const auto r = request.makeDiscoveryRequest("example.com", nullptr);
        EXPECT_TRUE(capture.contains("Should DNS request be tried : NO"));
        EXPECT_FALSE(capture.contains("Starting dns query"));
        EXPECT_EQ(r.code, Code::SUCCESS);
        // Has to be an ASSERT because the next lines index both elements.
        ASSERT_EQ(r.services.size(), 2u);
        EXPECT_EQ(r.services[0].getServiceRecordType(), ServiceRecord::CORVIX);
        EXPECT_EQ(r.services[1].getServiceRecordType(), ServiceRecord::LORVIK);
        // The session keeps the successful answer under the name of the DNS result even though it
        // came from the gateway and no DNS query was made.
        EXPECT_EQ(request.session().getPreviousDnsResult(), r);
    }
    // Excluding every service the gateway reports: FAILED_NO_SRV_RECORDS_FOUND.
    const auto excluded = std::make_shared<ServiceDiscoveryExcludedServicesManager>("corvix,lorvik");
    // Goes straight to the edge half of the request. Both service types reported by the gateways
    // are on the excluded list, so a successful answer is reduced to nothing and is reported as
    // missing records, not as a gateway failure.
    EXPECT_EQ(request.getServiceInformationFromEdge(excluded).code, Code::FAILED_NO_SRV_RECORDS_FOUND);

    // The first flag is edge connectivity and the second the internal network, so this moves the
    // device from the edge to the internal network. The new flags are announced by fire.
    controller_->set(false, true);
    controller_->fire();
    // The session takes its position from the locator's mode, so the request below must not start
    // until the locator has left edge mode. Otherwise the expected Off Prem to On Prem step could
    // be missing.
    ASSERT_TRUE(zarviktest::waitFor([&] { return !locator->isInEdgeMode(); }));
    {
        draxellogger::LogCapture capture(draxellogger::Level::Debug);
        (void)request.makeDiscoveryRequest("example.com", nullptr);
        EXPECT_TRUE(capture.contains("(Off Prem --> On Prem)"));
        EXPECT_TRUE(capture.contains("Starting dns query"));
    }
    locator->unregisterGlobalEdgeStateObserver();
    GlobalEdgeStateControllerTestAccess::clearBuilt();
    finish(state_);
}

// Configuration keys kept in memory.
class MemoryProvider : public ConfigurationServiceProvider {
public:
    // A missing key reads as an empty string, so a caller cannot tell it from a key that was
    // stored empty.
    std::string getConfigValue(const std::wstring& key) override {
        draxel::ScopedLock guard(mutex_);
        auto found = values_.find(key);
        return found == values_.end() ? std::string() : found->second;
    }
    void setConfigValue(const std::wstring& key, const std::string& value) override {
        draxel::ScopedLock guard(mutex_);
        values_[key] = value;
    }
    void removeConfigKey(const std::wstring& key) override {
        draxel::ScopedLock guard(mutex_);
        values_.erase(key);
    }

private:
    draxel::Mutex mutex_;
    std::map<std::wstring, std::string> values_ GUARDED_BY(mutex_);
};

// Counts the connectivity notifications the locator receives.
class CountingLocator : public EdgeServiceLocatorImpl {
public:
    using EdgeServiceLocatorImpl::EdgeServiceLocatorImpl;
    // Counts first and then runs the real handler, so the locator behaves as usual. A test that
    // sees the count rise must not assume the handler has finished.
    void onGlobalEdgeStateConnectivityChanges() override {
        ++notified;
        EdgeServiceLocatorImpl::onGlobalEdgeStateConnectivityChanges();
    }
    // Atomic because the notification can arrive on another thread while the test polls the value.
    std::atomic<int> notified{0};
};

// With the exclusivity feature on, the reactor observes the global edge
// state instead of the locator.
TEST_F(EdgeServiceLocatorGatewayTest, ExclusivityFeatureRegistersTheReactorInstead) {
    state_ = build();
    GlobalEdgeStateControllerTestAccess::installBuilt(state_);
    auto config = std::make_shared<EdgeUserConfiguration>();
    // Both rounds share one global state. Each round therefore has to remove the observer it
    // registered and return the network to edge only before the next one starts.
    for (const bool feature : {false, true}) {
        SCOPED_TRACE(feature);
        // A new provider for each round keeps the feature key of one round out of another.
        auto provider = std::make_shared<MemoryProvider>();
        // The key is in place before the policy and the reactor are built, so the result does not
        // depend on whether they read it once or on each use.
        if (feature) provider->setConfigValue(L"EdgeSsoExclusivity", "on");
        auto policy = std::make_shared<EdgePolicyConfigurator>(provider);
        auto director = std::make_shared<OnPremSSOAwareDirector>();
        auto reactor = std::make_shared<EdgeSsoExclusivityReactor>(provider, director, policy);
        ASSERT_EQ(reactor->isFeatureEnabled(), feature);
        auto locator = std::make_shared<CountingLocator>(policy, reactor, nullptr, config);
        ASSERT_EQ(locator->initEdge(std::make_shared<EdgeConfiguration>(config, nullptr), true), 0);

        // Both flags on means the internal network is reachable, which counts as on premises even
        // though the edge is reachable too.
        controller_->set(true, true);
        controller_->fire();
        if (feature) {
            // Both would be told in the same notification: once the reactor
            // has acted, the locator has not been told.
            EXPECT_TRUE(zarviktest::waitFor([&] { return director->isOnPremSSOInhibited(); }));
            EXPECT_EQ(locator->notified.load(), 0);
            // In this round the reactor is the registered observer, so it is removed from the
            // state directly instead of through the locator.
            state_->unregister(reactor);
        } else {
            EXPECT_TRUE(zarviktest::waitFor([&] { return locator->notified.load() > 0; }));
            locator->unregisterGlobalEdgeStateObserver();
        }
        // Returns to edge only and waits until the state shows it. Without this the next round's
        // set(true, true) would change nothing and no notification could be expected.
        controller_->set(true, false);
        controller_->fire();
        EXPECT_TRUE(zarviktest::waitFor(
            [&] { return state_->isEdgeConnectivityAvailable() && !state_->isInternalConnectivityAvailable(); }));
    }
    GlobalEdgeStateControllerTestAccess::clearBuilt();
    finish(state_);
}

// The SSO server discoverer as the detector asks it: the hosts and whether
// the question comes from a move onto the edge. It answers UNKNOWN, which
// the detector reports as a connection failure.
class RecordingDiscoverer : public draxel::kelvo90::SSOServerDiscoverer {
public:
    // One isSSOSupported question, with its hosts copied by value so that a test can compare them
    // after the call has returned.
    struct Call {
        std::vector<std::string> hosts;
        bool transition;
    };
    draxel::kelvo90::KelvoConfigResult::Result discoverSSO(std::shared_ptr<std::vector<std::string>>,
                                                           const draxel::kelvo90::IdentifierInformation&,
                                                           draxel::kelvo90::SSOEnabledConfiguration&) override {
        // Not recorded: the list returned by calls() holds only isSSOSupported questions.
        return draxel::kelvo90::KelvoConfigResult::FAILED;
    }
    draxel::kelvo90::SSOSupportedQueryResult::Code isSSOSupported(std::shared_ptr<std::vector<std::string>> hosts,
                                                                  bool transition) override {
        draxel::ScopedLock guard(mutex_);
        // A null host list is recorded as an empty one, so the two look the same to a test.
        calls_.push_back({hosts ? *hosts : std::vector<std::string>(), transition});
        return draxel::kelvo90::SSOSupportedQueryResult::UNKNOWN;
    }
    std::vector<Call> calls() {
        draxel::ScopedLock guard(mutex_);
        return calls_;
    }

private:
    draxel::Mutex mutex_;
    std::vector<Call> calls_ GUARDED_BY(mutex_);
};

// In edge mode the real detector gets the gateway's SRV targets, and its
// non-zero answer returns at once without registering the locator; on the
// internal network the locator registers, and a move onto the edge reaches
// the detector's transition.
TEST_F(EdgeServiceLocatorGatewayTest, EdgeSsoDetectionWithTheGatewayTargets) {
    state_ = build();
    GlobalEdgeStateControllerTestAccess::installBuilt(state_);
    std::vector<std::string> targets;
    for (const auto& record : controller_->getEdgeServiceRecordData()) targets.push_back(record.host);
    // Without this check an empty target list would equal an empty recorded host list, and the
    // comparisons below would prove nothing.
    ASSERT_FALSE(targets.empty());
    auto config = std::make_shared<EdgeUserConfiguration>();
    auto provider = std::make_shared<MemoryProvider>();
    auto policy = std::make_shared<EdgePolicyConfigurator>(provider);
    // Each detector gets its own store and director, while provider and policy are shared. The
    // discoverer is passed in so that the test can read which questions that detector asked.
    auto makeDetector = [&](const std::shared_ptr<RecordingDiscoverer>& discoverer) {
        return std::make_shared<EdgeSSODetector>(std::make_shared<SingleSignOnAuthenticationInfoStoreImpl>(),
                                                 discoverer, provider, std::make_shared<OnPremSSOAwareDirector>(),
                                                 policy);
    };

    // Edge mode: the detector's ConnectionFailure comes back, no registration.
    auto discoverer = std::make_shared<RecordingDiscoverer>();
    auto locator = std::make_shared<CountingLocator>(policy, nullptr, makeDetector(discoverer), config);
    // With false as the second argument the detector is asked. The discoverer's UNKNOWN becomes
    // ConnectionFailure, and initEdge passes that on as its int result.
    EXPECT_EQ(locator->initEdge(std::make_shared<EdgeConfiguration>(config, nullptr), false),
              static_cast<int>(EdgeSSODetectorResult::ConnectionFailure));
    ASSERT_EQ(discoverer->calls().size(), 1u);
    EXPECT_EQ(discoverer->calls()[0].hosts, targets);
    EXPECT_FALSE(discoverer->calls()[0].transition);
    // The witness shows that the connectivity change was really delivered. A zero count on the
    // locator alone could just mean that the notification had not gone out yet.
    auto witness = std::make_shared<edgestate::RecordingObserver>();
    state_->registerForConnectivityChanges(witness);
    controller_->set(true, true);
    controller_->fire();
    ASSERT_TRUE(zarviktest::waitFor([&] { return witness->connectivity.load() > 0; }));
    EXPECT_EQ(locator->notified.load(), 0);

    // Internal network: registered; moving onto the edge asks the detector
    // again as a transition.
    auto second = std::make_shared<RecordingDiscoverer>();
    // The device is on the internal network now, so this initEdge returns 0 and leaves its
    // detector unasked, unlike the one above.
    auto registered = std::make_shared<CountingLocator>(policy, nullptr, makeDetector(second), config);
    EXPECT_EQ(registered->initEdge(std::make_shared<EdgeConfiguration>(config, nullptr), false), 0);
    EXPECT_TRUE(second->calls().empty());
    // Dropping the internal network while the edge stays reachable is the move onto the edge,
    // which the registered locator passes to its detector with the transition flag set.
    controller_->set(true, false);
    controller_->fire();
    ASSERT_TRUE(zarviktest::waitFor([&] { return !second->calls().empty(); }));
    EXPECT_EQ(second->calls()[0].hosts, targets);
    EXPECT_TRUE(second->calls()[0].transition);
    // Checked again after a second change: the locator whose initEdge failed has still not been
    // told.
    EXPECT_EQ(locator->notified.load(), 0);

    // Only this locator and the witness are removed; the first locator was not registered.
    registered->unregisterGlobalEdgeStateObserver();
    state_->unregister(witness);
    GlobalEdgeStateControllerTestAccess::clearBuilt();
    finish(state_);
}

// The locator's result from real gateway answers (one fresh state each).
TEST_F(EdgeServiceLocatorGatewayTest, ResultsFromRealGatewayAnswers) {
    enum Arrange { RATE_LIMITED, NO_CREDENTIALS, NO_GATEWAY_RECORDS, NO_EDGE_CONNECTIVITY };
    // The last two rows are easy to confuse: edge reachable but without gateway records is a
    // connection failure, while no edge connectivity at all is reported as no SRV records found.
    const struct {
        const char* name;
        Arrange arrange;
        Code::Code code;
    } cases[] = {
        {"rate limited", RATE_LIMITED, Code::FAILED_EDGE_CONNECTION},
        {"no credentials", NO_CREDENTIALS, Code::FAILED_EDGE_CREDENTIALS_NOT_SET},
        {"no gateway records", NO_GATEWAY_RECORDS, Code::FAILED_EDGE_CONNECTION},
        {"no edge connectivity", NO_EDGE_CONNECTIVITY, Code::FAILED_NO_SRV_RECORDS_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state_ = build();
        GlobalEdgeStateControllerTestAccess::installBuilt(state_);
        auto config = std::make_shared<EdgeUserConfiguration>();
        config->setCredentials("edgeuser@example.com", "edge-pass");
        auto locator = std::make_shared<EdgeServiceLocatorImpl>(nullptr, nullptr, nullptr, config);
        // Every case starts from a locator that initialised successfully; the condition under test
        // is arranged only afterwards, so a failure comes from the request and not from the setup.
        ASSERT_EQ(locator->initEdge(std::make_shared<EdgeConfiguration>(config, nullptr), true), 0);
        switch (c.arrange) {
            case RATE_LIMITED:
                // Only the first gateway is limited, yet the request as a whole is expected to
                // fail rather than succeed through the other one.
                gateways_[0]->setStatus(429);
                break;
            case NO_CREDENTIALS:
                config->setCredentials("", "");
                break;
            case NO_GATEWAY_RECORDS:
                // Connectivity stays on here, which is what separates this case from the next one.
                controller_->setRecords({});
                break;
            case NO_EDGE_CONNECTIVITY:
                controller_->set(false, false);
                controller_->fire();
                // The request must not start while the state still shows the edge as reachable, or
                // it would exercise a different case.
                ASSERT_TRUE(zarviktest::waitFor([&] { return !state_->isEdgeConnectivityAvailable(); }));
                break;
        }
        const auto r = locator->getServiceInformationFromEdge({"_morvane-yelt"});
        EXPECT_EQ(r.code, c.code);
        EXPECT_TRUE(r.services.empty());
        locator->unregisterGlobalEdgeStateObserver();
        GlobalEdgeStateControllerTestAccess::clearBuilt();
        finish(state_);
        // The state is new for each case but gateways and controller are shared, so the 429 status
        // and the cleared connectivity flags are put back. No fire is needed because this state is
        // already finished.
        gateways_[0]->setStatus(200);
        controller_->set(true, false);
    }
}

// The background attempt runs the real detector with the gateway's targets
// while the device is on the edge only.
TEST_F(EdgeServiceLocatorGatewayTest, BackgroundInitializeEdgeRunsTheDetectorOnTheEdge) {
    state_ = build();
    GlobalEdgeStateControllerTestAccess::installBuilt(state_);
    std::vector<std::string> targets;
    for (const auto& record : controller_->getEdgeServiceRecordData()) targets.push_back(record.host);
    auto provider = std::make_shared<MemoryProvider>();
    auto discoverer = std::make_shared<RecordingDiscoverer>();
    auto detector = std::make_shared<EdgeSSODetector>(std::make_shared<SingleSignOnAuthenticationInfoStoreImpl>(),
                                                      discoverer, provider, std::make_shared<OnPremSSOAwareDirector>(),
                                                      std::make_shared<EdgePolicyConfigurator>(provider));
    auto background = std::make_shared<Processing::TaskDispatcher>("EdgeInitTest", 1, 60);
    auto config = std::make_shared<EdgeUserConfiguration>();
    auto edgeConfiguration = std::make_shared<EdgeConfiguration>(config, detector, background);
    // The attempt looks at the connectivity when it runs and skips the detector unless the device
    // is on the edge only. Asking before the state has settled could lose the first call.
    ASSERT_TRUE(zarviktest::waitFor(
        [&] { return state_->isEdgeConnectivityAvailable() && !state_->isInternalConnectivityAvailable(); }));

    EXPECT_FALSE(edgeConfiguration->hasEdgeInitCompleted());
    ASSERT_TRUE(zarviktest::waitFor([&] { return !discoverer->calls().empty(); }));
    EXPECT_EQ(discoverer->calls()[0].hosts, targets);
    // The question comes from the background attempt and not from a network change, so it is not
    // marked as a transition.
    EXPECT_FALSE(discoverer->calls()[0].transition);

    // On the internal network the attempt does not ask the detector.
    controller_->set(true, true);
    controller_->fire();
    ASSERT_TRUE(zarviktest::waitFor([&] { return state_->isInternalConnectivityAvailable(); }));
    // The capture starts after the network change, so a matching message comes from an attempt
    // made on the internal network.
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    // Still false: the discoverer's UNKNOWN answer did not complete the detection, so this call
    // posts one more attempt.
    EXPECT_FALSE(edgeConfiguration->hasEdgeInitCompleted());
    EXPECT_TRUE(zarviktest::waitFor(
        [&] { return capture.contains("Edge is disabled, or on prem, not doing edge sso check."); }));
    // Joining first makes the count below final, because no attempt can still be waiting or
    // running. The one recorded call is from the time on the edge.
    background->shutdownAndJoin();
    EXPECT_EQ(discoverer->calls().size(), 1u);
    GlobalEdgeStateControllerTestAccess::clearBuilt();
    finish(state_);
}

}  // namespace
