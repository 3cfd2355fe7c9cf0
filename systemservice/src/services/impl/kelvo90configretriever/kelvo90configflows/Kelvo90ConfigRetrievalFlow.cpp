/*
 * Turns the ranked service list of discovery into one that starts with the service named by the
 * fetched call-control configuration. retrieveConfiguration() checks the list and hands it to the
 * flow's getConfiguration(), which picks the provider operations to ask the retriever for; the
 * provider code is mapped to a discovery code, and on success the store's service is merged with
 * the discovery services. The flows differ in when they use the cache, which failure codes they
 * pass on and when the client configuration download starts. The shared collaborators are set at
 * construction and not replaced, so the edge flow's pool task reads them without a lock. The
 * factory at the end chooses a flow from the network type.
 */
#include "kelvo90configretriever/kelvo90configflows/Kelvo90ConfigRetrievalFlow.h"

#include <utility>

#include "draxellogger/DraxelLogger.h"
#include "kelvo-config/sso/SSOEnabledQueryDirector.h"
#include "kelvo90configretriever/Kelvo90ConfigStoreManager.h"
#include "kelvo90configretriever/kelvo90configretriever/Kelvo90ConfigRetriever.h"
#include "kelvo90configretriever/tftpConfigStore/TftpConfigDownloader.h"
#include "systemservice/records/ServiceRecord.h"
#include "systemservice/records/SingleSignOnAuthenticationInfoStoreImpl.h"
#include "zarvikcoreutils/ThreadUtils.h"

