/*
 * Settles whether a domain is a cloud customer and keeps the SSO information store in step with
 * the answer. A full lookup reads the cache first, may then go through the query object to the
 * server, and prefers a known server verdict over the cached one. Fast login takes the cached
 * verdict straight to the store update. Both routes meet in updateSsoInfoStore(), where
 * configuration flags read through the factory wrapper choose which authenticator entries are
 * written or removed. The session flag limits repeat requests, and the network flag must be set
 * before the server step reads it.
 */
#include "locationdiscovery/casdiscovery/NubraCasLookupDirector.h"

#include <utility>
#include <vector>

#include "configservice/ConfigFeatureSet.h"
#include "draxeldiagnostics/Diagnostics.h"
#include "draxellogger/DraxelLogger.h"
#include "locationdiscovery/ZuqMigrationConfigStore.h"
#include "locationdiscovery/casdiscovery/NubraCasLookupSettings.h"
#include "servicesframework/FactoryWrappers.h"
#include "zarvikcoreutils/ScopedTimer.h"
#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

static const draxellogger::Logger& kLog = draxellogger::getLogger("service-discovery");

namespace {

// When this key reads "true", updateSsoInfoStore() handles a result that has a ZUQ endpoint as if
// it had none.
const wchar_t kDisableZuqLogin[] = L"disable_ZUQ_Login";
const wchar_t kAlphaP2PEnabled[] = L"alphap2penabled";
const wchar_t kIsNubraSsoIdp[] = L"Is_Nubra_SSO_IDP";

const char kNotCustomerCached[] = "Cache indicates that org is not a nubra customer, returning the cached result";

}  // namespace

// The factory is wrapped here, so an object made by build() has a non-null unifiedFactory_ even
// when the factory passed in is null. The null checks on the wrapper matter to callers that use
// the constructor directly.
std::shared_ptr<NubraCasLookupDirectorImpl> NubraCasLookupDirectorImpl::build(
    std::shared_ptr<CasLookupQuery> query, std::shared_ptr<DiscoveryCacheManager> cacheManager,
    std::shared_ptr<NubraCasLookupUrlConfig> urlConfig,
    std::shared_ptr<SingleSignOnAuthenticationInfoStoreImpl> ssoStore, std::shared_ptr<UnifiedFactory> factory) {
    return std::make_shared<NubraCasLookupDirectorImpl>(std::move(query), std::move(cacheManager), std::move(urlConfig),
                                                        std::move(ssoStore),
                                                        std::make_shared<UnifiedFactoryWrapper>(std::move(factory)));
}

// Any dependency may be null: the methods check each pointer before using it and then skip the
// step, or answer with an unknown or empty value.
NubraCasLookupDirectorImpl::NubraCasLookupDirectorImpl(
    std::shared_ptr<CasLookupQuery> query, std::shared_ptr<DiscoveryCacheManager> cacheManager,
    std::shared_ptr<NubraCasLookupUrlConfig> urlConfig,
    std::shared_ptr<SingleSignOnAuthenticationInfoStoreImpl> ssoStore,
    std::shared_ptr<UnifiedFactoryWrapper> unifiedFactory)
    : query_(std::move(query)),
      cacheManager_(std::move(cacheManager)),
      urlConfig_(std::move(urlConfig)),
      ssoStore_(std::move(ssoStore)),
      unifiedFactory_(std::move(unifiedFactory)) {}

// The verdict is looked up for the pair of domain and current base URL, so a record made for
// another server can be told apart. Without a cache manager or URL configuration the answer is a
// "no records" code, which makes the full lookup turn to the server.
CachedNubraResult NubraCasLookupDirectorImpl::determineIsNubraCustomerFromCache(const std::string& domain) {
    if (!cacheManager_ || !urlConfig_) return CachedNubraResult(CachedNubraResult::FAILED_NO_NUBRA_RECORDS_FOUND);
    return cacheManager_->determineIsNubraCustomer(domain, urlConfig_->getPresenceBaseUrl());
}

