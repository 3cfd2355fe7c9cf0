// The service discovery handler against the loopback site: set-up failures,
// the cloud customer's single service, the edge connection failure of an
// enterprise user, the name server that never answers with and without the
// discovery cache, the user-principal-name domain, telephony-only, the
// manual authenticators, the call-control step through the real retrieval
// flows, and the telemetry fields as the telemetry service received them.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CallControlTestSupport.h"
#include "CloudLookupServer.h"
#include "GlobalEdgeStateTestAccess.h"
#include "LoopbackDns.h"
#include "dnsutils/DnsUtils.h"
#include "draxel/Mutex.h"
#include "draxel/ThreadAnnotations.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelplatform/InterfaceAvailability.h"
#include "kelvo-config/sso/SSOServerDiscoverer.h"
#include "kelvo90configretriever/Kelvo90ConfigStoreManager.h"
#include "kelvo90configretriever/kelvo90configretriever/Kelvo90ConfigRetriever.h"
#include "locationdiscovery/EdgePolicyConfigurator.h"
#include "locationdiscovery/ServiceDiscoveryHandler.h"
#include "locationdiscovery/casdiscovery/NubraCasLookupSettings.h"
#include "locationdiscovery/ssodiscovery/DiscoverySessionSSORequestPolicy.h"
#include "locationdiscovery/ssodiscovery/EdgeSSODetector.h"
#include "servicesframework/UnifiedServiceImpl.h"
#include "system/OnPremSSOAwareDirector.h"
#include "systemservice/records/ConfigurationServiceProviderImpl.h"

namespace {

using namespace DraxelUnified;
using draxel::netutils::GlobalEdgeStateControllerTestAccess;
using zarviktest::CloudLookupServer;
using Code = ServiceDiscoveryHandlerResultCode;

// Domains of the site (all below "cc.lan", which the site's dnsmasq serves).
const std::string kEnterprise = "cc.lan";               // _morvane-yelt -> cucm1
const std::string kPresence = "presence.cc.lan";        // _lorviklogin only
const std::string kEmpty = "empty.cc.lan";              // no SRV records
const std::string kUnreachable = "unreachable.cc.lan";  // forwarded to a silent socket
const std::string kCloud = "cloud.example.org";         // a cloud customer (not in DNS)

// A UDP socket that receives queries and never answers them.
class SilentUdp {
public:
    // Port 0 lets the system pick a free port, so test runs side by side don't compete for a fixed
    // one.
    SilentUdp() : fd_(zarviktest::bindLoopback(SOCK_DGRAM, 0)) {}
    ~SilentUdp() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Read back from the socket, because the number isn't known until the bind. SetUp writes it
    // into the name server's forwarding option for kUnreachable.
    std::uint16_t port() const { return zarviktest::boundPort(fd_); }

private:
    // Must stay open for the whole test. With the port closed, the system could refuse a forwarded
    // query at once, and the test would see a quick error instead of silence.
    int fd_;
};

// The configuration interface as discovery reads it, scripted by the test.
class ScriptedConfiguration : public DiscoveryConfigurationInterface {
public:
    // Returns a copy made under the lock, so the caller keeps a consistent name and origin even if
    // the test calls setDomain meanwhile.
    DomainData getDomain() override {
        draxel::ScopedLock guard(mutex_);
        return domain_;
    }
    DomainData getVoiceServicesDomain() override {
        draxel::ScopedLock guard(mutex_);
        return voice_;
    }
    std::string getPresenceServerUrl() override { return {}; }
    void initCredentials() override {}
    DiscoveryCredentials getEdgeCredentials() override { return {}; }
    void saveEdgeCredentials(const DiscoveryCredentials&, bool) override {}
    draxel::kelvo90::AuthenticationInformation getKelvo90Authenticator() override { return {}; }
    draxel::kelvo90::IdentifierInformation getKelvo90Identifier() override {
        draxel::kelvo90::IdentifierInformation identifier;
        identifier.email = "user@" + getDomain().domain;
        identifier.domain = getDomain().domain;
        return identifier;
    }
    void saveKelvo90Credentials(const draxel::kelvo90::KelvoCredentials&, bool) override {}
    std::string getUpnName() override { return {}; }
    std::string getUsername() override { return {}; }
    std::string getEmailAddress() override { return "user@" + getDomain().domain; }
    std::string getExcludedServicesList() override { return {}; }
    // Keeps one entry for each call, so savedCount() counts saves and not services; saving an
    // empty list counts as well.
    void saveServiceDiscoveryInfoToConfigStore(const std::vector<ServiceInformation>& services) override {
        draxel::ScopedLock guard(mutex_);
        saved_.push_back(services);
    }
    // Kept in call order, so that a test can look at the last type written with back().
    void saveManualPresenceServerTypeToConfigStore(const std::wstring& type) override {
        draxel::ScopedLock guard(mutex_);
        presenceTypes_.push_back(type);
    }
    bool getServicesDomainSsoEmailPromptEnabled() override { return false; }
    bool getTelephonyOnlyDiscoveryEnabled() override {
        draxel::ScopedLock guard(mutex_);
        return telephonyOnly_;
    }
    bool getQueltoSDKModeEnabled() override { return false; }
    bool isFastLoginEnabled() override { return false; }

