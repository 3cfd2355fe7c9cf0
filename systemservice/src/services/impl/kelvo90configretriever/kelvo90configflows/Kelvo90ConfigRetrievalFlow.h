#pragma once
// The retrieval flows: after service discovery has ranked the user's
// services, a flow fetches the call-control configuration of the first one
// (the "_morvane-yelt" record), adds it as the call-control configuration
// store, starts the client configuration file download and hands discovery
// a result whose service list starts with the service the configuration
// names. One flow per network situation: inside the enterprise network
// (from the server, the cache as backup), only through the edge gateway
// (from the cache when possible, refreshed in the background), without
// connectivity (the cache only), fast login (the cache only) and a manually
// entered server (asked at most once per discovery session).
//
// Threads: every flow operation runs on the discovery thread that calls it
// and blocks while the retriever queries the servers; nothing is thrown, a
// failure is a result code. The edge flow's refetch runs on the shared
// utility pool and keeps the flow alive until it has run. A flow keeps no
// state between calls.

#include <memory>
#include <string>
#include <vector>

#include "kelvo90configretriever/Kelvo90ConfigProviderResult.h"
#include "kelvo90configretriever/tftpConfigStore/TftpConfigStore.h"
#include "systemservice/kelvo90configretriever/Kelvo90ConfigProviderWrapper.h"
#include "systemservice/records/ConnectionInformation.h"

namespace draxel {
namespace kelvo90 {
class SSODiscoveryRequestPolicy;
}
}  // namespace draxel

namespace DraxelUnified {

class Kelvo90ConfigRetriever;
class Kelvo90ConfigStoreManager;
class LocatorYeltHostSession;
class SingleSignOnAuthenticationInfoStoreImpl;
class UnifiedFactory;

class Kelvo90ConfigRetrievalFlow {
public:
    // `factory` is the one the client configuration download reads its
    // servers from and adds its store to; without one no download starts.
    Kelvo90ConfigRetrievalFlow(std::shared_ptr<Kelvo90ConfigRetriever> retriever,
                               std::shared_ptr<Kelvo90ConfigStoreManager> storeManager,
                               std::shared_ptr<UnifiedFactory> factory);
    virtual ~Kelvo90ConfigRetrievalFlow() = default;
    Kelvo90ConfigRetrievalFlow(const Kelvo90ConfigRetrievalFlow&) = delete;
    Kelvo90ConfigRetrievalFlow& operator=(const Kelvo90ConfigRetrievalFlow&) = delete;

    // The pre-checks, then getConfiguration(). The discovery thread.
    [[nodiscard]] virtual ServiceDiscoveryHandlerResult retrieveConfiguration(
        const ServiceDiscoveryHandlerResult& discoveryResult);
    // The flow's own retrieval, without the pre-checks: `discoveryResult`
    // must hold at least one service. The discovery thread.
    [[nodiscard]] virtual ServiceDiscoveryHandlerResult getConfiguration(
        const ServiceDiscoveryHandlerResult& discoveryResult) = 0;
    // The retriever's answer; FAILED with everything empty without one.
    [[nodiscard]] virtual Kelvo90ConfigProviderResult getKelvo90Config(const ServiceInformation& service,
                                                                       Kelvo90ProviderOperation::Operation operation);
    // Adds the call-control store and answers its priority service; 15
    // without services when there is no store manager.
    [[nodiscard]] virtual ServiceDiscoveryHandlerResult getServiceFromKelvo90ConfigStore(
        const Kelvo90ConfigProviderResult& providerResult);