// Example: the cache says yes and the session is new. The first call asks the server; if that
// yields UNKNOWN_CUSTOMER, the cached yes is returned. A second call in the same session finds the
// flag set and a cached verdict, and returns the yes without a request.
CasLookupResult NubraCasLookupDirectorImpl::determineIsNubraCustomer(const std::string& domain, bool networkAvailable) {
    ZarvikCoreUtils::ScopedTimer timer("NubraCasLookupDirectorImpl::determineIsNubraCustomerFromCasLookup");
    // Stored before anything else because makeCasLookupForDomain() reads the member and has no
    // parameter for it.
    networkAvailable_ = networkAvailable;
    const CachedNubraResult cached = determineIsNubraCustomerFromCache(domain);
    // A cached "no" ends the lookup before the session flag is touched, so it neither uses up the
    // session's request nor changes the SSO store.
    if (cached.cachedCode == CachedNubraResult::NOT_NUBRA_CUSTOMER) {
        DLOG_DEBUG(kLog, kNotCustomerCached);
        return cached.result;
    }
    // NOT_NUBRA_CUSTOMER has already returned, so among the declared codes this is false only for
    // a cached IS_NUBRA_CUSTOMER.
    const bool noCachedVerdict = cached.cachedCode == CachedNubraResult::FAILED_NO_NUBRA_RECORDS_FOUND ||
                                 cached.cachedCode == CachedNubraResult::FAILED_NO_RECORDS_FOUND_FOR_THIS_DOMAIN ||
                                 cached.cachedCode == CachedNubraResult::FAILED_NO_RECORDS_FOUND_FOR_THIS_SERVER;
    if (!serverAskedThisSession_ || noCachedVerdict) {
        // Set before the outcome is known: with a cached yes, a failed attempt is not repeated
        // until the session is reset. With no cached verdict the other half of the condition still
        // lets the next call try again.
        serverAskedThisSession_ = true;
        CasLookupResult server =
            makeCasLookupForDomain(domain, urlConfig_ ? urlConfig_->getPresenceBaseUrl() : std::string());
        if (server.code != CasLookupResult::UNKNOWN_CUSTOMER) {
            DLOG_INFO(kLog, "Discovered Nubra Result from server. Returning server result.");
            // Reached only with a known verdict, so a failed lookup leaves the previously recorded
            // URL in place.
            if (urlConfig_) urlConfig_->setLastCasUrl(server.casUrlQueried);
            return server;
        }
        if (cached.result.code != CasLookupResult::UNKNOWN_CUSTOMER) return cached.result;
        DLOG_INFO(kLog,
                  "The server lookup has failed and there is no previous cached result, the failed server result will "
                  "be returned");
        return server;
    }
    return cached.result;
}

// A cache miss also goes to updateSsoInfoStore(), not just a cached yes. Its unknown verdict
// cannot remove the Nubra entry, but the calling feature flag is still updated. A cached "no"
// leaves the store as it is.
CasLookupResult NubraCasLookupDirectorImpl::determineIsNubraCustomerForFastLogin(const std::string& domain) {
    ZarvikCoreUtils::ScopedTimer timer("NubraCasLookupDirectorImpl::determineIsNubraCustomerForFastLogin");
    const CachedNubraResult cached = determineIsNubraCustomerFromCache(domain);
    if (cached.cachedCode != CachedNubraResult::NOT_NUBRA_CUSTOMER) {
        updateSsoInfoStore(domain, cached.result);
    } else {
        DLOG_DEBUG(kLog, kNotCustomerCached);
    }
    return cached.result;
}

// Clears the flag only; the cache is not touched, so a cached "no" still answers without a request
// after a reset.
void NubraCasLookupDirectorImpl::onSessionReset() { serverAskedThisSession_ = false; }

// Being offline gives UNKNOWN_CUSTOMER and skips the store update, so existing SSO entries survive
// and the caller can fall back to its cached verdict.
CasLookupResult NubraCasLookupDirectorImpl::makeCasLookupForDomain(const std::string& domain,
                                                                   const std::string& baseUrl) {
    if (!networkAvailable_) {
        DLOG_WARNING(kLog, "Will not attempt a server request because network is not operational.");
        return CasLookupResult(CasLookupResult::UNKNOWN_CUSTOMER);
    }
    return makeCasLookupWhenNetworkIsAvailable(domain, baseUrl);
}