    // Tests that only need a domain leave the origin at the services domain key. The value is read
    // again at the next getDomain(), so a test can change domain between two discoveries of the
    // same handler.
    void setDomain(const std::string& domain, DomainOrigin::Origin origin = DomainOrigin::SERVICES_DOMAIN_KEY) {
        draxel::ScopedLock guard(mutex_);
        domain_ = DomainData(domain, origin);
    }
    // The origin has no default here because it decides the outcome: the same domain without SRV
    // records ends as a malformed address with WINDOWS_UPN, but falls back to the cache with
    // VOICE_SERVICES_DOMAIN_KEY.
    void setVoiceDomain(const std::string& domain, DomainOrigin::Origin origin) {
        draxel::ScopedLock guard(mutex_);
        voice_ = DomainData(domain, origin);
    }
    void setTelephonyOnly(bool on) {
        draxel::ScopedLock guard(mutex_);
        telephonyOnly_ = on;
    }
    std::size_t savedCount() {
        draxel::ScopedLock guard(mutex_);
        return saved_.size();
    }
    std::vector<std::wstring> presenceTypes() {
        draxel::ScopedLock guard(mutex_);
        return presenceTypes_;
    }

private:
    // Guards the scripted inputs as well as the recorded saves. Each accessor locks for itself,
    // and the ones that build on getDomain() take no lock of their own.
    draxel::Mutex mutex_;
    DomainData domain_ GUARDED_BY(mutex_);
    // Starts with an empty domain from the configuration key, so a test has a voice domain of its
    // own only after setVoiceDomain().
    DomainData voice_ GUARDED_BY(mutex_) = DomainData("", DomainOrigin::VOICE_SERVICES_DOMAIN_KEY);
    bool telephonyOnly_ GUARDED_BY(mutex_) = false;
    std::vector<std::vector<ServiceInformation>> saved_ GUARDED_BY(mutex_);
    std::vector<std::wstring> presenceTypes_ GUARDED_BY(mutex_);
};

// Records the "Login" fields it is given, the last value of each.
class RecordingTelemetry : public UnifiedServiceImpl, public virtual TelemetryService {
public:
    explicit RecordingTelemetry(std::shared_ptr<UnifiedFactory> factory)
        : UnifiedServiceImpl(std::move(factory), "RecordingTelemetry") {}
    std::string getClassName() const override { return "RecordingTelemetry"; }
    void sendRecord(std::shared_ptr<TelemetryRecord>, const std::string&) override {}
    std::shared_ptr<TelemetryRecord> createRecord() override { return nullptr; }
    // Integer fields are dropped and can't be checked through fields(); a test that needs one has
    // to record it here first.
    void setIntegerField(const std::string&, const std::string&, const std::string&, std::int32_t) override {}
    void setStringField(const std::string& type, const std::string& id, const std::string& key,
                        const std::string& value) override {
        record(type, id, key, value);
    }
    // Boolean values arrive as text, so they go into the same map as the strings and are compared
    // with "true" and "false".
    void setBooleanField(const std::string& type, const std::string& id, const std::string& key,
                         const std::string& value) override {
        record(type, id, key, value);
    }
    void submitRecord(const std::string&, const std::string&) override {}
    void registerCallback(std::shared_ptr<TelemetryCallback>, const std::string&) override {}
    std::string getInstallationIdentifier() override { return {}; }

