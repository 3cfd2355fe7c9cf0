/*
 * Runs one configuration query against the call-control server and turns its answer into a
 * provider result with a code, hosts, version and string maps. authenticate() builds the query,
 * lists it as in progress, fetches, and takes it off the list; fetchKelvoConfigs() parses the
 * fetched files one view at a time and copies their keys into the result. Directory credentials
 * found on the way are kept out of the maps and posted to the system service through the services
 * dispatcher. The in-progress list is the shared state through which cancelAllKelvoRequests()
 * reaches queries that are still running.
 */
#include "systemservice/kelvo90configretriever/Kelvo90ConfigProviderWrapper.h"

#include <utility>

#include "../../kelvo-config/EnumNames.h"
#include "QueltoSDKConfiguration.h"
#include "draxel/SecureString.h"
#include "draxellogger/DraxelLogger.h"
#include "kelvo-config/KelvoConfigQuery.h"
#include "kelvo-config/ParsedConfigurationViews.h"
#include "kelvo90configretriever/Kelvo90HomeYeltCache.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice/records/SSODiscoveryRequestPolicy.h"
#include "systemservice/records/SystemServiceUserOperations.h"
#include "systemservice_interface/SystemService.h"
#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("service-discovery");

constexpr unsigned int kDirectoryAuthenticatorId = 1500;

using draxel::kelvo90::KelvoConfigOperation;
using draxel::kelvo90::KelvoConfigQuery;
using draxel::kelvo90::KelvoConfigResult;
using Code = Kelvo90ConfigProviderResultCode;

// Several library codes may share one provider code: a call-control refusal and an edge refusal
// both become FAILED_AUTHENTICATION. Anything not listed becomes plain FAILED, so a new library
// code needs its own case if callers are to tell it apart. The credentials are needed only for the
// home lookup failure, to separate a generated email address from one that was not generated.
Code::Code toProviderCode(const KelvoConfigResult& result, const draxel::kelvo90::KelvoCredentials& credentials) {
    switch (result.result) {
        case KelvoConfigResult::SUCCESS:
            return KelvoConfigResult::isResultFromCache(result) ? Code::SUCCESS_FROM_CACHE : Code::SUCCESS_FROM_SERVER;
        case KelvoConfigResult::FAILED_HOME_NOT_FOUND:
            return credentials.identifiers.isDefaultGeneratedEmail ? Code::FAILED_USER_LOOKUP_GENERATED_EMAIL
                                                                   : Code::FAILED_USER_LOOKUP;
        case KelvoConfigResult::FAILED_TO_AUTHENTICATE_WITH_CALL_CONTROL:
        case KelvoConfigResult::FAILED_EDGE_AUTHENTICATION:
            return Code::FAILED_AUTHENTICATION;
        case KelvoConfigResult::FAILED_CONNECTION:
            return Code::FAILED_CONNECTION;
        case KelvoConfigResult::INVALID_CREDENTIALS_ERROR:
            return Code::FAILED_CREDENTIALS_NOT_SET;
        case KelvoConfigResult::FAILED_UNTRUSTED_CERT:
            return Code::FAILED_UNTRUSTED_CERT;
        case KelvoConfigResult::FAILED_CONFIGURATION_ERROR:
            return Code::FAILED_CONFIGURATION_ERROR;
        case KelvoConfigResult::NON_USER_INPUT_IDENTIFIER_ERROR:
            return Code::FAILED_WITH_GENERATED_IDENTIFIER;
        case KelvoConfigResult::CANCELLED:
            return Code::CANCELLED;
        default:
            return Code::FAILED;
    }
}

}  // namespace

std::ostream& operator<<(std::ostream& os, Kelvo90ProviderOperation::Operation operation) {
    static const char* const kNames[] = {"USE_CACHE_IF_POSSIBLE", "ONLY_USE_CACHE", "FETCH_USER_DATA", "FETCH_ALL"};
    return draxel::kelvo90::printEnumName(os, static_cast<long>(operation), kNames);
}

Kelvo90ConfigProviderWrapperImpl::Kelvo90ConfigProviderWrapperImpl(
    std::shared_ptr<draxel::kelvo90::SSODiscoveryRequestPolicy> policy, std::shared_ptr<UnifiedFactory> factory)
    : ssoDiscoveryRequestPolicy_(std::move(policy)), factory_(std::move(factory)) {}

Kelvo90ConfigProviderWrapperImpl::~Kelvo90ConfigProviderWrapperImpl() = default;

