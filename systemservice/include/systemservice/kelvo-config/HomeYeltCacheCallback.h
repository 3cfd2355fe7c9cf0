#pragma once
// The persistent cache of a configuration query, as the query sees it: the
// home Yelt data and the last good configuration files. The query's creator
// hands an implementation in; the query reaches the cache only through it.
//
// Threading: an implementation need not lock; the query calls one object
// from one thread at a time (CacheData serialises its reads and writes).

#include "kelvo-config/XmlConfiguration.h"

namespace draxel {
namespace kelvo90 {

class HomeYeltCacheCallback {
public:
    virtual ~HomeYeltCacheCallback() = default;

    // A getter of an entry never written answers an empty value (empty
    // texts and lists, flag false). A setter replaces the cached entry.
    virtual YeltInformation getCachedYeltInformation() const = 0;
    virtual void setCachedYeltInformation(const YeltInformation& info) = 0;
    virtual XmlConfigurationFile getCachedHomeClusterXml() const = 0;
    virtual void setCachedHomeClusterXml(const XmlConfigurationFile& file) = 0;
    virtual ServiceProfileConfigurationFile getCachedServiceProfileXml() const = 0;
    virtual void setCachedServiceProfileXml(const ServiceProfileConfigurationFile& file) = 0;
    virtual XmlConfigurationFile getCachedDeviceXml() const = 0;
    virtual void setCachedDeviceXml(const XmlConfigurationFile& file) = 0;
    virtual XmlConfigurationFile getCachedGlobalSettingsXml() const = 0;
    virtual void setCachedGlobalSettingsXml(const XmlConfigurationFile& file) = 0;
};

}  // namespace kelvo90
}  // namespace draxel