    // Hands out a copy, so a test can search it without holding the lock while a discovery may
    // still be writing.
    std::map<std::string, std::string> fields() {
        draxel::ScopedLock guard(mutex_);
        return fields_;
    }
    // Needed between two discoveries of one handler when a test checks that a field is absent;
    // otherwise the value from the earlier discovery would still be there.
    void clear() {
        draxel::ScopedLock guard(mutex_);
        fields_.clear();
    }

private:
    // Takes the lock itself, so the setters call it without holding mutex_.
    void record(const std::string& type, const std::string& id, const std::string& key, const std::string& value) {
        draxel::ScopedLock guard(mutex_);
        // Type, id and key are joined with slashes: type "Login" with an empty id and key "mode"
        // becomes "Login//mode", the form telemetry() looks up. A later value for the same key
        // replaces the earlier one.
        fields_[type + "/" + id + "/" + key] = value;
    }
    draxel::Mutex mutex_;
    std::map<std::string, std::string> fields_ GUARDED_BY(mutex_);
};

// Keeps the order and any duplicates, so comparing with an expected vector checks the number and
// priority order of the services too.
std::vector<std::string> names(const ServiceDiscoveryHandlerResult& result) {
    std::vector<std::string> out;
    for (const auto& service : result.services) out.push_back(service.getServiceName());
    return out;
}

// Runs a handler made of the real discovery classes against local servers; just the configuration
// and the telemetry service are test doubles. SetUp starts the servers, then installs the edge
// state, then builds the handler. A test that changes the edge state afterwards calls build()
// again, which also replaces the cache manager and the telemetry recorder.
class ServiceDiscoveryHandlerTest : public calltest::CallControlTest {
protected:
    void SetUp() override {
        calltest::CallControlTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so it has to be
        // checked here before anything is built on the site.
        if (HasFatalFailure()) return;
        // A setting of the whole process: the outcome must not depend on the network interfaces of
        // the machine running the test. TearDown puts it back to Detect for the tests that follow.
        draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::ForceAvailable);
        zarviktest::SiteOptions options;
        // cucm1 is the server that the SRV records and the cached entry point to. edge1 is down on
        // purpose, to serve as an edge gateway that can be found but not connected to.
        options.servers = {zarviktest::SiteServerSetup::named("cucm1.cc.lan"),
                           zarviktest::SiteServerSetup::named("edge1.cc.lan", zarviktest::SiteServerKind::Down)};
        // In srv-host the numbers after the target are port, priority and weight, so cc.lan leads
        // to cucm1.cc.lan on 8443 with priority 0 and weight 10. A host-record gives a name an
        // address but no service, so an SRV query for empty.cc.lan finds nothing although the name
        // exists. The server option forwards queries for unreachable.cc.lan to the silent socket.
        options.dnsOptions = {
            "--srv-host=_morvane-yelt._tcp." + kEnterprise + ",cucm1.cc.lan,8443,0,10",
            "--srv-host=_lorviklogin._tcp." + kPresence + ",cucm1.cc.lan,5222,0,10",
            "--host-record=" + kPresence + ",192.0.2.10",
            "--host-record=" + kEmpty + ",192.0.2.11",
            "--host-record=" + kCloud + ",192.0.2.12",
            "--server=/" + kUnreachable + "/127.0.0.1#" + std::to_string(silent_.port()),
        };
        startSite(options);
        site().setHost("localhost", "127.0.0.1");
        startConfigService();
        // startConfigService() can fail fatally too, and the handler built below needs what it
        // starts.
        if (HasFatalFailure()) return;
        cloud_ = std::make_unique<CloudLookupServer>(dir().path(), authority().leaf());
        // The one domain with a scripted answer; an enterprise domain used by these tests has no
        // customer entry on this server.
        cloud_->setAnswer(kCloud, CloudLookupServer::customerWithSso());
        // The base URL is a static setting, not part of the handler, so it reaches every lookup in
        // the process until TearDown restores the defaults.
        NubraCasLookupSettings::setPresenceBaseUrl(cloud_->baseUrl());
        // Has to come before build(): the edge SSO detector made there belongs to the edge state
        // installed at that time.
        internalNetwork();
        build();
    }

