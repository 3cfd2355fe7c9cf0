#pragma once
// One discovery from start to end: the services domain and the DNS query
// domain, the excluded services, edge initialisation, the name-server check,
// the cloud lookup, DNS SRV and the edge gateway with the discovery cache as
// fall-back, the cache writes and the call-control configuration retrieval.
// Three entries: a full discovery (Discover), a fast discovery for fast login
// from cached data (FastDiscover) and a manual discovery for an
// authenticator the user chose (ManualDiscovery). Each answers a result code
// and the ranked services; nothing throws.
//
// Threads: the discovery handler business object calls initCredentials() and
// one entry at a time on its background thread, under its own lock; the
// handler itself locks nothing, and the state of one discovery belongs to
// that thread. onSessionReset() comes from the discovery session's reset
// (between discoveries). onConfigChanged() runs on the services dispatcher
// and moves edge initialisation onto the background task dispatcher.
// The telemetry updates go to the record "Login" with an empty id. The
// telemetry service is looked up when each entry starts (an outside library
// registers it after the system service is built); one given to the
// constructor is used instead.

#include <memory>
#include <string>
#include <vector>

#include "kelvo90configretriever/kelvo90configflows/Kelvo90ConfigRetrievalFlow.h"
#include "locationdiscovery/DiscoveryCacheManager.h"
#include "locationdiscovery/DiscoverySession.h"
#include "locationdiscovery/ServiceDiscoveryExcludedServicesManager.h"
#include "locationdiscovery/casdiscovery/CasLookupResult.h"
#include "locationdiscovery/casdiscovery/NubraCasLookupDirector.h"
#include "locationdiscovery/casdiscovery/NubraHybridOnPremSsoDirector.h"
#include "locationdiscovery/dns/EdgeServiceLocator.h"
#include "locationdiscovery/dns/ServiceDiscoveryRequest.h"
#include "locationdiscovery/dns/ServiceLocator.h"
#include "systemservice/kelvo90configretriever/ManualDiscoveryConfig.h"
#include "systemservice/records/ConnectionInformation.h"
#include "systemservice/records/DiscoveryConfigurationInterface.h"
#include "systemservice/records/TelemetryService.h"

namespace DraxelUnified {

class UnifiedFactory;

class ServiceDiscoveryHandler : public DiscoverySessionObserver {
public:
    // The companions in this order; `factory` (optional) gives the client
    // configuration download its configuration, edge work its background
    // task dispatcher and each discovery the registered telemetry service
    // (unless `telemetry` is given). Builds its own DNS and DNS-and-edge requests over
    // `serviceLocator`.
    ServiceDiscoveryHandler(
        std::shared_ptr<DiscoveryConfigurationInterface> configuration,
        std::shared_ptr<ServiceDiscoveryExcludedServicesManager> excludedServices,
        std::shared_ptr<ConnectivityBasedKelvo90ConfigFlowFactory> flowFactory,
        std::shared_ptr<Kelvo90ConfigRetrievalFlow> manualFlow, std::shared_ptr<ServiceLocatorWrapper> serviceLocator,
        std::shared_ptr<EdgeServiceLocator> edgeLocator, std::shared_ptr<NubraCasLookupDirector> casDirector,
        std::shared_ptr<DiscoveryCacheManager> cacheManager, std::shared_ptr<ManualDiscoveryConfig> manualConfig,
        std::shared_ptr<NubraHybridOnPremSsoDirector> hybridDirector, std::shared_ptr<TelemetryService> telemetry,
        std::shared_ptr<UnifiedFactory> factory = nullptr);

    // The same companions without the service locator, over a new
    // ServiceLocatorWrapperImpl.
    static std::shared_ptr<ServiceDiscoveryHandler> CreateServiceDiscoveryHandler(
        std::shared_ptr<DiscoveryConfigurationInterface> configuration,
        std::shared_ptr<ServiceDiscoveryExcludedServicesManager> excludedServices,
        std::shared_ptr<ConnectivityBasedKelvo90ConfigFlowFactory> flowFactory,
        std::shared_ptr<Kelvo90ConfigRetrievalFlow> manualFlow, std::shared_ptr<EdgeServiceLocator> edgeLocator,
        std::shared_ptr<NubraCasLookupDirector> casDirector, std::shared_ptr<DiscoveryCacheManager> cacheManager,
        std::shared_ptr<ManualDiscoveryConfig> manualConfig,
        std::shared_ptr<NubraHybridOnPremSsoDirector> hybridDirector, std::shared_ptr<TelemetryService> telemetry,
        std::shared_ptr<UnifiedFactory> factory = nullptr);

    // Resets both requests' DNS sessions and unregisters the edge locator
    // from the global edge state.
    void onSessionReset() override;
    ~ServiceDiscoveryHandler() override = default;

    // The entries: the discovery thread, one at a time.
    [[nodiscard]] virtual ServiceDiscoveryHandlerResult ManualDiscovery(unsigned int authenticatorId, bool isFastLogin);
    [[nodiscard]] virtual ServiceDiscoveryHandlerResult Discover();
    [[nodiscard]] virtual ServiceDiscoveryHandlerResult FastDiscover();
    // The name-server check of the DNS query domain (blocks for one lookup).
    virtual void discoverNetworkAvailability();

