/*
 * Moves configuration data between a KelvoUserConfiguration and the cache behind cacheCallback,
 * and judges whether a configuration holds enough to be used. A read first makes sure there is a
 * configuration object, then fills it piece by piece, gathers the TFTP hosts of the files in one
 * shared list and ends with the availability test. A write goes the other way, turning each entry
 * into a cache file and passing on those with text. Read, write and clear hold cacheMutex from
 * start to end, so their callback calls do not interleave within one object.
 */
#include "kelvo-config/CacheData.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/http/HttpUtils.h"

namespace draxel {
namespace kelvo90 {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.config");

const char* boolText(bool value) { return value ? "true" : "false"; }

// std::unique drops only neighbouring repeats, so the order is kept and a later repeat survives:
// a, a, b, a becomes a, b, a. The list is taken by value, which leaves the caller's own list as it
// was.
std::vector<std::string> collapseAdjacent(std::vector<std::string> list) {
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
}

// Each call puts its hosts ahead of those gathered before, so the file read last leads the list.
// The two arguments must be different vectors, because a vector cannot be given its own range to
// insert.
void insertAtFront(std::vector<std::string>& list, const std::vector<std::string>& front) {
    list.insert(list.begin(), front.begin(), front.end());
}

}  // namespace

CacheData::CacheData(std::shared_ptr<HomeYeltCacheCallback> callback) : cacheCallback(std::move(callback)) {}

bool CacheData::isYeltCacheAvailable(const std::shared_ptr<KelvoUserConfiguration>& config) const {
    if (!config) {
        DLOG_WARNING(kLog, "The KELVO object is invalid.");
        return false;
    }
    // Both values are tested without an early return, so the log names each one that is missing.
    bool available = true;
    if (config->getCurrentHomeYeltUrl().empty()) {
        DLOG_DEBUG(kLog, "There is no Home YELT URL in the KELVO object.");
        available = false;
    }
    if (config->getKelvoVersion().empty()) {
        DLOG_DEBUG(kLog, "There is no KELVO version in the KELVO object.");
        available = false;
    }
    DLOG_DEBUG(kLog, "YELT cache availability: " << boolText(available));
    return available;
}

bool CacheData::isConfigurationFileLocationAvailable(const std::shared_ptr<KelvoUserConfiguration>& config) const {
    if (!config) {
        DLOG_WARNING(kLog, "The KELVO object is invalid.");
        return false;
    }
    bool available = false;
    for (const auto type : {ConfigurationType::DEVICE_XML, ConfigurationType::SERVICE_PROFILE_XML,
                            ConfigurationType::DEFAULT_SERVICE_PROFILE_XML}) {
        // A fresh entry for each type, so URLs found for one type cannot be counted for the next.
        XmlConfiguration entry;
        if (config->getConfiguration(type, entry) && !entry.urls.empty()) {
            available = true;
        }
    }
    DLOG_DEBUG(kLog, "Configuration file location cache availability: " << boolText(available));
    return available;
}

// The service profile alone decides the answer. A missing or empty device file is logged but still
// leaves the cache available.
bool CacheData::isConfigurationFileCacheAvailable(const std::shared_ptr<KelvoUserConfiguration>& config) const {
    if (!config) {
        DLOG_WARNING(kLog, "The KELVO object is invalid.");
        return false;
    }
    XmlConfiguration device;
    if (!config->getConfiguration(ConfigurationType::DEVICE_XML, device)) {
        DLOG_INFO(kLog, "No DEVICE_XML config found");
    } else if (device.xml.empty()) {
        DLOG_INFO(kLog, "Empty DEVICE_XML config");
    }
    bool available = true;
    XmlConfiguration profile;
    // The default profile is looked up only when the lookup of the user's own one fails. An own
    // profile that is found without text therefore makes the cache unavailable, even if the
    // default one has text.
    if (!config->getConfiguration(ConfigurationType::SERVICE_PROFILE_XML, profile) &&
        !config->getConfiguration(ConfigurationType::DEFAULT_SERVICE_PROFILE_XML, profile)) {
        DLOG_INFO(kLog, "Cache not available. No SERVICE_PROFILE_XML nor DEFAULT_SERVICE_PROFILE_XML config found");
        available = false;
    } else if (profile.xml.empty()) {
        DLOG_INFO(kLog, "Cache not available. Empty service profile config found");
        available = false;
    }
    DLOG_DEBUG(kLog, "Configuration file cache availability: " << boolText(available));
    return available;
}

bool CacheData::isCacheAvailable(const std::shared_ptr<KelvoUserConfiguration>& config) const {
    // Both tests run before their answers are combined, so each logs its result even when the
    // first is false.
    const bool yelt = isYeltCacheAvailable(config);
    const bool files = isConfigurationFileCacheAvailable(config);
    return yelt && files;
}

// The caller's pointer may be replaced by a new object, and whatever was read stays in the
// configuration even when the answer is false. The answer is about the whole configuration, so
// entries it held before the read count too.
bool CacheData::readCacheInformation(std::shared_ptr<KelvoUserConfiguration>& config) {
    DLOG_DEBUG(kLog, "Reading cache information.");
    draxel::ScopedLock lock(cacheMutex);
    DLOG_DEBUG(kLog, "Acquired lock, continuing with read.");
    if (!cacheCallback) {
        return false;
    }
    const YeltInformation info = cacheCallback->getCachedYeltInformation();
    initialiseKelvoUserConfig(config, info.kelvoVersion);
    // Still null here means that the caller gave no configuration and the cache has no version to
    // build one from. The steps below dereference the pointer, so the read must end.
    if (!config) {
        DLOG_DEBUG(kLog, "Cannot create an empty KELVO user configuration object, reading of the cache abandoned.");
        return false;
    }
    readHomeYeltInformationFromCache(info, *config);
    readHomeClusterInformationFromCache(*config);
    std::vector<std::string> tftpHosts;
    // The order of these three reads sets the order of the TFTP hosts: global settings first, then
    // service profile, then device. With device host A, profile hosts B and A and no global hosts,
    // the list is B, A, A and is stored as B, A.
    readDeviceInformationFromCache(*config, tftpHosts);
    readServiceProfileFromCache(*config, tftpHosts);
    readGlobalSettingsFromCache(*config, tftpHosts);
    if (!tftpHosts.empty()) {
        config->addServerList(ServerType::TFTP_SERVERS, collapseAdjacent(tftpHosts));
    }
    const bool available = isCacheAvailable(config);
    if (available) {
        DLOG_DEBUG(kLog, "Data retrieved from the cache: " << config->toString());
    } else {
        DLOG_DEBUG(kLog, "No cache available, stopping read.");
    }
    return available;
}

// Creates an object only for a null pointer and a non-empty version. An existing configuration
// keeps its own version, even if the cached one differs.
void CacheData::initialiseKelvoUserConfig(std::shared_ptr<KelvoUserConfiguration>& config,
                                          const std::string& version) const {
    if (!config && !version.empty()) {
        DLOG_DEBUG(kLog,
                   "No existing in memory data is available, creating new structure using cache with KELVO version: "
                       << version);
        config = std::make_shared<KelvoUserConfiguration>(version);
    }
}

void CacheData::readHomeYeltInformationFromCache(const YeltInformation& info, KelvoUserConfiguration& config) const {
    // Passed on even when the cached URL is empty, unlike the node lists below, which are left
    // alone when there is no node.
    config.setCurrentHomeYeltUrl(info.currentHomeYeltUrl);
    std::vector<std::string> nodes = info.homeYeltNodes;
    // An empty current URL is no node: it is not added to the lists.
    if (!info.currentHomeYeltUrl.empty() &&
        std::find(nodes.begin(), nodes.end(), info.currentHomeYeltUrl) == nodes.end()) {
        // The current URL goes to the end, so the cached order of the nodes is kept.
        nodes.push_back(info.currentHomeYeltUrl);
    }
    if (nodes.empty()) {
        return;
    }
    std::vector<std::string> hosts;
    hosts.reserve(nodes.size());
    for (const std::string& node : nodes) {
        hosts.push_back(draxel::http::HttpUtils::extractHostFromHttpUrl(node));
    }
    // Hosts and nodes are collapsed separately, so the two lists can differ in length: two
    // neighbouring nodes with different URLs on one host give one host but two nodes.
    config.addServerList(ServerType::YELT_SERVERS, collapseAdjacent(hosts));
    config.addServerList(ServerType::HOME_YELT_NODES, collapseAdjacent(nodes));
}

// The hosts of this file do not join the TFTP list, which is why no host list is passed in. As
// with the other files, empty text means nothing is cached and adds no entry.
void CacheData::readHomeClusterInformationFromCache(KelvoUserConfiguration& config) const {
    const XmlConfigurationFile file = cacheCallback->getCachedHomeClusterXml();
    if (file.xml.empty()) {
        return;
    }
    XmlConfiguration entry;
    entry << file;
    config.addXmlConfiguration(ConfigurationType::HOME_CLUSTER_XML, entry);
}

void CacheData::readDeviceInformationFromCache(KelvoUserConfiguration& config,
                                               std::vector<std::string>& tftpHosts) const {
    const XmlConfigurationFile file = cacheCallback->getCachedDeviceXml();
    if (file.xml.empty()) {
        return;
    }
    XmlConfiguration entry;
    entry << file;
    config.addXmlConfiguration(ConfigurationType::DEVICE_XML, entry);
    // Read first, so these hosts end up behind those of the service profile and the global
    // settings.
    insertAtFront(tftpHosts, entry.hosts);
}

void CacheData::readServiceProfileFromCache(KelvoUserConfiguration& config, std::vector<std::string>& tftpHosts) const {
    const ServiceProfileConfigurationFile file = cacheCallback->getCachedServiceProfileXml();
    if (file.xml.empty()) {
        return;
    }
    XmlConfiguration entry;
    entry << file;
    // The cached flag decides under which type the profile is restored, so a default profile does
    // not come back as the user's own.
    config.addXmlConfiguration(file.isDefaultServiceProfile ? ConfigurationType::DEFAULT_SERVICE_PROFILE_XML
                                                            : ConfigurationType::SERVICE_PROFILE_XML,
                               entry);
    insertAtFront(tftpHosts, entry.hosts);
}

void CacheData::readGlobalSettingsFromCache(KelvoUserConfiguration& config, std::vector<std::string>& tftpHosts) const {
    const XmlConfigurationFile file = cacheCallback->getCachedGlobalSettingsXml();
    if (file.xml.empty()) {
        return;
    }
    XmlConfiguration entry;
    entry << file;
    config.addXmlConfiguration(ConfigurationType::GLOBAL_SETTINGS_XML, entry);
    insertAtFront(tftpHosts, entry.hosts);
}

// True means that the configuration and the callback were there and the steps ran; it does not
// tell whether any file had text to write.
bool CacheData::writeCacheInformation(const std::shared_ptr<KelvoUserConfiguration>& config) {
    DLOG_DEBUG(kLog, "Writing cache information.");
    draxel::ScopedLock lock(cacheMutex);
    DLOG_DEBUG(kLog, "Acquired lock, continuing with write.");
    if (!config) {
        DLOG_WARNING(kLog, "The KELVO object is invalid.");
        return false;
    }
    if (!cacheCallback) {
        return false;
    }
    writeHomeYeltInformationToCache(config);
    writeHomeClusterInformationToCache(config);
    writeDeviceInformationToCache(config);
    writeServiceProfileToCache(config);
    writeGlobalSettingsToCache(config);
    return true;
}

// Written without a test for empty values, so an empty URL or version replaces the cached one. The
// result of the node list lookup is ignored: a configuration without nodes still gets its URL and
// version cached.
void CacheData::writeHomeYeltInformationToCache(const std::shared_ptr<KelvoUserConfiguration>& config) {
    YeltInformation info;
    info.kelvoVersion = config->getKelvoVersion();
    info.currentHomeYeltUrl = config->getCurrentHomeYeltUrl();
    (void)config->getServerList(ServerType::HOME_YELT_NODES, info.homeYeltNodes);
    cacheCallback->setCachedYeltInformation(info);
}

void CacheData::writeHomeClusterInformationToCache(const std::shared_ptr<KelvoUserConfiguration>& config) {
    // An absent entry and one without text look the same from here on, as both give a file with
    // empty text. The device and global settings writes rely on this too.
    const XmlConfigurationFile file = getXmlFileFromUserConfig(ConfigurationType::HOME_CLUSTER_XML, config);
    if (!file.xml.empty()) {
        cacheCallback->setCachedHomeClusterXml(file);
    }
}

void CacheData::writeDeviceInformationToCache(const std::shared_ptr<KelvoUserConfiguration>& config) {
    const XmlConfigurationFile file = getXmlFileFromUserConfig(ConfigurationType::DEVICE_XML, config);
    if (!file.xml.empty()) {
        cacheCallback->setCachedDeviceXml(file);
    }
}

// The cache has one place for a service profile, so writing one kind replaces the other.
// hasConfiguration() alone makes the choice: if the user's own profile is there but has no text,
// nothing is written and the default one is not tried.
void CacheData::writeServiceProfileToCache(const std::shared_ptr<KelvoUserConfiguration>& config) {
    ServiceProfileConfigurationFile file;
    if (config->hasConfiguration(ConfigurationType::SERVICE_PROFILE_XML)) {
        // Assigns only the base part, since the helper returns the plain file type; the flag
        // belongs to the derived type and is set separately.
        static_cast<XmlConfigurationFile&>(file) =
            getXmlFileFromUserConfig(ConfigurationType::SERVICE_PROFILE_XML, config);
        file.isDefaultServiceProfile = false;
    } else {
        static_cast<XmlConfigurationFile&>(file) =
            getXmlFileFromUserConfig(ConfigurationType::DEFAULT_SERVICE_PROFILE_XML, config);
        file.isDefaultServiceProfile = true;
    }
    if (!file.xml.empty()) {
        cacheCallback->setCachedServiceProfileXml(file);
    }
}

void CacheData::writeGlobalSettingsToCache(const std::shared_ptr<KelvoUserConfiguration>& config) {
    const XmlConfigurationFile file = getXmlFileFromUserConfig(ConfigurationType::GLOBAL_SETTINGS_XML, config);
    if (!file.xml.empty()) {
        cacheCallback->setCachedGlobalSettingsXml(file);
    }
}

void CacheData::clearCacheInformation() {
    // Under the lock: a discovery reset may clear while the query writes.
    draxel::ScopedLock lock(cacheMutex);
    if (!cacheCallback) {
        return;
    }
    // Empty objects are stored directly, because the write helpers for files skip empty text and
    // would leave the old files in place. A later read takes a file without text as not cached.
    cacheCallback->setCachedYeltInformation(YeltInformation());
    cacheCallback->setCachedDeviceXml(XmlConfigurationFile());
    cacheCallback->setCachedServiceProfileXml(ServiceProfileConfigurationFile());
    cacheCallback->setCachedGlobalSettingsXml(XmlConfigurationFile());
}

// Needs neither the callback nor cacheMutex, so it can be used without a CacheData. A null
// configuration or a failed lookup returns the file as default-constructed.
XmlConfigurationFile CacheData::getXmlFileFromUserConfig(ConfigurationType::Type type,
                                                         const std::shared_ptr<KelvoUserConfiguration>& config) {
    XmlConfigurationFile file;
    XmlConfiguration entry;
    if (config && config->getConfiguration(type, entry)) {
        file << entry;
    }
    return file;
}

}  // namespace kelvo90
}  // namespace draxel