// A failed fetch does not end the call early: version and hosts are still read from the query, so
// the result may carry them next to a failure code. Callers must therefore check the code before
// they rely on the configuration maps.
Kelvo90ConfigProviderResult Kelvo90ConfigProviderWrapperImpl::authenticate(
    const std::vector<KelvoServiceResourceRecord>& records, draxel::kelvo90::KelvoCredentials& credentials,
    const std::string& domain, Kelvo90ProviderOperation::Operation operation) {
    std::vector<draxel::kelvo90::ServiceResourceRecord> queryRecords;
    queryRecords.reserve(records.size());
    for (const auto& record : records) {
        queryRecords.emplace_back(record.priority, record.weight, record.port, record.target);
    }
    // In SDK mode no configuration cache is read or written: the query gets
    // no cache at all (making one reads the stored file).
    std::shared_ptr<Kelvo90HomeYeltCache> cache;
    if (!QueltoSDKConfiguration().getQueltoSDKModeEnabled()) cache = std::make_shared<Kelvo90HomeYeltCache>();
    const std::shared_ptr<KelvoConfigQuery> query =
        KelvoConfigQuery::createKelvoConfigQueryObject(cache, ssoDiscoveryRequestPolicy_, queryRecords, domain);
    // Must come before the fetch, because a cancel from another thread can only reach queries that
    // are already on the list.
    addInProgressKelvoConfigQuery(query);

    Kelvo90ConfigProviderResult result = fetchKelvoConfigs(*query, credentials, operation);
    // Read outside fetchKelvoConfigs(), whose early return on failure would otherwise skip it. The
    // hybrid flow uses this version even when the code is not a success.
    result.homeYeltMajorVersion = query->getHomeYeltMajorVersion();
    // A failure here is only logged; result.code keeps describing the fetch.
    const KelvoConfigResult::Result hosts = query->getYeltHosts(result.yeltHosts);
    if (hosts != KelvoConfigResult::SUCCESS) {
        DLOG_WARNING(kLog, "Unable to get the YELT hosts from the YELT query: " << hosts);
    }
    removeInProgressKelvoConfigQuery(query);
    return result;
}

// The conversion is a plain cast, so both enums must keep the same numbers; an operation added to
// or moved in one needs the same change in the other. A value above FETCH_FOR_HYBRID_FLOW is
// logged and handled as USE_CACHE_IF_POSSIBLE.
KelvoConfigOperation::Operation
Kelvo90ConfigProviderWrapperImpl::mapKelvo90ProviderOperationToKelvo90ConfigQueryOperation(
    Kelvo90ProviderOperation::Operation operation) {
    if (operation > Kelvo90ProviderOperation::FETCH_FOR_HYBRID_FLOW) {
        DLOG_WARNING(kLog, "Passed an incorrect operation.");
        return KelvoConfigOperation::USE_CACHE_IF_POSSIBLE;
    }
    return static_cast<KelvoConfigOperation::Operation>(operation);
}

