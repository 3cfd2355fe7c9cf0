/*
 * Publishes a fetched configuration through the configuration feature set and then works out from
 * that set which service discovery should use. The lookup does not take the retrieval result: it
 * reads keys back from the feature set, which is why the store has to be added first. A presence
 * server type of Nubra or Lorvik gives a presence service, and otherwise the TFTP and legacy phone
 * servers are gathered into one telephony service. Without a feature set the adding methods log
 * and return, and the lookup answers with the no-configuration code.
 */
#include "kelvo90configretriever/Kelvo90ConfigStoreManager.h"

#include <utility>
#include <vector>

#include "configservice/ConfigFeatureSet.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice/records/SystemServiceUserOperations.h"
#include "systemservice_interface/SystemService.h"
#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.config");

using draxel::kelvo90::KelvoConfigStoreType;

// Null when there is no factory, so callers test the result before using it.
std::shared_ptr<ConfigFeatureSet> configFeatureSet(const std::shared_ptr<UnifiedFactory>& factory) {
    return factory ? factory->getFeatureSet<ConfigFeatureSet>() : nullptr;
}

// Without a factory, or when the system service does not also implement the user operations
// interface, the cast gives null and the answer is false: presence is then still considered.
bool telephonyOnlyDiscovery(const std::shared_ptr<UnifiedFactory>& factory) {
    auto operations = std::dynamic_pointer_cast<SystemServiceUserOperations>(
        factory ? factory->getService<SystemService>() : nullptr);
    return operations && operations->isTelephonyOnlyDiscoveryEnabled();
}

ServiceDiscoveryHandlerResult nothingFound() {
    return ServiceDiscoveryHandlerResult(ServiceDiscoveryHandlerResultCode::FAILED_KELVO90_NO_CONFIGURATION, {});
}

ServiceDiscoveryHandlerResult telephonyService(ConfigFeatureSet& config) {
    // A failed lookup is logged and does not stop the others. The code below judges a server by
    // whether its text is empty, so the three TFTP servers and the legacy phone server are
    // independent of each other.
    const auto read = [&config](const wchar_t* key, const char* name) {
        std::wstring value;
        if (!config.getConfig(key, value, false)) DLOG_ERROR(kLog, "Failed to get config for " << name);
        return ZarvikCoreUtils::toString(value);
    };
    const std::string tftp1 = read(L"kelvo90_TftpServer1", "TftpServer1");
    const std::string tftp2 = read(L"kelvo90_TftpServer2", "TftpServer2");
    const std::string tftp3 = read(L"kelvo90_TftpServer3", "TftpServer3");
    const std::string tarnic1 = read(L"kelvo90_TarnicServer1", "TarnicServer1");

    // The order of this list is fixed: the legacy phone server comes first, then TFTP 1 to 3, with
    // empty ones left out. With only TftpServer1 and TftpServer3 set, it holds two
    // "_morvane-phone-tftp" connections in that order.
    std::vector<ConnectionInformation> connections;
    if (!tarnic1.empty()) {
        DLOG_INFO(kLog, "TarnicServer1 was found with address " << tarnic1);
        connections.emplace_back(0, tarnic1, "_morvane-phone-http", SRVRecordInformation::ServiceScopeExternal, "tcp");
    }
    const std::pair<const char*, const std::string*> tftp[] = {
        {"TftpServer1", &tftp1}, {"TftpServer2", &tftp2}, {"TftpServer3", &tftp3}};
    for (const auto& server : tftp) {
        if (server.second->empty()) continue;
        DLOG_INFO(kLog, server.first << " was found with address " << *server.second);
        connections.emplace_back(0, *server.second, "_morvane-phone-tftp", SRVRecordInformation::ServiceScopeExternal,
                                 "tcp");
    }
    if (connections.empty()) {
        DLOG_WARNING(kLog, "Nothing was retrieved from Kelvo90 Config Store.");
        return nothingFound();
    }
    // All connections go into a single service record, so the caller gets one service with up to
    // four addresses rather than one service for each server.
    return ServiceDiscoveryHandlerResult(ServiceDiscoveryHandlerResultCode::SUCCESS,
                                         {ServiceInformation(ServiceRecord::CORVIX_LEGACY, connections)});
}

}  // namespace

Kelvo90ConfigStoreManager::Kelvo90ConfigStoreManager(std::shared_ptr<UnifiedFactory> factory)
    : factory_(std::move(factory)) {}