CasLookupResult NubraCasLookupDirectorImpl::makeCasLookupWhenNetworkIsAvailable(const std::string& domain,
                                                                                const std::string& baseUrl) {
    ZarvikCoreUtils::ScopedTimer timer("NubraCasLookupDirectorImpl::makeCasLookupWhenNetworkIsAvailable");
    if (!query_) return CasLookupResult(CasLookupResult::UNKNOWN_CUSTOMER);
    const CasLookupQuery::CasLookupQueryResult q = query_->getCasLookupResult(domain, baseUrl);
    // The store follows a result only if a server was reached; a connection failure says nothing
    // about the domain's SSO and must not alter the entries.
    if (q.serverWasContacted()) updateSsoInfoStore(domain, q.result);
    DLOG_INFO(kLog, "makeCasLookupForDomain result is  '" << q.result << "'.");
    return q.result;
}

void NubraCasLookupDirectorImpl::addEntry(unsigned authenticatorId, const CasLookupResult& cas,
                                          const std::string& location) {
    if (!ssoStore_) return;
    ssoStore_->addSSOEnabledServicesInfo(std::make_shared<SSOAuthenticationInfo>(
        authenticatorId, false, cas.allowEmbeddedSafari, std::vector<std::string>{location}));
}

// With a ZUQ endpoint that is not disabled, both authenticators are written: 1800 pointing at the
// endpoint and 1201 at the SSO page. Otherwise 1800 is written only under the alpha flag, pointing
// at the identity broker, and 1201 is added or removed according to supportsSSO.
void NubraCasLookupDirectorImpl::updateSsoInfoStore(const std::string& domain, const CasLookupResult& cas) {
    if (!cas.zuqEndpoint.empty() && !isConfigTrue(kDisableZuqLogin)) {
        DLOG_INFO(kLog, "Nubra is enabled with ZUQ Endpoint. Adding Nubra AuthId '"
                            << kNubraAuthenticatorId << "' and QuandelAuthID '" << kQuandelAuthenticatorId
                            << "' to the SSOEnabled services store");
        addEntry(kQuandelAuthenticatorId, cas, cas.zuqEndpoint);
        // The flag is inverted on the way in: allowEmbeddedSafari true gives the URL with
        // "&clientid=", false the one with "&type=connect2".
        addEntry(kNubraAuthenticatorId, cas,
                 urlConfig_ ? urlConfig_->createNubraSSOAuthUrl(domain, !cas.allowEmbeddedSafari) : std::string());
        if (cas.supportsSSO) setNubraSsoIdp();
        // Leaves before the calling feature flag and the removal logic, which apply only when no
        // endpoint is in use.
        return;
    }
    if (isConfigTrue(kAlphaP2PEnabled)) {
        allowQueltoToQueltoCallingFeatureFlag();
        addEntry(kQuandelAuthenticatorId, cas, NubraCasLookupSettings::identityBrokerAuthorizeUrl());
    } else {
        forbidQueltoToQueltoCallingFeatureFlag();
    }
    if (cas.supportsSSO) {
        DLOG_INFO(kLog, "Nubra SSO is enabled. Adding Nubra AuthId '" << kNubraAuthenticatorId
                                                                      << "' to the SSOEnabled services store");
        const std::string url =
            urlConfig_ ? urlConfig_->createNubraSSOAuthUrl(domain, !cas.allowEmbeddedSafari) : std::string();
        DraxelDiagnostics::DiagnosticsWrapper::AddRecord(
            DraxelDiagnostics::RECORD_NORMAL, DraxelDiagnostics::SECTION_DISCOVERY, "Nubra SSO Login Page", url, 2, "");
        addEntry(kNubraAuthenticatorId, cas, url);
    } else if (shouldNubraSSOResponseBeRemovedFromStore(cas)) {
        DLOG_INFO(kLog, "Nubra SSO is disabled. Removing the Nubra AuthId "
                            << kNubraAuthenticatorId << " if it exists from the SSOEnabled services store");
        if (ssoStore_) ssoStore_->removeSSOEnabledServiceById(kNubraAuthenticatorId);
    }
}