    // 3 without services, 8 when the first is not the Yelt record, else 0.
    [[nodiscard]] static ServiceDiscoveryHandlerResultCode::Code preRetrievalTests(
        const ServiceDiscoveryHandlerResult& discoveryResult);
    // The store's service first, then the discovery services without a
    // leading Yelt record; code 0.
    [[nodiscard]] static ServiceDiscoveryHandlerResult mergeKelvo90AndDnsResults(
        const ServiceDiscoveryHandlerResult& storeResult, const ServiceDiscoveryHandlerResult& discoveryResult);
    // The discovery code of a provider code, without services; logs it.
    [[nodiscard]] static ServiceDiscoveryHandlerResult mapKelvo90ResultCodeToServiceDiscoveryResult(
        Kelvo90ConfigProviderResultCode::Code code);

protected:
    // Retrieves with `operation`, adds the store on success, and unless the
    // operation is ONLY_USE_CACHE starts the client configuration download.
    [[nodiscard]] ServiceDiscoveryHandlerResult retrieveAndStoreConfigurationByOperation(
        const ServiceDiscoveryHandlerResult& discoveryResult, Kelvo90ProviderOperation::Operation operation);
    [[nodiscard]] ServiceDiscoveryHandlerResult handleRetrievalSuccessCase(
        const Kelvo90ConfigProviderResult& providerResult, const ServiceDiscoveryHandlerResult& discoveryResult);
    // Starts the client configuration file download (returns at once).
    void commenceClientConfigurationDownload(unsigned int homeYeltMajorVersion) const;

    const std::shared_ptr<Kelvo90ConfigRetriever> retriever;
    const std::shared_ptr<Kelvo90ConfigStoreManager> storeManager;
    const std::shared_ptr<UnifiedFactory> factory;
};

// FETCH_USER_DATA; on a failure other than 9 and 10 the cache as backup.
class InternalNetworkKelvo90ConfigRetrievalFlow : public Kelvo90ConfigRetrievalFlow {
public:
    using Kelvo90ConfigRetrievalFlow::Kelvo90ConfigRetrievalFlow;
    [[nodiscard]] ServiceDiscoveryHandlerResult getConfiguration(
        const ServiceDiscoveryHandlerResult& discoveryResult) override;
};

// USE_CACHE_IF_POSSIBLE. An answer from the cache starts the SSO-enabled
// query of the edge gateway (when the SSO store knows the gateway's sign-on)
// and a background refetch from the server. The client configuration
// download starts only after a success. Owned by a shared pointer (create()).
class EdgeNetworkKelvo90ConfigRetrievalFlow
    : public Kelvo90ConfigRetrievalFlow,
      public std::enable_shared_from_this<EdgeNetworkKelvo90ConfigRetrievalFlow> {
public:
    static std::shared_ptr<EdgeNetworkKelvo90ConfigRetrievalFlow> create(
        std::shared_ptr<Kelvo90ConfigRetriever> retriever, std::shared_ptr<Kelvo90ConfigStoreManager> storeManager,
        std::shared_ptr<SingleSignOnAuthenticationInfoStoreImpl> ssoAuthenticationInfoStore,
        std::shared_ptr<draxel::kelvo90::SSODiscoveryRequestPolicy> discoverySessionSSORequestPolicy,
        std::shared_ptr<UnifiedFactory> factory);

    [[nodiscard]] ServiceDiscoveryHandlerResult getConfiguration(
        const ServiceDiscoveryHandlerResult& discoveryResult) override;
    // Queues the refetch of `service` (FETCH_USER_DATA, result dropped) on
    // the shared utility pool; the task holds the flow. Any thread.
    virtual void spawnNewDiscoveryThread(const ServiceInformation& service);

    // The SSO-enabled query of `yeltHosts` through the session's policy,
    // when the SSO store has a token-reuse or SSO-enabled entry of the edge
    // gateway (1001). The calling thread; blocks for the query.
    void performSsoAuthorizeUrlRequestDiscovery(const std::vector<std::string>& yeltHosts);

protected:
    EdgeNetworkKelvo90ConfigRetrievalFlow(
        std::shared_ptr<Kelvo90ConfigRetriever> retriever, std::shared_ptr<Kelvo90ConfigStoreManager> storeManager,
        std::shared_ptr<SingleSignOnAuthenticationInfoStoreImpl> ssoAuthenticationInfoStore,
        std::shared_ptr<draxel::kelvo90::SSODiscoveryRequestPolicy> discoverySessionSSORequestPolicy,
        std::shared_ptr<UnifiedFactory> factory);

private:
    void retrieveConfigurationOnBackgroundThread(const ServiceInformation& service);

    const std::shared_ptr<SingleSignOnAuthenticationInfoStoreImpl> ssoAuthenticationInfoStore;
    const std::shared_ptr<draxel::kelvo90::SSODiscoveryRequestPolicy> discoverySessionSSORequestPolicy;
};

// ONLY_USE_CACHE, with failure codes rewritten for a network without
// connectivity.
class NoConnectivityKelvo90ConfigRetrievalFlow : public Kelvo90ConfigRetrievalFlow {
public:
    using Kelvo90ConfigRetrievalFlow::Kelvo90ConfigRetrievalFlow;
    [[nodiscard]] ServiceDiscoveryHandlerResult getConfiguration(
        const ServiceDiscoveryHandlerResult& discoveryResult) override;

