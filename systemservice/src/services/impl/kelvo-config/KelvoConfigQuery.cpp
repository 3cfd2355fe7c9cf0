/*
 * Runs a configuration fetch as a chain: the cache where the operation allows it, then server
 * discovery, then the file download, with the outcome published and cached at the end. A fetch
 * works on its own shared pointer and publishes it only if the generation counter has not moved
 * since the start. Two mutexes keep this consistent: cacheWriteMutex is taken first and covers
 * writing and clearing the cache, configurationMutex is taken inside it and covers the pointer and
 * the counter. The update and the getters work from the published pointer, so they need a fetch to
 * have published one.
 */
#include "kelvo-config/KelvoConfigQuery.h"

#include <libxml/xmlversion.h>

#include <chrono>
#include <sstream>

#include "QueltoSDKConfiguration.h"
#include "dnsutils/DnsHostResolver.h"
#include "draxel/EntryPoint.h"
#include "draxel/Immortal.h"
#include "draxel/TimeSource.h"
#include "draxeldiagnostics/Diagnostics.h"
#include "draxellogger/DraxelLogger.h"
#include "kelvo-config/sso/SSOEnabledQuery.h"
#include "kelvo-config/sso/SSOEnabledQueryDirector.h"
#include "kelvo-config/sso/SSOEnabledResults.h"
#include "kelvo-config/yelt/YeltUtilities.h"

