/*
 * Finds which services a user's domain offers. Discover() and FastDiscover() set up domains,
 * exclusions and edge, ask the cloud director, and for anyone who is not a cloud customer take DNS
 * records, live or cached, to makeKelvoRequest(), which may fetch further configuration.
 * ManualDiscovery() combines the same pieces according to an authenticator id. The steps share
 * member state (domains, nameserver reachability, cache flags) that setupDiscovery() resets and
 * fills, so it has to run before them. Records worth keeping are saved on the way for later fast
 * or offline attempts.
 */
#include "locationdiscovery/ServiceDiscoveryHandler.h"

#include <exception>
#include <sstream>
#include <utility>

#include "draxeldiagnostics/Diagnostics.h"
#include "draxellogger/DraxelLogger.h"
#include "kelvo90configretriever/tftpConfigStore/TftpConfigDownloader.h"
#include "locationdiscovery/configuration/ServiceDiscoveryConfigStore.h"
#include "locationdiscovery/ssodiscovery/EdgeSSODetector.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/TaskDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice/records/ServiceRecord.h"
#include "zarvikcoreutils/ScopedTimer.h"
#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

static const draxellogger::Logger& kLog = draxellogger::getLogger("service-discovery");

namespace {

using Code = ServiceDiscoveryHandlerResultCode;
using DraxelDiagnostics::DiagnosticsWrapper;

const char kBanner[] = "*-----* ";
const char kLoginRecord[] = "Login";

// Works for any type with an operator<<; used here to turn a domain's origin into text for the log
// and the diagnostics record.
template <class T>
std::string nameOf(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

void addDiscoveryRecord(DraxelDiagnostics::RecordType type, const std::string& name, const std::string& value) {
    DiagnosticsWrapper::AddRecord(type, DraxelDiagnostics::SECTION_DISCOVERY, name, value, 0, "");
}

// Carries no services. saveToDiscoveryCache() looks for just that, an error code with an empty
// list, when it decides to leave the cache alone.
ServiceDiscoveryHandlerResult failure(Code::Code code) { return ServiceDiscoveryHandlerResult(code, {}); }

ServiceDiscoveryHandlerResult single(ServiceRecord::Type type, const ConnectionInformation& connection) {
    return ServiceDiscoveryHandlerResult(Code::SUCCESS, {ServiceInformation(type, {connection})});
}

}  // namespace

// serviceLocator is not kept as a member but handed to the two request objects: dnsRequest_ for
// plain DNS, and dnsEdgeRequest_, which also gets the edge locator. The latter is initialised from
// the member edgeLocator_, since the parameter has been moved from by then; edgeLocator_ must
// therefore be declared before dnsEdgeRequest_ in the class. The factory is held weakly and has to
// be locked, and tested, at each use.
ServiceDiscoveryHandler::ServiceDiscoveryHandler(
    std::shared_ptr<DiscoveryConfigurationInterface> configuration,
    std::shared_ptr<ServiceDiscoveryExcludedServicesManager> excludedServices,
    std::shared_ptr<ConnectivityBasedKelvo90ConfigFlowFactory> flowFactory,
    std::shared_ptr<Kelvo90ConfigRetrievalFlow> manualFlow, std::shared_ptr<ServiceLocatorWrapper> serviceLocator,
    std::shared_ptr<EdgeServiceLocator> edgeLocator, std::shared_ptr<NubraCasLookupDirector> casDirector,
    std::shared_ptr<DiscoveryCacheManager> cacheManager, std::shared_ptr<ManualDiscoveryConfig> manualConfig,
    std::shared_ptr<NubraHybridOnPremSsoDirector> hybridDirector, std::shared_ptr<TelemetryService> telemetry,
    std::shared_ptr<UnifiedFactory> factory)
    : configuration_(std::move(configuration)),
      excludedServices_(std::move(excludedServices)),
      flowFactory_(std::move(flowFactory)),
      manualFlow_(std::move(manualFlow)),
      edgeLocator_(std::move(edgeLocator)),
      casDirector_(std::move(casDirector)),
      cacheManager_(std::move(cacheManager)),
      manualConfig_(std::move(manualConfig)),
      hybridDirector_(std::move(hybridDirector)),
      telemetry_(std::move(telemetry)),
      factory_(factory),
      dnsRequest_(serviceLocator),
      dnsEdgeRequest_(serviceLocator, edgeLocator_) {}

std::shared_ptr<ServiceDiscoveryHandler> ServiceDiscoveryHandler::CreateServiceDiscoveryHandler(
    std::shared_ptr<DiscoveryConfigurationInterface> configuration,
    std::shared_ptr<ServiceDiscoveryExcludedServicesManager> excludedServices,
    std::shared_ptr<ConnectivityBasedKelvo90ConfigFlowFactory> flowFactory,
    std::shared_ptr<Kelvo90ConfigRetrievalFlow> manualFlow, std::shared_ptr<EdgeServiceLocator> edgeLocator,
    std::shared_ptr<NubraCasLookupDirector> casDirector, std::shared_ptr<DiscoveryCacheManager> cacheManager,
    std::shared_ptr<ManualDiscoveryConfig> manualConfig, std::shared_ptr<NubraHybridOnPremSsoDirector> hybridDirector,
    std::shared_ptr<TelemetryService> telemetry, std::shared_ptr<UnifiedFactory> factory) {
    // Supplies a ServiceLocatorWrapperImpl itself; a caller that needs another service locator has
    // to use the constructor.
    return std::make_shared<ServiceDiscoveryHandler>(
        std::move(configuration), std::move(excludedServices), std::move(flowFactory), std::move(manualFlow),
        std::make_shared<ServiceLocatorWrapperImpl>(), std::move(edgeLocator), std::move(casDirector),
        std::move(cacheManager), std::move(manualConfig), std::move(hybridDirector), std::move(telemetry),
        std::move(factory));
}

// ---- results ----

ServiceDiscoveryHandlerResult ServiceDiscoveryHandler::createNubraResult() {
    // Port 0 and "discovered_from_cas" stand where getServerConnectionInfo() passes a real port
    // and host. The cloud verdict names a service but no server, so this entry is a label, not an
    // address to connect to.
    return single(ServiceRecord::NUBRA, ConnectionInformation(0, "discovered_from_cas", ServiceName::NUBRA_XMPP_CLIENT,
                                                              SRVRecordInformation::ServiceScopeExternal, "tcp"));
}

ServiceDiscoveryHandlerResult ServiceDiscoveryHandler::createManualLorvikResult() {
    return single(ServiceRecord::LORVIK, ConnectionInformation(0, "manual_lorvik", ServiceName::LORVIK_LORVIKLOGIN,
                                                               SRVRecordInformation::ServiceScopeInternal, "tcp"));
}

ServiceDiscoveryHandlerResult ServiceDiscoveryHandler::createLegacyTelephonyResult() {
    return single(ServiceRecord::CORVIX_LEGACY,
                  ConnectionInformation(0, "manual_corvix8x", ServiceName::CORVIX_LEGACY_TARNIC,
                                        SRVRecordInformation::ServiceScopeInternal, "tcp"));
}

ServiceDiscoveryHandlerResult ServiceDiscoveryHandler::getServerConnectionInfo(const HostPortPair& server) {
    // Unlike the fixed results above, this carries a configured host and port. The service name is
    // the one isCorvixServiceInformationAvailable() looks for in DNS results.
    return single(ServiceRecord::CORVIX,
                  ConnectionInformation(server.getPort(), server.getHost(), ServiceName::CORVIX_MORVANE_YELT, "", ""));
}

// ---- telemetry ----

void ServiceDiscoveryHandler::lookUpTelemetry() {
    // Each attempt starts again from the injected service, and the factory is searched only when
    // that is null. The setters then use the same instance for the rest of the attempt.
    currentTelemetry_ = telemetry_;
    if (currentTelemetry_) return;
    const auto factory = factory_.lock();
    if (!factory) return;
    // Only what is registered: a miss here must not start a module load on
    // the discovery thread.
    for (const std::uint32_t id : factory->getServiceTypeIds()) {
        // The cast gives null for a service of another kind, so the search goes on, and
        // currentTelemetry_ ends up null when nothing matches.
        currentTelemetry_ = std::dynamic_pointer_cast<TelemetryService>(factory->getService(id));
        if (currentTelemetry_) return;
    }
}

bool ServiceDiscoveryHandler::telemetryPresent() {
    if (currentTelemetry_) return true;
    DLOG_WARNING(kLog,
                 "ServiceDiscoveryHandler has no instance of the TelemetryService.  Login Event could not be updated "
                 "with Authentication Result.");
    return false;
}

void ServiceDiscoveryHandler::setTelemetryString(const std::string& field, const std::string& value) {
    if (telemetryPresent()) currentTelemetry_->setStringField(kLoginRecord, "", field, value);
}

void ServiceDiscoveryHandler::setTelemetryBoolean(const std::string& field, bool value) {
    if (telemetryPresent()) currentTelemetry_->setBooleanField(kLoginRecord, "", field, value ? "true" : "false");
}

// ---- set-up ----

void ServiceDiscoveryHandler::resetDiscoveryState() {
    // Reachable is the assumption until discoverNetworkAvailability() has probed. Clearing the two
    // cache flags keeps one attempt's use of the cache from steering the next one's choice of
    // network type.
    nameserverReachable_ = true;
    avoidCache_ = false;
    usedCachedDnsResult_ = false;
    servicesDomain_ = DomainData();
    voiceServicesDomain_ = DomainData();
}

bool ServiceDiscoveryHandler::setupDiscoveryDomains() {
    const DomainData services = configuration_ ? configuration_->getDomain() : DomainData();
    const DomainData voice = configuration_ ? configuration_->getVoiceServicesDomain() : DomainData();
    // Only the services domain is required. Nothing has been assigned yet, so on failure both
    // domain members stay empty from the reset.
    if (services.domain.empty()) {
        DLOG_WARNING(kLog, "ServicesDomain is empty, unable to setup the discovery domains.");
        addDiscoveryRecord(DraxelDiagnostics::RECORD_WARNING, "Services Domain", "Empty");
        return false;
    }
    servicesDomain_ = services;
    // The fallback copies the origin along with the name, which matters later because
    // hasUpnBasedDnsRequestFailed() looks at the origin of the voice domain. With services domain
    // "alpha" and no voice domain, DNS is asked about "alpha".
    voiceServicesDomain_ = voice.domain.empty() ? services : voice;
    const std::string origin = nameOf(services.origin);
    DLOG_INFO(kLog, kBanner << "Retrieved DNS Domain '" << services.domain << "' from '" << origin << "'");
    addDiscoveryRecord(DraxelDiagnostics::RECORD_NORMAL, "Services Domain", services.domain);
    addDiscoveryRecord(DraxelDiagnostics::RECORD_NORMAL, "Services Domain Source", origin);
    return true;
}

// Returns an EdgeSSODetectorResult value: EmailRequired when there is no domain, otherwise what
// initEdge() reports. A ConnectionFailure does not cut the set-up short, because the entries
// decide for themselves whether they can go on without edge.
int ServiceDiscoveryHandler::setupDiscovery(bool fast) {
    resetDiscoveryState();
    if (!setupDiscoveryDomains()) {
        DLOG_WARNING(kLog, kBanner << "No domain available, unable to setup discovery.");
        return EdgeSSODetectorResult::EmailRequired;
    }
    const std::string excluded = configuration_ ? configuration_->getExcludedServicesList() : std::string();
    // Replaces the set, which drops kinds that an earlier manual or telephony-only attempt added.
    // The entries must therefore add their own exclusions after this call.
    if (excludedServices_) excludedServices_->setExcludedServices(excluded);
    addDiscoveryRecord(DraxelDiagnostics::RECORD_NORMAL, "Excluded Services", excluded.empty() ? "None" : excluded);
    const int edge = initEdge(fast);
    // The fast path skips the nameserver probe, so nameserverReachable_ stays true from the reset
    // and cannot stop a fast attempt.
    if (!fast) {
        discoverNetworkAvailability();
        const bool inEdgeMode = isInEdgeMode();
        DLOG_INFO(kLog, "Is in Edge mode: " << (inEdgeMode ? 1 : 0));
        setTelemetryBoolean("edge", inEdgeMode);
    }
    DLOG_INFO(kLog, kBanner << "Discovery is setup with ServicesDomain: " << servicesDomain_.domain
                            << " and VoiceServicesDomain: " << voiceServicesDomain_.domain);
    addDiscoveryRecord(DraxelDiagnostics::RECORD_NORMAL, "Voice Services Domain", voiceServicesDomain_.domain);
    return edge;
}

int ServiceDiscoveryHandler::initEdge(bool fast) {
    DLOG_INFO(kLog, "Initialising Edge.");
    // Having no edge locator counts as success, so discovery goes on without edge.
    if (!edgeLocator_) return EdgeSSODetectorResult::Success;
    const auto factory = factory_.lock();
    auto edgeConfiguration = std::make_shared<EdgeConfiguration>(
        configuration_, edgeLocator_->getEdgeSSODetector(), factory ? factory->getBackgroundDispatcher() : nullptr);
    return edgeLocator_->initEdge(edgeConfiguration, fast);
}

void ServiceDiscoveryHandler::initEdgeOnBackground() {
    DLOG_INFO(kLog, "Initialising Edge in the background.");
    const auto factory = factory_.lock();
    const auto dispatcher = factory ? factory->getServicesDispatcher() : nullptr;
    // When access is granted the work is queued and the caller is not held up. Otherwise, also
    // when the factory or its dispatcher is gone, edge is initialised at once on the calling
    // thread at the end of the method.
    if (dispatcher && dispatcher->checkForUpdateAccess()) {
        DLOG_INFO(kLog, "Enqueue a non-blocking task in the background.");
        const auto background = factory->getBackgroundDispatcher();
        // Gives up here instead of falling through to the direct call, which would block the
        // caller.
        if (!background) {
            DLOG_WARNING(kLog, "No background dispatcher: edge initialisation skipped.");
            return;
        }
        // The task holds the edge pieces it needs, not the handler.
        background->enqueue(
            [configuration = configuration_, edgeLocator = edgeLocator_, background] {
                DLOG_INFO(kLog, "Initialising Edge.");
                if (!edgeLocator) return;
                auto edgeConfiguration =
                    std::make_shared<EdgeConfiguration>(configuration, edgeLocator->getEdgeSSODetector(), background);
                (void)edgeLocator->initEdge(edgeConfiguration, false);
            },
            "ServiceDiscoveryHandler::initEdgeOnBackground");
        return;
    }
    (void)initEdge(false);
}

void ServiceDiscoveryHandler::onConfigChanged(const std::string& key) {
    if (!ZarvikCoreUtils::caseInsensitiveStringEquals(key, "VoiceServicesDomain")) return;
    // Before the first initialisation there is nothing to redo: the next setupDiscovery() reads
    // the new domain from the configuration and initialises edge itself.
    if (edgeLocator_ && edgeLocator_->isEdgeInitialized()) {
        DLOG_INFO(kLog, "Initializing Edge in response to VoiceServicesDomain config change. ");
        initEdgeOnBackground();
    } else {
        DLOG_INFO(kLog, "Edge not initialized yet, not reacting to VoiceServicesDomain config change. ");
    }
}

void ServiceDiscoveryHandler::discoverNetworkAvailability() {
    DLOG_DEBUG(kLog, "Checking DNS server status with domain: " << voiceServicesDomain_.domain);
    // The trailing dot makes the name fully qualified, so the resolver does not try it with a
    // search suffix: "corp.test" is probed as "corp.test.".
    NameserverConnectivitySensor sensor(voiceServicesDomain_.domain + ".");
    nameserverReachable_ = sensor.canReachConfiguredDnsNameserver();
    if (!nameserverReachable_) DLOG_INFO(kLog, "Can not reach configured DNS nameserver.");
}

void ServiceDiscoveryHandler::initCredentials() {
    DLOG_INFO(kLog, "Initialising Credentials.");
    if (configuration_) configuration_->initCredentials();
}

// Both requests have a DNS session to forget, since discovery goes through dnsEdgeRequest_ while
// the internal connectivity check uses dnsRequest_. Domains and flags are left alone here;
// setupDiscovery() resets them at the next attempt.
void ServiceDiscoveryHandler::onSessionReset() {
    dnsRequest_.resetDnsDiscoverySession();
    dnsEdgeRequest_.resetDnsDiscoverySession();
    if (edgeLocator_) edgeLocator_->unregisterGlobalEdgeStateObserver();
}

// ---- the entries ----

ServiceDiscoveryHandlerResult ServiceDiscoveryHandler::Discover() {
    ZarvikCoreUtils::ScopedTimer timer("ServiceDiscoveryHandler::Discover");
    DLOG_INFO(kLog, "Starting Discovery on background thread. Running full service discovery.");
    lookUpTelemetry();
    setTelemetryString("mode", "full");
    const int setup = setupDiscovery(false);
    // Without a domain there is nothing to ask the cloud or DNS about. A ConnectionFailure is not
    // handled yet, because the cloud lookup below may still settle the matter.
    if (setup == EdgeSSODetectorResult::EmailRequired) {
        DLOG_INFO(kLog, "Unable to setup the discovery process. Returning " << Code::FAILED_MALFORMED_EMAIL_ADDRESS);
        return failure(Code::FAILED_MALFORMED_EMAIL_ADDRESS);
    }
    // Has to come after setupDiscovery(), which replaces the exclusion set, and before
    // doNubraDiscovery(), which skips the cloud lookup when NUBRA is excluded.
    if (isTelephonyOnlyDiscoveryEnabled() && excludedServices_) excludedServices_->addExcludedServices("lorvik,nubra");
    avoidCache_ = false;
    if (cacheManager_) cacheManager_->readCacheData();
    const CasLookupResult cas = doNubraDiscovery(false);
    if (cas.code == CasLookupResult::IS_NUBRA_CUSTOMER) {
        saveToDiscoveryCache(createNubraResult(), cas);
        return createNubraResult();
    }
    // A cloud customer has already returned above, even with edge unable to connect; the failure
    // only stops the DNS-based path that follows.
    if (setup == EdgeSSODetectorResult::ConnectionFailure) {
        DLOG_INFO(kLog, "Unable to setup the discovery process. Returning " << Code::FAILED_EDGE_CONNECTION);
        return failure(Code::FAILED_EDGE_CONNECTION);
    }
    DLOG_INFO(kLog, "Domain '" << servicesDomain_.domain
                               << "' is not a nubra customer. Making Kelvo90 Based Discovery with DnsQueryDomain: '"
                               << voiceServicesDomain_.domain << "'");
    ServiceDiscoveryHandlerResult dns = getDnsResults(dnsEdgeRequest_);
    // This code means neither a nameserver nor usable cached records, so there is nothing to save
    // or act on. Other failures may pass on: with an empty list, the save leaves the cache alone
    // and makeKelvoRequest() hands them back unchanged.
    if (dns.code == Code::FAILED_NO_NETWORK_CONNECTIVITY) return dns;
    // Saves the DNS records and not the outcome of makeKelvoRequest(), so a later run from the
    // cache can repeat the configuration step from the same starting point.
    saveToDiscoveryCache(dns, cas);
    ServiceDiscoveryHandlerResult result = makeKelvoRequest(dns, false);
    DiscoveryLogUtils::LogServiceInformationVect("ServiceDiscoveryHandler::Discover", result.services, false);
    return result;
}

// Follows the order of Discover() but takes its service records from the cache, asks the cloud
// director its fast-login question and uses the fast retrieval flow. Nameserver reachability is
// neither probed nor consulted.
ServiceDiscoveryHandlerResult ServiceDiscoveryHandler::FastDiscover() {
    ZarvikCoreUtils::ScopedTimer timer("ServiceDiscoveryHandler::FastDiscover");
    DLOG_INFO(kLog, "Starting Fast Discovery on background thread. Running fast service discovery.");
    lookUpTelemetry();
    setTelemetryString("mode", "fast");
    const int setup = setupDiscovery(true);
    if (setup == EdgeSSODetectorResult::EmailRequired) {
        DLOG_INFO(kLog,
                  "Unable to setup the fast discovery process. Returning " << Code::FAILED_MALFORMED_EMAIL_ADDRESS);
        return failure(Code::FAILED_MALFORMED_EMAIL_ADDRESS);
    }
    if (isTelephonyOnlyDiscoveryEnabled() && excludedServices_) excludedServices_->addExcludedServices("lorvik,nubra");
    if (cacheManager_) cacheManager_->readCacheData();
    const CasLookupResult cas = doNubraDiscovery(true);
    if (cas.code == CasLookupResult::IS_NUBRA_CUSTOMER) {
        saveToDiscoveryConfigStore(createNubraResult());
        return createNubraResult();
    }
    if (setup == EdgeSSODetectorResult::ConnectionFailure) {
        DLOG_INFO(kLog, "Unable to setup the fast discovery process. Returning " << Code::FAILED_EDGE_CONNECTION);
        return failure(Code::FAILED_EDGE_CONNECTION);
    }
    DLOG_INFO(kLog, "Domain '" << servicesDomain_.domain
                               << "' is not a nubra customer. Making Kelvo90 Based Discovery with DnsQueryDomain: '"
                               << voiceServicesDomain_.domain << "'");
    // Goes straight to the cache. Without a cache manager this gives FAILED_NO_SRV_RECORDS_FOUND
    // with no services, which makeKelvoRequest() returns unchanged.
    ServiceDiscoveryHandlerResult dns = getDnsResultsFromCache();
    // The records have just come out of the cache, so only the config store is written, and only
    // if the code is SUCCESS.
    saveToDiscoveryConfigStore(dns);
    ServiceDiscoveryHandlerResult result = makeKelvoRequest(dns, true);
    DiscoveryLogUtils::LogServiceInformationVect("ServiceDiscoveryHandler::FastDiscover", result.services, false);
    return result;
}

ServiceDiscoveryHandlerResult ServiceDiscoveryHandler::ManualDiscovery(unsigned int authenticatorId, bool isFastLogin) {
    ZarvikCoreUtils::ScopedTimer timer("ServiceDiscoveryHandler::ManualDiscovery");
    DLOG_INFO(kLog, "Starting discovery on background thread. Making a manual Dns discovery only. isFastLogin: "
                        << (isFastLogin ? 1 : 0));
    lookUpTelemetry();
    const int setup = setupDiscovery(isFastLogin);
    if (setup == EdgeSSODetectorResult::EmailRequired) {
        DLOG_WARNING(kLog, "Unable to setup the discovery process. Returning " << Code::FAILED_MALFORMED_EMAIL_ADDRESS);
        return failure(Code::FAILED_MALFORMED_EMAIL_ADDRESS);
    }
    // Id 1201, the cloud authenticator by its log text below, may continue without an edge
    // connection; every other id stops here.
    if (setup == EdgeSSODetectorResult::ConnectionFailure && authenticatorId != 1201) {
        DLOG_WARNING(kLog, "Unable to setup the discovery process. Returning " << Code::FAILED_EDGE_CONNECTION);
        return failure(Code::FAILED_EDGE_CONNECTION);
    }
    avoidCache_ = false;
    if (cacheManager_) cacheManager_->readCacheData();
    // A full manual attempt may fall back on the cache only if it holds this authenticator's
    // service. For id 1000 with no such entry avoidCache_ becomes true, and if the nameserver
    // cannot be reached either, the attempt ends in FAILED_NO_NETWORK_CONNECTIVITY. Fast login is
    // exempt, as its flows read the cache directly without looking at the flag.
    if (!isFastLogin && !(cacheManager_ && cacheManager_->isServiceInCache(authenticatorId))) {
        DLOG_INFO(kLog, "Force Dns Discovery.");
        avoidCache_ = true;
    }
    const auto exclude = [this](const char* list) {
        if (excludedServices_) excludedServices_->addExcludedServices(list);
    };
    // The known ids first exclude the kinds they do not want, so that lookups given
    // excludedServices_ work with the narrowed choice. These add to the administrator's exclusions
    // and last until the set is next replaced.
    switch (authenticatorId) {
        case 1200:
            DLOG_INFO(kLog, "The manual authenticator set is LORVIK 8.x, excluding YELT and Nubra from discovery");
            exclude("corvix,nubra");
            return doManualDiscoveryForLorvik(isFastLogin);
        case 1201:
            DLOG_INFO(kLog, "The manual authenticator set is Nubra, excluding LORVIK and YELT from discovery");
            exclude("lorvik,corvix");
            return doManualDiscoveryForNubra(isFastLogin);
        case 2100:
            DLOG_INFO(kLog,
                      "The manual authenticator set is CORVIX 8.x, excluding LORVIK, YELT and Nubra from discovery");
            exclude("lorvik,corvix,nubra");
            // All three kinds are excluded and no lookup follows: the answer for this id is fixed.
            return createTelephonyResult(isFastLogin);
        case 1000:
            DLOG_INFO(
                kLog,
                "The manual authenticator set is CORVIX 9.x and above, excluding LORVIK and NUBRA from discovery");
            exclude("lorvik,nubra");
            return doManualDiscoveryForKelvo90(isFastLogin);
        default:
            setTelemetryString("mode", "manual");
            // An id without a flow yields SUCCESS with an empty list, so callers cannot take the
            // code alone as proof that a service was found.
            return ServiceDiscoveryHandlerResult(Code::SUCCESS, {});
    }
}

// ---- cloud and DNS steps ----

CasLookupResult ServiceDiscoveryHandler::doNubraDiscovery(bool fast) {
    if (excludedServices_ && excludedServices_->isServiceExcluded(ServiceDiscoveryExcludedServiceType::NUBRA)) {
        DLOG_INFO(kLog, "Nubra Service is excluded. Skipping Cas Lookup.");
        // UNKNOWN_CUSTOMER sends the entries on to DNS. The early return also means that
        // hybridDirector_ is not told of a verdict, since none was sought.
        return CasLookupResult(CasLookupResult::UNKNOWN_CUSTOMER);
    }
    CasLookupResult cas(CasLookupResult::UNKNOWN_CUSTOMER);
    if (casDirector_) {
        if (fast) {
            cas = casDirector_->determineIsNubraCustomerForFastLogin(servicesDomain_.domain);
        } else {
            // Reachability is passed on the full path only, because only the full set-up probes
            // it.
            cas = casDirector_->determineIsNubraCustomer(servicesDomain_.domain, nameserverReachable_);
        }
    }
    if (!fast) setTelemetryBoolean("cas", true);
    if (hybridDirector_) hybridDirector_->determineSsoFeatureConfiguration(cas);
    return cas;
}

bool ServiceDiscoveryHandler::canVoiceServicesDomainDataBePopulatedFromCache() {
    // The cache must be allowed for this attempt, exist, and hold data for the voice domain now in
    // use; records saved under another domain do not qualify.
    if (!avoidCache_ && cacheManager_ && cacheManager_->containsVoiceServicesDomainData(voiceServicesDomain_.domain)) {
        DLOG_INFO(kLog, "Can use Discovery cache to populate Service Discovery Result.");
        return true;
    }
    DLOG_INFO(kLog, "Discovery Cache can't be used because cache empty / different domain supplied"
                        << (avoidCache_ ? " / avoidCache set to true." : "."));
    return false;
}

ServiceDiscoveryHandlerResult ServiceDiscoveryHandler::getDnsResults(ServiceDiscoveryRequest& request) {
    setTelemetryBoolean("dns", true);
    // Settled before the server is asked, because the answer is needed twice: an unreachable
    // nameserver is fatal only without a usable cache, and a failed lookup may be replaced only
    // with one.
    const bool fromCache = canVoiceServicesDomainDataBePopulatedFromCache();
    if (!nameserverReachable_ && !fromCache) return failure(Code::FAILED_NO_NETWORK_CONNECTIVITY);
    ServiceDiscoveryHandlerResult result = getDnsResultFromServer(request);
    // With the nameserver down and a usable cache, the call above returns
    // FAILED_NO_NETWORK_CONNECTIVITY without sending a query, and the cached services take its
    // place here. FAILED_MALFORMED_EMAIL_ADDRESS is not a lookup failure in this sense and goes to
    // the caller even when the cache could answer.
    if (hasDnsLookupFailed(result.code) && fromCache) result = getDnsResultsFromCache();
    return result;
}

ServiceDiscoveryHandlerResult ServiceDiscoveryHandler::getDnsResultFromServer(ServiceDiscoveryRequest& request) {
    if (!nameserverReachable_) return failure(Code::FAILED_NO_NETWORK_CONNECTIVITY);
    ServiceDiscoveryHandlerResult result = request.makeDiscoveryRequest(voiceServicesDomain_.domain, excludedServices_);
    // A domain taken from the Windows user principal name may simply be unsuitable for discovery.
    // Its failure is therefore reported with the code the entries use when there is no domain at
    // all.
    if (hasUpnBasedDnsRequestFailed(result)) {
        DLOG_INFO(kLog, "Dns has failed using a domain retrieved from UPN. Returning '" << result.code << "'");
        return failure(Code::FAILED_MALFORMED_EMAIL_ADDRESS);
    }
    return result;
}

ServiceDiscoveryHandlerResult ServiceDiscoveryHandler::getDnsResultsFromCache() {
    setTelemetryBoolean("dns", true);
    DLOG_INFO(kLog, "Using cached DNS result.");
    // Read by determineCurrentNetworkType(): cached records do not prove that the internal network
    // can be reached now, so that method checks before relying on it.
    usedCachedDnsResult_ = true;
    return cacheManager_ ? cacheManager_->getServiceInformationFromCache(excludedServices_)
                         : failure(Code::FAILED_NO_SRV_RECORDS_FOUND);
}

bool ServiceDiscoveryHandler::hasDnsLookupFailed(Code::Code code) {
    return code == Code::FAILED_DISCOVERY || code == Code::FAILED_NO_NETWORK_CONNECTIVITY ||
           code == Code::FAILED_NO_SRV_RECORDS_FOUND;
}

bool ServiceDiscoveryHandler::hasUpnBasedDnsRequestFailed(const ServiceDiscoveryHandlerResult& result) const {
    // FAILED_NO_NETWORK_CONNECTIVITY is left out, since a missing network says nothing about
    // whether the domain was right.
    return (result.code == Code::FAILED_DISCOVERY || result.code == Code::FAILED_NO_SRV_RECORDS_FOUND) &&
           voiceServicesDomain_.origin == DomainOrigin::WINDOWS_UPN;
}

// ---- saving ----

void ServiceDiscoveryHandler::saveToDiscoveryCache(const ServiceDiscoveryHandlerResult& result,
                                                   const CasLookupResult& cas) {
    ZarvikCoreUtils::ScopedTimer timer("ServiceDiscoveryHandler::saveToDiscoveryCache");
    DLOG_DEBUG(kLog, "saving to discovery cache");
    // A failed discovery found nothing: writing it would replace the last
    // services found, which are what the next failure falls back to.
    if (result.code != Code::SUCCESS && result.services.empty()) {
        DLOG_INFO(kLog, "Discovery failed with '" << result.code << "', keeping the discovery cache as it is.");
        return;
    }
    if (cacheManager_) {
        // An undecided lookup uses the overload without a verdict, so UNKNOWN_CUSTOMER is not
        // passed on as if it were an answer.
        if (cas != CasLookupResult(CasLookupResult::UNKNOWN_CUSTOMER)) {
            cacheManager_->writeToCache(servicesDomain_.domain, voiceServicesDomain_.domain, result.services, cas);
        } else {
            cacheManager_->writeToCache(servicesDomain_.domain, voiceServicesDomain_.domain, result.services);
        }
    }
    // An error code that comes with services passes the guard above and reaches the cache, but
    // stops at the code check in this call, so the config store sees only successful results.
    saveToDiscoveryConfigStore(result);
}

void ServiceDiscoveryHandler::saveToDiscoveryConfigStore(const ServiceDiscoveryHandlerResult& result) {
    if (result.code != Code::SUCCESS) return;
    if (configuration_) configuration_->saveServiceDiscoveryInfoToConfigStore(result.services);
    DiscoveryLogUtils::LogServiceInformationVect("ServiceDiscoveryHandler::saveToDiscoveryConfigStore", result.services,
                                                 false);
}

// ---- call control ----

bool ServiceDiscoveryHandler::isCorvixServiceInformationAvailable(const ServiceDiscoveryHandlerResult& result) {
    if (result.services.empty()) {
        DLOG_DEBUG(kLog, "service discovery result is empty");
        return false;
    }
    // Only the first service counts, so the order of the list decides. With _lorviklogin first and
    // _morvane-yelt second this returns false, and makeKelvoRequest() takes the LORVIK path.
    if (result.services.front().getServiceName() == ServiceName::CORVIX_MORVANE_YELT) {
        DLOG_INFO(kLog, "The priority record is _morvane-yelt");
        return true;
    }
    DLOG_INFO(kLog, "The priority record is not _morvane-yelt");
    return false;
}

bool ServiceDiscoveryHandler::isLorvikServiceInformationAvailable(const ServiceDiscoveryHandlerResult& result) {
    if (result.services.empty()) {
        DLOG_DEBUG(kLog, "service discovery result is empty");
        return false;
    }
    if (result.services.front().getServiceName() == ServiceName::LORVIK_LORVIKLOGIN) {
        DLOG_INFO(kLog, "The priority record is _lorviklogin");
        return true;
    }
    DLOG_INFO(kLog, "The priority record is not _lorviklogin");
    return false;
}

// Acts on the leading record. For CORVIX the outcome of a retrieval flow replaces the DNS result;
// for LORVIK a full run also starts the TFTP download, and the DNS result is returned. Anything
// else, including an empty or failed result, comes back as it was.
ServiceDiscoveryHandlerResult ServiceDiscoveryHandler::makeKelvoRequest(const ServiceDiscoveryHandlerResult& dnsResult,
                                                                        bool fast) {
    ZarvikCoreUtils::ScopedTimer timer("ServiceDiscoveryHandler::makeKelvoRequest");
    if (isCorvixServiceInformationAvailable(dnsResult)) {
        DLOG_INFO(kLog, "Found service: " << dnsResult.services.front().getServiceName() << " from dns discovery.");
        setTelemetryBoolean("corvix_service_profile", true);
        if (!flowFactory_) return failure(Code::FAILED_UNKNOWN);
        // determineCurrentNetworkType() may send a DNS query of its own, so it is evaluated on the
        // full path only.
        const auto flow = fast ? flowFactory_->createFastLoginRetrievalFlow()
                               : flowFactory_->createRetrievalFlow(determineCurrentNetworkType());
        if (!flow) return failure(Code::FAILED_UNKNOWN);
        return fast ? flow->getConfiguration(dnsResult) : flow->retrieveConfiguration(dnsResult);
    }
    if (isLorvikServiceInformationAvailable(dnsResult)) {
        DLOG_INFO(kLog, "Found service: " << dnsResult.services.front().getServiceName() << " from dns discovery.");
        attemptTFTPServerFileDownload(fast);
    }
    return dnsResult;
}

void ServiceDiscoveryHandler::attemptTFTPServerFileDownload(bool fast) {
    // Does nothing for fast login, so callers need not test the mode themselves.
    if (fast) return;
    TftpConfigDownloader::create(factory_.lock())->commenceDownload();
}

// ---- network ----

bool ServiceDiscoveryHandler::isInEdgeMode() { return edgeLocator_ && edgeLocator_->isInEdgeMode(); }

// Edge mode takes precedence. NO_CONNECTIVITY needs two facts together, that the records came from
// the cache and that the live check fails. Records fresh from a server already show that the
// network answers, so the check and its query are then skipped.
CurrentNetworkType::Type ServiceDiscoveryHandler::determineCurrentNetworkType() {
    if (isInEdgeMode()) return CurrentNetworkType::EDGE_NETWORK;
    if (usedCachedDnsResult_ && !isInternalConnectivityAvailable()) return CurrentNetworkType::NO_CONNECTIVITY;
    return CurrentNetworkType::INTERNAL_NETWORK;
}

bool ServiceDiscoveryHandler::isInternalConnectivityAvailable() {
    // Only a positive answer from edge detection is final; a negative one, or edge being disabled,
    // still leads to the DNS query below.
    if (edgeLocator_ && edgeLocator_->isEdgeEnabled() && edgeLocator_->isInternalConnectivityAvailable()) {
        DLOG_DEBUG(kLog, "edge detection reports internal connectivity available");
        return true;
    }
    DLOG_DEBUG(kLog, "About to make DNS query to test internal connectivity");
    ServiceDiscoveryHandlerResult result = dnsRequest_.makeDnsRequest(voiceServicesDomain_.domain, excludedServices_);
    // Connectivity is inferred from the CORVIX record leading the answer. A reply that has another
    // service in front counts as not available, even though DNS responded.
    const bool available = isCorvixServiceInformationAvailable(result);
    DLOG_DEBUG(kLog, (available ? "dns lookup reports internal connectivity available"
                                : "internal connectivity not available"));
    return available;
}

bool ServiceDiscoveryHandler::isOnPremUser(const ServiceDiscoveryHandlerResult& result) {
    switch (result.code) {
        case Code::SUCCESS:
        // Missing or refused credentials count like SUCCESS: to be asked for an edge or KELVO90
        // login, discovery must have moved past the cloud answer to the on-premises side.
        case Code::FAILED_EDGE_CREDENTIALS_NOT_SET:
        case Code::FAILED_EDGE_AUTHENTICATION:
        case Code::FAILED_KELVO90_CREDENTIALS_NOT_SET:
        case Code::FAILED_KELVO90_AUTHENTICATION:
            DLOG_INFO(kLog, "Determined from Service Discovery result that user IS NOT a nubra customer. ");
            return true;
        default:
            return false;
    }
}

bool ServiceDiscoveryHandler::needsEdgeSSOCredentials() {
    // isInEdgeMode() has to come first, since it also tests edgeLocator_ for null and the next
    // call depends on that. An empty token is what marks the credentials as still needed.
    const bool needs = isInEdgeMode() && edgeLocator_->isEdgeInSSOMode() && configuration_ &&
                       configuration_->getEdgeCredentials().token.empty();
    DLOG_INFO(kLog, "Need SSO Credentials = " << (needs ? 1 : 0));
    return needs;
}

bool ServiceDiscoveryHandler::isTelephonyOnlyDiscoveryEnabled() {
    // No configuration reads as off, so LORVIK and NUBRA are not excluded on this account.
    return configuration_ && configuration_->getTelephonyOnlyDiscoveryEnabled();
}

bool ServiceDiscoveryHandler::isQueltoSDKModeEnabled() {
    return configuration_ && configuration_->getQueltoSDKModeEnabled();
}

bool ServiceDiscoveryHandler::UpdatePresenceServerAddressList(std::shared_ptr<std::vector<std::string>> list) {
    return manualConfig_ && manualConfig_->updatePresenceServerAddressList(std::move(list));
}

// ---- manual discovery ----

CasLookupResult ServiceDiscoveryHandler::cachedCasVerdict() {
    // Consults only the cached verdict, which lets the manual flows store it beside their DNS
    // records without a new cloud lookup.
    return casDirector_ ? casDirector_->determineIsNubraCustomerFromCache(servicesDomain_.domain).result
                        : CasLookupResult(CasLookupResult::UNKNOWN_CUSTOMER);
}

ServiceDiscoveryHandlerResult ServiceDiscoveryHandler::doManualDiscoveryForLorvik(bool fast) {
    // The answer is fixed from the start. The DNS lookup below only serves to refresh the cache
    // and the config store, and its failure does not change what is returned.
    ServiceDiscoveryHandlerResult answer = createManualLorvikResult();
    std::string address;
    if (manualConfig_) {
        manualConfig_->resetKelvoServiceProfileActive();
        address = manualConfig_->getPresenceServerAddress();
    }
    if (!address.empty()) {
        setTelemetryString("mode", "manual");
        if (configuration_) configuration_->saveManualPresenceServerTypeToConfigStore(L"LORVIK");
        DLOG_INFO(kLog, "The Presence Server Address exists. Not attempting dns lookup.");
    } else {
        DLOG_INFO(kLog, "The Presence Server Address does not exist. Attempting dns lookup.");
        ServiceDiscoveryHandlerResult dns = fast ? getDnsResultsFromCache() : getDnsResults(dnsEdgeRequest_);
        saveToDiscoveryCache(dns, cachedCasVerdict());
        // "partial" marks a manual choice that still needed DNS, "manual" one where the configured
        // address was enough.
        setTelemetryString("mode", "partial");
    }
    attemptTFTPServerFileDownload(fast);
    return answer;
}

ServiceDiscoveryHandlerResult ServiceDiscoveryHandler::doManualDiscoveryForNubra(bool fast) {
    CasLookupResult cas(CasLookupResult::UNKNOWN_CUSTOMER);
    if (excludedServices_ && excludedServices_->isServiceExcluded(ServiceDiscoveryExcludedServiceType::NUBRA)) {
        // ManualDiscovery() does not exclude NUBRA for this id, so the exclusion normally comes
        // from the configured list. The cloud lookup is skipped, but the flow still goes on to its
        // fixed result.
        DLOG_WARNING(kLog, "Nubra Service is excluded but we are in the manual nubra authenticator flow!");
    } else if (casDirector_) {
        cas = fast ? casDirector_->determineIsNubraCustomerForFastLogin(servicesDomain_.domain)
                   : casDirector_->determineIsNubraCustomer(servicesDomain_.domain, nameserverReachable_);
    }
    if (hybridDirector_) hybridDirector_->determineSsoFeatureConfiguration(cas);
    // The verdict is saved with the result but cannot overrule it: the authenticator was chosen by
    // hand, so NUBRA is returned whatever cas says.
    saveToDiscoveryCache(createNubraResult(), cas);
    setTelemetryString("mode", "manual");
    setTelemetryBoolean("cas", true);
    return createNubraResult();
}

ServiceDiscoveryHandlerResult ServiceDiscoveryHandler::createTelephonyResult(bool fast) {
    // The fixed result is returned without being written to the cache or the config store.
    ServiceDiscoveryHandlerResult result = createLegacyTelephonyResult();
    setTelemetryString("mode", "manual");
    attemptTFTPServerFileDownload(fast);
    return result;
}

ServiceDiscoveryHandlerResult ServiceDiscoveryHandler::doManualDiscoveryForKelvo90(bool fast) {
    HostPortPair server("", 0);
    if (manualConfig_) {
        manualConfig_->resetKelvoServiceProfileActive();
        server = manualConfig_->getCentralYeltServer();
    }
    // An empty host, also the case without manualConfig_, means DNS has to find the server. The
    // rest of this branch mirrors the end of Discover(), except that the verdict saved with the
    // records is the cached one.
    if (server.getHost().empty()) {
        ServiceDiscoveryHandlerResult dns = fast ? getDnsResultsFromCache() : getDnsResults(dnsEdgeRequest_);
        setTelemetryString("mode", "partial");
        if (dns.code == Code::FAILED_NO_NETWORK_CONNECTIVITY) return dns;
        saveToDiscoveryCache(dns, cachedCasVerdict());
        return makeKelvoRequest(dns, fast);
    }
    const ServiceDiscoveryHandlerResult connection = getServerConnectionInfo(server);
    ServiceDiscoveryHandlerResult result;
    if (fast) {
        const auto flow = flowFactory_ ? flowFactory_->createFastLoginRetrievalFlow() : nullptr;
        // The connection built from the configured server goes in where makeKelvoRequest() would
        // pass DNS records, and a missing factory or flow gives FAILED_UNKNOWN.
        result = flow ? flow->retrieveConfiguration(connection) : failure(Code::FAILED_UNKNOWN);
    } else if (!nameserverReachable_) {
        DLOG_WARNING(kLog, "No Network Connectivity. Returning " << Code::FAILED_NO_NETWORK_CONNECTIVITY);
        // Leaves before the telemetry mode and the presence server type are written below. A
        // failure returned by either retrieval flow does not leave early, so both are still set in
        // that case.
        return failure(Code::FAILED_NO_NETWORK_CONNECTIVITY);
    } else {
        DLOG_INFO(kLog,
                  "The KELVO90 Manual Authenticator is set and the central yelt host is set. Attempting a Full Manual "
                  "Discovery Flow.");
        result = manualFlow_ ? manualFlow_->retrieveConfiguration(connection) : failure(Code::FAILED_UNKNOWN);
    }
    setTelemetryString("mode", "manual");
    if (configuration_) configuration_->saveManualPresenceServerTypeToConfigStore(L"LORVIK");
    DLOG_INFO(kLog, "Set the Presence Server as LORVIK in memory store");
    return result;
}

}  // namespace DraxelUnified