// Called only for a result with both a usable ZUQ endpoint and SSO support. If the wrapper or
// feature set is missing, the key stays unwritten and a warning is logged.
void NubraCasLookupDirectorImpl::setNubraSsoIdp() {
    if (!unifiedFactory_) {
        DLOG_WARNING(kLog, "The UnifiedFactoryWrapper does not exist. Cannot update the Nubra SSO IDP the key");
        return;
    }
    auto featureSet = unifiedFactory_->getConfigFeatureSet();
    if (!featureSet) {
        DLOG_WARNING(kLog, "The Config FeatureSet does not exist.");
        return;
    }
    featureSet->setInMemoryConfig(kIsNubraSsoIdp, L"true");
}

bool NubraCasLookupDirectorImpl::isSSODisabled(const CasLookupResult& cas) {
    return cas.code != CasLookupResult::IS_NUBRA_CUSTOMER && !cas.supportsSSO && cas.zuqEndpoint.empty();
}

// The caller gets here only when supportsSSO is false. UNKNOWN_CUSTOMER keeps the entry, since a
// failed lookup proves nothing. IS_NUBRA_CUSTOMER removes it. NOT_NUBRA_CUSTOMER removes it only
// with an empty zuqEndpoint, so a "no" that carries an endpoint while ZUQ login is disabled keeps
// it.
bool NubraCasLookupDirectorImpl::shouldNubraSSOResponseBeRemovedFromStore(const CasLookupResult& cas) {
    if (cas.code == CasLookupResult::UNKNOWN_CUSTOMER) return false;
    return isSSODisabled(cas) || cas.code == CasLookupResult::IS_NUBRA_CUSTOMER;
}

// Undoes forbidQueltoToQueltoCallingFeatureFlag() by removing the config store under its name. The
// temporary ZuqMigrationConfigStore exists just to supply that name, and the result of the removal
// is ignored.
void NubraCasLookupDirectorImpl::allowQueltoToQueltoCallingFeatureFlag() {
    if (!unifiedFactory_) {
        DLOG_WARNING(kLog, "The UnifiedFactoryWrapper does not exist. Cannot remove the ZuqMigrationConfigStore");
        return;
    }
    auto featureSet = unifiedFactory_->getConfigFeatureSet();
    if (!featureSet) {
        DLOG_WARNING(kLog, "The Config FeatureSet does not exist.");
        return;
    }
    (void)featureSet->removeConfigStore(ZuqMigrationConfigStore(false).getName());
}

// Counterpart of the method above: adds the store that the other removes by name, so both must
// keep using the same store type.
void NubraCasLookupDirectorImpl::forbidQueltoToQueltoCallingFeatureFlag() {
    if (!unifiedFactory_) {
        DLOG_WARNING(kLog, "The UnifiedFactoryWrapper does not exist. Cannot add the ZuqMigrationConfigStore");
        return;
    }
    auto featureSet = unifiedFactory_->getConfigFeatureSet();
    if (!featureSet) {
        DLOG_WARNING(kLog, "The Config FeatureSet does not exist.");
        return;
    }
    featureSet->addConfigStore(std::make_shared<ZuqMigrationConfigStore>(false));
}

// An empty key, a missing wrapper or feature set, and an unset key all give an empty string, so
// callers cannot tell them apart.
std::string NubraCasLookupDirectorImpl::getConfigValue(const std::wstring& key) {
    if (key.empty()) {
        DLOG_WARNING(kLog, "Requested to retrieve the config value for an empty config key string");
        return std::string();
    }
    if (!unifiedFactory_) {
        DLOG_WARNING(kLog, "The UnifiedFactoryWrapper does not exist. Cannot get the requested key");
        return std::string();
    }
    auto featureSet = unifiedFactory_->getConfigFeatureSet();
    if (!featureSet) {
        DLOG_WARNING(kLog, "The Config FeatureSet does not exist. Cannot get the key");
        return std::string();
    }
    std::wstring value;
    if (!featureSet->getConfig(key, value, false)) return std::string();
    return ZarvikCoreUtils::toString(value);
}

// Case is ignored, so "TRUE" counts as true, while "1" does not. A value that cannot be read is
// empty and therefore false.
bool NubraCasLookupDirectorImpl::isConfigTrue(const std::wstring& key) {
    return ZarvikCoreUtils::toLowercase(getConfigValue(key)) == "true";
}

}  // namespace DraxelUnified