    void TearDown() override {
        // Dropped first, while the edge state, the lookup URL and the cloud server that a
        // discovery uses are all still in place. The default URL is restored before the server
        // stops, so the setting doesn't outlive its target.
        handler_.reset();
        GlobalEdgeStateControllerTestAccess::clearBuilt();
        NubraCasLookupSettings::useDefaults();
        draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::Detect);
        cloud_.reset();
        calltest::CallControlTest::TearDown();
    }

    // The global edge state: directly on the internal network, or on the
    // edge only with the site's down server as the edge target.
    void internalNetwork() {
        // The first flag stands for the edge, the second for the internal network: (false, true)
        // here, (true, false) for edge only, and (false, false) where a test wants no connectivity
        // at all.
        installEdgeState(false, true);
        // Makes the state just created the global one. It must be repeated after each
        // installEdgeState(), or the global controller would still hold the earlier state.
        GlobalEdgeStateControllerTestAccess::installBuilt(edgeState());
    }
    void edgeOnlyWithStoppedGateway() {
        installEdgeState(true, false);
        // The record names the server that SetUp started as Down, so edge detection has a target,
        // but connecting to it fails. It is set before the state is made global, so no discovery
        // sees the state without it.
        detection()->setRecords({draxel::edge::EdgeServiceRecordData("edge1.cc.lan", 8443)});
        GlobalEdgeStateControllerTestAccess::installBuilt(edgeState());
        build();  // a fresh detector for the new edge state
    }

    // Wires a complete handler and replaces the one before it. The telemetry recorder is new as
    // well, so fields written before the call are gone, while config_, the site and the cloud
    // server carry on with their settings.
    void build() {
        auto f = factory();
        // One store for the edge detector, the cloud lookup director, the request policy, the
        // retrieval flows and the hybrid director, so that sign-on information found by one step
        // is there for the next.
        store_ = std::make_shared<SingleSignOnAuthenticationInfoStoreImpl>();
        auto provider = std::make_shared<ConfigurationServiceProviderImpl>();
        // Shared by the edge detector and the hybrid sign-on director below; separate instances
        // would not see each other's state.
        auto onPrem = std::make_shared<OnPremSSOAwareDirector>();
        auto edgePolicy = std::make_shared<EdgePolicyConfigurator>(provider);
        auto ssoPolicy = std::make_shared<DiscoverySessionSSORequestPolicy>(store_, f);
        auto detector = std::make_shared<EdgeSSODetector>(
            store_, draxel::kelvo90::SSOServerDiscoverer::CreateSSOServerDiscoverer(), provider, onPrem, edgePolicy);
        auto edgeLocator = std::make_shared<EdgeServiceLocatorImpl>(edgePolicy, nullptr, detector, config_);
        // The lookup director and the handler get the same instance, and the fixture keeps it, so
        // that tests can write entries and read verdicts through the manager the handler uses.
        cacheManager_ = std::make_shared<DiscoveryCacheManager>();
        director_ = NubraCasLookupDirectorImpl::build(std::make_shared<CasLookupQueryImpl>(), cacheManager_,
                                                      std::make_shared<NubraCasLookupUrlConfigImpl>(f), store_, f);
        // The retriever and the manual flow have to hold the same session object, since the flow
        // works through that retriever.
        auto locatorSession = std::make_shared<LocatorYeltHostSession>();
        auto retriever = std::make_shared<Kelvo90ConfigRetriever>(
            std::make_shared<Kelvo90ConfigProviderWrapperImpl>(ssoPolicy, f), config_, locatorSession);
        auto storeManager = std::make_shared<Kelvo90ConfigStoreManager>(f);
        // Both kinds of retrieval share one retriever and one store manager. The factory picks a
        // flow by connectivity, whereas the manual flow serves the manual entry with a configured
        // Yelt server.
        auto flows =
            std::make_shared<ConnectivityBasedKelvo90ConfigFlowFactory>(retriever, storeManager, store_, ssoPolicy, f);
        auto manualFlow =
            std::make_shared<ManualKelvo90ConfigRetrievalFlow>(retriever, storeManager, locatorSession, f);
        telemetry_ = std::make_shared<RecordingTelemetry>(f);
        handler_ = std::make_shared<ServiceDiscoveryHandler>(
            config_, std::make_shared<ServiceDiscoveryExcludedServicesManager>(""), flows, manualFlow,
            std::make_shared<ServiceLocatorWrapperImpl>(1500), edgeLocator, director_, cacheManager_,
            std::make_shared<ManualDiscoveryConfigImpl>(f),
            std::make_shared<NubraHybridOnPremSsoDirector>(onPrem, store_, provider), telemetry_, f);
    }

    // Returns an empty string for a field that was not written, so comparing with "" checks for
    // absence. It can't tell that apart from a field written with an empty value.
    std::string telemetry(const std::string& field) {
        const auto fields = telemetry_->fields();
        const auto it = fields.find("Login//" + field);
        return it == fields.end() ? std::string() : it->second;
    }

    // Counts since the site started, not per discovery. After an earlier retrieval, compare with a
    // count taken beforehand.
    std::size_t yeltRequests() { return site().received("cucm1.cc.lan").size(); }

    // Writes a discovery cache entry for `domain` with the Yelt service.
    void cacheEnterprise(const std::string& domain) {
        // The same host and port as the SRV record of cc.lan, so if a flow did contact the cached
        // server, yeltRequests() would show it.
        const ServiceInformation yelt(ServiceRecord::CORVIX,
                                      {ConnectionInformation(8443, "cucm1.cc.lan", ServiceName::CORVIX_MORVANE_YELT,
                                                             SRVRecordInformation::ServiceScopeInternal, "tcp")});
        cacheManager_->writeToCache(domain, domain, {yelt});
    }

    // Bound when the fixture is constructed, before SetUp puts its port into the name server's
    // options, and released only when the fixture is destroyed, after TearDown.
    SilentUdp silent_;
    // Created once and handed to every handler that build() makes, so a domain set before a
    // rebuild still applies after it.
    std::shared_ptr<ScriptedConfiguration> config_ = std::make_shared<ScriptedConfiguration>();
    std::unique_ptr<CloudLookupServer> cloud_;
    std::shared_ptr<SingleSignOnAuthenticationInfoStoreImpl> store_;
    std::shared_ptr<DiscoveryCacheManager> cacheManager_;
    std::shared_ptr<NubraCasLookupDirectorImpl> director_;
    std::shared_ptr<RecordingTelemetry> telemetry_;
    std::shared_ptr<ServiceDiscoveryHandler> handler_;
};