namespace DraxelUnified {

namespace {

// Shared by the base class, the flows and the factory, so their messages appear under one logger
// name.
const draxellogger::Logger& kLog = draxellogger::getLogger("service-discovery");

using DiscoveryCode = ServiceDiscoveryHandlerResultCode;
using ProviderCode = Kelvo90ConfigProviderResultCode;
using Operation = Kelvo90ProviderOperation;

// The id under which performSsoAuthorizeUrlRequestDiscovery() looks up the edge gateway in the SSO
// store, for both the token-reuse and the SSO-enabled entry.
constexpr std::uint32_t kEdgeAuthenticatorId = 1001;

// A result with an empty service list. Failures made here carry no services, so a caller that
// wants to go on with the DNS services must keep its own discovery result.
ServiceDiscoveryHandlerResult codeOnly(DiscoveryCode::Code code) { return ServiceDiscoveryHandlerResult(code, {}); }

}  // namespace

// Each pointer may be null and is checked where it is used: without a retriever the provider
// result is a default one, without a store manager the store step answers FAILED_UNKNOWN, and
// without a factory the download is skipped with a warning.
Kelvo90ConfigRetrievalFlow::Kelvo90ConfigRetrievalFlow(std::shared_ptr<Kelvo90ConfigRetriever> retrieverIn,
                                                       std::shared_ptr<Kelvo90ConfigStoreManager> storeManagerIn,
                                                       std::shared_ptr<UnifiedFactory> factoryIn)
    : retriever(std::move(retrieverIn)), storeManager(std::move(storeManagerIn)), factory(std::move(factoryIn)) {}

// The fixed frame around the virtual getConfiguration(). When a pre-check fails, the flow's own
// step does not run, so nothing is queried, stored or downloaded, and a flow's rewriting of codes
// does not apply to the pre-check codes.
ServiceDiscoveryHandlerResult Kelvo90ConfigRetrievalFlow::retrieveConfiguration(
    const ServiceDiscoveryHandlerResult& discoveryResult) {
    const DiscoveryCode::Code code = preRetrievalTests(discoveryResult);
    if (code != DiscoveryCode::SUCCESS) return codeOnly(code);
    return getConfiguration(discoveryResult);
}

Kelvo90ConfigProviderResult Kelvo90ConfigRetrievalFlow::getKelvo90Config(const ServiceInformation& service,
                                                                         Operation::Operation operation) {
    // The default result carries no success code, so the mapping sends it to its default branch
    // and the caller sees FAILED_UNKNOWN.
    if (!retriever) return Kelvo90ConfigProviderResult();
    return retriever->retrieveConfig(service, operation);
}

// Reached only after a successful retrieval, through handleRetrievalSuccessCase(). The answer's
// code decides whether the merge takes place.
ServiceDiscoveryHandlerResult Kelvo90ConfigRetrievalFlow::getServiceFromKelvo90ConfigStore(
    const Kelvo90ConfigProviderResult& providerResult) {
    if (!storeManager) return codeOnly(DiscoveryCode::FAILED_UNKNOWN);
    return storeManager->getServiceFromKelvo90ConfigStore(providerResult);
}

DiscoveryCode::Code Kelvo90ConfigRetrievalFlow::preRetrievalTests(
    const ServiceDiscoveryHandlerResult& discoveryResult) {
    // Has to come before the name check below, because front() on an empty vector is undefined.
    if (discoveryResult.services.empty()) {
        DLOG_WARNING(kLog, "No services were found. Returning " << DiscoveryCode::FAILED_NO_SRV_RECORDS_FOUND);
        return DiscoveryCode::FAILED_NO_SRV_RECORDS_FOUND;
    }
    // Only the first service counts. With the list (other, Yelt) the Yelt record is present but
    // not ranked first, so the answer is still FAILED_KELVO90_NO_CONFIGURATION.
    if (discoveryResult.services.front().getServiceName() != ServiceName::CORVIX_MORVANE_YELT) {
        DLOG_WARNING(kLog,
                     "Kelvo 90 Dns Record was not found. Returning " << DiscoveryCode::FAILED_KELVO90_NO_CONFIGURATION);
        return DiscoveryCode::FAILED_KELVO90_NO_CONFIGURATION;
    }
    return DiscoveryCode::SUCCESS;
}

// The common path of the flows except the edge one, which needs the raw provider code between the
// steps. The order is query, map the code, add the store on success, then start the download.
ServiceDiscoveryHandlerResult Kelvo90ConfigRetrievalFlow::retrieveAndStoreConfigurationByOperation(
    const ServiceDiscoveryHandlerResult& discoveryResult, Operation::Operation operation) {
    // getConfiguration() is public and can be called without the pre-checks, so the list is tested
    // again before front() is used.
    if (discoveryResult.services.empty()) return codeOnly(DiscoveryCode::FAILED_NO_SRV_RECORDS_FOUND);
    const ServiceInformation& service = discoveryResult.services.front();
    const Kelvo90ConfigProviderResult providerResult = getKelvo90Config(service, operation);
    ServiceDiscoveryHandlerResult result = mapKelvo90ResultCodeToServiceDiscoveryResult(providerResult.code);
    // A good retrieval can still end as a failure here: the result is replaced by that of the
    // store step, which may carry its own failure code.
    if (result.code == DiscoveryCode::SUCCESS) result = handleRetrievalSuccessCase(providerResult, discoveryResult);
    // This depends on the operation alone, not on the result: the download also starts after a
    // failed server retrieval, with whatever major version the provider result holds. Since
    // cache-only calls skip it, the internal flow's second attempt from the cache does not start a
    // second download.
    if (operation != Operation::ONLY_USE_CACHE) {
        commenceClientConfigurationDownload(providerResult.homeYeltMajorVersion);
    }
    return result;
}

// Adds the store first and merges only when that worked. On a store failure the store's result
// goes back unchanged, without the discovery services being merged into it.
ServiceDiscoveryHandlerResult Kelvo90ConfigRetrievalFlow::handleRetrievalSuccessCase(
    const Kelvo90ConfigProviderResult& providerResult, const ServiceDiscoveryHandlerResult& discoveryResult) {
    ServiceDiscoveryHandlerResult storeResult = getServiceFromKelvo90ConfigStore(providerResult);
    if (storeResult.code != DiscoveryCode::SUCCESS) {
        DLOG_WARNING(kLog, "Unable to retrieve kelvo90 config priority from corvix config store.");
        return storeResult;
    }
    return mergeKelvo90AndDnsResults(storeResult, discoveryResult);
}

// Puts the store's service in the place of the Yelt record. For example, discovery services (Yelt,
// A, B) and store services (S, T) give (S, A, B): only the first store service is taken. With an
// empty store list the result is (A, B), and the code is SUCCESS all the same.
ServiceDiscoveryHandlerResult Kelvo90ConfigRetrievalFlow::mergeKelvo90AndDnsResults(
    const ServiceDiscoveryHandlerResult& storeResult, const ServiceDiscoveryHandlerResult& discoveryResult) {
    // Works on a copy, so the caller's discovery result keeps its Yelt record and can be used for
    // another retrieval.
    std::vector<ServiceInformation> rest = discoveryResult.services;
    // Only a leading Yelt record is removed; one further down the list stays in the result.
    if (!rest.empty() && rest.front().getServiceName() == ServiceName::CORVIX_MORVANE_YELT) {
        DLOG_INFO(kLog, "Locally removing KELVO90 service from dns records.");
        rest.erase(rest.begin());
    }
    std::vector<ServiceInformation> services;
    services.reserve(rest.size() + 1);
    if (!storeResult.services.empty()) services.push_back(storeResult.services.front());
    services.insert(services.end(), rest.begin(), rest.end());
    return ServiceDiscoveryHandlerResult(DiscoveryCode::SUCCESS, services);
}

// Both provider successes become the one code SUCCESS. A caller that has to tell cache from
// server, as the edge flow does, must look at the provider code itself.
ServiceDiscoveryHandlerResult Kelvo90ConfigRetrievalFlow::mapKelvo90ResultCodeToServiceDiscoveryResult(
    ProviderCode::Code code) {
    switch (code) {
        case ProviderCode::SUCCESS_FROM_CACHE:
            DLOG_INFO(kLog, "CORVIX Result : Success - Retrieved CORVIX information from cache.");
            return codeOnly(DiscoveryCode::SUCCESS);
        case ProviderCode::SUCCESS_FROM_SERVER:
            DLOG_INFO(kLog, "CORVIX Result : Success - Retrieved CORVIX information from server.");
            return codeOnly(DiscoveryCode::SUCCESS);
        case ProviderCode::FAILED_USER_LOOKUP:
            DLOG_WARNING(kLog, "CORVIX Result : Failed - User lookup failure.");
            return codeOnly(DiscoveryCode::FAILED_KELVO90_USER_LOOKUP);
        case ProviderCode::FAILED_USER_LOOKUP_GENERATED_EMAIL:
            DLOG_WARNING(kLog, "CORVIX Result : Failed - User lookup failure with default generated email.");
            return codeOnly(DiscoveryCode::FAILED_KELVO90_USER_LOOKUP_DEFAULT_EMAIL);
        case ProviderCode::FAILED_WITH_GENERATED_IDENTIFIER:
            DLOG_WARNING(kLog, "CORVIX Result : Failed - Generated Identifier Failure.");
            return codeOnly(DiscoveryCode::FAILED_MALFORMED_EMAIL_ADDRESS);
        case ProviderCode::FAILED_AUTHENTICATION:
            DLOG_WARNING(kLog, "CORVIX Result : Failed - Authentication error.");
            return codeOnly(DiscoveryCode::FAILED_KELVO90_AUTHENTICATION);
        case ProviderCode::FAILED_CREDENTIALS_NOT_SET:
            DLOG_WARNING(kLog, "CORVIX Result : Failed - CORVIX credentials are not set.");
            return codeOnly(DiscoveryCode::FAILED_KELVO90_CREDENTIALS_NOT_SET);
        case ProviderCode::FAILED_CONFIGURATION_ERROR:
            return codeOnly(DiscoveryCode::FAILED_KELVO90_NO_CONFIGURATION);
        case ProviderCode::FAILED_CONNECTION:
            DLOG_WARNING(kLog, "CORVIX Result : Failed - CORVIX connection error.");
            return codeOnly(DiscoveryCode::FAILED_KELVO90_CONNECTION);
        case ProviderCode::FAILED_UNTRUSTED_CERT:
            DLOG_WARNING(kLog, "CORVIX Result : Failed - CORVIX certificate not trusted.");
            return codeOnly(DiscoveryCode::FAILED_UNTRUSTED_CERT);
        case ProviderCode::CANCELLED:
            // No other retrieval step answers this code: the flows know it
            // by it.
            DLOG_WARNING(kLog, "CORVIX Result : Failed - the retrieval was cancelled.");
            return codeOnly(DiscoveryCode::FAILED_DISCOVERY);
        // Also takes the default provider result that getKelvo90Config() gives without a
        // retriever.
        default:
            DLOG_WARNING(kLog, "CORVIX Result : Failed - CORVIX failed Unknown Error.");
            return codeOnly(DiscoveryCode::FAILED_UNKNOWN);
    }
}

// Called directly by the edge flow and through retrieveAndStoreConfigurationByOperation() by the
// others. A missing factory is only logged and leaves the result of the retrieval as it is.
void Kelvo90ConfigRetrievalFlow::commenceClientConfigurationDownload(unsigned int homeYeltMajorVersion) const {
    if (!factory) {
        DLOG_WARNING(kLog, "No factory: the client configuration file is not downloaded.");
        return;
    }
    TftpConfigDownloader::create(factory, homeYeltMajorVersion)->commenceDownload();
}

// ---- internal network -------------------------------------------------------

ServiceDiscoveryHandlerResult InternalNetworkKelvo90ConfigRetrievalFlow::getConfiguration(
    const ServiceDiscoveryHandlerResult& discoveryResult) {
    // Kept in its own variable through the cache attempt, because it is what the caller gets if
    // the cache fails too. For example, FAILED_KELVO90_CONNECTION from the server followed by
    // FAILED_UNKNOWN from the cache returns FAILED_KELVO90_CONNECTION, the reason the server
    // attempt failed.
    ServiceDiscoveryHandlerResult result =
        retrieveAndStoreConfigurationByOperation(discoveryResult, Operation::FETCH_USER_DATA);
    // A cancelled retrieval (FAILED_DISCOVERY) is no server failure either:
    // the cache is not asked, so nothing of a reset's previous user comes
    // back from it.
    if (result.code == DiscoveryCode::SUCCESS || result.code == DiscoveryCode::FAILED_KELVO90_CREDENTIALS_NOT_SET ||
        result.code == DiscoveryCode::FAILED_KELVO90_AUTHENTICATION || result.code == DiscoveryCode::FAILED_DISCOVERY) {
        return result;
    }
    // Missing or refused credentials have already returned above, so cached data does not hide
    // them from the user. A store step that failed after a good fetch also arrives here, unless
    // its code is one of those listed above.
    DLOG_WARNING(kLog, "Retrieval from the server has failed. Trying from cache as backup.");
    ServiceDiscoveryHandlerResult cached =
        retrieveAndStoreConfigurationByOperation(discoveryResult, Operation::ONLY_USE_CACHE);
    if (cached.code == DiscoveryCode::SUCCESS) return cached;
    DLOG_WARNING(kLog, "Retrieval from cache was not successful. Returning result from server.");
    return result;
}

// ---- edge only --------------------------------------------------------------

std::shared_ptr<EdgeNetworkKelvo90ConfigRetrievalFlow> EdgeNetworkKelvo90ConfigRetrievalFlow::create(
    std::shared_ptr<Kelvo90ConfigRetriever> retriever, std::shared_ptr<Kelvo90ConfigStoreManager> storeManager,
    std::shared_ptr<SingleSignOnAuthenticationInfoStoreImpl> ssoAuthenticationInfoStore,
    std::shared_ptr<draxel::kelvo90::SSODiscoveryRequestPolicy> discoverySessionSSORequestPolicy,
    std::shared_ptr<UnifiedFactory> factory) {
    // Uses plain new because std::make_shared cannot reach the protected constructor. Going
    // through create() ensures that a shared pointer owns the flow, which shared_from_this() in
    // spawnNewDiscoveryThread() depends on.
    return std::shared_ptr<EdgeNetworkKelvo90ConfigRetrievalFlow>(new EdgeNetworkKelvo90ConfigRetrievalFlow(
        std::move(retriever), std::move(storeManager), std::move(ssoAuthenticationInfoStore),
        std::move(discoverySessionSSORequestPolicy), std::move(factory)));
}

EdgeNetworkKelvo90ConfigRetrievalFlow::EdgeNetworkKelvo90ConfigRetrievalFlow(
    std::shared_ptr<Kelvo90ConfigRetriever> retrieverIn, std::shared_ptr<Kelvo90ConfigStoreManager> storeManagerIn,
    std::shared_ptr<SingleSignOnAuthenticationInfoStoreImpl> store,
    std::shared_ptr<draxel::kelvo90::SSODiscoveryRequestPolicy> policy, std::shared_ptr<UnifiedFactory> factoryIn)
    : Kelvo90ConfigRetrievalFlow(std::move(retrieverIn), std::move(storeManagerIn), std::move(factoryIn)),
      ssoAuthenticationInfoStore(std::move(store)),
      discoverySessionSSORequestPolicy(std::move(policy)) {}

// Answers from the cache when it can and has the data fetched again in the background, so the
// caller does not wait for that refetch. A failed retrieval returns before the store and download
// steps, unlike in retrieveAndStoreConfigurationByOperation(), where the download starts
// regardless.
ServiceDiscoveryHandlerResult EdgeNetworkKelvo90ConfigRetrievalFlow::getConfiguration(
    const ServiceDiscoveryHandlerResult& discoveryResult) {
    if (discoveryResult.services.empty()) return codeOnly(DiscoveryCode::FAILED_NO_SRV_RECORDS_FOUND);
    const ServiceInformation& service = discoveryResult.services.front();
    const Kelvo90ConfigProviderResult providerResult = getKelvo90Config(service, Operation::USE_CACHE_IF_POSSIBLE);
    ServiceDiscoveryHandlerResult result = mapKelvo90ResultCodeToServiceDiscoveryResult(providerResult.code);
    if (result.code != DiscoveryCode::SUCCESS) return result;
    // Tests the provider code, because the mapped result no longer shows where the configuration
    // came from. A server answer is fresh and needs no refetch.
    if (providerResult.code == ProviderCode::SUCCESS_FROM_CACHE) {
        DLOG_INFO(kLog, "Success retrieving Kelvo90 Configuration from cache while in Edge Mode.");
        // Runs on the calling thread, so the refetch is queued and the cached configuration stored
        // only after this query has ended. Its outcome does not change the result.
        performSsoAuthorizeUrlRequestDiscovery(providerResult.yeltHosts);
        spawnNewDiscoveryThread(service);
    } else {
        DLOG_INFO(kLog, "Success retrieving Kelvo90 Configuration from server while in Edge Mode.");
    }
    result = handleRetrievalSuccessCase(providerResult, discoveryResult);
    // Starts after a successful retrieval even when the store step above failed; result still
    // carries that failure.
    commenceClientConfigurationDownload(providerResult.homeYeltMajorVersion);
    return result;
}

void EdgeNetworkKelvo90ConfigRetrievalFlow::spawnNewDiscoveryThread(const ServiceInformation& service) {
    // The task's copy of this pointer keeps the flow alive until the refetch has run, even if the
    // discovery that made the flow drops it first. On a flow not owned by a shared pointer,
    // shared_from_this() throws std::bad_weak_ptr.
    auto self = shared_from_this();
    // The service is captured by value: the caller's reference points into its discovery result,
    // which may be gone by the time the pool runs the task.
    ZarvikCoreUtils::ThreadUtils::runInThreadPool(
        [self, service] { self->retrieveConfigurationOnBackgroundThread(service); },
        "Kelvo90ConfigRetrievalManager::retrieveConfigurationOnBackgroundThread");
}

// Runs on a pool thread and asks the retriever directly. The provider result is dropped, so this
// refetch adds no store, starts no download and does not alter the answer already given to
// discovery.
void EdgeNetworkKelvo90ConfigRetrievalFlow::retrieveConfigurationOnBackgroundThread(const ServiceInformation& service) {
    if (!retriever) {
        DLOG_WARNING(kLog, "Config retriever not found");
        return;
    }
    (void)retriever->retrieveConfig(service, Operation::FETCH_USER_DATA);
}

// Passes a series of checks before it queries: an SSO store, an entry for the edge gateway, the
// session's policy and a director built from it. Whichever is missing ends the call early, and
// since nothing is returned, the log is the only trace of a failure.
void EdgeNetworkKelvo90ConfigRetrievalFlow::performSsoAuthorizeUrlRequestDiscovery(
    const std::vector<std::string>& yeltHosts) {
    if (!ssoAuthenticationInfoStore) {
        DLOG_WARNING(kLog, "The SingleSignOnAuthenticationInfoStoreImpl object is invalid.");
        return;
    }
    // One of the two entries is enough. Having neither is a normal case and returns without a log
    // line.
    if (!ssoAuthenticationInfoStore->getTokenReuseEnabledServiceById(kEdgeAuthenticatorId) &&
        !ssoAuthenticationInfoStore->getSSOEnabledServiceById(kEdgeAuthenticatorId)) {
        return;
    }
    // Checked after the entries, so the warning appears only when the query would otherwise have
    // been made.
    if (!discoverySessionSSORequestPolicy) {
        DLOG_WARNING(kLog,
                     "The DiscoverySessionSSORequestPolicy object is invalid, the discovery session did not have a "
                     "complete instance of it.");
        return;
    }
    const auto director = draxel::kelvo90::SSOEnabledQueryDirector::build(discoverySessionSSORequestPolicy);
    if (!director) {
        DLOG_WARNING(kLog, "The SSOEnabledQueryDirector object is invalid, the factory was unable to build it.");
        return;
    }
    const draxel::kelvo90::KelvoConfigResult::Result result = director->discoverSSO(yeltHosts);
    if (result != draxel::kelvo90::KelvoConfigResult::SUCCESS) {
        DLOG_WARNING(kLog, "The SSO enabled query request did not complete: " << result);
    }
}

// ---- no connectivity --------------------------------------------------------

ServiceDiscoveryHandlerResult NoConnectivityKelvo90ConfigRetrievalFlow::getConfiguration(
    const ServiceDiscoveryHandlerResult& discoveryResult) {
    // A cache-only retrieval, so no client configuration download is started.
    ServiceDiscoveryHandlerResult result =
        retrieveAndStoreConfigurationByOperation(discoveryResult, Operation::ONLY_USE_CACHE);
    // Only the code is replaced; the services in the result stay as they are.
    if (returnCodeIsToBeChanged(result.code)) result.code = changeReturnCode(result.code);
    return result;
}

// Derived from changeReturnCode() rather than from a list of its own, so the two agree when a code
// is moved to another group.
bool NoConnectivityKelvo90ConfigRetrievalFlow::returnCodeIsToBeChanged(DiscoveryCode::Code code) {
    return changeReturnCode(code) != code;
}

// Reduces failures that say little without a network to connection failures. For example, a
// provider FAILED_USER_LOOKUP is mapped to FAILED_KELVO90_USER_LOOKUP and becomes
// FAILED_KELVO90_CONNECTION here. The three codes it rewrites to are themselves in the unchanged
// group, so applying it twice gives the same code as applying it once.
DiscoveryCode::Code NoConnectivityKelvo90ConfigRetrievalFlow::changeReturnCode(DiscoveryCode::Code code) {
    switch (code) {
        case DiscoveryCode::SUCCESS:
        case DiscoveryCode::FAILED_DISCOVERY:
        case DiscoveryCode::FAILED_NO_NETWORK_CONNECTIVITY:
        case DiscoveryCode::FAILED_EDGE_CONNECTION:
        case DiscoveryCode::FAILED_KELVO90_CONNECTION:
        case DiscoveryCode::FAILED_MALFORMED_EMAIL_ADDRESS:
        case DiscoveryCode::FAILED_UNKNOWN:
            return code;
        case DiscoveryCode::FAILED_EDGE_CREDENTIALS_NOT_SET:
        case DiscoveryCode::FAILED_EDGE_AUTHENTICATION:
            return DiscoveryCode::FAILED_EDGE_CONNECTION;
        case DiscoveryCode::FAILED_KELVO90_NO_CONFIGURATION:
        case DiscoveryCode::FAILED_KELVO90_CREDENTIALS_NOT_SET:
        case DiscoveryCode::FAILED_KELVO90_AUTHENTICATION:
        case DiscoveryCode::FAILED_KELVO90_USER_LOOKUP:
        case DiscoveryCode::FAILED_KELVO90_USER_LOOKUP_DEFAULT_EMAIL:
            return DiscoveryCode::FAILED_KELVO90_CONNECTION;
        // FAILED_NO_SRV_RECORDS_FOUND and FAILED_UNTRUSTED_CERT end here, as does a code added
        // later without a case of its own.
        default:
            return DiscoveryCode::FAILED_NO_NETWORK_CONNECTIVITY;
    }
}

// ---- fast login -------------------------------------------------------------

ServiceDiscoveryHandlerResult FastLoginConfigRetrievalFlow::getConfiguration(
    const ServiceDiscoveryHandlerResult& discoveryResult) {
    // The same cache-only retrieval as without connectivity, but the failure codes reach the
    // caller unchanged. No download is started.
    return retrieveAndStoreConfigurationByOperation(discoveryResult, Operation::ONLY_USE_CACHE);
}

// ---- manual -----------------------------------------------------------------

ManualKelvo90ConfigRetrievalFlow::ManualKelvo90ConfigRetrievalFlow(
    std::shared_ptr<Kelvo90ConfigRetriever> retrieverIn, std::shared_ptr<Kelvo90ConfigStoreManager> storeManagerIn,
    std::shared_ptr<LocatorYeltHostSession> session, std::shared_ptr<UnifiedFactory> factoryIn)
    : Kelvo90ConfigRetrievalFlow(std::move(retrieverIn), std::move(storeManagerIn), std::move(factoryIn)),
      locatorYeltHostSession(std::move(session)) {}

// Checks the server against those used in this session before it asks. The check has to come
// first, because the retrieval below queries the server and starts the client configuration
// download.
ServiceDiscoveryHandlerResult ManualKelvo90ConfigRetrievalFlow::getConfiguration(
    const ServiceDiscoveryHandlerResult& discoveryResult) {
    if (discoveryResult.services.empty()) return codeOnly(DiscoveryCode::FAILED_NO_SRV_RECORDS_FOUND);
    const std::vector<ConnectionInformation> connections = discoveryResult.services.front().getConnectionInformation();
    // A service without a server is answered like an empty service list, and front() below needs
    // at least one entry.
    if (connections.empty()) return codeOnly(DiscoveryCode::FAILED_NO_SRV_RECORDS_FOUND);
    // Only the first connection is compared with the used servers; further connections of the
    // service do not affect the check.
    const HostPortPair server(connections.front().getServiceAddress(), connections.front().getPort());
    DLOG_INFO(kLog, "About to do full kelvo 90 config retrieval with ( host: " << server.getHost() << " , port: "
                                                                               << server.getPort() << ")");
    if (locatorAlreadyExists(server)) {
        DLOG_INFO(kLog,
                  "The server has already been used for a successful kelvo 90 retrieval. Not making another request.");
        // The same code a cancelled retrieval is mapped to, so the code alone does not tell the
        // two apart. The result has no services.
        return codeOnly(DiscoveryCode::FAILED_DISCOVERY);
    }
    return retrieveAndStoreConfigurationByOperation(discoveryResult, Operation::FETCH_ALL);
}

// Compares the whole host and port pair, so the same host on another port counts as a new server.
// Without a session nothing is known to be used, and the request goes ahead. The list is only read
// here.
bool ManualKelvo90ConfigRetrievalFlow::locatorAlreadyExists(const HostPortPair& server) const {
    if (!locatorYeltHostSession) return false;
    for (const auto& used : locatorYeltHostSession->get()) {
        if (used == server) return true;
    }
    return false;
}

// ---- factory ----------------------------------------------------------------

ConnectivityBasedKelvo90ConfigFlowFactory::ConnectivityBasedKelvo90ConfigFlowFactory(
    std::shared_ptr<Kelvo90ConfigRetriever> retrieverIn, std::shared_ptr<Kelvo90ConfigStoreManager> storeManagerIn,
    std::shared_ptr<SingleSignOnAuthenticationInfoStoreImpl> store,
    std::shared_ptr<draxel::kelvo90::SSODiscoveryRequestPolicy> policy, std::shared_ptr<UnifiedFactory> factoryIn)
    : retriever(std::move(retrieverIn)),
      storeManager(std::move(storeManagerIn)),
      ssoAuthenticationInfoStore(std::move(store)),
      discoverySessionSSORequestPolicy(std::move(policy)),
      factory(std::move(factoryIn)) {}

// Each call makes a new flow that shares the factory's collaborators. Only the edge flow gets the
// SSO store and the policy, and it is made through its own create() because it must be owned by a
// shared pointer.
std::shared_ptr<Kelvo90ConfigRetrievalFlow> ConnectivityBasedKelvo90ConfigFlowFactory::createRetrievalFlow(
    CurrentNetworkType::Type type) {
    switch (type) {
        case CurrentNetworkType::INTERNAL_NETWORK:
            DLOG_DEBUG(kLog, "Creating InternalNetworkKelvo90ConfigRetrievalFlow.");
            return std::make_shared<InternalNetworkKelvo90ConfigRetrievalFlow>(retriever, storeManager, factory);
        case CurrentNetworkType::EDGE_NETWORK:
            DLOG_DEBUG(kLog, "Creating EdgeNetworkKelvo90ConfigRetrievalFlow.");
            return EdgeNetworkKelvo90ConfigRetrievalFlow::create(retriever, storeManager, ssoAuthenticationInfoStore,
                                                                 discoverySessionSSORequestPolicy, factory);
        case CurrentNetworkType::NO_CONNECTIVITY:
            DLOG_DEBUG(kLog, "Creating NoConnectivityKelvo90ConfigRetrievalFlow.");
            return std::make_shared<NoConnectivityKelvo90ConfigRetrievalFlow>(retriever, storeManager, factory);
        // A value outside the three known types gets the same flow as the internal network: the
        // server is asked first, with the cache as backup.
        default:
            DLOG_WARNING(kLog,
                         "Default path because no Current Network type is set. Creating "
                         "InternalNetworkKelvo90ConfigRetrievalFlow.");
            return std::make_shared<InternalNetworkKelvo90ConfigRetrievalFlow>(retriever, storeManager, factory);
    }
}

// A separate method because fast login does not depend on the network type: the cache-only flow is
// used whatever the connectivity.
std::shared_ptr<Kelvo90ConfigRetrievalFlow> ConnectivityBasedKelvo90ConfigFlowFactory::createFastLoginRetrievalFlow() {
    return std::make_shared<FastLoginConfigRetrievalFlow>(retriever, storeManager, factory);
}

}  // namespace DraxelUnified
