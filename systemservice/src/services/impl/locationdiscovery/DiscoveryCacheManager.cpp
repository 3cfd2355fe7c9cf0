/*
 * Answers discovery's questions from a snapshot of the service location cache and builds the data
 * written back to it. readCacheData() replaces the snapshot, and the questions look only there;
 * writes leave it alone, so newly written data shows up only after another read. In the snapshot,
 * entries of type 1 are taken as cloud verdicts and entries of type 0 as discovered services. The
 * mode-following manager sends each call either to its SDK member or to the base class, whose
 * internal virtual calls come back through the overrides and ask for the mode again.
 */
#include "locationdiscovery/DiscoveryCacheManager.h"

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/http/HttpUtils.h"
#include "locationdiscovery/AuthenticatorMap.h"
#include "zarvikcoreutils/ScopedTimer.h"
#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

static const draxellogger::Logger& kLog = draxellogger::getLogger("service-discovery");

namespace {

// The URL without its scheme name: "https://a/b" -> "://a/b"; a text without
// a scheme stays whole.
std::string withoutScheme(const std::string& url) {
    const std::string scheme = draxel::http::HttpUtils::extractProtocolFromHttpUrl(url);
    // substr throws if the start lies past the end, so the scheme length is capped at the length
    // of the text.
    return url.substr(std::min(scheme.size(), url.size()));
}

// Makes one entry per service in the given order, filling in only the service information. It adds
// no verdict; the caller does that where one is known.
draxel::DiscoveryCacheData dataFor(const std::string& servicesDomain, const std::string& voiceServicesDomain,
                                   const std::vector<ServiceInformation>& services) {
    draxel::DiscoveryCacheData data;
    data.servicesDomain = servicesDomain;
    data.voiceServicesDomain = voiceServicesDomain;
    for (const auto& service : services) {
        draxel::CacheService entry;
        entry.serviceInformation = service;
        data.services.push_back(entry);
    }
    return data;
}

}  // namespace

// The snapshot is replaced even when the read fails, because readFromServiceLocationCache logs the
// failure but does not report it. The call is virtual, so a subclass can supply the data.
void DiscoveryCacheManager::readCacheData() { cacheData_ = readFromServiceLocationCache(); }

draxel::DiscoveryCacheData DiscoveryCacheManager::readFromServiceLocationCache() {
    draxel::DiscoveryCacheData data;
    const bool ok = draxel::ServiceLocationCache().readCache(data);
    DLOG_INFO(kLog, "Read Cache with result: " << (ok ? "SUCCESS" : "FAILED"));
    return data;
}

void DiscoveryCacheManager::saveToServiceLocationCache(const draxel::DiscoveryCacheData& data) {
    const bool ok = draxel::ServiceLocationCache().saveCache(data);
    DLOG_INFO(kLog, "Write to Cache with result: " << (ok ? "SUCCESS" : "FAILED"));
}

// Without a lookup result, the data saved holds no verdict entry at all.
void DiscoveryCacheManager::writeToCache(const std::string& servicesDomain, const std::string& voiceServicesDomain,
                                         const std::vector<ServiceInformation>& services) {
    ZarvikCoreUtils::ScopedTimer timer("ServiceDiscoveryHandler::writeToCache");
    saveToServiceLocationCache(dataFor(servicesDomain, voiceServicesDomain, services));
}