TEST_F(ServiceDiscoveryHandlerTest, NoDomainGivesMalformedEmailWithoutALookup) {
    // No domain has been set. The manual entry uses 1201 because with a domain it answers with the
    // cloud service whatever the lookup says; failing here shows that the domain is checked first.
    for (int entry = 0; entry < 3; ++entry) {
        SCOPED_TRACE(entry);
        const ServiceDiscoveryHandlerResult result = entry == 0   ? handler_->Discover()
                                                     : entry == 1 ? handler_->FastDiscover()
                                                                  : handler_->ManualDiscovery(1201, false);
        EXPECT_EQ(Code::FAILED_MALFORMED_EMAIL_ADDRESS, result.code);
        EXPECT_TRUE(result.services.empty());
    }
    EXPECT_TRUE(cloud_->received().empty());
    EXPECT_EQ(0u, config_->savedCount());
}

TEST_F(ServiceDiscoveryHandlerTest, CloudCustomerGetsOneCloudServiceEvenAfterAnEdgeFailure) {
    edgeOnlyWithStoppedGateway();
    config_->setDomain(kCloud);
    const ServiceDiscoveryHandlerResult result = handler_->Discover();
    EXPECT_EQ(Code::SUCCESS, result.code);
    // Compares the whole result, code and services, so an edge failure left behind in either would
    // show.
    EXPECT_EQ(ServiceDiscoveryHandler::createNubraResult(), result);
    EXPECT_EQ(1u, cloud_->received().size());
    EXPECT_EQ(std::vector<std::string>{ServiceName::NUBRA_XMPP_CLIENT}, names(result));
    EXPECT_EQ("full", telemetry("mode"));
    EXPECT_EQ("true", telemetry("cas"));
    // The edge field is "true" although the gateway could not be reached, so it doesn't stand for
    // a successful edge connection. The DNS field was not written in this discovery.
    EXPECT_EQ("true", telemetry("edge"));
    EXPECT_EQ("", telemetry("dns"));
    // Saved as the cloud verdict for the next discovery.
    cacheManager_->readCacheData();
    // The verdict is looked up by domain together with the lookup server's URL, so the check has
    // to pass the URL the discovery used.
    EXPECT_EQ(CachedNubraResult::IS_NUBRA_CUSTOMER,
              cacheManager_->determineIsNubraCustomer(kCloud, cloud_->baseUrl()).cachedCode);
    // Manual 1201 ignores the edge failure too.
    EXPECT_EQ(ServiceDiscoveryHandler::createNubraResult(), handler_->ManualDiscovery(1201, false));
}

