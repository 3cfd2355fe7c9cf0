#pragma once
// Publishes what discovery found as configuration keys (presence server type
// and addresses, legacy configuration and phone-service servers), so that
// readers of configuration see the discovered servers. Read-only, built once
// from the discovered services; priority 29.

#include <map>
#include <string>
#include <vector>

#include "configservice/ConfigStore.h"
#include "systemservice/records/ConnectionInformation.h"

namespace ServiceDiscovery {

class ServiceDiscoveryConfigStore : public DraxelUnified::ConfigStore {
public:
    explicit ServiceDiscoveryConfigStore(const std::vector<DraxelUnified::ServiceInformation>& services);

    bool getValue(const std::wstring& key, std::wstring& value) override;
    bool storeValue(const std::wstring& key, const std::wstring& value) override;
    std::vector<std::wstring> getKeys() override;
    bool removeValue(const std::wstring& key) override;
    void removeAllValues() override;
    bool isReadOnly() override;
    std::string getName() override;
    int getPriority() override;
    void persistValues() override;
    void destroy() override;
    bool isLocal() override;
    bool waitForStoreReady() override;
    bool shouldCacheConfigStore() override;
    int getCachedPriority() override;

private:
    void parseKeysFromPresenceRecords(const DraxelUnified::ServiceInformation* cloud,
                                      const DraxelUnified::ServiceInformation* presence);
    void parseLorvikPresenceRecord(const DraxelUnified::ServiceInformation& presence);
    void parseKeysFromLegacyCorvixRecords(const DraxelUnified::ServiceInformation* tftp,
                                          const DraxelUnified::ServiceInformation* http);
    void parseNumbered(const std::wstring& prefix, const DraxelUnified::ServiceInformation& service);
    void put(const std::wstring& key, const std::string& value);

    std::string name_ = "ServiceDiscoveryConfigStore";
    std::map<std::wstring, std::wstring> values_;  // keys lower-cased; written only by the constructor
    int priority_ = 29;
};

}  // namespace ServiceDiscovery

namespace DraxelUnified {

// Whether the device's (or the configured) DNS name server answers at all.
class NameserverConnectivitySensor {
public:
    // `host`: the name to look up, normally the query domain followed by ".".
    explicit NameserverConnectivitySensor(std::string host) : host_(std::move(host)) {}
    virtual ~NameserverConnectivitySensor() = default;

    // Runs one A lookup and waits for it as long as the discovery waits for
    // its own lookups (ServiceLocatorExecutor::kDefaultTimeoutMs). False only
    // for a time-out or no network interface: any answer, an error answer
    // included, shows a name server is there.
    virtual bool canReachConfiguredDnsNameserver();

private:
    std::string host_;
};

}  // namespace DraxelUnified
