/*
 * Prints the configuration and server kinds by name and copies entries between their working form
 * and their cache form. Both copy directions replace the name and text but add to the URL list, so
 * the target's earlier URLs remain.
 */
#include "kelvo-config/XmlConfiguration.h"

#include "EnumNames.h"
#include "draxelnetutils/http/HttpUtils.h"

namespace draxel {
namespace kelvo90 {

std::ostream& operator<<(std::ostream& out, ConfigurationType::Type type) {
    // Listed by enumerator value, so SHORT_DEVICE_XML, which is 5, must stay at index 5.
    static const char* const kNames[] = {"DEVICE_XML",         "SERVICE_PROFILE_XML",  "DEFAULT_SERVICE_PROFILE_XML",
                                         "HOME_CLUSTER_XML",   "ENCRYPTED_DEVICE_XML", "SHORT_DEVICE_XML",
                                         "GLOBAL_SETTINGS_XML"};
    return printEnumName(out, type, kNames);
}

std::ostream& operator<<(std::ostream& out, ServerType::Type type) {
    static const char* const kNames[] = {"YELT_SERVERS", "HOME_YELT_NODES", "TFTP_SERVERS"};
    return printEnumName(out, type, kNames);
}

XmlConfiguration::~XmlConfiguration() { xml = draxel::SecureString(); }

XmlConfigurationFile& operator<<(XmlConfigurationFile& file, const XmlConfiguration& configuration) {
    file.fileName = configuration.fileName;
    file.xml = configuration.xml;
    // Applying the same configuration twice lists its URLs twice.
    file.urls.insert(file.urls.begin(), configuration.urls.begin(), configuration.urls.end());
    return file;
}

XmlConfiguration& operator<<(XmlConfiguration& configuration, const XmlConfigurationFile& file) {
    configuration.fileName = file.fileName;
    configuration.xml = file.xml;
    if (!file.urls.empty()) {
        configuration.urls.insert(configuration.urls.begin(), file.urls.begin(), file.urls.end());
        for (const std::string& url : file.urls) {
            // Hosts go to the end while URLs go to the front, so the two lists don't pair up by
            // index: URLs [u0] plus file URLs [u1, u2] give [u1, u2, u0], but hosts [h0, h1, h2].
            configuration.hosts.push_back(draxel::http::HttpUtils::extractHostFromHttpUrl(url));
        }
    }
    return configuration;
}

}  // namespace kelvo90
}  // namespace draxel