TEST_F(ServiceDiscoveryHandlerTest, EnterpriseUserWithAnEdgeFailureGetsEdgeConnection) {
    edgeOnlyWithStoppedGateway();
    config_->setDomain(kEnterprise);
    // Same stopped gateway as for the cloud customer, but here no cloud verdict overrides the
    // failure, so it becomes the result.
    EXPECT_EQ(Code::FAILED_EDGE_CONNECTION, handler_->Discover().code);
    // (Fast set-up leaves edge SSO detection for later, so only the full
    // entries can meet the failure.)
    for (unsigned id : {1000u, 1200u, 2100u}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(Code::FAILED_EDGE_CONNECTION, handler_->ManualDiscovery(id, false).code);
    }
    EXPECT_EQ(Code::SUCCESS, handler_->ManualDiscovery(1201, false).code);
    // Covers all five discoveries above: the edge failure ends them before any retrieval,
    // including manual 1000, which would otherwise ask a Yelt server.
    EXPECT_EQ(0u, yeltRequests());
}

TEST_F(ServiceDiscoveryHandlerTest, UnreachableNameServerWithAndWithoutTheCache) {
    config_->setDomain(kUnreachable);
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    const ServiceDiscoveryHandlerResult nothing = handler_->Discover();
    EXPECT_EQ(Code::FAILED_NO_NETWORK_CONNECTIVITY, nothing.code);
    EXPECT_TRUE(nothing.services.empty());
    EXPECT_TRUE(capture.contains("Can not reach configured DNS nameserver."));
    EXPECT_TRUE(capture.contains("Will not attempt a server request because network is not operational."));
    // The cloud lookup is skipped as well once the network counts as not operational, so a silent
    // name server leaves no cloud verdict behind.
    EXPECT_TRUE(cloud_->received().empty());
    // Shows that DNS was tried, not that it answered: the field is "true" although the query got
    // no reply.
    EXPECT_EQ("true", telemetry("dns"));
    // Nothing was written.
    cacheManager_->readCacheData();
    EXPECT_TRUE(cacheManager_->getCacheData().services.empty());
    EXPECT_EQ(0u, config_->savedCount());

    // With the domain cached: the cached services, and no internal
    // connectivity can be shown (neither by edge detection nor by DNS), so
    // the no-connectivity flow (cache only) answers without asking the Yelt
    // server.
    installEdgeState(false, false);
    // SetUp's state says the device is on the internal network, which would count as connectivity,
    // so it is replaced before the second discovery.
    GlobalEdgeStateControllerTestAccess::installBuilt(edgeState());
    build();
    // Must follow build(), which replaces cacheManager_; the entry is then written through the
    // manager the new handler reads.
    cacheEnterprise(kUnreachable);
    const ServiceDiscoveryHandlerResult cached = handler_->Discover();
    EXPECT_TRUE(capture.contains("Using cached DNS result."));
    EXPECT_EQ(CurrentNetworkType::NO_CONNECTIVITY, handler_->determineCurrentNetworkType());
    // The cached services take the discovery past the network failure, but the retrieval may still
    // fail, so the check only rules out the earlier code.
    EXPECT_NE(Code::FAILED_NO_NETWORK_CONNECTIVITY, cached.code);
    EXPECT_TRUE(capture.contains("The priority record is _morvane-yelt"));
    EXPECT_EQ(0u, yeltRequests());
    // build() started with an empty recorder, so this value comes from the second discovery. It is
    // set because the first service is a Yelt one, even though no server was asked.
    EXPECT_EQ("true", telemetry("corvix_service_profile"));
}