// The code is settled by the fetch alone. A view that cannot be parsed afterwards just leaves its
// part of the map unfilled, so a successful result may still have, say, an empty deviceConfig.
Kelvo90ConfigProviderResult Kelvo90ConfigProviderWrapperImpl::fetchKelvoConfigs(
    KelvoConfigQuery& query, draxel::kelvo90::KelvoCredentials& credentials,
    Kelvo90ProviderOperation::Operation operation) {
    Kelvo90ConfigProviderResult result;
    draxel::kelvo90::KelvoXmlFileSet fileSet;
    const KelvoConfigOperation::Operation mapped = mapKelvo90ProviderOperationToKelvo90ConfigQueryOperation(operation);
    const KelvoConfigResult fetched = query.fetchXmlFileSet(credentials, fileSet, mapped);
    // Set before any view is parsed, since the parsers below all work from this file set.
    fileSet.setDeviceModel(query.getDeviceModel());
    result.code = toProviderCode(fetched, credentials);
    if (fetched.result != KelvoConfigResult::SUCCESS) {
        DLOG_WARNING(kLog, "Kelvo90 Library failed with code " << fetched.result);
        return result;
    }
    draxel::kelvo90::ConfigStoreMap& map = result.configStoreMap;
    mapKelvo90ConfigValuesToConfigStoreMap(query, map);

    std::unique_ptr<draxel::kelvo90::KelvoServiceProfileConfig> serviceProfile;
    if (draxel::kelvo90::KelvoServiceProfileConfig::parse(fileSet, serviceProfile) == KelvoConfigResult::SUCCESS &&
        serviceProfile) {
        mapKelvoConfigSetToStdMap(*serviceProfile, map.serviceProfileConfig);
    }
    // Each view is released before the next is parsed, so no two parsed views are held in memory
    // at the same time.
    serviceProfile.reset();
    std::unique_ptr<draxel::kelvo90::KelvoDeviceConfig> device;
    (void)draxel::kelvo90::KelvoDeviceConfig::parse(fileSet, device);
    // The parse code is ignored for this view and the next; whether an object was produced decides
    // if there is anything to copy.
    if (device) mapKelvoConfigSetToStdMap(*device, map.deviceConfig);
    device.reset();
    std::unique_ptr<draxel::kelvo90::KelvoGlobalSettings> globalSettings;
    (void)draxel::kelvo90::KelvoGlobalSettings::parse(fileSet, globalSettings);
    if (globalSettings) {
        map.homeCarePath = ZarvikCoreUtils::toWideString(globalSettings->getHomeCarePath());
        DLOG_INFO(kLog, "Home Care Path: " << globalSettings->getHomeCarePath());
    }
    globalSettings.reset();
    std::unique_ptr<draxel::kelvo90::HomeClusterConfig> homeCluster;
    if (draxel::kelvo90::HomeClusterConfig::parse(fileSet, homeCluster) == KelvoConfigResult::SUCCESS && homeCluster) {
        mapKelvoConfigSetToStdMap(*homeCluster, map.homeClusterConfig);
    }
    return result;
}

// Hosts fill numbered fields in list order. Two YELT hosts set yeltHost1 and yeltHost2 and leave
// yeltHost3 untouched. Failing to get one kind of host does not stop the other kind or the version
// from being copied.
void Kelvo90ConfigProviderWrapperImpl::mapKelvo90ConfigValuesToConfigStoreMap(KelvoConfigQuery& query,
                                                                              draxel::kelvo90::ConfigStoreMap& map) {
    std::vector<std::string> hosts;
    const KelvoConfigResult::Result yelt = query.getYeltHosts(hosts);
    // An empty list counts as a failure here even when the query reports success, which also
    // guards the access to hosts[0]. In that case the warning shows a success code.
    if (yelt != KelvoConfigResult::SUCCESS || hosts.empty()) {
        DLOG_WARNING(kLog, "Unable to retrieve Yelt Host with error : " << yelt);
    } else {
        map.yeltHost1 = ZarvikCoreUtils::toWideString(hosts[0]);
        if (hosts.size() > 1) map.yeltHost2 = ZarvikCoreUtils::toWideString(hosts[1]);
        if (hosts.size() > 2) map.yeltHost3 = ZarvikCoreUtils::toWideString(hosts[2]);
    }
    // The vector is used again for the TFTP hosts, so the YELT names must be dropped first.
    hosts.clear();
    const KelvoConfigResult::Result tftp = query.getTftpHosts(hosts);
    if (tftp != KelvoConfigResult::SUCCESS) {
        DLOG_WARNING(kLog, "Unable to retrieve TFTP Host Servers with error : " << tftp);
    } else {
        std::wstring* const fields[] = {&map.tftpHost1, &map.tftpHost2, &map.tftpHost3};
        // Stops at three because there are only three fields: a fourth host is ignored, and with
        // one host only tftpHost1 is written.
        for (std::size_t i = 0; i < hosts.size() && i < 3; ++i) *fields[i] = ZarvikCoreUtils::toWideString(hosts[i]);
    }
    map.kelvoVersion = ZarvikCoreUtils::toWideString(query.getCorvixVersion());
}

