#pragma once
// Whether the user's domain belongs to a cloud customer: the cached verdict
// of the service location cache combined with one server lookup per
// discovery session, and the cloud single sign-on entries that a lookup
// writes into the SSO information store.
//
// Threads: discoveries call the director from their one background thread,
// one discovery at a time; onSessionReset() may come from the thread that
// resets the discovery session. The two flags are atomic, nothing else is
// shared. The lookups block the caller for the HTTP request.

#include <atomic>
#include <memory>
#include <string>

#include "locationdiscovery/DiscoveryCacheManager.h"
#include "locationdiscovery/DiscoverySession.h"
#include "locationdiscovery/casdiscovery/CasLookupQuery.h"
#include "locationdiscovery/casdiscovery/CasLookupResult.h"
#include "locationdiscovery/casdiscovery/NubraCasLookupUrlConfig.h"
#include "systemservice/records/SingleSignOnAuthenticationInfoStoreImpl.h"

namespace DraxelUnified {

class UnifiedFactory;
class UnifiedFactoryWrapper;

class NubraCasLookupDirector {
public:
    virtual ~NubraCasLookupDirector() = default;
    // The verdict for a full discovery: a cached "no" stands; otherwise the
    // server is asked once per session (and whenever the cache has no
    // verdict for this domain and server), falling back to the cached verdict.
    virtual CasLookupResult determineIsNubraCustomer(const std::string& domain, bool networkAvailable) = 0;
    // The cached verdict only (fast login never asks the server); unless it
    // is "no", the SSO store is updated from it.
    virtual CasLookupResult determineIsNubraCustomerForFastLogin(const std::string& domain) = 0;
    virtual CachedNubraResult determineIsNubraCustomerFromCache(const std::string& domain) = 0;
};

class NubraCasLookupDirectorImpl : public NubraCasLookupDirector, public DiscoverySessionObserver {
public:
    // The cloud authenticators written to the SSO store.
    static constexpr unsigned kNubraAuthenticatorId = 1201;
    static constexpr unsigned kQuandelAuthenticatorId = 1800;

    static std::shared_ptr<NubraCasLookupDirectorImpl> build(
        std::shared_ptr<CasLookupQuery> query, std::shared_ptr<DiscoveryCacheManager> cacheManager,
        std::shared_ptr<NubraCasLookupUrlConfig> urlConfig,
        std::shared_ptr<SingleSignOnAuthenticationInfoStoreImpl> ssoStore, std::shared_ptr<UnifiedFactory> factory);

    NubraCasLookupDirectorImpl(std::shared_ptr<CasLookupQuery> query,
                               std::shared_ptr<DiscoveryCacheManager> cacheManager,
                               std::shared_ptr<NubraCasLookupUrlConfig> urlConfig,
                               std::shared_ptr<SingleSignOnAuthenticationInfoStoreImpl> ssoStore,
                               std::shared_ptr<UnifiedFactoryWrapper> unifiedFactory);

    CasLookupResult determineIsNubraCustomer(const std::string& domain, bool networkAvailable) override;
    CasLookupResult determineIsNubraCustomerForFastLogin(const std::string& domain) override;
    CachedNubraResult determineIsNubraCustomerFromCache(const std::string& domain) override;
    // The next full lookup asks the server again.
    void onSessionReset() override;

private:
    CasLookupResult makeCasLookupForDomain(const std::string& domain, const std::string& baseUrl);
    CasLookupResult makeCasLookupWhenNetworkIsAvailable(const std::string& domain, const std::string& baseUrl);
    void updateSsoInfoStore(const std::string& domain, const CasLookupResult& cas);
    void addEntry(unsigned authenticatorId, const CasLookupResult& cas, const std::string& location);
    void setNubraSsoIdp();
    static bool isSSODisabled(const CasLookupResult& cas);
    static bool shouldNubraSSOResponseBeRemovedFromStore(const CasLookupResult& cas);
    void allowQueltoToQueltoCallingFeatureFlag();
    void forbidQueltoToQueltoCallingFeatureFlag();
    std::string getConfigValue(const std::wstring& key);
    bool isConfigTrue(const std::wstring& key);

    std::shared_ptr<CasLookupQuery> query_;
    std::shared_ptr<DiscoveryCacheManager> cacheManager_;
    std::shared_ptr<NubraCasLookupUrlConfig> urlConfig_;
    std::shared_ptr<SingleSignOnAuthenticationInfoStoreImpl> ssoStore_;
    std::shared_ptr<UnifiedFactoryWrapper> unifiedFactory_;
    std::atomic<bool> networkAvailable_{false};
    std::atomic<bool> serverAskedThisSession_{false};
};

}  // namespace DraxelUnified