    // 5, 6 -> 4; 8, 9, 10, 12, 13 -> 7; 3, 14 and above 15 -> 2; others kept.
    static bool returnCodeIsToBeChanged(ServiceDiscoveryHandlerResultCode::Code code);
    static ServiceDiscoveryHandlerResultCode::Code changeReturnCode(ServiceDiscoveryHandlerResultCode::Code code);
};

// ONLY_USE_CACHE.
class FastLoginConfigRetrievalFlow : public Kelvo90ConfigRetrievalFlow {
public:
    using Kelvo90ConfigRetrievalFlow::Kelvo90ConfigRetrievalFlow;
    [[nodiscard]] ServiceDiscoveryHandlerResult getConfiguration(
        const ServiceDiscoveryHandlerResult& discoveryResult) override;
};

// FETCH_ALL against the first service's first server, unless that server
// answered a successful retrieval in this discovery session already (then
// code 1 without a request).
class ManualKelvo90ConfigRetrievalFlow : public Kelvo90ConfigRetrievalFlow {
public:
    ManualKelvo90ConfigRetrievalFlow(std::shared_ptr<Kelvo90ConfigRetriever> retriever,
                                     std::shared_ptr<Kelvo90ConfigStoreManager> storeManager,
                                     std::shared_ptr<LocatorYeltHostSession> locatorYeltHostSession,
                                     std::shared_ptr<UnifiedFactory> factory);
    [[nodiscard]] ServiceDiscoveryHandlerResult getConfiguration(
        const ServiceDiscoveryHandlerResult& discoveryResult) override;

private:
    bool locatorAlreadyExists(const HostPortPair& server) const;

    const std::shared_ptr<LocatorYeltHostSession> locatorYeltHostSession;
};

// Builds the flow of the current network situation. Lives as long as the
// discovery handler; every flow it makes is new. Any thread.
class ConnectivityBasedKelvo90ConfigFlowFactory {
public:
    ConnectivityBasedKelvo90ConfigFlowFactory(
        std::shared_ptr<Kelvo90ConfigRetriever> retriever, std::shared_ptr<Kelvo90ConfigStoreManager> storeManager,
        std::shared_ptr<SingleSignOnAuthenticationInfoStoreImpl> ssoAuthenticationInfoStore,
        std::shared_ptr<draxel::kelvo90::SSODiscoveryRequestPolicy> discoverySessionSSORequestPolicy,
        std::shared_ptr<UnifiedFactory> factory);
    virtual ~ConnectivityBasedKelvo90ConfigFlowFactory() = default;

    // 1 internal, 0 edge, 2 no connectivity; another value the internal flow
    // after a warning.
    [[nodiscard]] virtual std::shared_ptr<Kelvo90ConfigRetrievalFlow> createRetrievalFlow(
        CurrentNetworkType::Type type);
    [[nodiscard]] virtual std::shared_ptr<Kelvo90ConfigRetrievalFlow> createFastLoginRetrievalFlow();

private:
    const std::shared_ptr<Kelvo90ConfigRetriever> retriever;
    const std::shared_ptr<Kelvo90ConfigStoreManager> storeManager;
    const std::shared_ptr<SingleSignOnAuthenticationInfoStoreImpl> ssoAuthenticationInfoStore;
    const std::shared_ptr<draxel::kelvo90::SSODiscoveryRequestPolicy> discoverySessionSSORequestPolicy;
    const std::shared_ptr<UnifiedFactory> factory;
};

}  // namespace DraxelUnified
