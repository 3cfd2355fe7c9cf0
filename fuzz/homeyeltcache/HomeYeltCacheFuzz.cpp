// The home Yelt cache over a hostile tree: the input is the decrypted cache
// document, read by the cache manager's parse, stored as the cache file and
// loaded by the cache, whose getters then decode every node (Base64 and
// inner decryption of the file contents included).

#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "cache/CacheManager.h"
#include "draxel/SecureString.h"
#include "draxelstorage/EncryptFileUtils.h"
#include "kelvo90configretriever/Kelvo90HomeYeltCache.h"
#include "zarvikcoreutils/FileUtils.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zarvikfuzz::quietLogs();
    (void)zarvikfuzz::workDirectory();
    draxel::storage::EncryptFileUtils::initializeEncryptKeyManager("fuzz");
    const std::string dir = ZarvikCoreUtils::FileUtils::getConfigDirectory();
    if (std::system(("mkdir -p '" + dir + "'").c_str()) != 0) std::abort();
    DraxelUnified::HomeYeltCacheKey::setKeyText(draxel::SecureString(std::string("fuzz-key-text-of-thirty-chars!")));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string xml(reinterpret_cast<const char*>(data), size);
    draxel::CacheManager manager;
    draxel::CacheObject tree;
    if (manager.parseXmlDocument(xml, tree) != 0) {
        return 0;
    }
    if (manager.writeToFile(tree, DraxelUnified::Kelvo90HomeYeltCache::cachePath()) != 0) {
        return 0;
    }
    DraxelUnified::Kelvo90HomeYeltCache cache;
    const auto info = cache.getCachedYeltInformation();
    FUZZ_CHECK(info.homeYeltNodes.size() <= size, "more nodes than input");
    (void)cache.getCachedHomeClusterXml();
    (void)cache.getCachedDeviceXml();
    (void)cache.getCachedGlobalSettingsXml();
    const auto profile = cache.getCachedServiceProfileXml();
    FUZZ_CHECK(profile.urls.size() <= size, "more urls than input");
    // A write after the hostile read keeps a loadable file.
    cache.setCachedDeviceXml(cache.getCachedDeviceXml());
    draxel::CacheObject back;
    FUZZ_CHECK(manager.readFromFile(DraxelUnified::Kelvo90HomeYeltCache::cachePath(), back) == 0,
               "rewritten unreadable");
    cache.clear();
    return 0;
}