TEST_F(ServiceDiscoveryHandlerTest, DnsFailureOnAUpnDomainGivesMalformedEmailBeforeTheCache) {
    config_->setDomain(kEmpty);
    config_->setVoiceDomain(kEmpty, DomainOrigin::WINDOWS_UPN);
    // Put there as a trap: if the cache were consulted for a user-principal-name domain, the
    // cached Yelt service would turn up in the result.
    cacheEnterprise(kEmpty);
    const ServiceDiscoveryHandlerResult result = handler_->Discover();
    EXPECT_EQ(Code::FAILED_MALFORMED_EMAIL_ADDRESS, result.code);
    EXPECT_TRUE(result.services.empty());
    EXPECT_EQ(0u, yeltRequests());

    // The failure left the cache as it was; the same domain from the
    // configuration falls back to it (a new session, so DNS is asked again).
    config_->setVoiceDomain(kEmpty, DomainOrigin::VOICE_SERVICES_DOMAIN_KEY);
    handler_->onSessionReset();
    // Started after the first discovery, so the message found below can only come from the second.
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    (void)handler_->Discover();
    EXPECT_TRUE(capture.contains("Using cached DNS result."));
}

TEST_F(ServiceDiscoveryHandlerTest, TelephonyOnlyNeverAsksTheCloudLookup) {
    config_->setDomain(kPresence);
    config_->setTelephonyOnly(true);
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    const ServiceDiscoveryHandlerResult full = handler_->Discover();
    const ServiceDiscoveryHandlerResult fast = handler_->FastDiscover();
    EXPECT_TRUE(cloud_->received().empty());
    // One message for each discovery, full and fast: both pass through the exclusion check.
    EXPECT_EQ(2u, capture.count("Nubra Service is excluded. Skipping Cas Lookup."));
    // The presence server is excluded too: nothing is found.
    EXPECT_EQ(Code::FAILED_NO_SRV_RECORDS_FOUND, full.code);
    EXPECT_TRUE(fast.services.empty());
    EXPECT_EQ("", telemetry("cas"));
}

TEST_F(ServiceDiscoveryHandlerTest, RetrievalFlowsRunOnlyForAYeltFirstService) {
    // A presence-only domain: no flow, the services unchanged.
    config_->setDomain(kPresence);
    const ServiceDiscoveryHandlerResult presence = handler_->Discover();
    EXPECT_EQ(Code::SUCCESS, presence.code);
    EXPECT_EQ(std::vector<std::string>{ServiceName::LORVIK_LORVIKLOGIN}, names(presence));
    EXPECT_EQ(0u, yeltRequests());
    EXPECT_EQ("", telemetry("corvix_service_profile"));
    EXPECT_EQ("true", telemetry("dns"));
    // On the internal network the edge field is written as "false", which differs from the fast
    // discovery below, where it is not written at all.
    EXPECT_EQ("false", telemetry("edge"));

    // The enterprise domain: the internal network's flow asks the site's
    // Yelt server (which has no routes: the retrieval fails, but ran).
    telemetry_->clear();
    config_->setDomain(kEnterprise);
    // Starts a new session, so that DNS is asked for the new domain instead of reusing what the
    // session already knows.
    handler_->onSessionReset();
    const ServiceDiscoveryHandlerResult enterprise = handler_->Discover();
    EXPECT_EQ(CurrentNetworkType::INTERNAL_NETWORK, handler_->determineCurrentNetworkType());
    // A lower bound, because one retrieval may send several requests. The result is a failure, so
    // the request count is what proves that the flow ran.
    EXPECT_GE(yeltRequests(), 1u);
    EXPECT_NE(Code::SUCCESS, enterprise.code);
    EXPECT_EQ("true", telemetry("corvix_service_profile"));
    EXPECT_EQ("full", telemetry("mode"));
    EXPECT_EQ("true", telemetry("cas"));

    // Fast discovery reads only the cache: no DNS, no cloud lookup, the
    // fast-login flow answers from the cache.
    const std::size_t yeltBefore = yeltRequests();
    // Both counters run on through the test, so the fast discovery is judged by their not moving.
    const std::size_t cloudBefore = cloud_->received().size();
    // Captures from Debug, lower than the other tests here, because the check that no query
    // started means little if the level hides the message.
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    telemetry_->clear();
    (void)handler_->FastDiscover();
    EXPECT_EQ(yeltBefore, yeltRequests());
    EXPECT_EQ(cloudBefore, cloud_->received().size());
    EXPECT_FALSE(capture.contains("Starting dns query"));
    EXPECT_TRUE(capture.contains("Using cached DNS result."));
    EXPECT_EQ("fast", telemetry("mode"));
    EXPECT_EQ("", telemetry("cas"));
    EXPECT_EQ("", telemetry("edge"));
}

