/*
 * Reads the call-control servers from configuration and, when a trigger fires, asks them for the
 * user's configuration and passes the result to the store manager. The registration's callbacks
 * enter through the runFlowWhen methods, which queue a pool task; that task takes flowLock, checks
 * the session flag, checks the configuration and only then makes the request. Configuration is
 * read key by key through NubraHybridFlowConfigImpl, one dispatcher task per value. The session
 * flag is what links the runs: a success sets it, and later runs stop early until it is cleared.
 */
#include "kelvo90configretriever/kelvo90configflows/NubraHybridFlow.h"

#include <sstream>
#include <utility>

#include "configservice/ConfigFeatureSet.h"
#include "configservice/ConfigService.h"
#include "configservice/ConfigValue.h"
#include "draxellogger/DraxelLogger.h"
#include "kelvo90configretriever/Kelvo90ConfigStoreManager.h"
#include "kelvo90configretriever/kelvo90configretriever/Kelvo90ConfigRetriever.h"
#include "kelvo90configretriever/tftpConfigStore/TftpConfigDownloader.h"
#include "servicesframework/PropertyNotifier.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice/Credentials.h"
#include "systemservice/records/ServiceRecord.h"
#include "systemservice/records/SystemServiceUserOperations.h"
#include "systemservice_interface/SystemService.h"
#include "zarvikcoreutils/StringUtils.h"
#include "zarvikcoreutils/ThreadUtils.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("service-discovery");

constexpr unsigned int kCallControlFilesAuthenticatorId = 2100;
constexpr unsigned int kTarnicPort = 8443;
// Used in two places: to pick out the store-added event, and to check which store answered
// "TarnicServer1" before a request is made.
const char kPresenceConfigStore[] = "PresenceConfigStore";

}  // namespace

// ---- configuration ----------------------------------------------------------

NubraHybridFlowConfigImpl::NubraHybridFlowConfigImpl(std::shared_ptr<UnifiedFactory> factoryIn)
    : factory(std::move(factoryIn)) {}

// The two values are fetched by separate dispatcher tasks, so the configuration may change between
// them. With "hostA" and "HOSTA" the result is just {"hostA"}, which keeps one server from being
// asked twice under two spellings.
std::vector<std::string> NubraHybridFlowConfigImpl::getTarnicServers() {
    std::vector<std::string> servers;
    const std::string first = getValueFromConfig(ConfigValueInfoType::VALUE, "TarnicServer1");
    if (first.empty()) return servers;
    servers.push_back(first);
    const std::string second = getValueFromConfig(ConfigValueInfoType::VALUE, "TarnicServer2");
    if (!second.empty() && !ZarvikCoreUtils::caseInsensitiveStringEquals(first, second)) servers.push_back(second);
    return servers;
}

std::string NubraHybridFlowConfigImpl::getTarnicServer1ConfigStoreName() {
    return getValueFromConfig(ConfigValueInfoType::VALUE_STORE_NAME, "TarnicServer1");
}

std::string NubraHybridFlowConfigImpl::getPresenceServerType() {
    return getValueFromConfig(ConfigValueInfoType::VALUE, "PresenceServerType");
}

// A missing factory, a missing dispatcher and an undefined key all give an empty string, so
// callers cannot tell these cases apart and treat each as "not configured".
std::string NubraHybridFlowConfigImpl::getValueFromConfig(ConfigValueInfoType::Type infoType, const std::string& key) {
    auto dispatcher = factory ? factory->getServicesDispatcher() : nullptr;
    if (!dispatcher) return std::string();
    std::wstring value;
    // The lambda holds references to the local value and to key. That works because the call
    // blocks until the task has run; a plain enqueue here would leave the references dangling.
    dispatcher->runOrWait([this, infoType, &key, &value] { getConfigValueOnDispatcherThread(infoType, key, value); },
                          "NubraHybridFlowConfigImpl::getConfigValue");
    return ZarvikCoreUtils::toString(value);
}

void NubraHybridFlowConfigImpl::getConfigValueOnDispatcherThread(ConfigValueInfoType::Type infoType,
                                                                 const std::string& key, std::wstring& out) {
    // Clearing first means that each early exit below leaves an empty result.
    out.clear();
    auto service = factory ? factory->getService<ConfigService>() : nullptr;
    auto value = service ? service->getConfig(ZarvikCoreUtils::toWideString(key)) : nullptr;
    if (!value) {
        DLOG_INFO(kLog, "The config value object for key '" << key << "' does not exist.");
        return;
    }
    out = infoType == ConfigValueInfoType::VALUE_STORE_NAME ? value->getValueStoreName() : value->getValue();
}

// ---- flow -------------------------------------------------------------------