ServiceDiscoveryHandlerResult Kelvo90ConfigStoreManager::getServiceFromKelvo90ConfigStore(
    const Kelvo90ConfigProviderResult& providerResult) {
    addKelvoConfigMapToConfigStore(KelvoConfigStoreType::KELVO90CONFIGSTORE, providerResult);
    return getPriorityServiceInformationItemFromKelvo90ConfigStore();
}

void Kelvo90ConfigStoreManager::addKelvoConfigMapToKelvoHybridConfigStore(
    const Kelvo90ConfigProviderResult& providerResult) {
    addKelvoConfigMapToConfigStore(KelvoConfigStoreType::KELVOHYBRIDCONFIGSTORE, providerResult);
}

void Kelvo90ConfigStoreManager::addKelvoConfigMapToConfigStore(KelvoConfigStoreType::Type type,
                                                               const Kelvo90ConfigProviderResult& providerResult) {
    auto store = std::make_shared<draxel::kelvo90::Kelvo90ConfigStore>(type, providerResult.configStoreMap);
    auto config = configFeatureSet(factory_);
    if (!config) {
        DLOG_WARNING(kLog,
                     "The Config Service Feature set does not exist. Cannot add the KELVO90 Config Store to the "
                     "Config Service!!");
        return;
    }
    // Marked before the store is added, so no observer of the new keys ever
    // reads the password unmarked.
    config->setKeySensitive(L"ConnectionPassword");
    config->addConfigStore(store);
    // Only the type-0 store switches the service profile on; adding the hybrid store leaves that
    // key alone. A failure to set it is logged and the store stays added.
    if (type == KelvoConfigStoreType::KELVO90CONFIGSTORE) {
        if (!config->setConfig(L"KelvoServiceProfileActive", L"true")) {
            DLOG_WARNING(kLog, "Could not set KelvoServiceProfileActive");
        }
    }
}

void Kelvo90ConfigStoreManager::addSelfCareUrlToKelvoHybridConfigStore(const std::string& url) {
    auto config = configFeatureSet(factory_);
    if (!config) {
        DLOG_WARNING(kLog, "The Config Service Feature set does not exist. Cannot add the self-care store.");
        return;
    }
    config->addConfigStore(std::make_shared<draxel::kelvo90::Kelvo90DefaultSelfCareHybridFlowConfigStore>(url));
}

ServiceDiscoveryHandlerResult Kelvo90ConfigStoreManager::getPriorityServiceInformationItemFromKelvo90ConfigStore() {
    auto config = configFeatureSet(factory_);
    if (!config) {
        DLOG_WARNING(kLog,
                     "The Config Service Feature set does not exist! Cannot get the priority service information");
        return nothingFound();
    }
    std::wstring type;
    const bool found = config->getConfig(L"kelvo90_DiscoveredPresenceServerType", type, false);
    // The comparison is exact, so "nubra" in lower case counts as no presence server and leads to
    // telephony, as does a missing key.
    if (!found || (type != L"Nubra" && type != L"Lorvik")) {
        DLOG_INFO(kLog, "No Presence Server Type was found.Trying for Telephony information");
        return telephonyService(*config);
    }
    // Tested after the type, so it matters only when a presence server was named: it overrides
    // that server and takes the same telephony path as above.
    if (telephonyOnlyDiscovery(factory_)) {
        DLOG_INFO(kLog, "QueltoSDK DiscoverySet.Trying for Telephony information");
        return telephonyService(*config);
    }
    std::wstring address;
    if (!config->getConfig(L"kelvo90_PresenceServerAddress", address, false)) {
        DLOG_WARNING(kLog, "Failed to get config for PresenceServerAddress");
    }
    const std::string presence = ZarvikCoreUtils::toString(address);
    if (type == L"Nubra") {
        DLOG_INFO(kLog, "Nubra was the Presence Server Type found");
        return ServiceDiscoveryHandlerResult(
            ServiceDiscoveryHandlerResultCode::SUCCESS,
            {ServiceInformation(ServiceRecord::NUBRA,
                                {ConnectionInformation(0, presence, "_xmpp-client",
                                                       SRVRecordInformation::ServiceScopeExternal, "tcp")})});
    }
    // Only Lorvik can reach this point, since the first check lets through two types and Nubra has
    // returned. Unlike Nubra it is reported with internal scope, so the two branches differ in
    // more than the record name.
    DLOG_INFO(kLog, "Lorvik was the Presence Server Type found");
    return ServiceDiscoveryHandlerResult(
        ServiceDiscoveryHandlerResultCode::SUCCESS,
        {ServiceInformation(
            ServiceRecord::LORVIK,
            {ConnectionInformation(0, presence, "_lorviklogin", SRVRecordInformation::ServiceScopeInternal, "tcp")})});
}

}  // namespace DraxelUnified