TEST_F(ServiceDiscoveryHandlerTest, ManualAuthenticators) {
    config_->setDomain(kPresence);
    // A different instance from the one inside build(); the test depends on values set here
    // reaching the handler as well.
    ConfigurationServiceProviderImpl provider;

    // 1200 without a configured presence server: the DNS result is only
    // saved, the answer is the manual presence server.
    const ServiceDiscoveryHandlerResult lorvik = handler_->ManualDiscovery(1200, false);
    // presence.cc.lan has a real presence service in DNS, yet the answer equals the fixed manual
    // result, so the discovered service is not what is returned.
    EXPECT_EQ(ServiceDiscoveryHandler::createManualLorvikResult(), lorvik);
    EXPECT_EQ("partial", telemetry("mode"));
    // Even when DNS finds nothing.
    config_->setDomain(kEmpty);
    EXPECT_EQ(ServiceDiscoveryHandler::createManualLorvikResult(), handler_->ManualDiscovery(1200, false));
    // With a configured presence server no DNS is asked.
    provider.setConfigValue(L"PresenceServerAddress", "imp.cc.lan");
    EXPECT_EQ(ServiceDiscoveryHandler::createManualLorvikResult(), handler_->ManualDiscovery(1200, false));

    // 1201: the one cloud service whatever the lookup says.
    EXPECT_EQ(ServiceDiscoveryHandler::createNubraResult(), handler_->ManualDiscovery(1201, false));
    // The lookup did take place for 1201, even though its verdict has no effect on the answer.
    EXPECT_EQ("true", telemetry("cas"));

    // 2100: the legacy telephony service.
    const ServiceDiscoveryHandlerResult legacy = handler_->ManualDiscovery(2100, false);
    EXPECT_EQ(ServiceDiscoveryHandler::createLegacyTelephonyResult(), legacy);
    EXPECT_EQ(std::vector<std::string>{ServiceName::CORVIX_LEGACY_TARNIC}, names(legacy));
    EXPECT_EQ("manual", telemetry("mode"));

    // An unknown id: success with no services.
    const ServiceDiscoveryHandlerResult unknown = handler_->ManualDiscovery(4242, false);
    EXPECT_EQ(Code::SUCCESS, unknown.code);
    EXPECT_TRUE(unknown.services.empty());

    // 1000 with a central Yelt server: the manual flow asks that server.
    config_->setDomain(kEnterprise);
    // Names the same server as the SRV record, so that requests from the manual flow are counted
    // by yeltRequests().
    provider.setConfigValue(L"CentralYelt1", "cucm1.cc.lan");
    const std::size_t before = yeltRequests();
    (void)handler_->ManualDiscovery(1000, false);
    EXPECT_GT(yeltRequests(), before);
    EXPECT_EQ("manual", telemetry("mode"));
    EXPECT_FALSE(config_->presenceTypes().empty());
    EXPECT_EQ(L"LORVIK", config_->presenceTypes().back());
}

}  // namespace