void DiscoveryCacheManager::writeToCache(const std::string& servicesDomain, const std::string& voiceServicesDomain,
                                         const std::vector<ServiceInformation>& services,
                                         const CasLookupResult& casLookupResult) {
    ZarvikCoreUtils::ScopedTimer timer("ServiceDiscoveryHandler::writeToCache");
    draxel::DiscoveryCacheData data;
    data.servicesDomain = servicesDomain;
    data.voiceServicesDomain = voiceServicesDomain;
    // Only a definite yes or no is stored. With any other code the verdict is left out, so a
    // lookup that reached no answer is not later read back as one.
    if (casLookupResult.code == CasLookupResult::IS_NUBRA_CUSTOMER ||
        casLookupResult.code == CasLookupResult::NOT_NUBRA_CUSTOMER) {
        const bool customer = casLookupResult.code == CasLookupResult::IS_NUBRA_CUSTOMER;
        DLOG_INFO(kLog, "Domain (" << servicesDomain << ") is " << (customer ? "" : "not ")
                                   << "a nubra customer. Saving to cache!");
        // The server tried is kept with the verdict, because determineIsNubraCustomer accepts a
        // verdict only for the server it came from. A "not a customer" answer is stored as well.
        draxel::CacheService verdict(customer, casLookupResult.getNubraServerAttempted());
        verdict.supportsNubraSso = casLookupResult.supportsSSO;
        verdict.allowEmbeddedSafari = casLookupResult.allowEmbeddedSafari;
        verdict.zuqEndpoint = casLookupResult.zuqEndpoint;
        data.services.push_back(verdict);
    }
    // Only the service list of this second object is used. The services follow the verdict: a
    // known verdict and two services give three entries, the verdict first.
    auto rest = dataFor(servicesDomain, voiceServicesDomain, services);
    data.services.insert(data.services.end(), rest.services.begin(), rest.services.end());
    saveToServiceLocationCache(data);
}

// False for an empty cache too, which is why containsVoiceServicesDomainData checks for emptiness
// separately.
bool DiscoveryCacheManager::isNubraTheOnlyServiceInCache() const {
    return cacheData_.services.size() == 1 && cacheData_.services.front().type == 1;
}

bool DiscoveryCacheManager::containsVoiceServicesDomainData(const std::string& domain) {
    // With a matching domain, no entries or a lone verdict give false, while a verdict plus one
    // service gives true. The emptiness check also covers a snapshot never read, whose empty
    // domain would match an empty argument.
    return ZarvikCoreUtils::caseInsensitiveStringEquals(cacheData_.voiceServicesDomain, domain) &&
           !cacheData_.services.empty() && !isNubraTheOnlyServiceInCache();
}

bool DiscoveryCacheManager::populateAuthIdFromMap(const std::string& serviceName, unsigned& authenticatorId) {
    // The SRV label is first turned into the mapping file's key, then looked up; the lookup
    // reports success as 0, hence the comparison.
    return AuthenticatorMap::getAuthenticator(AuthenticatorMap::convertConnectionInformationServiceName(serviceName),
                                              authenticatorId) == 0;
}

bool DiscoveryCacheManager::isServiceInCache(unsigned authenticatorId) {
    bool found = false;
    for (const auto& entry : cacheData_.services) {
        if (entry.type != 0) continue;
        // Starts afresh for each entry, and the lookup's success is tested before the id, so a
        // failed lookup cannot pass as a match for authenticator 0.
        unsigned id = 0;
        if (populateAuthIdFromMap(entry.getName(), id) && id == authenticatorId) {
            DLOG_INFO(kLog, "Authenticator Id: " << id << " found in cache!");
            // The loop goes on after a match, so each matching entry is logged; every service
            // entry costs one lookup in the mapping file.
            found = true;
        }
    }
    return found;
}

bool DiscoveryCacheManager::isServiceExcluded(
    const std::string& serviceName, const std::shared_ptr<ServiceDiscoveryExcludedServicesManager>& manager) const {
    // Without a manager nothing is excluded.
    if (!manager) return false;
    std::vector<ServiceInformation> services;
    for (const auto& entry : cacheData_.services) services.push_back(entry.serviceInformation);
    // The manager filters a copy of the whole cached list, leaving the snapshot untouched. A
    // service counts as excluded when its name is no longer in the list afterwards.
    manager->transformServiceList(services);
    for (const auto& service : services) {
        if (service.getServiceName() == serviceName) return false;
    }
    return true;
}

