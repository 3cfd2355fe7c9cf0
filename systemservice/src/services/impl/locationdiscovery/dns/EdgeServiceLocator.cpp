#include "locationdiscovery/dns/EdgeServiceLocator.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "EdgeSsoExclusivityReactor.h"
#include "draxeldiagnostics/Diagnostics.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/edge/EdgeDetectionController.h"
#include "draxelnetutils/netutils/GlobalEdgeStateController.h"
#include "locationdiscovery/AuthenticatorMap.h"
#include "locationdiscovery/EdgePolicyConfigurator.h"
#include "locationdiscovery/ssodiscovery/EdgeSSODetector.h"
#include "servicesframework/TaskDispatcher.h"

namespace DraxelUnified {

static const draxellogger::Logger& kLog = draxellogger::getLogger("service-discovery");

namespace {

using Controller = draxel::netutils::GlobalEdgeStateController;
using EdgeResult = draxel::edge::GlobalEdgeState::GetEdgeConfigurationResult;
using Code = ServiceDiscoveryHandlerResultCode;

// Contract: a gateway service whose name maps to no type is typed 9, a value
// outside the enumeration (not ADHOC).
constexpr auto kUnmappedServiceType = static_cast<ServiceRecord::Type>(9);

std::vector<draxel::edge::EdgeServiceRecordData> edgeTargets(
    const std::shared_ptr<draxel::edge::GlobalEdgeState>& state) {
    auto controller = state ? state->getEdgeDetectionController() : nullptr;
    return controller ? controller->getEdgeServiceRecordData() : std::vector<draxel::edge::EdgeServiceRecordData>{};
}

bool edgeOnly(const std::shared_ptr<draxel::edge::GlobalEdgeState>& state) {
    return state && state->isEdgeConnectivityAvailable() && !state->isInternalConnectivityAvailable();
}

void addDiscoveryRecord(const std::string& name, const std::string& value) {
    DraxelDiagnostics::DiagnosticsWrapper::AddRecord(DraxelDiagnostics::RECORD_NORMAL,
                                                     DraxelDiagnostics::SECTION_DISCOVERY, name, value, 0, "");
}

struct DnsServiceOverride {
    bool active = false;
    EdgeDetectionDnsService::EdgeDetectionDnsServiceResult::Result result =
        EdgeDetectionDnsService::EdgeDetectionDnsServiceResult::NO_RECORDS_FOUND;
    std::vector<ServiceInformation> services;
};

DnsServiceOverride& dnsServiceOverride() {
    static DnsServiceOverride value;
    return value;
}

}  // namespace

// ---- EdgeConfiguration ----

EdgeConfiguration::EdgeConfiguration(std::shared_ptr<DiscoveryConfigurationInterface> discoveryConfiguration,
                                     std::shared_ptr<EdgeSSODetector> edgeSSODetector,
                                     std::shared_ptr<Processing::TaskDispatcher> background)
    : discoveryConfiguration_(std::move(discoveryConfiguration)),
      edgeSSODetector_(std::move(edgeSSODetector)),
      background_(std::move(background)) {}

std::string EdgeConfiguration::getDomain() {
    if (!discoveryConfiguration_) return "";
    std::string domain = discoveryConfiguration_->getVoiceServicesDomain().domain;
    if (domain.empty()) {
        domain = discoveryConfiguration_->getDomain().domain;
        DLOG_INFO(kLog, "VoiceServicesDomain doesn't exist. Setting Edge Domain to be: " << domain);
    }
    return domain;
}

std::string EdgeConfiguration::getEmailAddress() {
    return discoveryConfiguration_ ? discoveryConfiguration_->getEmailAddress() : "";
}

std::shared_ptr<draxel::edge::Credentials> EdgeConfiguration::getCredentials() {
    DiscoveryCredentials stored;
    if (discoveryConfiguration_) stored = discoveryConfiguration_->getEdgeCredentials();
    auto credentials = std::make_shared<draxel::edge::Credentials>(stored.username, stored.password, stored.token);
    credentials->verified = stored.tokenValid;
    return credentials;
}

namespace {

// What a gateway answer stores: the credentials as configured (the global
// edge state hands back the user part it sent, without the domain), with
// only the verified flag new.
DiscoveryCredentials configuredCredentials(const std::shared_ptr<DiscoveryConfigurationInterface>& configuration) {
    DiscoveryCredentials saved;
    if (!configuration) return saved;
    const DiscoveryCredentials configured = configuration->getEdgeCredentials();
    saved.username = configured.username;
    saved.password = configured.password;
    return saved;
}

}  // namespace

void EdgeConfiguration::onCredentialsVerified(std::shared_ptr<draxel::edge::Credentials> credentials) {
    if (!credentials) return;
    saveCredentials(configuredCredentials(discoveryConfiguration_), true);
}

void EdgeConfiguration::onCredentialsFailed(std::shared_ptr<draxel::edge::Credentials> credentials) {
    if (!credentials) return;
    saveCredentials(configuredCredentials(discoveryConfiguration_), false);
}

void EdgeConfiguration::saveCredentials(const DiscoveryCredentials& credentials, bool verified) {
    if (discoveryConfiguration_) discoveryConfiguration_->saveEdgeCredentials(credentials, verified);
}

bool EdgeConfiguration::hasEdgeInitCompleted() {
    const bool completed = edgeSSODetector_ && edgeSSODetector_->hasDetectionCompleted();
    if (!completed) {
        DLOG_DEBUG(kLog, "Edge hasn't been fully initialized. About to enqueue it again");
        if (background_) {
            auto self = shared_from_this();
            background_->enqueue([self] { self->InitializeEdge(); }, "InitializeEdge");
        } else {
            DLOG_WARNING(kLog, "No background dispatcher: Edge initialisation is not enqueued");
        }
    }
    return completed;
}

void EdgeConfiguration::InitializeEdge() {
    try {
        DLOG_DEBUG(kLog, "On InitializeEdge");
        draxel::ScopedLock guard(initializeEdgeMutex);
        DLOG_DEBUG(kLog, "initializeEdgeMutex aquired");
        auto state = Controller::isInitialized() ? Controller::getGlobalEdgeState() : nullptr;
        const auto targets = edgeTargets(state);
        DLOG_DEBUG(kLog, "hosts size = " << targets.size() << " and discoveryconfig "
                                         << (discoveryConfiguration_ ? " is not " : " is ") << "null");
        if (!edgeSSODetector_) {
            DLOG_ERROR(kLog, "_edgeSSODetector is null - this shouldn't happen");
        } else if (edgeOnly(state)) {
            (void)edgeSSODetector_->initialize(targets, discoveryConfiguration_);
        } else {
            DLOG_DEBUG(kLog, "Edge is disabled, or on prem, not doing edge sso check.");
        }
        DLOG_DEBUG(kLog, "Done");
    } catch (const std::exception& e) {
        DLOG_WARNING(kLog, "The global edge state is in an uninitialised state: " << e.what());
    }
}

// ---- EdgeServiceLocator ----

ServiceDiscoveryHandlerResult EdgeServiceLocator::getServiceInformationFromEdge(
    const std::set<std::string>& serviceNames) {
    DLOG_DEBUG(kLog, "About to try Edge Service Location.");
    ServiceDiscoveryHandlerResult result = getServiceInformationFromEdgeImpl(serviceNames);
    DiscoveryLogUtils::LogServiceInformationVect("Edge Service Locator", result.services, true);
    return result;
}

EdgeServiceLocatorImpl::EdgeServiceLocatorImpl(std::shared_ptr<EdgePolicyConfigurator> edgePolicyConfigurator,
                                               std::shared_ptr<EdgeSsoExclusivityReactor> edgeSsoExclusivityReactor,
                                               std::shared_ptr<EdgeSSODetector> edgeSSODetector,
                                               std::shared_ptr<DiscoveryConfigurationInterface> discoveryConfiguration)
    : edgePolicyConfigurator_(std::move(edgePolicyConfigurator)),
      edgeSsoExclusivityReactor_(std::move(edgeSsoExclusivityReactor)),
      edgeSSODetector_(std::move(edgeSSODetector)),
      discoveryConfiguration_(std::move(discoveryConfiguration)) {}

int EdgeServiceLocatorImpl::initEdge(std::shared_ptr<EdgeConfiguration> edgeConfiguration, bool fastDiscovery) {
    if (edgePolicyConfigurator_) edgePolicyConfigurator_->configurePolicies();
    const std::string domain = edgeConfiguration ? edgeConfiguration->getDomain() : "";
    if (domain.empty()) {
        DLOG_WARNING(kLog, "Unable to initialise Edge: empty domain.");
        return 1;
    }
    addDiscoveryRecord("Edge Domain", domain);
    DLOG_DEBUG(kLog, "Initialising Edge with domain : " << domain);
    Controller::init(domain, domain);
    Controller::getGlobalEdgeState()->setCredentialsManager(edgeConfiguration);

    if (edgeSsoExclusivityReactor_ && edgeSsoExclusivityReactor_->isFeatureEnabled()) {
        try {
            Controller::getGlobalEdgeState()->registerForConnectivityChanges(edgeSsoExclusivityReactor_);
        } catch (const std::exception& e) {
            DLOG_WARNING(kLog, "The global edge state is in an uninitialised state: " << e.what());
        }
        return 0;
    }
    if (fastDiscovery) {
        DLOG_DEBUG(kLog, "Doing fast discovery, not discovering SSO for Edge yet.");
    } else if (isInEdgeMode()) {
        addDiscoveryRecord("Edge Required", "Yes");
        DLOG_DEBUG(kLog, "Edge is enabled, about to discover SSO for Edge");
        if (edgeSSODetector_) {
            const auto code =
                edgeSSODetector_->initialize(edgeTargets(Controller::getGlobalEdgeState()), discoveryConfiguration_);
            if (code != EdgeSSODetectorResult::Success) {
                DLOG_DEBUG(kLog, "Did not have all the information available to detect SSO.");
                return static_cast<int>(code);
            }
        }
    } else {
        addDiscoveryRecord("Edge Required", "No");
        DLOG_DEBUG(kLog, "Edge is disabled, or on prem, not doing edge sso check.");
    }
    registerGlobalEdgeStateObserver();
    return 0;
}

bool EdgeServiceLocatorImpl::isEdgeInitialized() const { return Controller::isInitialized(); }

bool EdgeServiceLocatorImpl::isEdgeEnabled() {
    return edgePolicyConfigurator_ && edgePolicyConfigurator_->isEdgeEnabled();
}

bool EdgeServiceLocatorImpl::isInEdgeMode() {
    if (!isEdgeInitialized()) {
        DLOG_WARNING(kLog, "Edge is not yet initialised.");
        return false;
    }
    try {
        return edgeOnly(Controller::getGlobalEdgeState());
    } catch (const std::exception& e) {
        DLOG_WARNING(kLog, "The global edge state is in an uninitialised state: " << e.what());
        return false;
    }
}

bool EdgeServiceLocatorImpl::isInternalConnectivityAvailable() {
    if (!isEdgeInitialized()) {
        DLOG_WARNING(kLog, "Edge is not yet initialised.");
        return false;
    }
    try {
        auto state = Controller::getGlobalEdgeState();
        return state && state->isInternalConnectivityAvailable();
    } catch (const std::exception& e) {
        DLOG_WARNING(kLog, "The global edge state is in an uninitialised state: " << e.what());
        return false;
    }
}

bool EdgeServiceLocatorImpl::isEdgeInSSOMode() {
    return isInEdgeMode() && edgeSSODetector_ && edgeSSODetector_->isEdgeInSSOMode();
}

std::shared_ptr<EdgeSSODetector> EdgeServiceLocatorImpl::getEdgeSSODetector() { return edgeSSODetector_; }

void EdgeServiceLocatorImpl::registerGlobalEdgeStateObserver() {
    try {
        if (Controller::isInitialized())
            Controller::getGlobalEdgeState()->registerForConnectivityChanges(shared_from_this());
    } catch (const std::exception& e) {
        DLOG_WARNING(kLog, "The global edge state is in an uninitialised state: " << e.what());
    }
}

void EdgeServiceLocatorImpl::unregisterGlobalEdgeStateObserver() {
    DLOG_DEBUG(kLog, "Unregistering for connectivity change events.");
    try {
        // As it registers: only with an edge state (without one it never
        // registered, and asking for it would wait for an init and throw).
        if (Controller::isInitialized()) Controller::getGlobalEdgeState()->unregister(shared_from_this());
    } catch (const std::exception& e) {
        DLOG_WARNING(kLog, "The global edge state is in an uninitialised state, not unregistering: " << e.what());
    } catch (...) {
        DLOG_WARNING(kLog, "The global edge state is in an uninitialised state, not unregistering");
    }
}

void EdgeServiceLocatorImpl::onGlobalEdgeStateConnectivityChanges() {
    try {
        if (!edgeSSODetector_ || !isInEdgeMode()) return;
        (void)edgeSSODetector_->transitionIntoEdgeDetected(edgeTargets(Controller::getGlobalEdgeState()),
                                                           discoveryConfiguration_);
    } catch (const std::exception& e) {
        DLOG_WARNING(kLog, "The global edge state is in an uninitialised state: " << e.what());
    }
}

void EdgeServiceLocatorImpl::resetEdgeForTesting() {
    DLOG_DEBUG(kLog, "Reset Edge");
    Controller::resetForTesting();
}

ServiceDiscoveryHandlerResult EdgeServiceLocatorImpl::getServiceInformationFromEdgeImpl(
    const std::set<std::string>& serviceNames) {
    if (!isEdgeInitialized()) {
        DLOG_WARNING(kLog, "Edge is not yet initialised.");
        return ServiceDiscoveryHandlerResult(Code::FAILED_EDGE_CONNECTION, {});
    }
    EdgeResult result;
    try {
        result = Controller::getGlobalEdgeState()->getEdgeConfiguration(serviceNames);
    } catch (const std::exception& e) {
        DLOG_WARNING(kLog, "The global edge state is in an uninitialised state: " << e.what());
        return ServiceDiscoveryHandlerResult(Code::FAILED_DISCOVERY, {});
    }
    return mapEdgeResult(result);
}

ServiceDiscoveryHandlerResult EdgeServiceLocatorImpl::mapEdgeResult(const EdgeResult& result) {
    switch (result.result) {
        case EdgeResult::SUCCESS:
            DLOG_INFO(kLog, "Edge Service Locator - SUCCESS");
            return mapEdgeConfigToServiceDiscoveryHandlerResult(result.edgeConfig);
        case EdgeResult::EDGE_CONNECTIVITY_UNAVAILABLE:
            DLOG_WARNING(kLog, "Cannot find the edge server.");
            return ServiceDiscoveryHandlerResult(Code::FAILED_NO_SRV_RECORDS_FOUND, {});
        case EdgeResult::EDGE_SERVER_CONNECTION_PARAMS_UNAVAILABLE:
            DLOG_WARNING(kLog,
                         "Edge Service Locator - Edge connection has Failed due to edge params being "
                         "unavailable/incorrect");
            return ServiceDiscoveryHandlerResult(Code::FAILED_EDGE_CONNECTION, {});
        case EdgeResult::EDGE_AUTHENTICATION_FAILED:
            DLOG_WARNING(kLog, "Edge Service Locator - Edge Authentication has Failed");
            return ServiceDiscoveryHandlerResult(Code::FAILED_EDGE_AUTHENTICATION, {});
        case EdgeResult::EDGE_SERVER_CERTIFICATE_VALIDATION_ERROR:
            DLOG_WARNING(kLog, "Edge server certificate not trusted.");
            return ServiceDiscoveryHandlerResult(Code::FAILED_UNTRUSTED_CERT, {});
        case EdgeResult::INTERNAL_ERROR:
            DLOG_WARNING(kLog, "Edge is not available.");
            return ServiceDiscoveryHandlerResult(Code::FAILED_EDGE_CONNECTION, {});
        case EdgeResult::CREDENTIALS_NOT_SET:
            DLOG_WARNING(kLog,
                         "Edge Service Locator - The Edge Credentials were not set or are null. Returning "
                         "Failure.");
            return ServiceDiscoveryHandlerResult(Code::FAILED_EDGE_CREDENTIALS_NOT_SET, {});
        case EdgeResult::TOO_MANY_REQUESTS:
            DLOG_WARNING(kLog, "Edge Authentication failed - Too Many Requests.");
            return ServiceDiscoveryHandlerResult(Code::FAILED_EDGE_CONNECTION, {});
        default:
            DLOG_WARNING(kLog, "Edge Service Locator - Edge Login Result Number " << result.result);
            return ServiceDiscoveryHandlerResult(Code::FAILED_DISCOVERY, {});
    }
}

ServiceDiscoveryHandlerResult EdgeServiceLocatorImpl::mapEdgeConfigToServiceDiscoveryHandlerResult(
    const draxel::edge::EdgeConfig& config) {
    std::vector<ServiceInformation> services;
    for (const auto& service : config.getOnPremServices()) {
        if (service.error == draxel::edge::OnPremService::NAME_ERROR) {
            DLOG_WARNING(kLog, "The Service " << service.name << " returned a NAME ERROR");
            continue;
        }
        if (service.name == "tftpServer") continue;
        ServiceRecord::Type type = kUnmappedServiceType;
        if (AuthenticatorMap::mapSrvServiceNameToType(service.name, type) != 0) type = kUnmappedServiceType;
        std::vector<ConnectionInformation> connections;
        for (const auto& location : service.locations) {
            connections.emplace_back(location.port, location.address, service.name, "INNER", "tcp");
        }
        services.emplace_back(type, connections);
    }
    return ServiceDiscoveryHandlerResult(Code::SUCCESS, services);
}

// ---- EdgeDetectionDnsService ----

EdgeDetectionDnsService::EdgeDetectionDnsServiceResult::Result EdgeDetectionDnsService::getInternalRecordsFromDnsQuery(
    std::vector<ServiceInformation>& out) {
    const auto& override = dnsServiceOverride();
    if (override.active) {
        DLOG_DEBUG(kLog, "Using mocked EdgeDetectionDnsService Result.");
        out = override.services;
        return override.result;
    }
    std::vector<ServiceInformation> found;
    try {
        auto state = Controller::getGlobalEdgeState();
        auto controller = state ? state->getEdgeDetectionController() : nullptr;
        const auto records =
            controller ? controller->getInternalServiceRecords(true) : std::vector<draxel::edge::ServiceRecord>{};
        for (const auto& record : records) {
            ServiceRecord::Type type = ServiceRecord::ADHOC;
            if (AuthenticatorMap::mapSrvServiceNameToType(record.label, type) != 0) {
                DLOG_INFO(kLog, "Failed to map draxel::edge::ServiceRecord.serviceName: "
                                    << record.label << " to ServiceRecord::Type.");
                continue;
            }
            std::vector<ConnectionInformation> connections;
            for (const auto& endpoint : record.endpoints) {
                connections.emplace_back(endpoint.port, endpoint.host, record.label, "INNER", "tcp");
            }
            if (connections.empty()) {
                DLOG_DEBUG(kLog, "Failed to map " << record.endpoints.size()
                                                  << " draxel::edge::TcpEndpoint to ConnectionInformation.");
                continue;
            }
            found.emplace_back(type, connections);
            DLOG_DEBUG(kLog, "draxel::edge::ServiceRecord successfully mapped to ServiceInformation: "
                                 << static_cast<int>(type) << " with " << connections.size()
                                 << " ConnectionInformations.");
        }
    } catch (const std::exception& e) {
        DLOG_WARNING(kLog, "The global edge state is in an uninitialised state: " << e.what());
    }
    out = found;
    if (out.empty()) {
        DLOG_INFO(kLog, "No DNS records are found from Edge Detection.");
        return EdgeDetectionDnsServiceResult::NO_RECORDS_FOUND;
    }
    DLOG_INFO(kLog, "DNS records are found from Edge Detection and mapped to ServiceInformation.");
    return EdgeDetectionDnsServiceResult::RECORDS_FOUND;
}

void EdgeDetectionDnsService::setTestEdgeDetectionDnsServiceResult(EdgeDetectionDnsServiceResult::Result result,
                                                                   const std::vector<ServiceInformation>& services) {
    auto& override = dnsServiceOverride();
    override.result = result;
    override.services = services;
    override.active = true;
}

void EdgeDetectionDnsService::resetTestEdgeDetectionDnsServiceResult() { dnsServiceOverride().active = false; }

// ---- ranking ----

unsigned SortByRank::getRankFromName(const std::string& name) const {
    for (const auto& info : names_) {
        if (info.getName() == name) return info.getRank();
    }
    return 9999;
}

bool SortByRank::operator()(const ServiceInformation& a, const ServiceInformation& b) const {
    return getRankFromName(a.getServiceName()) < getRankFromName(b.getServiceName());
}

std::vector<ServiceInformation> ServiceInformationVectorMerger::mergeAndRank(
    const std::vector<ServiceInformation>& first, const std::vector<ServiceInformation>& second) {
    std::vector<ServiceInformation> result = first;
    result.insert(result.end(), second.begin(), second.end());
    if (!result.empty()) rankServices(result);
    if (conflictResolveOption_ == 0) return removeDuplicatedItemsFromRankedVector(result);
    return result;
}

void ServiceInformationVectorMerger::rankServices(std::vector<ServiceInformation>& services) {
    std::stable_sort(services.begin(), services.end(), SortByRank(serviceRecordNames_));
}

std::vector<ServiceInformation> ServiceInformationVectorMerger::removeDuplicatedItemsFromRankedVector(
    const std::vector<ServiceInformation>& services) {
    std::vector<ServiceInformation> kept;
    for (const auto& service : services) {
        if (!doesServiceNameAlreadyExistVector(service.getServiceName(), kept)) kept.push_back(service);
    }
    return kept;
}

bool ServiceInformationVectorMerger::doesServiceNameAlreadyExistVector(const std::string& name,
                                                                       std::vector<ServiceInformation>& services) {
    return std::any_of(services.begin(), services.end(),
                       [&](const ServiceInformation& service) { return service.getServiceName() == name; });
}

}  // namespace DraxelUnified
