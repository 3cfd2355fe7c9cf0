#pragma once
// The file in which discovery keeps what it found: the services domain and
// DNS query domain of the last discovery, the services found for them and the
// cloud lookup verdicts. Stored encrypted (category CONFIGURATION) as
// "service-location.dat" in the configuration directory; a plain
// "service-location.xml" of an older version is migrated on the first read.
//
// ServiceLocationCache has no state: every operation works on the file
// directly. Any thread, but callers must not write the file from two threads
// at once (discovery uses it from its one worker).

#include <string>
#include <vector>

#include "systemservice/records/ConnectionInformation.h"

namespace draxel {

// One entry: a discovered service (type 0) or a cloud lookup verdict (type 1).
class CacheService {
public:
    CacheService() = default;
    // A cloud lookup verdict obtained from `server`.
    CacheService(bool isNubraCustomer, std::string server);

    bool operator==(const CacheService& other) const;
    bool operator!=(const CacheService& other) const { return !(*this == other); }
    // The SRV label of the service's first connection; empty without one.
    std::string getName() const { return serviceInformation.getServiceName(); }

    int type = 0;
    bool primaryAuthentication = false;
    bool primaryConfig = false;
    DraxelUnified::ServiceInformation serviceInformation;
    bool isNubraCustomer = false;
    bool supportsNubraSso = false;
    bool allowEmbeddedSafari = false;
    std::string nubraServerAddress;
    std::string zuqEndpoint;
};

struct DiscoveryCacheData {
    std::string servicesDomain;
    std::string voiceServicesDomain;
    std::vector<CacheService> services;  // in the order written
};

class ServiceLocationCache {
public:
    // Writes the whole file; the answer of the encrypted write.
    bool saveCache(const DiscoveryCacheData& data);
    // Fills `data` from the file (domains even when no entry follows); true
    // when at least one entry was read.
    bool readCache(DiscoveryCacheData& data);
    // Appends the given entries not yet in the file and writes it back.
    bool updateCache(const std::vector<CacheService>& services);
    // Removes the cache file and any plain file of an older version; true
    // also when there was nothing to remove.
    bool clearCache();
    // Reads only the two domains.
    void getDomains(std::string& servicesDomain, std::string& voiceServicesDomain);
    // Whether every entry of `first` has an equal entry in `second`.
    bool compareCacheServiceLists(const std::vector<CacheService>& first, const std::vector<CacheService>& second);

    // The five XML entities for " & ' < >.
    static std::string sanitizeString(const std::string& text);
    // One entry's block; empty for a service whose type has no name.
    static std::string getCacheServiceXmlFormat(const CacheService& service);
    // The whole document of `data`, byte for byte as saved.
    static std::string getCacheXmlFormat(const DiscoveryCacheData& data);

    // Path of the plain file name ("<config>/service-location.xml").
    static std::string cachePath();

private:
    // The cache file is there but cannot be read as a file (one warning).
    static bool unreadableCacheFile();
    bool writeFile(const std::string& text);
    bool readFromFile(std::string& text);
};

}  // namespace draxel