NubraHybridFlow::NubraHybridFlow(std::shared_ptr<Kelvo90ConfigRetriever> retrieverIn,
                                 std::shared_ptr<Kelvo90ConfigStoreManager> storeManagerIn,
                                 std::shared_ptr<NubraHybridFlowSession> sessionIn,
                                 std::shared_ptr<NubraHybridFlowConfig> configIn,
                                 std::shared_ptr<UnifiedFactory> factoryIn)
    : retriever(std::move(retrieverIn)),
      storeManager(std::move(storeManagerIn)),
      session(std::move(sessionIn)),
      config(std::move(configIn)),
      factory(std::move(factoryIn)) {}

void NubraHybridFlow::runFlowWhenCredentialsChanged() {
    DLOG_INFO(kLog, "running flow due to credentials change");
    runFlow();
}

void NubraHybridFlow::runFlowWhenPresenceConfigStoreAdded() {
    DLOG_INFO(kLog, "running flow due to presence config store add");
    runFlow();
}

void NubraHybridFlow::runFlowWhenFallbackTimerFires() {
    DLOG_INFO(kLog, "running flow due due to fallback timer");
    runFlow();
}

// Returns before any check is made, so a trigger's thread never waits for flowLock or for the
// network. Each call queues its own task; surplus triggers are not merged here but end early in
// executeQueryOnBackgroundThread().
void NubraHybridFlow::runFlow() {
    auto self = shared_from_this();
    ZarvikCoreUtils::ThreadUtils::runInThreadPool(
        [self] {
            // A run that throws is counted too, and the exception then goes on to the pool.
            // Without the catch, anyone waiting for completedRuns() to rise would wait forever
            // after a failed run.
            try {
                self->executeQueryOnBackgroundThread();
            } catch (...) {
                self->completedRuns_.fetch_add(1);
                throw;
            }
            self->completedRuns_.fetch_add(1);
        },
        "NubraHybridFlow::executeQueryOnBackgroundThread");
}

// The lock covers both the check and the request. If the timer and the store event fire together,
// the second run waits, then finds the success flag set and leaves; with the check outside the
// lock both could send a request. After a failed request the flag stays unset, so the waiting run
// tries again. Without a session nothing is remembered, and each run that passes
// canRequestBeMade() makes a request.
void NubraHybridFlow::executeQueryOnBackgroundThread() {
    draxel::ScopedLock lock(flowLock);
    if (session && session->hasSuccessfulRequestBeenMade()) return;
    if (canRequestBeMade()) makeKelvoRequest();
}

// Each getter blocks on the services dispatcher, so this must not be called while holding anything
// the dispatcher needs. All values are read before the decision so that the debug line can show
// the complete picture even when the answer is no.
bool NubraHybridFlow::canRequestBeMade() {
    if (!config) return false;
    const std::vector<std::string> servers = config->getTarnicServers();
    const std::string type = config->getPresenceServerType();
    const std::string storeName = config->getTarnicServer1ConfigStoreName();
    if (kLog.isDebugEnabled()) {
        std::ostringstream line;
        for (std::size_t i = 0; i < servers.size(); ++i) {
            line << "TarnicServer" << (i + 1) << " : '" << servers[i] << "', ";
        }
        line << "PresenceServerType : '" << type << "', TarnicServer1ConfigStoreName : '" << storeName << "'.";
        DLOG_DEBUG(kLog, line.str());
    }
    // The store name matters as much as the servers: if another store answers "TarnicServer1", the
    // setup is not the hybrid one and no request is made. Both comparisons are case-sensitive, so
    // a type of "nubra" is refused.
    return !servers.empty() && storeName == kPresenceConfigStore && type == "Nubra";
}

void NubraHybridFlow::makeKelvoRequest() {
    if (!retriever) {
        DLOG_WARNING(kLog, "Config retriever not found");
        return;
    }
    const Kelvo90ConfigProviderResult result =
        retriever->retrieveConfig(getTarnicServerInfo(), Kelvo90ProviderOperation::FETCH_FOR_HYBRID_FLOW);
    // This depends on the reported version alone, not on the result code: version 10 adds the path
    // and version 9 does not, even when the request itself failed.
    if (result.homeYeltMajorVersion > 9) addDefaultSelfCarePath();
    if (Kelvo90ConfigProviderResultCode::isSuccessful(result.code)) {
        // The flag is set while flowLock is still held, so a run waiting for the lock sees it as
        // soon as it gets in.
        if (session) session->successfulRequestCompleted();
        if (storeManager) storeManager->addKelvoConfigMapToKelvoHybridConfigStore(result);
    }
    // Started after failed requests as well; the download gets the version the query reported,
    // whatever the result code was.
    if (factory) TftpConfigDownloader::create(factory, result.homeYeltMajorVersion)->commenceDownload();
}

