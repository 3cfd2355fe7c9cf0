#pragma once
// Discovery's side of the edge gateway: initialising the global edge state for
// a services domain with discovery's edge configuration as its credentials
// manager, edge single sign-on detection, the edge questions of discovery, and
// the gateway's on-premises services as discovery's result. Also the services
// built from the SRV records edge detection already read, and the merger that
// ranks service lists by the rank of their SRV names.
//
// Threads: initEdge, the queries and getServiceInformationFromEdge run on the
// discovery thread (one discovery at a time); EdgeConfiguration's credentials
// operations and hasEdgeInitCompleted run on the thread of the global edge
// state's request; InitializeEdge runs on the background dispatcher;
// onGlobalEdgeStateConnectivityChanges on the global edge state's notifying
// thread. Only EdgeConfiguration::InitializeEdge takes a lock of its own.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "draxel/Mutex.h"
#include "draxelnetutils/edge/GlobalEdgeState.h"
#include "locationdiscovery/dns/ServiceLocator.h"
#include "systemservice/records/ConnectionInformation.h"
#include "systemservice/records/DiscoveryConfigurationInterface.h"

namespace DraxelUnified {

class EdgePolicyConfigurator;
class EdgeSsoExclusivityReactor;
class EdgeSSODetector;

namespace Processing {
class TaskDispatcher;
}

// Discovery's edge credentials and domain, handed to the global edge state as
// its credentials manager. Always held by a shared pointer.
class EdgeConfiguration : public draxel::edge::CredentialsManager,
                          public std::enable_shared_from_this<EdgeConfiguration> {
public:
    // `background`: where hasEdgeInitCompleted posts another detection
    // attempt (none: the attempt is logged and skipped).
    EdgeConfiguration(std::shared_ptr<DiscoveryConfigurationInterface> discoveryConfiguration,
                      std::shared_ptr<EdgeSSODetector> edgeSSODetector,
                      std::shared_ptr<Processing::TaskDispatcher> background = nullptr);
    ~EdgeConfiguration() override = default;

    // The configuration's edge credentials; `verified` is their token
    // validity.
    std::shared_ptr<draxel::edge::Credentials> getCredentials() override;
    // Save user name and password through the discovery configuration as
    // verified or not.
    void onCredentialsVerified(std::shared_ptr<draxel::edge::Credentials> credentials) override;
    void onCredentialsFailed(std::shared_ptr<draxel::edge::Credentials> credentials) override;
    // Whether SSO detection has completed; when not, posts InitializeEdge to
    // the background dispatcher ("InitializeEdge") and still answers false.
    bool hasEdgeInitCompleted() override;
    // The voice-services domain, else the domain.
    virtual std::string getDomain();
    virtual std::string getEmailAddress();

    // One SSO detection attempt when the gateway is in use; serialised.
    void InitializeEdge();
    void saveCredentials(const DiscoveryCredentials& credentials, bool verified);

private:
    std::shared_ptr<DiscoveryConfigurationInterface> discoveryConfiguration_;
    std::shared_ptr<EdgeSSODetector> edgeSSODetector_;
    std::shared_ptr<Processing::TaskDispatcher> background_;
    draxel::Mutex initializeEdgeMutex;  // serialises InitializeEdge
};

class EdgeServiceLocator {
public:
    virtual ~EdgeServiceLocator() = default;