    // Forwards to the configuration interface (the dispatcher fetches the
    // stored credentials).
    void initCredentials();
    // "VoiceServicesDomain" (any case): edge initialisation again, on the
    // background task dispatcher, once the edge was initialised.
    void onConfigChanged(const std::string& key);
    bool isTelephonyOnlyDiscoveryEnabled();
    bool isQueltoSDKModeEnabled();
    [[nodiscard]] bool UpdatePresenceServerAddressList(std::shared_ptr<std::vector<std::string>> list);
    std::shared_ptr<DiscoveryConfigurationInterface> getConfigurationInterface() const { return configuration_; }
    // The edge locator's view, else a plain DNS probe for the Yelt record.
    bool isInternalConnectivityAvailable();
    CurrentNetworkType::Type determineCurrentNetworkType();
    // True for SUCCESS, 5, 6, 9 and 10.
    bool isOnPremUser(const ServiceDiscoveryHandlerResult& result);
    // Edge in use, in SSO mode and no edge token.
    bool needsEdgeSSOCredentials();

    // The results this handler builds (code SUCCESS, one service).
    static ServiceDiscoveryHandlerResult createNubraResult();
    static ServiceDiscoveryHandlerResult createManualLorvikResult();
    static ServiceDiscoveryHandlerResult createLegacyTelephonyResult();
    static ServiceDiscoveryHandlerResult getServerConnectionInfo(const HostPortPair& server);

    static bool hasDnsLookupFailed(ServiceDiscoveryHandlerResultCode::Code code);

private:
    void resetDiscoveryState();
    bool setupDiscoveryDomains();
    int setupDiscovery(bool fast);
    int initEdge(bool fast);
    void initEdgeOnBackground();
    CasLookupResult doNubraDiscovery(bool fast);
    ServiceDiscoveryHandlerResult getDnsResults(ServiceDiscoveryRequest& request);
    ServiceDiscoveryHandlerResult getDnsResultFromServer(ServiceDiscoveryRequest& request);
    ServiceDiscoveryHandlerResult getDnsResultsFromCache();
    bool canVoiceServicesDomainDataBePopulatedFromCache();
    bool hasUpnBasedDnsRequestFailed(const ServiceDiscoveryHandlerResult& result) const;
    void saveToDiscoveryCache(const ServiceDiscoveryHandlerResult& result, const CasLookupResult& cas);
    void saveToDiscoveryConfigStore(const ServiceDiscoveryHandlerResult& result);
    ServiceDiscoveryHandlerResult makeKelvoRequest(const ServiceDiscoveryHandlerResult& dnsResult, bool fast);
    bool isCorvixServiceInformationAvailable(const ServiceDiscoveryHandlerResult& result);
    bool isLorvikServiceInformationAvailable(const ServiceDiscoveryHandlerResult& result);
    void attemptTFTPServerFileDownload(bool fast);
    ServiceDiscoveryHandlerResult doManualDiscoveryForLorvik(bool fast);
    ServiceDiscoveryHandlerResult doManualDiscoveryForNubra(bool fast);
    ServiceDiscoveryHandlerResult createTelephonyResult(bool fast);
    ServiceDiscoveryHandlerResult doManualDiscoveryForKelvo90(bool fast);
    CasLookupResult cachedCasVerdict();
    bool isInEdgeMode();

    // Discovery thread, at the start of each entry: the telemetry service
    // this discovery writes to.
    void lookUpTelemetry();
    void setTelemetryString(const std::string& field, const std::string& value);
    void setTelemetryBoolean(const std::string& field, bool value);
    bool telemetryPresent();

    const std::shared_ptr<DiscoveryConfigurationInterface> configuration_;
    const std::shared_ptr<ServiceDiscoveryExcludedServicesManager> excludedServices_;
    const std::shared_ptr<ConnectivityBasedKelvo90ConfigFlowFactory> flowFactory_;
    const std::shared_ptr<Kelvo90ConfigRetrievalFlow> manualFlow_;
    const std::shared_ptr<EdgeServiceLocator> edgeLocator_;
    const std::shared_ptr<NubraCasLookupDirector> casDirector_;
    const std::shared_ptr<DiscoveryCacheManager> cacheManager_;
    const std::shared_ptr<ManualDiscoveryConfig> manualConfig_;
    const std::shared_ptr<NubraHybridOnPremSsoDirector> hybridDirector_;
    const std::shared_ptr<TelemetryService> telemetry_;  // fixed, or empty: looked up
    const std::weak_ptr<UnifiedFactory> factory_;
    DnsServiceDiscoveryRequest dnsRequest_;
    DnsEdgeServiceDiscoveryRequest dnsEdgeRequest_;

    // The state of one discovery (the discovery thread only).
    bool nameserverReachable_ = true;
    bool avoidCache_ = false;
    DomainData servicesDomain_;
    DomainData voiceServicesDomain_;
    bool usedCachedDnsResult_ = false;
    std::shared_ptr<TelemetryService> currentTelemetry_;
};

}  // namespace DraxelUnified
