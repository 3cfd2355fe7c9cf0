#pragma once
// The in-memory picture of one user's call-control configuration while a
// configuration query runs: the call-control version, the user's home Yelt
// URL, domain and publisher, the configuration files fetched so far (one
// entry per ConfigurationType, in the order first added) and the three
// server lists. Always held through a shared pointer.
//
// Threading: the entries are guarded by a read-write lock and the server
// lists by a recursive mutex, so entries and lists may be read and added on
// any thread. The plain accessors (version, user, domain, publisher, home
// URL, device model) take no lock: they are set and read by the thread that
// runs the query, before or after other threads look. The entries' texts
// are secrets: the text forms show only whether a text is empty, never the
// user id, and mask the user part of Yelt user URLs.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Blacklist.h"
#include "draxel/Mutex.h"
#include "draxel/RWLock.h"
#include "draxel/ThreadAnnotations.h"
#include "kelvo-config/KelvoXmlFileSet.h"
#include "kelvo-config/XmlConfiguration.h"

namespace draxel {
namespace kelvo90 {

class KelvoUserConfiguration {
public:
    explicit KelvoUserConfiguration(const std::string& kelvoVersion);
    KelvoUserConfiguration(const KelvoUserConfiguration&) = delete;
    KelvoUserConfiguration& operator=(const KelvoUserConfiguration&) = delete;

    // Copies; no lock (see above).
    std::string getKelvoVersion() const { return kelvoVersion; }
    std::string getKelvoUser() const { return kelvoUser; }
    void setKelvoUser(const std::string& value) { kelvoUser = value; }
    std::string getKelvoDomain() const { return kelvoDomain; }
    void setKelvoDomain(const std::string& value) { kelvoDomain = value; }
    std::string getKelvoPublisher() const { return kelvoPublisher; }
    void setKelvoPublisher(const std::string& value) { kelvoPublisher = value; }
    std::string getCurrentHomeYeltUrl() const { return currentHomeYeltUrl; }
    void setCurrentHomeYeltUrl(const std::string& value) { currentHomeYeltUrl = value; }
    std::string getDeviceModel() const { return deviceModel; }
    void setDeviceModel(const std::string& value) { deviceModel = value; }

    // Any thread (read lock).
    bool hasConfiguration(ConfigurationType::Type type) const;
    // Copies the entry into `out` (the text shared); false and `out`
    // untouched when there is none. Any thread (read lock).
    bool getConfiguration(ConfigurationType::Type type, XmlConfiguration& out) const;
    // Adds or replaces (in place) the entry of that type. With a domain set,
    // bare host names in the URLs are completed with it and the hosts are
    // taken again from the URLs. Any thread (write lock for the store only).
    void addXmlConfiguration(ConfigurationType::Type type, const XmlConfiguration& configuration);
    // Removes every entry of that type; true when one was removed. Any
    // thread (write lock).
    bool removeXmlConfiguration(ConfigurationType::Type type);

    // Clears a non-empty set (its device model kept), then copies every
    // entry's text and file name into its slot; true when a slot was filled.
    bool convertToKelvoXmlFileSet(KelvoXmlFileSet& fileSet) const;
    // Takes the non-empty slots of the set back as entries (URLs and hosts
    // of existing entries kept); the global settings slot is not merged.
    void mergeFromKelvoXmlFileSet(const KelvoXmlFileSet& fileSet);

    // Any thread (servers mutex).
    bool hasServers(ServerType::Type type) const;
    // The first list of a type is stored as given (duplicates too); later
    // lists add only entries not yet present, in order.
    void addServerList(ServerType::Type type, const std::vector<std::string>& list);
    // Replaces `out` by a copy; false and `out` untouched without a list.
    bool getServerList(ServerType::Type type, std::vector<std::string>& out) const;
    // Empty `out`, then getServerList of YELT_SERVERS or TFTP_SERVERS.
    bool getAllYeltHosts(std::vector<std::string>& out) const;
    bool getAllTftpHosts(std::vector<std::string>& out) const;

    // Moves the entries the blacklist bans behind the others, each part in
    // its order; a type without a list ends up with an empty one.
    void pushBlacklistedServersToBackOfServerList(const DraxelUnified::Blacklist& blacklist, ServerType::Type type);
    // The same for YELT_SERVERS, HOME_YELT_NODES and TFTP_SERVERS.
    void prioritiseReachableServers(const DraxelUnified::Blacklist& blacklist);

    // Replaces the entry's text by a new empty one.
    static void zeroXmlDocument(XmlConfiguration& configuration);
    // Every entry's text replaced by an empty one (names, URLs and hosts
    // stay).
    void zeroAllXmlDocuments();

    // Text forms for logs.
    static std::string printConfiguration(ConfigurationType::Type type, const XmlConfiguration& configuration);
    static std::string printServers(ServerType::Type type, const std::vector<std::string>& list);
    std::string toString() const;

private:
    using Entry = std::pair<ConfigurationType::Type, XmlConfiguration>;

    bool hasServersLocked(ServerType::Type type) const REQUIRES(serversMutex);

    mutable draxel::RWLock configurationLock;
    std::vector<Entry> configurations GUARDED_BY(configurationLock);
    const std::string kelvoVersion;
    std::string kelvoUser;
    std::string kelvoDomain;
    std::string kelvoPublisher;
    std::string currentHomeYeltUrl;
    std::map<ServerType::Type, std::vector<std::string>> servers GUARDED_BY(serversMutex);
    mutable draxel::Mutex serversMutex;
    std::string deviceModel;
};

}  // namespace kelvo90
}  // namespace draxel
