#pragma once
// The per-type configuration entries that a call-control configuration query
// keeps in its user configuration, their cache forms, and the cache form of
// the home Yelt data.
//
// Plain values: one thread at a time uses one value (the user configuration
// that holds them locks for itself). Copies share the secure text.

#include <ostream>
#include <string>
#include <vector>

#include "draxel/SecureString.h"

namespace draxel {
namespace kelvo90 {

// The kinds of configuration kept in the user configuration. Each matches
// one file slot (FileType): DEVICE_XML the device configuration,
// SERVICE_PROFILE_XML the service profile, DEFAULT_SERVICE_PROFILE_XML the
// default service profile, HOME_CLUSTER_XML the home cluster configuration,
// ENCRYPTED_DEVICE_XML the encrypted device configuration, SHORT_DEVICE_XML
// the short device configuration, GLOBAL_SETTINGS_XML the global settings.
struct ConfigurationType {
    enum Type : int {
        DEVICE_XML = 0,
        SERVICE_PROFILE_XML = 1,
        DEFAULT_SERVICE_PROFILE_XML = 2,
        HOME_CLUSTER_XML = 3,
        ENCRYPTED_DEVICE_XML = 4,
        SHORT_DEVICE_XML = 5,
        GLOBAL_SETTINGS_XML = 6,
    };
};

// The enumerator's name; another value as its number.
std::ostream& operator<<(std::ostream& out, ConfigurationType::Type type);

// The server lists kept in the user configuration.
struct ServerType {
    enum Type : int {
        YELT_SERVERS = 0,     // host names of the home cluster's Yelt servers
        HOME_YELT_NODES = 1,  // home Yelt user URLs, one per node
        TFTP_SERVERS = 2,     // host names that serve the configuration files
    };
};

// The enumerator's name; another value as its number.
std::ostream& operator<<(std::ostream& out, ServerType::Type type);

// One configuration entry: the file's text, its name, the URLs it was
// fetched from and the host names of those URLs.
class XmlConfiguration {
public:
    XmlConfiguration() = default;
    XmlConfiguration(const XmlConfiguration&) = default;
    XmlConfiguration& operator=(const XmlConfiguration&) = default;
    // Replaces the text by a new empty secure text first.
    ~XmlConfiguration();

    // The decrypted texts are equal.
    bool xmlEquals(const draxel::SecureString& other) const { return xml == other; }

    draxel::SecureString xml;
    std::string fileName;
    std::vector<std::string> urls;
    std::vector<std::string> hosts;
};

// The cache form of an entry.
struct XmlConfigurationFile {
    draxel::SecureString xml;
    std::string fileName;
    std::vector<std::string> urls;
};

// The cached service profile and whether it is the default profile rather
// than the user's own.
struct ServiceProfileConfigurationFile : XmlConfigurationFile {
    bool isDefaultServiceProfile = false;
};

// The cache form of the home Yelt data.
struct YeltInformation {
    std::string kelvoVersion;  // the call-control version
    std::string currentHomeYeltUrl;
    std::vector<std::string> homeYeltNodes;  // home Yelt user URLs
};

// Copies the file name and the secure text into the file and inserts the
// configuration's URLs at the front of the file's URL list.
XmlConfigurationFile& operator<<(XmlConfigurationFile& file, const XmlConfiguration& configuration);
// Copies the file name and the secure text into the configuration; the
// file's URLs go to the front of the configuration's URL list, and the full
// host name of each of them is appended to `hosts`, in URL order.
XmlConfiguration& operator<<(XmlConfiguration& configuration, const XmlConfigurationFile& file);

}  // namespace kelvo90
}  // namespace draxel
