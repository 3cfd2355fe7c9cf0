// The discovery cache file: the input is the plain "service-location.xml" of
// an older version, read (and migrated) as the first discovery after an
// update reads it; what was read is written in the cache's own format.

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "locationdiscovery/ServiceLocationCache.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zarvikfuzz::quietLogs();
    (void)zarvikfuzz::workDirectory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    draxel::ServiceLocationCache cache;
    (void)cache.clearCache();
    static const std::string path = [] {
        const std::string file = draxel::ServiceLocationCache::cachePath();
        const std::string dir = file.substr(0, file.rfind('/'));
        if (std::system(("mkdir -p '" + dir + "'").c_str()) != 0) std::abort();
        return file;
    }();
    zarvikfuzz::writeFile(path, data, size);
    draxel::DiscoveryCacheData read;
    if (cache.readCache(read)) {
        (void)draxel::ServiceLocationCache::getCacheXmlFormat(read);
    }
    std::string servicesDomain;
    std::string voiceServicesDomain;
    cache.getDomains(servicesDomain, voiceServicesDomain);
    return 0;
}