// Reads the servers afresh instead of reusing the list from canRequestBeMade(). Two servers give
// two connections in the same order, both on kTarnicPort; without a config the connection list is
// empty.
ServiceInformation NubraHybridFlow::getTarnicServerInfo() {
    std::vector<ConnectionInformation> connections;
    if (config) {
        for (const auto& server : config->getTarnicServers()) {
            connections.emplace_back(kTarnicPort, server, ServiceName::CORVIX_MORVANE_YELT, "INTERNAL", "_tcp");
        }
    }
    return ServiceInformation(ServiceRecord::CORVIX, connections);
}

// Only the first server is used: with hostA and hostB configured, the path names hostA.
void NubraHybridFlow::addDefaultSelfCarePath() {
    if (!config || !storeManager) return;
    const std::vector<std::string> servers = config->getTarnicServers();
    if (servers.empty()) return;
    storeManager->addSelfCareUrlToKelvoHybridConfigStore("https://" + servers.front() + "/kelvouser");
}

// ---- registration -----------------------------------------------------------

std::shared_ptr<NubraHybridFlowNotificationRegistration> NubraHybridFlowNotificationRegistration::build(
    std::shared_ptr<UnifiedFactory> factory, std::shared_ptr<NubraHybridFlow> flow,
    std::shared_ptr<draxel::TimeSource> time) {
    // The constructor is private, which rules out std::make_shared, so the object is created with
    // new and wrapped at once.
    return std::shared_ptr<NubraHybridFlowNotificationRegistration>(
        new NubraHybridFlowNotificationRegistration(std::move(factory), std::move(flow), std::move(time)));
}

NubraHybridFlowNotificationRegistration::NubraHybridFlowNotificationRegistration(
    std::shared_ptr<UnifiedFactory> factoryIn, std::shared_ptr<NubraHybridFlow> flowIn,
    std::shared_ptr<draxel::TimeSource> time)
    : factory(std::move(factoryIn)), flow(std::move(flowIn)), fallbackTimer(std::move(time)) {}

NubraHybridFlowNotificationRegistration::~NubraHybridFlowNotificationRegistration() = default;

// The flag is tested and set in one locked step, so of two threads calling together only one goes
// on to register. It is set before the work is done, so the other caller may return while
// registration is still running.
void NubraHybridFlowNotificationRegistration::registerListeners() {
    {
        draxel::FastScopedLock lock(registrationLock);
        if (listenersRegistered) return;
        listenersRegistered = true;
    }
    registerForPresenceConfigStoreAdded();
    registerForKelvoCredentialsChange();
}

void NubraHybridFlowNotificationRegistration::registerForPresenceConfigStoreAdded() {
    auto configuration = factory ? factory->getFeatureSet<ConfigFeatureSet>() : nullptr;
    if (!configuration) {
        DLOG_WARNING(kLog, "No configuration feature set: the presence store is not watched.");
        return;
    }
    // shared_from_this() needs an existing shared owner, which is why this cannot move into the
    // constructor.
    configuration->registerConfigStoreAddedObserver(shared_from_this());
}

void NubraHybridFlowNotificationRegistration::registerForKelvoCredentialsChange() {
    // The cast gives null both when there is no service and when the service does not offer the
    // user operations. Each later step passes a null along, so the single check on the notifier
    // covers the whole chain.
    auto operations = std::dynamic_pointer_cast<SystemServiceUserOperations>(
        factory ? factory->getService<SystemService>() : nullptr);
    auto credentials = operations ? operations->GetCredentialsForService(kCallControlFilesAuthenticatorId) : nullptr;
    auto notifiers = credentials ? credentials->getCredentialsNotifiers() : nullptr;
    auto notifier = notifiers ? notifiers->getUsernameNotifier() : nullptr;
    if (!notifier) {
        DLOG_WARNING(kLog, "No call-control credentials: user name changes are not watched.");
        return;
    }
    // The callback captures a copy of the flow pointer, not this, so it stays valid after the
    // registration object is gone and keeps the flow alive while connected.
    auto target = flow;
    (void)notifier->connect([target] {
        if (target) target->runFlowWhenCredentialsChanged();
    });
}

void NubraHybridFlowNotificationRegistration::scheduleFallbackTimer() {
    // The timer is a member of this object, so it is given a weak pointer; a strong one held by
    // the timer would make the object keep itself alive.
    fallbackTimer.setTimer(weak_from_this(), fallbackDelaySeconds_.load());
}

// The name only decides whether a run starts. canRequestBeMade() still has to accept the
// configuration before anything is sent.
void NubraHybridFlowNotificationRegistration::OnConfigStoreAdded(const std::string& storeName) {
    if (flow && ZarvikCoreUtils::caseInsensitiveStringEquals(storeName, std::string(kPresenceConfigStore))) {
        flow->runFlowWhenPresenceConfigStoreAdded();
    }
}

void NubraHybridFlowNotificationRegistration::onTimer() {
    if (flow) flow->runFlowWhenFallbackTimerFires();
}

}  // namespace DraxelUnified