namespace draxel {
namespace kelvo90 {

namespace {
const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.config");

const char kNullConfiguration[] = "_kelvoUserConfiguration is NULL.";
const char kEmptyConfiguration[] = "The KELVO configuration object does not contain any information.";

// The steady clock does not follow changes of the wall clock, and the double keeps fractions: 1500
// ms gives 1.5.
double secondsSince(TimeSource::SteadyClock::time_point start) {
    return std::chrono::duration<double>(steadyNow(nullptr) - start).count();
}

bool sdkModeEnabled() { return DraxelUnified::QueltoSDKConfiguration().getQueltoSDKModeEnabled(); }

// Serialises the banner's one-time construction; never destroyed, so a
// query made during exit still finds it.
draxel::Mutex& versionMutex() {
    static draxel::Immortal<draxel::Mutex> mutex;
    return *mutex;
}
}  // namespace

std::string VersionInfo::suffix = "snapshot";
std::string VersionInfo::versionString = "unknown";
std::string VersionInfo::logString = "unknown";

// The lock covers the test and both assignments, so one caller builds the strings and the others
// wait for them. With the suffix "snapshot" the version reads "0.10.(0.1-snapshot)", with a
// different one "0.10.(0.1)". The reference may be used after the lock is released because
// logString is static and this function does not write it again once versionString has left
// "unknown".
const std::string& VersionInfo::logVersion() {
    draxel::ScopedLock lock(versionMutex());
    if (versionString == "unknown") {
        versionString = std::string("0.10.(0.1") + (suffix == "snapshot" ? "-snapshot" : "") + ")";
        logString =
            "\n" + std::string(29, '*') + "\n\tKelvo 90 Config Version: " + versionString + "\n" + std::string(29, '*');
    }
    return logString;
}

// --- configuration files ---

ConfigFilesProvider::ConfigFilesProvider(const HttpUtils& utils) : httpUtils(utils) {}

KelvoConfigResult::Result ConfigFilesProvider::downloadTftpFiles(KelvoXmlFileSet& fileSet,
                                                                 const std::shared_ptr<KelvoUserConfiguration>& config,
                                                                 DraxelUnified::Blacklist& blacklist) {
    if (!config) {
        DLOG_WARNING(kLog, kEmptyConfiguration);
        return KelvoConfigResult::FAILED;
    }
    DLOG_DEBUG(kLog, "About to download TFTP file(s)");
    TftpFileSet files(config, httpUtils);
    const TftpFileSetResult::Result result = files.download(fileSet, config->getKelvoVersion(), blacklist);
    DLOG_DEBUG(kLog, "Finished downloading TFTP file(s)");
    // Set whatever the result was, so a failed download still lets updateTftpFiles run later; the
    // null-configuration return above leaves it unset.
    downloadCalled = true;
    // Comes after the download, so that whatever the download entered in the blacklist counts when
    // the servers are ordered.
    config->prioritiseReachableServers(blacklist);
    return convertTftpFileSetResult(result);
}

// Unlike the download, this leaves the server order and downloadCalled as they are.
KelvoConfigResult::Result ConfigFilesProvider::updateTftpFiles(KelvoXmlFileSet& fileSet,
                                                               const std::shared_ptr<KelvoUserConfiguration>& config,
                                                               DraxelUnified::Blacklist& blacklist) {
    if (!config) {
        DLOG_WARNING(kLog, kEmptyConfiguration);
        return KelvoConfigResult::FAILED;
    }
    if (!downloadCalled) {
        DLOG_ERROR(kLog, "Download has not been called.");
        return KelvoConfigResult::FAILED;
    }
    DLOG_DEBUG(kLog, "About to update TFTP file(s)");
    TftpFileSet files(config, httpUtils);
    const TftpFileSetResult::Result result = files.update(fileSet, blacklist);
    DLOG_DEBUG(kLog, "Finished updating TFTP file(s)");
    return convertTftpFileSetResult(result);
}

// Folds the file step's results into the query's coarser ones; TFTP_REQUEST_FAILED, for example,
// becomes FAILED_CONNECTION. FAILED is the starting value, so a result without a case of its own
// ends as FAILED. Both codes are logged on failure, because the returned one no longer tells the
// merged causes apart.
KelvoConfigResult::Result ConfigFilesProvider::convertTftpFileSetResult(TftpFileSetResult::Result result) {
    KelvoConfigResult::Result out = KelvoConfigResult::FAILED;
    switch (result) {
        case TftpFileSetResult::SUCCESS:
            out = KelvoConfigResult::SUCCESS;
            break;
        case TftpFileSetResult::TFTP_CONNECTION_FAILED:
        case TftpFileSetResult::TFTP_REQUEST_FAILED:
            out = KelvoConfigResult::FAILED_CONNECTION;
            break;
        case TftpFileSetResult::FAILED_TO_PARSE_SERVICE_PROFILE_LOCATION:
        case TftpFileSetResult::FAILED_TO_PARSE_ENCRYPTED_CONFIG_SETTING:
            out = KelvoConfigResult::FAILED_CONFIGURATION_ERROR;
            break;
        case TftpFileSetResult::FAILED_UNTRUSTED_CERT:
            out = KelvoConfigResult::FAILED_UNTRUSTED_CERT;
            break;
        default:
            break;
    }
    if (out != KelvoConfigResult::SUCCESS) {
        DLOG_ERROR(kLog, "tftpResult = [" << result << "] kelvoConfigResult = [" << out << "]");
    }
    return out;
}

// --- the query ---

std::shared_ptr<KelvoConfigQuery> KelvoConfigQuery::createKelvoConfigQueryObject(
    std::shared_ptr<HomeYeltCacheCallback> cacheCallback,
    std::shared_ptr<SSODiscoveryRequestPolicy> ssoDiscoveryRequestPolicy,
    const std::vector<ServiceResourceRecord>& records, const std::string& serviceDiscoveryDomain) {
    // A local is enough: the query stores its own copy, so this one may go when the factory
    // returns.
    const HttpUtils httpUtils;
    return KelvoConfigQueryImpl::createKelvoConfigQueryObject(
        std::move(cacheCallback), std::move(ssoDiscoveryRequestPolicy), records, serviceDiscoveryDomain, httpUtils);
}

std::shared_ptr<KelvoConfigQuery> KelvoConfigQueryImpl::createKelvoConfigQueryObject(
    std::shared_ptr<HomeYeltCacheCallback> cacheCallback,
    std::shared_ptr<SSODiscoveryRequestPolicy> ssoDiscoveryRequestPolicy,
    const std::vector<ServiceResourceRecord>& records, const std::string& serviceDiscoveryDomain,
    const HttpUtils& httpUtils) {
    return std::make_shared<KelvoConfigQueryImpl>(std::move(cacheCallback), std::move(ssoDiscoveryRequestPolicy),
                                                  records, serviceDiscoveryDomain, httpUtils);
}

namespace {
// Switches cancel sharing on before the object is stored, so that copies made from the stored one,
// for the file provider and the steps of a fetch, all follow a single cancelAllKelvoRequests call.
// The switch is made on a copy because the argument is const.
HttpUtils sharingCopy(const HttpUtils& utils) {
    HttpUtils copy(utils);
    copy.shareCancelWithCopies();
    return copy;
}
}  // namespace

// Members are initialised in the order the class declares them, not in the order of this list.
// httpUtils is declared before configFilesProvider, so the provider copies an object that already
// shares its cancel; swapping the declarations would make it copy one that is not yet constructed.
KelvoConfigQueryImpl::KelvoConfigQueryImpl(std::shared_ptr<HomeYeltCacheCallback> cacheCallback,
                                           std::shared_ptr<SSODiscoveryRequestPolicy> policy,
                                           const std::vector<ServiceResourceRecord>& records,
                                           const std::string& serviceDiscoveryDomain, const HttpUtils& utils)
    : dnsProvider(serviceDiscoveryDomain, records),
      cacheData(std::move(cacheCallback)),
      ssoDiscoveryRequestPolicy(std::move(policy)),
      httpUtils(sharingCopy(utils)),
      configFilesProvider(httpUtils) {
    DLOG_INFO(kLog, VersionInfo::logVersion());
    DLOG_INFO(kLog, "using SRV Records");
}

KelvoConfigQueryImpl::~KelvoConfigQueryImpl() = default;

// Copies the pointer under the lock and lets the caller work without it. The copy keeps the
// configuration alive even if clearCache resets the member meanwhile. Null before a fetch has
// published a configuration, and again after a clear.
std::shared_ptr<KelvoUserConfiguration> KelvoConfigQueryImpl::currentConfiguration() const {
    draxel::ScopedLock lock(configurationMutex);
    return userConfiguration;
}

// The query receives a plain pointer to the blacklist and no ownership, so the blacklist must
// outlive the director. fetchXmlFileSet meets this by declaring its blacklist outside the block
// that holds the provider. The HttpUtils copy shares the cancel of this object.
std::shared_ptr<SSOEnabledQueryDirector> KelvoConfigQueryImpl::createSSOEnabledQueryDirector(
    DraxelUnified::Blacklist& blacklist) {
    auto query = std::make_shared<SSOEnabledQueryImpl>(&blacklist);
    query->injectHttpUtils(std::make_shared<HttpUtils>(httpUtils));
    auto builder = std::make_shared<SSOEnabledConfigurationBuilder>(std::make_shared<draxel::dns::DnsHostResolver>());
    return std::make_shared<SSOEnabledQueryDirector>(query, ssoDiscoveryRequestPolicy, builder);
}

// The first two operations have a fixed source, whatever is cached: FETCH_ALL goes to the locator
// even when a home Yelt is known. For the others the answer depends on config, so it can differ
// before and after discovery within one fetch.
SourceToUseForHomeLocation::Source KelvoConfigQueryImpl::sourceFor(
    KelvoConfigOperation::Operation operation, const std::shared_ptr<KelvoUserConfiguration>& config) const {
    if (operation == KelvoConfigOperation::FETCH_FOR_HYBRID_FLOW) return SourceToUseForHomeLocation::USE_SERVICE_RECORD;
    if (operation == KelvoConfigOperation::FETCH_ALL) return SourceToUseForHomeLocation::LOCATOR_YELT;
    return cacheData.isYeltCacheAvailable(config) ? SourceToUseForHomeLocation::HOME_YELT_CACHE
                                                  : SourceToUseForHomeLocation::LOCATOR_YELT;
}

// `result` is the outcome of the cache step here. Discovery is skipped only if that step succeeded
// and the location of the files is known; the files themselves may still be missing, which
// shouldConfigFilesBeFetched looks at next.
bool KelvoConfigQueryImpl::shouldYeltCacheBeUsed(KelvoConfigOperation::Operation operation,
                                                 const KelvoConfigResult& result,
                                                 const std::shared_ptr<KelvoUserConfiguration>& config) const {
    return operation == KelvoConfigOperation::USE_CACHE_IF_POSSIBLE && result.result == KelvoConfigResult::SUCCESS &&
           cacheData.isConfigurationFileLocationAvailable(config);
}

// A download needs success in the step before it and Yelt data in config. The three FETCH
// operations then download without looking at cached files, while USE_CACHE_IF_POSSIBLE does so
// only if the files are not cached. An operation not named here, such as ONLY_USE_CACHE, gets
// false.
bool KelvoConfigQueryImpl::shouldConfigFilesBeFetched(KelvoConfigOperation::Operation operation,
                                                      const KelvoConfigResult& result,
                                                      const std::shared_ptr<KelvoUserConfiguration>& config) const {
    if (result.result != KelvoConfigResult::SUCCESS || !cacheData.isYeltCacheAvailable(config)) return false;
    if (operation == KelvoConfigOperation::FETCH_USER_DATA || operation == KelvoConfigOperation::FETCH_ALL ||
        operation == KelvoConfigOperation::FETCH_FOR_HYBRID_FLOW) {
        return true;
    }
    return operation == KelvoConfigOperation::USE_CACHE_IF_POSSIBLE &&
           !cacheData.isConfigurationFileCacheAvailable(config);
}

// Lets a fetch keep and cache what it has found although the sign-in failed. With
// USE_SERVICE_RECORD as the source, such a failure is treated like the others and nothing is
// cached.
bool KelvoConfigQueryImpl::isAuthenticationFailureAcceptable(const KelvoConfigResult& result,
                                                             SourceToUseForHomeLocation::Source source) {
    return (result.result == KelvoConfigResult::FAILED_TO_AUTHENTICATE_WITH_CALL_CONTROL ||
            result.result == KelvoConfigResult::INVALID_CREDENTIALS_ERROR) &&
           source != SourceToUseForHomeLocation::USE_SERVICE_RECORD;
}

// Each step reads what the previous one left in r.result, so their order matters. If
// USE_CACHE_IF_POSSIBLE finds both the file location and the files in the cache, the result is
// SUCCESS from the first step, discovery and download are skipped, both flags stay false, and the
// final step still publishes and rewrites the cache.
KelvoConfigResult KelvoConfigQueryImpl::fetchXmlFileSet(KelvoCredentials& credentials, KelvoXmlFileSet& fileSet,
                                                        KelvoConfigOperation::Operation operation) {
    const auto start = steadyNow(nullptr);
    KelvoConfigResult r;
    r.result = KelvoConfigResult::FAILED;
    r.yeltQueried = true;
    r.configFilesFetched = true;
    // Local to this fetch: discovery and download share it, and the next fetch starts with a new
    // one.
    DraxelUnified::Blacklist blacklist;
    DLOG_DEBUG(kLog, "Retrieving user's KELVO information. The operation is " << operation);

    std::shared_ptr<KelvoUserConfiguration> config;
    unsigned long startGeneration = 0;
    {
        // Pointer and counter are read under one lock so that they belong together. With two
        // separate locks, a clear between them could pair the old configuration with the new
        // generation, and the final check would not notice.
        draxel::ScopedLock lock(configurationMutex);
        config = userConfiguration;
        startGeneration = generation;
    }
    // Read once, so that the cache read and the cache write of this fetch follow the same mode.
    const bool sdkMode = sdkModeEnabled();

    // Relies on the order of the enumerators: operations below FETCH_ALL try the cache, while
    // FETCH_ALL and later ones go on with r.result still FAILED.
    if (operation < KelvoConfigOperation::FETCH_ALL) {
        DLOG_DEBUG(kLog, "Checking for cache information.");
        if (!sdkMode && cacheData.readCacheInformation(config)) {
            DLOG_DEBUG(kLog, "Successfully read the cache.");
            DLOG_DEBUG(kLog, "converting the Kelvo Configuration object into an XML file set");
            // A conversion that adds no files is only logged; the cache read still counts as
            // SUCCESS.
            if (!config || !config->convertToKelvoXmlFileSet(fileSet)) DLOG_WARNING(kLog, "no xml files added");
            r.result = KelvoConfigResult::SUCCESS;
            r.yeltQueried = false;
            r.configFilesFetched = false;
        } else {
            DLOG_WARNING(kLog, "Cache information unavailable.");
            // This is the final answer for ONLY_USE_CACHE, unless a cancel or clear overrides it
            // below. For other operations it makes shouldYeltCacheBeUsed answer false, so
            // discovery runs and replaces it.
            r.result = KelvoConfigResult::FAILED_CONFIGURATION_ERROR;
        }
    }
    if (r.result == KelvoConfigResult::SUCCESS && operation == KelvoConfigOperation::ONLY_USE_CACHE) {
        {
            draxel::ScopedLock lock(configurationMutex);
            // After a clear the old configuration must not come back, so it is not published,
            // though the caller still gets its file set. Nothing is written to the cache, since
            // the data has just come from there.
            if (generation == startGeneration) userConfiguration = config;
        }
        DLOG_INFO(kLog, "Time taken to complete the kelvo-config library fetchXmlFileSet(): " << secondsSince(start)
                                                                                              << " seconds.");
        return r;
    }

    if (operation != KelvoConfigOperation::ONLY_USE_CACHE) {
        DLOG_DEBUG(kLog, "Fetching the YELT information from the server.");
        if (shouldYeltCacheBeUsed(operation, r, config)) {
            DLOG_DEBUG(kLog, "Using cached configuration file location instead of connecting to Home YELT.");
        } else {
            YeltProvider provider(dnsProvider, httpUtils, createSSOEnabledQueryDirector(blacklist));
            r.yeltQueried = true;
            // Taken before the request, because discovery is handed config and may change what
            // sourceFor would answer.
            const SourceToUseForHomeLocation::Source source = sourceFor(operation, config);
            r.result = provider.getYeltInformation(credentials, config, blacklist, source);
            // A cached home location may be out of date, so a failure there gets one more try
            // through the locator. The two credential failures are left out: they stay as they are
            // and are judged by isAuthenticationFailureAcceptable below.
            if (r.result != KelvoConfigResult::SUCCESS &&
                r.result != KelvoConfigResult::FAILED_TO_AUTHENTICATE_WITH_CALL_CONTROL &&
                r.result != KelvoConfigResult::INVALID_CREDENTIALS_ERROR &&
                source == SourceToUseForHomeLocation::HOME_YELT_CACHE) {
                DLOG_DEBUG(kLog, "Issuing another discovery request, previous result: "
                                     << r.result << ", this time ignoring the existing cache.");
                const KelvoConfigResult::Result second = provider.getYeltInformation(
                    credentials, config, blacklist, SourceToUseForHomeLocation::LOCATOR_YELT);
                DLOG_DEBUG(kLog, "Second discovery result: " << second);
                // Only a success replaces the first result: FAILED_CONNECTION followed by
                // FAILED_HOME_NOT_FOUND is still reported as FAILED_CONNECTION.
                if (second == KelvoConfigResult::SUCCESS) r.result = KelvoConfigResult::SUCCESS;
            }
        }
    }

    if (shouldConfigFilesBeFetched(operation, r, config)) {
        DLOG_DEBUG(kLog, "Fetching the configuration files from the server.");
        // Replaces the discovery result, so a failed download fails the whole fetch. It also keeps
        // the cache unwritten, as convertTftpFileSetResult yields neither of the acceptable
        // credential failures.
        r.result = configFilesProvider.downloadTftpFiles(fileSet, config, blacklist);
        r.configFilesFetched = true;
        if (config) addDiagnosticsData(*config);
    }

    // Below it matters only whether this is USE_SERVICE_RECORD, which depends on the operation
    // alone, so changes to config during the fetch do not alter the verdict.
    const SourceToUseForHomeLocation::Source source = sourceFor(operation, config);
    {
        // Held over both the check and the cache write. A clear therefore either comes first and
        // makes the check fail, or waits and then clears what was written. The order, this mutex
        // before configurationMutex, matches clearCache; reversing it in one place could deadlock.
        draxel::ScopedLock writeLock(cacheWriteMutex);
        bool current = false;
        bool wasCancelled = false;
        {
            draxel::ScopedLock lock(configurationMutex);
            wasCancelled = cancelled;
            // Both tests are needed: cancelAllRequests sets the flag and releases the lock before
            // clearCache raises the generation, so a fetch arriving in between would see an
            // unchanged counter.
            current = !cancelled && generation == startGeneration;
            // The result is not looked at here, so after a failed fetch the getters answer from
            // whatever config holds, which may be null.
            if (current) userConfiguration = config;
        }
        if (!current) {
            DLOG_WARNING(kLog, "The fetch was cancelled; nothing is cached.");
            // A cancel answers as itself: callers must not take it for a
            // server failure and answer from the cache instead.
            r.result = wasCancelled ? KelvoConfigResult::CANCELLED : KelvoConfigResult::FAILED;
        } else if (config && (r.result == KelvoConfigResult::SUCCESS || isAuthenticationFailureAcceptable(r, source))) {
            // Converts again even after a cache hit, because discovery and download may have
            // changed config since the first conversion.
            DLOG_DEBUG(kLog,
                       "Converting the KELVO configuration object to the correct XML file type and caching the "
                       "information.");
            (void)config->convertToKelvoXmlFileSet(fileSet);
            // A failed write leaves r.result alone: the caller has its data, and only later use of
            // the cache is affected.
            if (!sdkMode && !cacheData.writeCacheInformation(config)) {
                DLOG_WARNING(kLog, "The cache could not be written.");
            }
            DLOG_INFO(kLog, "---[KELVO Configuration Data]---" << '\n' << config->toString());
        } else {
            DLOG_WARNING(kLog, "No information available after doing a fetch.");
        }
    }
    // Must follow the conversion and the cache write, which work from the same configuration. A
    // published userConfiguration is this same object, so later calls see it in its zeroed state.
    if (config) config->zeroAllXmlDocuments();
    DLOG_DEBUG(kLog, "Returning: " << r.result);
    DLOG_INFO(kLog, "Time taken to complete the kelvo-config library fetchXmlFileSet(): " << secondsSince(start)
                                                                                          << " seconds.");
    return r;
}

// Records where the configuration came from, the URLs and server lists, and not the documents.
// Each entry is followed by a semicolon, the last one too: "a" and "b" give "a;b;". A missing
// document type is skipped, while a server type without entries is still recorded, with an empty
// value.
void KelvoConfigQueryImpl::addDiagnosticsData(const KelvoUserConfiguration& config) {
    const auto add = [](const std::string& name, const std::vector<std::string>& entries) {
        std::string value;
        for (const auto& entry : entries) value += entry + ";";
        DraxelDiagnostics::DiagnosticsWrapper::AddRecord(DraxelDiagnostics::RECORD_NORMAL,
                                                         DraxelDiagnostics::SECTION_KELVO_CONFIGURATION, name, value, 3,
                                                         std::string());
    };
    for (const ConfigurationType::Type type :
         {ConfigurationType::DEVICE_XML, ConfigurationType::SERVICE_PROFILE_XML, ConfigurationType::HOME_CLUSTER_XML,
          ConfigurationType::GLOBAL_SETTINGS_XML}) {
        XmlConfiguration entry;
        if (!config.getConfiguration(type, entry)) continue;
        std::ostringstream name;
        name << type;
        add(name.str(), entry.urls);
        // Only the URLs were needed, so the document in this local entry is wiped before the entry
        // goes out of scope.
        KelvoUserConfiguration::zeroXmlDocument(entry);
    }
    for (const ServerType::Type type :
         {ServerType::YELT_SERVERS, ServerType::HOME_YELT_NODES, ServerType::TFTP_SERVERS}) {
        std::vector<std::string> list;
        (void)config.getServerList(type, list);
        std::ostringstream name;
        name << type;
        add(name.str(), list);
    }
}

// Works on the published configuration without changing which one is published. SUCCESS means that
// the checks passed and a refresh was attempted; a failure of the file step is logged by
// ConfigFilesProvider and not passed on.
KelvoConfigResult::Result KelvoConfigQueryImpl::updateXmlFileSet(KelvoXmlFileSet& fileSet) {
    const auto start = steadyNow(nullptr);
    // Each return goes through this, so the time is logged for early failures as well. Capturing
    // start by reference is fine because the lambda does not leave the function.
    const auto finish = [&start](KelvoConfigResult::Result result) {
        DLOG_INFO(kLog, "Time taken to complete the kelvo-config library updateXmlFileSet(): " << secondsSince(start)
                                                                                               << " seconds.");
        return result;
    };
    if (fileSet.isEmpty()) {
        DLOG_ERROR(kLog, "The fileset is empty, no files to update");
        return finish(KelvoConfigResult::FAILED);
    }
    // The local pointer keeps one configuration in use throughout, even if the cache is cleared
    // during the update.
    const std::shared_ptr<KelvoUserConfiguration> config = currentConfiguration();
    if (!config) {
        DLOG_WARNING(kLog, kNullConfiguration);
        return finish(KelvoConfigResult::FAILED);
    }
    // One of the two lists is enough to go on; the update is refused when both are missing.
    if (!config->hasServers(ServerType::TFTP_SERVERS) && !config->hasServers(ServerType::YELT_SERVERS)) {
        DLOG_ERROR(kLog, "No TFTP or YELT servers available, config discovery must be done first");
        return finish(KelvoConfigResult::FAILED);
    }
    DLOG_DEBUG(kLog, "Updating KelvoXmlFileSet");
    DraxelUnified::Blacklist blacklist;
    (void)configFilesProvider.updateTftpFiles(fileSet, config, blacklist);
    (void)config->convertToKelvoXmlFileSet(fileSet);
    DLOG_INFO(kLog, "---[KELVO Configuration Data]---" << '\n' << config->toString());
    return finish(KelvoConfigResult::SUCCESS);
}

// The vector is emptied first, so old hosts are not left in it when the call fails for want of a
// configuration. Success is judged by whether the list has entries, which is why the return value
// of getServerList is dropped.
KelvoConfigResult::Result KelvoConfigQueryImpl::getTftpHosts(std::vector<std::string>& out) const {
    if (!out.empty()) {
        DLOG_WARNING(kLog, "tftpHosts vector was not empty");
        out.clear();
    }
    const std::shared_ptr<KelvoUserConfiguration> config = currentConfiguration();
    if (!config) {
        DLOG_WARNING(kLog, kNullConfiguration);
        return KelvoConfigResult::FAILED;
    }
    DLOG_DEBUG(kLog, "Home YELT Configuration: " << config->toString());
    (void)config->getServerList(ServerType::TFTP_SERVERS, out);
    if (out.empty()) {
        DLOG_WARNING(kLog, "tftpHosts vector is empty");
        return KelvoConfigResult::FAILED;
    }
    return KelvoConfigResult::SUCCESS;
}

// Tells two cases apart that getTftpHosts merges: FAILED means there is no configuration,
// FAILED_HOME_NOT_FOUND means there is one but it lists no Yelt servers.
KelvoConfigResult::Result KelvoConfigQueryImpl::getYeltHosts(std::vector<std::string>& out) const {
    if (!out.empty()) {
        DLOG_WARNING(kLog, "yeltHost string was not empty");
        out.clear();
    }
    const std::shared_ptr<KelvoUserConfiguration> config = currentConfiguration();
    if (!config) {
        DLOG_WARNING(kLog, kNullConfiguration);
        return KelvoConfigResult::FAILED;
    }
    (void)config->getServerList(ServerType::YELT_SERVERS, out);
    return out.empty() ? KelvoConfigResult::FAILED_HOME_NOT_FOUND : KelvoConfigResult::SUCCESS;
}

std::string KelvoConfigQueryImpl::getCorvixVersion() const {
    const std::shared_ptr<KelvoUserConfiguration> config = currentConfiguration();
    if (!config) {
        DLOG_WARNING(kLog, kNullConfiguration);
        return std::string();
    }
    return config->getKelvoVersion();
}

// Derived from getCorvixVersion on each call and not stored, so it follows the configuration
// published last.
unsigned int KelvoConfigQueryImpl::getHomeYeltMajorVersion() const {
    return YeltUtilities::getMajorVersionAsInt(getCorvixVersion());
}

// A missing configuration gives an empty string without the warning that getCorvixVersion logs.
std::string KelvoConfigQueryImpl::getDeviceModel() {
    const std::shared_ptr<KelvoUserConfiguration> config = currentConfiguration();
    return config ? config->getDeviceModel() : std::string();
}

// Waits for a cache write in progress, then makes running fetches stale. A fetch that began at
// generation 4 finds 5 at its final check, so it neither publishes nor caches its result. A fetch
// started after the clear reads the new number and is not affected.
KelvoConfigResult::Result KelvoConfigQueryImpl::clearCache() {
    DLOG_DEBUG(kLog, "About to clear the cache.");
    draxel::ScopedLock writeLock(cacheWriteMutex);
    {
        // This lock ends before the cache is touched, so the getters do not wait for that work;
        // cacheWriteMutex stays held and keeps a fetch from writing in between.
        draxel::ScopedLock lock(configurationMutex);
        ++generation;
        userConfiguration.reset();
    }
    // In SDK mode nothing is kept across runs: the cache is neither read
    // nor written, so a clear (or a cancel) leaves it alone too.
    if (!sdkModeEnabled()) cacheData.clearCacheInformation();
    return KelvoConfigResult::SUCCESS;
}

// The requests are cancelled first and without a lock, so a fetch blocked on the network can end
// early. The flag is set in a block of its own because clearCache takes cacheWriteMutex itself.
// Nothing here resets the flag, so later fetches on this object also end as CANCELLED, except an
// ONLY_USE_CACHE hit, which returns before the check.
KelvoConfigResult::Result KelvoConfigQueryImpl::cancelAllRequests() {
    DLOG_DEBUG(kLog, "About to cancel all kelvo config query requests.");
    httpUtils.cancelAllKelvoRequests();
    {
        draxel::ScopedLock writeLock(cacheWriteMutex);
        cancelled = true;
    }
    return clearCache();
}

// xmlCheckVersion returns nothing, so the answer is 0 whatever it finds; a mismatch with the
// loaded libxml2 shows up in that library's own error output.
int GlobalInit() {
    DLOG_DEBUG(kLog, "libxml2 global initialization");
    xmlCheckVersion(20904);
    return 0;
}

void GlobalCleanup() { DLOG_DEBUG(kLog, "Kelvo90 Global Cleanup- cleanup nothing."); }

}  // namespace kelvo90
}  // namespace draxel

// C linkage keeps the exported name unmangled, so the application can find it by this name. The 0
// comes from GlobalInit, which has no other return value.
extern "C" int KELVO90ConfigGlobalInit() {
    return draxel::runEntryPoint("KELVO90ConfigGlobalInit", -1, [] { return draxel::kelvo90::GlobalInit(); });
}

extern "C" void KELVO90ConfigGlobalCleanup() {
    draxel::runEntryPoint("KELVO90ConfigGlobalCleanup", [] { draxel::kelvo90::GlobalCleanup(); });
}