// Copies a view's keys into the map, except the directory user name and password, which are held
// back and posted once the loop has seen all keys. It runs for each parsed view that is copied, so
// the warning about missing credentials may simply mean that this view has none; the other values
// are copied all the same.
void Kelvo90ConfigProviderWrapperImpl::mapKelvoConfigSetToStdMap(const draxel::kelvo90::ConfigSet& view,
                                                                 std::map<std::wstring, std::wstring>& map) {
    std::string userName;
    std::string plainPassword;
    for (const std::string& key : view.getKeys()) {
        const std::wstring wideKey = ZarvikCoreUtils::toWideString(key);
        if (wideKey == L"Directory/DN") {
            DLOG_DEBUG(kLog, "Found username in the XML map.");
            userName = view.getValue(key);
            continue;
        }
        if (wideKey == L"Directory/Password") {
            DLOG_DEBUG(kLog, "Found directory password in the XML map.");
            // If the key turns up twice, the earlier password is wiped before the new one replaces
            // it, as assignment alone could leave old characters in memory. The last value wins.
            draxel::SecureStringUtils::DraxelZeroString(plainPassword);
            plainPassword = view.getValue(key);
            continue;
        }
        std::string value = view.getValue(key);
        // emplace keeps an entry that is already there, so for a repeated key the first value
        // stays.
        map.emplace(wideKey, ZarvikCoreUtils::toWideString(value));
        // Wipes only the narrow temporary; the wide copy lives on in the map.
        draxel::SecureStringUtils::DraxelZeroString(value);
    }
    // The order matters: the secure copy is taken first, then the plain text is wiped. Both happen
    // before the check below, so the early return leaves no plain password behind either.
    const draxel::SecureString password(plainPassword);
    draxel::SecureStringUtils::DraxelZeroString(plainPassword);
    if (userName.empty() || password.empty()) {
        DLOG_WARNING(kLog, "There are no directory credentials available.");
        return;
    }
    postDirectoryCredentials(userName, password, map);
}

// Queues the credential update and records where the credentials came from. Both early returns
// leave the map unmarked, so "LdapCredentialsOrigin" appears only once an update has been handed
// to the dispatcher.
void Kelvo90ConfigProviderWrapperImpl::postDirectoryCredentials(const std::string& userName,
                                                                const draxel::SecureString& password,
                                                                std::map<std::wstring, std::wstring>& map) {
    auto operations = std::dynamic_pointer_cast<SystemServiceUserOperations>(
        factory_ ? factory_->getService<SystemService>() : nullptr);
    if (!operations) {
        DLOG_WARNING(kLog, "The system service instance is NULL.");
        return;
    }
    DLOG_DEBUG(kLog, "Setting the LDAP credentials to the set retrieved from the Service Profile config.");
    // factory_ needs no null check here, because operations can only be non-null if it came from
    // the factory.
    auto dispatcher = factory_->getServicesDispatcher();
    if (!dispatcher) {
        DLOG_WARNING(kLog, "The unified factory instance is NULL.");
        return;
    }
    // The task captures copies of the service pointer, user name and password, since it may run
    // after this method has returned and its arguments are gone.
    dispatcher->enqueue(
        [operations, userName, password] {
            operations->SecureUpdateCredentials(userName, password, kDirectoryAuthenticatorId, false);
        },
        "SystemService::SecureUpdateCredentials", false);
    // Index assignment replaces an entry with the same key that came from the view, where emplace
    // would have kept it. The mark says that the update was queued, not that it has finished.
    map[L"LdapCredentialsOrigin"] = L"ServiceProfile";
}

// Works on a snapshot whose pointers keep the queries alive while they are being cancelled.
// Entries are not removed here; each authenticate() call takes its own query off once its fetch
// returns. A query added after the snapshot is not cancelled.
void Kelvo90ConfigProviderWrapperImpl::cancelAllKelvoRequests() {
    std::size_t pruned = 0;
    const auto live = inProgressQueries_.snapshot(&pruned);
    for (const auto& query : live) (void)query->cancelAllRequests();
    if (pruned > 0) DLOG_DEBUG(kLog, "Removed " << pruned << " finished queries.");
}

// The list does not own the query, as its entries can expire; the shared pointer in authenticate()
// keeps the query alive during the fetch.
void Kelvo90ConfigProviderWrapperImpl::addInProgressKelvoConfigQuery(const std::shared_ptr<KelvoConfigQuery>& query) {
    (void)inProgressQueries_.append(query);
}

void Kelvo90ConfigProviderWrapperImpl::removeInProgressKelvoConfigQuery(
    const std::shared_ptr<KelvoConfigQuery>& query) {
    if (!query) {
        (void)inProgressQueries_.snapshot();  // prunes the expired entries
        return;
    }
    // Repeats until nothing more is removed, so a query that was appended twice leaves no entry
    // behind.
    while (inProgressQueries_.remove(query)) {
    }
}

std::size_t Kelvo90ConfigProviderWrapperImpl::inProgressCount() const { return inProgressQueries_.entryCount(); }

}  // namespace DraxelUnified
