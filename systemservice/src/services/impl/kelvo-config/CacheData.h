#pragma once
// The bridge between a configuration query and its persistent cache: whether
// the cache can answer a query, the rebuild of a user configuration from the
// cache, the write of a fetched configuration back, and the clear. Only the
// Yelt data, the home cluster file, the device file, one service profile
// (the user's own or the default one, flagged) and the global settings are
// cached; the short and encrypted device files never are.
//
// Threading: a CacheData lives inside one query. The read, the write and the
// clear may be called on any thread and are serialised by `cacheMutex` (a
// discovery reset may clear while the query writes). The availability tests
// take no lock; they only read the configuration, which locks for itself.
// Every operation accepts a null configuration.

#include <memory>

#include "draxel/Mutex.h"
#include "draxel/ThreadAnnotations.h"
#include "kelvo-config/KelvoUserConfiguration.h"
#include "systemservice/kelvo-config/HomeYeltCacheCallback.h"

namespace draxel {
namespace kelvo90 {

class CacheData {
public:
    // A null callback makes every read answer false and every write a no-op.
    explicit CacheData(std::shared_ptr<HomeYeltCacheCallback> callback);
    CacheData(const CacheData&) = delete;
    CacheData& operator=(const CacheData&) = delete;

    // The configuration has a home Yelt URL and a call-control version.
    [[nodiscard]] bool isYeltCacheAvailable(const std::shared_ptr<KelvoUserConfiguration>& config) const;
    // DEVICE_XML, SERVICE_PROFILE_XML or DEFAULT_SERVICE_PROFILE_XML has a URL.
    [[nodiscard]] bool isConfigurationFileLocationAvailable(
        const std::shared_ptr<KelvoUserConfiguration>& config) const;
    // A service profile (the user's own first, else the default) with text.
    [[nodiscard]] bool isConfigurationFileCacheAvailable(const std::shared_ptr<KelvoUserConfiguration>& config) const;
    // Both of the Yelt and the configuration-file tests.
    [[nodiscard]] bool isCacheAvailable(const std::shared_ptr<KelvoUserConfiguration>& config) const;

    // Adds the cached entries and server names to `config`, creating it from
    // the cached version when it is null (an existing one is used as it is);
    // answers isCacheAvailable afterwards, false when nothing could be made.
    [[nodiscard]] bool readCacheInformation(std::shared_ptr<KelvoUserConfiguration>& config) EXCLUDES(cacheMutex);
    // Writes the Yelt data always and every file entry that has text; an
    // absent or empty entry leaves the cached file alone. False for a null
    // configuration or callback.
    [[nodiscard]] bool writeCacheInformation(const std::shared_ptr<KelvoUserConfiguration>& config)
        EXCLUDES(cacheMutex);
    // Empties the cached Yelt data, device file, service profile and global
    // settings; the home cluster file stays.
    void clearCacheInformation() EXCLUDES(cacheMutex);

    // The entry of that type as a cache file; empty when there is none.
    static XmlConfigurationFile getXmlFileFromUserConfig(ConfigurationType::Type type,
                                                         const std::shared_ptr<KelvoUserConfiguration>& config);

private:
    void initialiseKelvoUserConfig(std::shared_ptr<KelvoUserConfiguration>& config, const std::string& version) const;
    void readHomeYeltInformationFromCache(const YeltInformation& info, KelvoUserConfiguration& config) const;
    void readHomeClusterInformationFromCache(KelvoUserConfiguration& config) const;
    void readDeviceInformationFromCache(KelvoUserConfiguration& config, std::vector<std::string>& tftpHosts) const;
    void readServiceProfileFromCache(KelvoUserConfiguration& config, std::vector<std::string>& tftpHosts) const;
    void readGlobalSettingsFromCache(KelvoUserConfiguration& config, std::vector<std::string>& tftpHosts) const;
    void writeHomeYeltInformationToCache(const std::shared_ptr<KelvoUserConfiguration>& config);
    void writeHomeClusterInformationToCache(const std::shared_ptr<KelvoUserConfiguration>& config);
    void writeDeviceInformationToCache(const std::shared_ptr<KelvoUserConfiguration>& config);
    void writeServiceProfileToCache(const std::shared_ptr<KelvoUserConfiguration>& config);
    void writeGlobalSettingsToCache(const std::shared_ptr<KelvoUserConfiguration>& config);

    const std::shared_ptr<HomeYeltCacheCallback> cacheCallback;
    // Serialises the read, the write and the clear through cacheCallback.
    draxel::Mutex cacheMutex;
};

}  // namespace kelvo90
}  // namespace draxel