ServiceDiscoveryHandlerResult DiscoveryCacheManager::getServiceInformationFromCache(
    std::shared_ptr<ServiceDiscoveryExcludedServicesManager> excludedServicesManager) {
    // Starts as a failure; the first service that is kept turns it into a success. The exclusion
    // check runs the manager over the full list again for each service entry.
    ServiceDiscoveryHandlerResult result(ServiceDiscoveryHandlerResultCode::FAILED_NO_SRV_RECORDS_FOUND, {});
    for (const auto& entry : cacheData_.services) {
        if (entry.type != 0 || isServiceExcluded(entry.getName(), excludedServicesManager)) continue;
        result.services.push_back(entry.serviceInformation);
        result.code = ServiceDiscoveryHandlerResultCode::SUCCESS;
        DLOG_DEBUG(kLog, "Set Authentication Service  : Name = " << entry.getName());
    }
    return result;
}

CachedNubraResult DiscoveryCacheManager::determineIsNubraCustomer(const std::string& domain,
                                                                  const std::string& serverUrl) {
    ZarvikCoreUtils::ScopedTimer timer("ServiceDiscoveryHandler::determineIsNubraCustomerFromCache");
    // This compares the services domain, not the voice services domain that
    // containsVoiceServicesDomainData uses. A mismatch ends the search before any verdict is
    // looked at.
    if (!ZarvikCoreUtils::caseInsensitiveStringEquals(cacheData_.servicesDomain, domain)) {
        DLOG_WARNING(kLog, "The domain tried (" << domain << ") is different from the domain in the cache ("
                                                << cacheData_.servicesDomain << ").");
        return CachedNubraResult(CachedNubraResult::FAILED_NO_RECORDS_FOUND_FOR_THIS_DOMAIN);
    }
    const std::string wanted = withoutScheme(serverUrl);
    bool sawVerdict = false;
    for (const auto& entry : cacheData_.services) {
        if (entry.type != 1) continue;
        // Noted before the server is compared, so the final answer can tell a verdict from another
        // server apart from no verdict at all.
        sawVerdict = true;
        DLOG_WARNING(kLog, "Found a cached Nubra service gathered from server "
                               << entry.nubraServerAddress << " Comparing it with the provided server " << wanted
                               << ").");
        if (!ZarvikCoreUtils::caseInsensitiveStringEquals(withoutScheme(entry.nubraServerAddress), wanted)) continue;
        DLOG_WARNING(kLog, "Found in cache that the organisation's domain ("
                               << domain << ") is " << (entry.isNubraCustomer ? "a" : "NOT a") << " nubra customer.");
        // The first verdict for this server wins. The result carries the address as cached, whose
        // scheme may differ from the one in serverUrl.
        return CachedNubraResult(
            entry.isNubraCustomer ? CachedNubraResult::IS_NUBRA_CUSTOMER : CachedNubraResult::NOT_NUBRA_CUSTOMER,
            entry.nubraServerAddress, entry.supportsNubraSso, entry.allowEmbeddedSafari, entry.zuqEndpoint, domain);
    }
    DLOG_WARNING(kLog,
                 "No cached results found to see if an organisation's domain (" << domain << ") is a nubra customer.");
    return CachedNubraResult(sawVerdict ? CachedNubraResult::FAILED_NO_RECORDS_FOUND_FOR_THIS_SERVER
                                        : CachedNubraResult::FAILED_NO_NUBRA_RECORDS_FOUND);
}

// ---- the wired manager: SDK mode asked at every call ----

ModeFollowingDiscoveryCacheManager::ModeFollowingDiscoveryCacheManager(std::function<bool()> sdkMode)
    : sdkMode_(std::move(sdkMode)) {}

void ModeFollowingDiscoveryCacheManager::readCacheData() {
    // In SDK mode this object's own snapshot stays as it was, and getCacheData() still returns it.
    if (inSdkMode()) return sdk_.readCacheData();
    // The qualified name is needed: a plain readCacheData() would call this override again without
    // end. The base method then calls readFromServiceLocationCache virtually, which lands in the
    // override below and asks for the mode a second time.
    DiscoveryCacheManager::readCacheData();
}

