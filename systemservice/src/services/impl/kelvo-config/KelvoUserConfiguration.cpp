/*
 * Stores the configuration entries and server lists that a query gathers, and moves entries to and
 * from a file set. Every entry, including those merged back from a file set, is stored through
 * addXmlConfiguration, which completes URLs and hosts and keeps one entry per type. Server lists
 * are merged as they arrive and can later be reordered so that banned servers come last. Entries
 * and lists have separate locks, and no method here holds both at once. The text forms mask user
 * names in URLs and report only whether an XML text is present.
 */
#include "kelvo-config/KelvoUserConfiguration.h"

#include <algorithm>
#include <sstream>

#include "draxellogger/DraxelLogger.h"
#include "kelvo-config/dns/DnsProvider.h"
#include "kelvo-config/yelt/HomeYeltQuery.h"
#include "kelvo-config/yelt/YeltUtilities.h"

namespace draxel {
namespace kelvo90 {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.config");

// The order in which entries go into a file set, and their slots.
const std::pair<ConfigurationType::Type, FileType::Type> kToFileSet[] = {
    {ConfigurationType::HOME_CLUSTER_XML, FileType::HOME_CLUSTER_CONFIGURATION},
    {ConfigurationType::DEFAULT_SERVICE_PROFILE_XML, FileType::DEFAULT_SERVICE_PROFILE},
    {ConfigurationType::SERVICE_PROFILE_XML, FileType::SERVICE_PROFILE},
    {ConfigurationType::DEVICE_XML, FileType::DEVICE_CONFIGURATION},
    {ConfigurationType::SHORT_DEVICE_XML, FileType::SHORT_DEVICE_CONFIGURATION},
    {ConfigurationType::ENCRYPTED_DEVICE_XML, FileType::ENCRYPTED_DEVICE_CONFIGURATION},
    {ConfigurationType::GLOBAL_SETTINGS_XML, FileType::GLOBAL_SETTINGS},
};

// The slots taken back from a file set; the global settings are not.
const std::pair<FileType::Type, ConfigurationType::Type> kFromFileSet[] = {
    {FileType::DEVICE_CONFIGURATION, ConfigurationType::DEVICE_XML},
    {FileType::SHORT_DEVICE_CONFIGURATION, ConfigurationType::SHORT_DEVICE_XML},
    {FileType::ENCRYPTED_DEVICE_CONFIGURATION, ConfigurationType::ENCRYPTED_DEVICE_XML},
    {FileType::SERVICE_PROFILE, ConfigurationType::SERVICE_PROFILE_XML},
    {FileType::DEFAULT_SERVICE_PROFILE, ConfigurationType::DEFAULT_SERVICE_PROFILE_XML},
    {FileType::HOME_CLUSTER_CONFIGURATION, ConfigurationType::HOME_CLUSTER_XML},
};

// The lists that prioritiseReachableServers reorders; a server type missing here would keep its
// order.
const ServerType::Type kServerTypes[] = {ServerType::YELT_SERVERS, ServerType::HOME_YELT_NODES,
                                         ServerType::TFTP_SERVERS};

// Without a domain the entry stays exactly as the caller gave it, hosts included. With a domain
// but no URLs the given hosts stay too, since there is nothing to take them from.
void extractHostsFromUrls(XmlConfiguration& configuration, const std::string& domain) {
    if (domain.empty()) return;
    // The URLs are completed first because the hosts are then read from them; in the other order
    // the hosts would still be the bare names.
    for (auto& url : configuration.urls) url = DnsProvider::convertHostnametoFQDNForAndroid(url, domain);
    if (!configuration.urls.empty()) HomeYeltUtilities::extractHostsFromUrls(configuration.urls, configuration.hosts);
}

}  // namespace

KelvoUserConfiguration::KelvoUserConfiguration(const std::string& kelvoVersion) : kelvoVersion(kelvoVersion) {}

bool KelvoUserConfiguration::hasConfiguration(ConfigurationType::Type type) const {
    draxel::ScopedReadRWLock lock(configurationLock);
    return std::any_of(configurations.begin(), configurations.end(),
                       [type](const Entry& entry) { return entry.first == type; });
}

// The entry is copied while the read lock is held, so the caller can go on using its copy after
// another thread replaces or removes the stored one.
bool KelvoUserConfiguration::getConfiguration(ConfigurationType::Type type, XmlConfiguration& out) const {
    draxel::ScopedReadRWLock lock(configurationLock);
    for (const auto& entry : configurations) {
        if (entry.first == type) {
            out = entry.second;
            return true;
        }
    }
    return false;
}

// The domain is applied only at this moment: setKelvoDomain does not touch entries already stored,
// so it has to be called before the entries that need it are added.
void KelvoUserConfiguration::addXmlConfiguration(ConfigurationType::Type type, const XmlConfiguration& configuration) {
    XmlConfiguration copy = configuration;
    // Works on a private copy before the write lock is taken, so readers are not held up while
    // names are converted.
    extractHostsFromUrls(copy, kelvoDomain);
    draxel::ScopedWriteRWLock lock(configurationLock);
    for (auto& entry : configurations) {
        if (entry.first == type) {
            DLOG_DEBUG(kLog, "Replacing existing entry " << type << " in configuration.");
            // Overwriting in place keeps the entry's position, and with it the order in which
            // toString prints the entries, and prevents a second entry of the same type.
            entry.second = copy;
            return;
        }
    }
    DLOG_DEBUG(kLog, "Adding new entry " << type << " to configuration.");
    configurations.emplace_back(type, copy);
}

bool KelvoUserConfiguration::removeXmlConfiguration(ConfigurationType::Type type) {
    draxel::ScopedWriteRWLock lock(configurationLock);
    const auto before = configurations.size();
    configurations.erase(std::remove_if(configurations.begin(), configurations.end(),
                                        [type](const Entry& entry) { return entry.first == type; }),
                         configurations.end());
    // remove_if and erase report no count, so the change in size tells whether an entry was there.
    const bool removed = configurations.size() != before;
    if (removed) DLOG_DEBUG(kLog, "Removed " << type << " configuration");
    return removed;
}

bool KelvoUserConfiguration::convertToKelvoXmlFileSet(KelvoXmlFileSet& fileSet) const {
    // Old contents go first, because the loop skips types that have no entry and their slots would
    // otherwise keep the previous file.
    if (!fileSet.isEmpty()) fileSet.clear();
    bool filled = false;
    for (const auto& mapping : kToFileSet) {
        XmlConfiguration entry;
        if (!getConfiguration(mapping.first, entry)) continue;
        fileSet[mapping.second].setXml(entry.xml);
        fileSet[mapping.second].setFileName(entry.fileName);
        // Finding an entry is enough: one whose text was emptied by zeroAllXmlDocuments still
        // counts as filled and passes on its file name.
        filled = true;
    }
    return filled;
}

void KelvoUserConfiguration::mergeFromKelvoXmlFileSet(const KelvoXmlFileSet& fileSet) {
    for (const auto& mapping : kFromFileSet) {
        const XmlFile& file = fileSet[mapping.first];
        // A slot with only a file name is skipped as well, so a stored entry is never overwritten
        // by an empty text.
        if (file.isEmpty()) continue;
        // Starts blank and is filled from the stored entry if there is one, so its URLs and hosts
        // survive while name and text are replaced. With no stored entry getConfiguration leaves
        // it blank, and a new entry with no URLs or hosts is added.
        XmlConfiguration entry;
        (void)getConfiguration(mapping.second, entry);
        entry.fileName = file.getFileName();
        entry.xml = file.getXml();
        addXmlConfiguration(mapping.second, entry);
    }
}

// Tests for the key, not for content: a type with an empty list counts as having servers. The
// caller must hold serversMutex.
bool KelvoUserConfiguration::hasServersLocked(ServerType::Type type) const { return servers.count(type) != 0; }

bool KelvoUserConfiguration::hasServers(ServerType::Type type) const {
    draxel::ScopedLock lock(serversMutex);
    return hasServersLocked(type);
}

void KelvoUserConfiguration::addServerList(ServerType::Type type, const std::vector<std::string>& list) {
    draxel::ScopedLock lock(serversMutex);
    if (!hasServersLocked(type)) {
        servers[type] = list;
        return;
    }
    auto& stored = servers[type];
    for (const auto& server : list) {
        // The search covers entries added by this same call. With {"a", "a"} stored, adding {"a",
        // "b", "b"} gives {"a", "a", "b"}: the old duplicate stays and "b" goes in once.
        if (std::find(stored.begin(), stored.end(), server) != stored.end()) continue;
        stored.push_back(server);
        DLOG_DEBUG(kLog, "Added server :" << YeltUtilities::maskUserNameInYeltLookupUrl(server) << " to " << type
                                          << " servers list");
    }
}

bool KelvoUserConfiguration::getServerList(ServerType::Type type, std::vector<std::string>& out) const {
    draxel::ScopedLock lock(serversMutex);
    if (!hasServersLocked(type)) return false;
    out = servers.at(type);
    return true;
}

bool KelvoUserConfiguration::getAllYeltHosts(std::vector<std::string>& out) const {
    // getServerList leaves its output alone when there is no list, so hosts from an earlier use of
    // the vector would otherwise remain.
    out.clear();
    return getServerList(ServerType::YELT_SERVERS, out);
}

bool KelvoUserConfiguration::getAllTftpHosts(std::vector<std::string>& out) const {
    out.clear();
    return getServerList(ServerType::TFTP_SERVERS, out);
}

void KelvoUserConfiguration::pushBlacklistedServersToBackOfServerList(const DraxelUnified::Blacklist& blacklist,
                                                                      ServerType::Type type) {
    DLOG_DEBUG(kLog, "Moving blacklisted servers to the end of server list with Type '" << type << "'");
    draxel::ScopedLock lock(serversMutex);
    // The index operator creates a missing list. From then on hasServers answers true for the
    // type, and addServerList merges into the list instead of storing its first one as given.
    auto& list = servers[type];
    // Servers that are not banned satisfy the test and move to the front. With "a" and "c" banned,
    // {a, b, c, d} becomes {b, d, a, c}; a plain partition could lose the order inside each part.
    std::stable_partition(list.begin(), list.end(),
                          [&blacklist](const std::string& server) { return !blacklist.includedInList(server); });
}

void KelvoUserConfiguration::prioritiseReachableServers(const DraxelUnified::Blacklist& blacklist) {
    // The mutex is taken and released for each type in turn, not held across all three.
    for (const auto type : kServerTypes) pushBlacklistedServersToBackOfServerList(blacklist, type);
}

void KelvoUserConfiguration::zeroXmlDocument(XmlConfiguration& configuration) {
    // Assigning a new object lets go of this entry's text only; copies that share the text keep
    // it.
    configuration.xml = draxel::SecureString();
}

void KelvoUserConfiguration::zeroAllXmlDocuments() {
    DLOG_DEBUG(kLog, "Zeroing the XML documents.");
    draxel::ScopedWriteRWLock lock(configurationLock);
    for (auto& entry : configurations) zeroXmlDocument(entry.second);
}

std::string KelvoUserConfiguration::printConfiguration(ConfigurationType::Type type,
                                                       const XmlConfiguration& configuration) {
    std::ostringstream out;
    out << "\n[" << type << "]\n";
    // A home-cluster URL holds the user id.
    for (const auto& url : configuration.urls) {
        out << "\t[URL]\t\t" << YeltUtilities::maskUserNameInYeltLookupUrl(url) << "\n";
    }
    for (const auto& host : configuration.hosts) out << "\t[Host]\t\t" << host << "\n";
    if (!configuration.fileName.empty()) out << "\t[Filename]\t" << configuration.fileName << "\n";
    out << "\t[XML]\t\t" << (configuration.xml.empty() ? "<empty>" : "<not empty>");
    return out.str();
}

// Prints the entries as given, numbered from 1. It masks nothing itself, so a caller must mask
// user names first, as toString does.
std::string KelvoUserConfiguration::printServers(ServerType::Type type, const std::vector<std::string>& list) {
    std::ostringstream out;
    out << "\n[" << type << "]\n";
    for (std::size_t i = 0; i < list.size(); ++i) out << "\t[" << (i + 1) << "]\t\t\t" << list[i] << "\n";
    return out.str();
}

std::string KelvoUserConfiguration::toString() const {
    std::ostringstream out;
    out << "\nKELVO version: " << kelvoVersion << "\n";
    // Shows only that a user is set, through a fixed masked text, not the id.
    if (!kelvoUser.empty()) out << "KELVO user: " << YeltUtilities::getMaskedUserNameText() << "\n";
    if (!kelvoDomain.empty()) out << "KELVO domain: " << kelvoDomain << "\n";
    if (!kelvoPublisher.empty()) out << "KELVO publisher: " << kelvoPublisher << "\n";
    if (!currentHomeYeltUrl.empty()) {
        out << "Current Home YELT URL: " << YeltUtilities::maskUserNameInYeltLookupUrl(currentHomeYeltUrl) << "\n";
    }
    {
        // The inner block ends this read lock before the servers mutex is taken, so the two locks
        // are never nested and cannot set up a lock order.
        draxel::ScopedReadRWLock lock(configurationLock);
        for (const auto& entry : configurations) out << printConfiguration(entry.first, entry.second) << "\n";
    }
    draxel::ScopedLock lock(serversMutex);
    for (const auto& list : servers) {
        std::vector<std::string> masked;
        masked.reserve(list.second.size());
        for (const auto& server : list.second) masked.push_back(YeltUtilities::maskUserNameInYeltLookupUrl(server));
        out << printServers(list.first, masked) << "\n";
    }
    return out.str();
}

}  // namespace kelvo90
}  // namespace draxel