    // Logs and runs getServiceInformationFromEdgeImpl.
    virtual ServiceDiscoveryHandlerResult getServiceInformationFromEdge(const std::set<std::string>& serviceNames);
    // 0 on success, 1 for an empty domain, else the SSO detector's answer.
    [[nodiscard]] virtual int initEdge(std::shared_ptr<EdgeConfiguration> edgeConfiguration, bool fastDiscovery) = 0;
    virtual bool isInEdgeMode() = 0;
    virtual bool isEdgeInSSOMode() = 0;
    virtual bool isEdgeInitialized() const = 0;
    virtual bool isEdgeEnabled() = 0;
    virtual bool isInternalConnectivityAvailable() = 0;
    virtual std::shared_ptr<EdgeSSODetector> getEdgeSSODetector() = 0;
    virtual void unregisterGlobalEdgeStateObserver() = 0;
    virtual ServiceDiscoveryHandlerResult getServiceInformationFromEdgeImpl(
        const std::set<std::string>& serviceNames) = 0;
};

// Always held by a shared pointer (it registers itself as an observer).
class EdgeServiceLocatorImpl : public EdgeServiceLocator,
                               public draxel::edge::GlobalEdgeStateObserver,
                               public std::enable_shared_from_this<EdgeServiceLocatorImpl> {
public:
    EdgeServiceLocatorImpl(std::shared_ptr<EdgePolicyConfigurator> edgePolicyConfigurator,
                           std::shared_ptr<EdgeSsoExclusivityReactor> edgeSsoExclusivityReactor,
                           std::shared_ptr<EdgeSSODetector> edgeSSODetector,
                           std::shared_ptr<DiscoveryConfigurationInterface> discoveryConfiguration);
    ~EdgeServiceLocatorImpl() override = default;

    [[nodiscard]] int initEdge(std::shared_ptr<EdgeConfiguration> edgeConfiguration, bool fastDiscovery) override;
    bool isInEdgeMode() override;
    bool isEdgeInSSOMode() override;
    bool isEdgeInitialized() const override;
    bool isEdgeEnabled() override;
    bool isInternalConnectivityAvailable() override;
    std::shared_ptr<EdgeSSODetector> getEdgeSSODetector() override;
    void registerGlobalEdgeStateObserver();
    void unregisterGlobalEdgeStateObserver() override;
    ServiceDiscoveryHandlerResult getServiceInformationFromEdgeImpl(const std::set<std::string>& serviceNames) override;

    void onGlobalEdgeStateConnectivityChanges() override;
    void onGlobalEdgeConfigAvailable() override {}

    void resetEdgeForTesting();

    // The gateway's on-premises services: name-error services and
    // "tftpServer" dropped, one INNER/tcp connection per location.
    static ServiceDiscoveryHandlerResult mapEdgeConfigToServiceDiscoveryHandlerResult(
        const draxel::edge::EdgeConfig& config);
    // The global edge state's answer as discovery's result (logged).
    static ServiceDiscoveryHandlerResult mapEdgeResult(
        const draxel::edge::GlobalEdgeState::GetEdgeConfigurationResult& result);

private:
    std::shared_ptr<EdgePolicyConfigurator> edgePolicyConfigurator_;
    std::shared_ptr<EdgeSsoExclusivityReactor> edgeSsoExclusivityReactor_;
    std::shared_ptr<EdgeSSODetector> edgeSSODetector_;
    std::shared_ptr<DiscoveryConfigurationInterface> discoveryConfiguration_;
};

// Services built from the internal SRV records that edge detection read.
class EdgeDetectionDnsService {
public:
    struct EdgeDetectionDnsServiceResult {
        enum Result : int { RECORDS_FOUND = 0, NO_RECORDS_FOUND = 1 };
    };

    // `out` is replaced by the services; 0 when there are any.
    static EdgeDetectionDnsServiceResult::Result getInternalRecordsFromDnsQuery(std::vector<ServiceInformation>& out);
    // Test values, process-wide and unsynchronised: set them before any
    // discovery thread runs.
    static void setTestEdgeDetectionDnsServiceResult(EdgeDetectionDnsServiceResult::Result result,
                                                     const std::vector<ServiceInformation>& services);
    static void resetTestEdgeDetectionDnsServiceResult();
};

// A service's rank is that of its name (the SRV name of its first connection)
// in the list; 9999 for a name not in it.
class SortByRank {
public:
    explicit SortByRank(std::vector<ServiceRecordNameInfo> names) : names_(std::move(names)) {}
    unsigned getRankFromName(const std::string& name) const;
    bool operator()(const ServiceInformation& a, const ServiceInformation& b) const;

private:
    std::vector<ServiceRecordNameInfo> names_;
};

// Joins and ranks service lists. Option 0 keeps only the first service of
// each name after ranking; every other value keeps all.
class ServiceInformationVectorMerger {
public:
    ServiceInformationVectorMerger(std::vector<ServiceRecordNameInfo> names, int conflictResolveOption)
        : conflictResolveOption_(conflictResolveOption), serviceRecordNames_(std::move(names)) {}

    std::vector<ServiceInformation> mergeAndRank(const std::vector<ServiceInformation>& first,
                                                 const std::vector<ServiceInformation>& second);
    void rankServices(std::vector<ServiceInformation>& services);
    std::vector<ServiceInformation> removeDuplicatedItemsFromRankedVector(
        const std::vector<ServiceInformation>& services);
    bool doesServiceNameAlreadyExistVector(const std::string& name, std::vector<ServiceInformation>& services);

private:
    int conflictResolveOption_;
    std::vector<ServiceRecordNameInfo> serviceRecordNames_;
};

}  // namespace DraxelUnified