void ModeFollowingDiscoveryCacheManager::writeToCache(const std::string& servicesDomain,
                                                      const std::string& voiceServicesDomain,
                                                      const std::vector<ServiceInformation>& services,
                                                      const CasLookupResult& casLookupResult) {
    if (inSdkMode()) return sdk_.writeToCache(servicesDomain, voiceServicesDomain, services, casLookupResult);
    // The base builds the data and saves it through the virtual saveToServiceLocationCache, so the
    // mode is asked once more just before the file is written.
    DiscoveryCacheManager::writeToCache(servicesDomain, voiceServicesDomain, services, casLookupResult);
}

void ModeFollowingDiscoveryCacheManager::writeToCache(const std::string& servicesDomain,
                                                      const std::string& voiceServicesDomain,
                                                      const std::vector<ServiceInformation>& services) {
    if (inSdkMode()) return sdk_.writeToCache(servicesDomain, voiceServicesDomain, services);
    DiscoveryCacheManager::writeToCache(servicesDomain, voiceServicesDomain, services);
}

bool ModeFollowingDiscoveryCacheManager::containsVoiceServicesDomainData(const std::string& domain) {
    // After a switch out of SDK mode, the base answers from the last snapshot read outside it, or
    // from an empty one, until readCacheData() runs again.
    return inSdkMode() ? sdk_.containsVoiceServicesDomainData(domain)
                       : DiscoveryCacheManager::containsVoiceServicesDomainData(domain);
}

bool ModeFollowingDiscoveryCacheManager::isServiceInCache(unsigned authenticatorId) {
    // The base loop looks up each id through the populateAuthIdFromMap override, so the mode is
    // asked again for every service entry.
    return inSdkMode() ? sdk_.isServiceInCache(authenticatorId)
                       : DiscoveryCacheManager::isServiceInCache(authenticatorId);
}

CachedNubraResult ModeFollowingDiscoveryCacheManager::determineIsNubraCustomer(const std::string& domain,
                                                                               const std::string& serverUrl) {
    return inSdkMode() ? sdk_.determineIsNubraCustomer(domain, serverUrl)
                       : DiscoveryCacheManager::determineIsNubraCustomer(domain, serverUrl);
}

ServiceDiscoveryHandlerResult ModeFollowingDiscoveryCacheManager::getServiceInformationFromCache(
    std::shared_ptr<ServiceDiscoveryExcludedServicesManager> excludedServicesManager) {
    // Only the chosen branch is evaluated, so the pointer is moved from once.
    return inSdkMode() ? sdk_.getServiceInformationFromCache(std::move(excludedServicesManager))
                       : DiscoveryCacheManager::getServiceInformationFromCache(std::move(excludedServicesManager));
}

draxel::DiscoveryCacheData ModeFollowingDiscoveryCacheManager::readFromServiceLocationCache() {
    return inSdkMode() ? sdk_.readFromServiceLocationCache() : DiscoveryCacheManager::readFromServiceLocationCache();
}

// Both writeToCache overloads of the base end here through the virtual call.
void ModeFollowingDiscoveryCacheManager::saveToServiceLocationCache(const draxel::DiscoveryCacheData& data) {
    if (inSdkMode()) return sdk_.saveToServiceLocationCache(data);
    DiscoveryCacheManager::saveToServiceLocationCache(data);
}

bool ModeFollowingDiscoveryCacheManager::populateAuthIdFromMap(const std::string& serviceName,
                                                               unsigned& authenticatorId) {
    // In SDK mode the answer is false and authenticatorId keeps its value.
    return inSdkMode() ? sdk_.populateAuthIdFromMap(serviceName, authenticatorId)
                       : DiscoveryCacheManager::populateAuthIdFromMap(serviceName, authenticatorId);
}

}  // namespace DraxelUnified
