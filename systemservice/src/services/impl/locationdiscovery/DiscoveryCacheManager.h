#pragma once
// Discovery's view of the service location cache: the last contents read,
// whether they can stand in for a DNS search, the cached services as a
// discovery result, the cached cloud lookup verdicts, and the write after a
// successful discovery.
//
// Holds no lock: discovery uses one manager from its one worker thread at a
// time. readCacheData() takes a snapshot; the questions are answered against
// it, and writes go to the file only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "locationdiscovery/ServiceDiscoveryExcludedServicesManager.h"
#include "locationdiscovery/ServiceLocationCache.h"
#include "locationdiscovery/casdiscovery/CasLookupResult.h"
#include "systemservice/records/ConnectionInformation.h"

namespace DraxelUnified {

class DiscoveryCacheManager {
public:
    DiscoveryCacheManager() = default;
    virtual ~DiscoveryCacheManager() = default;

    virtual void readCacheData();
    // The services after the cloud verdict (when it is known), written to the file.
    virtual void writeToCache(const std::string& servicesDomain, const std::string& voiceServicesDomain,
                              const std::vector<ServiceInformation>& services, const CasLookupResult& casLookupResult);
    virtual void writeToCache(const std::string& servicesDomain, const std::string& voiceServicesDomain,
                              const std::vector<ServiceInformation>& services);
    // Same voice services domain (case-blind) and more than the cloud verdict.
    virtual bool containsVoiceServicesDomainData(const std::string& domain);
    // Whether a cached service maps to that authenticator.
    virtual bool isServiceInCache(unsigned authenticatorId);
    virtual CachedNubraResult determineIsNubraCustomer(const std::string& domain, const std::string& serverUrl);
    // The cached services not excluded; FAILED_NO_SRV_RECORDS_FOUND when none.
    virtual ServiceDiscoveryHandlerResult getServiceInformationFromCache(
        std::shared_ptr<ServiceDiscoveryExcludedServicesManager> excludedServicesManager);
    virtual draxel::DiscoveryCacheData readFromServiceLocationCache();
    virtual void saveToServiceLocationCache(const draxel::DiscoveryCacheData& data);
    virtual bool populateAuthIdFromMap(const std::string& serviceName, unsigned& authenticatorId);

    const draxel::DiscoveryCacheData& getCacheData() const { return cacheData_; }

private:
    bool isServiceExcluded(const std::string& serviceName,
                           const std::shared_ptr<ServiceDiscoveryExcludedServicesManager>& manager) const;
    bool isNubraTheOnlyServiceInCache() const;

    draxel::DiscoveryCacheData cacheData_;
};

// SDK mode: reads and writes nothing.
class QueltoSDKDiscoveryCacheManager : public DiscoveryCacheManager {
public:
    void readCacheData() override {}
    void writeToCache(const std::string&, const std::string&, const std::vector<ServiceInformation>&,
                      const CasLookupResult&) override {}
    void writeToCache(const std::string&, const std::string&, const std::vector<ServiceInformation>&) override {}
    bool containsVoiceServicesDomainData(const std::string&) override { return false; }
    bool isServiceInCache(unsigned) override { return false; }
    CachedNubraResult determineIsNubraCustomer(const std::string&, const std::string&) override {
        return CachedNubraResult(CachedNubraResult::FAILED_NO_NUBRA_RECORDS_FOUND);
    }
    ServiceDiscoveryHandlerResult getServiceInformationFromCache(
        std::shared_ptr<ServiceDiscoveryExcludedServicesManager>) override {
        return ServiceDiscoveryHandlerResult();
    }
    draxel::DiscoveryCacheData readFromServiceLocationCache() override { return draxel::DiscoveryCacheData(); }
    void saveToServiceLocationCache(const draxel::DiscoveryCacheData&) override {}
    bool populateAuthIdFromMap(const std::string&, unsigned&) override { return false; }
};

// The manager discovery is wired with: the SDK mode is asked at every read,
// write and question, so the mode seen by the running discovery decides,
// also when the configuration that sets it comes after the wiring. In SDK
// mode every call answers as QueltoSDKDiscoveryCacheManager; otherwise as
// DiscoveryCacheManager over the file. `sdkMode` (empty: never SDK mode) is
// called on the discovery thread.
class ModeFollowingDiscoveryCacheManager : public DiscoveryCacheManager {
public:
    explicit ModeFollowingDiscoveryCacheManager(std::function<bool()> sdkMode);

    void readCacheData() override;
    void writeToCache(const std::string& servicesDomain, const std::string& voiceServicesDomain,
                      const std::vector<ServiceInformation>& services, const CasLookupResult& casLookupResult) override;
    void writeToCache(const std::string& servicesDomain, const std::string& voiceServicesDomain,
                      const std::vector<ServiceInformation>& services) override;
    bool containsVoiceServicesDomainData(const std::string& domain) override;
    bool isServiceInCache(unsigned authenticatorId) override;
    CachedNubraResult determineIsNubraCustomer(const std::string& domain, const std::string& serverUrl) override;
    ServiceDiscoveryHandlerResult getServiceInformationFromCache(
        std::shared_ptr<ServiceDiscoveryExcludedServicesManager> excludedServicesManager) override;
    draxel::DiscoveryCacheData readFromServiceLocationCache() override;
    void saveToServiceLocationCache(const draxel::DiscoveryCacheData& data) override;
    bool populateAuthIdFromMap(const std::string& serviceName, unsigned& authenticatorId) override;

private:
    bool inSdkMode() const { return sdkMode_ && sdkMode_(); }

    const std::function<bool()> sdkMode_;
    QueltoSDKDiscoveryCacheManager sdk_;
};

}  // namespace DraxelUnified
