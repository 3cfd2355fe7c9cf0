#pragma once
// Discovery requests: the plain DNS request over the SRV service locator, and
// the DNS-and-edge request, which takes the records edge detection already
// read, then asks the SRV locator, and falls back to the services the edge
// gateway reports. Each keeps a DNS session that lets a discovery repeated on
// an unchanged network with a good earlier answer skip DNS.
//
// Threads: requests and their sessions are used only by the discovery thread,
// one discovery at a time; nothing here is locked.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "systemservice/records/ConnectionInformation.h"

namespace DraxelUnified {

class EdgeServiceLocator;
class ServiceDiscoveryExcludedServicesManager;
class ServiceLocatorWrapper;

struct NetworkFlowState {
    enum State : int { ON_PREM = 0, OFF_PREM = 1, UNKNOWN = 2 };
};

// "On Prem", "Off Prem", "Unknown".
std::string networkFlowStateName(NetworkFlowState::State state);

class ServiceDiscoveryDnsSession {
public:
    // Whether DNS must be asked for `domain`: the network changed (or is not
    // known yet), the query domain is another one than the remembered
    // answer's (compared without regard to case), or the session is not
    // active. Logs the decision and remembers the current state and domain.
    bool shouldDnsRequestBeTried(bool onPrem, const std::string& domain);
    // Remembers the answer; SUCCESS and the two edge-credential failures keep
    // the session active.
    void updateDiscoverySession(const ServiceDiscoveryHandlerResult& result);
    ServiceDiscoveryHandlerResult getPreviousDnsResult() const { return previousResult; }
    NetworkFlowState::State getPreviousNetworkState() const { return previousNetworkState; }
    // Inactive, network and domain unknown, remembered code SUCCESS
    // (services kept).
    void resetSession();
    bool isSessionActive() const { return sessionActive; }

private:
    NetworkFlowState::State previousNetworkState = NetworkFlowState::UNKNOWN;
    // The query domain of the last decision (empty: none yet).
    std::string previousDomain;
    bool sessionActive = false;
    ServiceDiscoveryHandlerResult previousResult;
};

class ServiceDiscoveryRequest {
public:
    virtual ~ServiceDiscoveryRequest() = default;
    virtual ServiceDiscoveryHandlerResult makeDiscoveryRequest(
        const std::string& domain, std::shared_ptr<ServiceDiscoveryExcludedServicesManager> excluded) = 0;
};

class DnsServiceDiscoveryRequest : public ServiceDiscoveryRequest {
public:
    explicit DnsServiceDiscoveryRequest(std::shared_ptr<ServiceLocatorWrapper> locator);

    ServiceDiscoveryHandlerResult makeDiscoveryRequest(
        const std::string& domain, std::shared_ptr<ServiceDiscoveryExcludedServicesManager> excluded) override;
    // One SRV lookup, no session involved.
    ServiceDiscoveryHandlerResult makeDnsRequest(const std::string& domain,
                                                 std::shared_ptr<ServiceDiscoveryExcludedServicesManager> excluded);
    void resetDnsDiscoverySession();

private:
    std::shared_ptr<ServiceLocatorWrapper> locator_;
    ServiceDiscoveryDnsSession session_;
};

class DnsEdgeServiceDiscoveryRequest : public ServiceDiscoveryRequest {
public:
    DnsEdgeServiceDiscoveryRequest(std::shared_ptr<ServiceLocatorWrapper> locator,
                                   std::shared_ptr<EdgeServiceLocator> edgeLocator);

    ServiceDiscoveryHandlerResult makeDiscoveryRequest(
        const std::string& domain, std::shared_ptr<ServiceDiscoveryExcludedServicesManager> excluded) override;
    // The internal records edge detection read, as services; 0 when any.
    virtual int getDnsNetutilsDiscoveryResult(std::vector<ServiceInformation>& out);

    ServiceDiscoveryHandlerResult getDnsResults(const std::string& domain,
                                                std::shared_ptr<ServiceDiscoveryExcludedServicesManager> excluded);
    ServiceDiscoveryHandlerResult getDnsServiceInformationFromNetutils(
        std::shared_ptr<ServiceDiscoveryExcludedServicesManager> excluded);
    ServiceDiscoveryHandlerResult getDnsServiceInformationFromUcServiceLocator(
        const std::string& domain, std::shared_ptr<ServiceDiscoveryExcludedServicesManager> excluded);
    ServiceDiscoveryHandlerResult getServiceInformationFromEdge(
        std::shared_ptr<ServiceDiscoveryExcludedServicesManager> excluded);
    std::set<std::string> getInternalSrvNames();
    // Removes excluded services; FAILED_NO_SRV_RECORDS_FOUND when that left
    // none, else SUCCESS.
    ServiceDiscoveryHandlerResultCode::Code filterExcludedServices(
        std::vector<ServiceInformation>& services,
        const std::shared_ptr<ServiceDiscoveryExcludedServicesManager>& excluded);
    void resetDnsDiscoverySession();
    const ServiceDiscoveryDnsSession& session() const { return session_; }

private:
    std::shared_ptr<ServiceLocatorWrapper> locator_;
    std::shared_ptr<EdgeServiceLocator> edgeLocator_;
    ServiceDiscoveryDnsSession session_;
};

}  // namespace DraxelUnified
