// The four call-control configuration parsers and the parsed views over one
// input, offered in every file slot and with every device model the views
// treat apart, and the device-file readers of the TFTP download (encrypted
// flag, service-profile location, tag repair).

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "draxel/SecureString.h"
#include "kelvo-config/ParsedConfigurationViews.h"
#include "kelvo-config/config-parser/DeviceConfigParser.h"
#include "kelvo-config/config-parser/GlobalSettingsParser.h"
#include "kelvo-config/config-parser/HomeClusterConfigParser.h"
#include "kelvo-config/config-parser/ServiceProfileConfigParser.h"
#include "kelvo-config/tftp/TftpFileSet.h"

using namespace draxel::kelvo90;

namespace {

// A template because it is applied to the result types of different parsers; it relies on their
// valid values being 0, 1 and 2.
template <typename Result>
bool valid(Result result) {
    return result >= 0 && result <= 2;
}

// Relies on the enumerators running without a gap from SUCCESS to INVALID_ARGUMENT; one added
// outside that range would be reported as a failure.
bool validXml(XmlParserResult::Result result) {
    return result >= XmlParserResult::SUCCESS && result <= XmlParserResult::INVALID_ARGUMENT;
}

// The accepted values are named one by one, so any other enumerator a view returns fails the
// check.
bool validView(KelvoConfigResult::Result result) {
    return result == KelvoConfigResult::SUCCESS || result == KelvoConfigResult::FAILED ||
           result == KelvoConfigResult::FAILED_CONFIGURATION_ERROR;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zarvikfuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t length) {
    // The input may contain NUL bytes and is not terminated by one, so its length is passed along.
    const draxel::SecureString text(reinterpret_cast<const char*>(data), length);

    const DeviceConfigParser device(text);
    // One map goes through the four device parses, the service profile parse and the home cluster
    // parse in turn.
    std::map<std::string, std::string> values;
    FUZZ_CHECK(validXml(device.parseEnterpriseConfiguration(values)), "enterprise result");
    FUZZ_CHECK(validXml(device.parseCommonConfiguration(values)), "common result");
    FUZZ_CHECK(validXml(device.parseVendorSpecificConfiguration(values)), "vendor result");
    FUZZ_CHECK(validXml(device.parseDefaultServiceProfileEnterpriseConfiguration(values)), "default profile result");

    FUZZ_CHECK(valid(ServiceProfileConfigParser(text).parse(values)), "service profile result");
    // The map was also handed to the device parses above, so this holds the service profile parse
    // to leaving no key with this prefix, whichever parse put it there.
    for (const auto& entry : values) FUZZ_CHECK(entry.first.rfind("enterpriseConfig", 0) != 0, "enterprise kept");
    std::string path = "stale";
    FUZZ_CHECK(valid(GlobalSettingsParser(text).parseSelfCarePath(path)), "global settings result");
    const auto home = HomeClusterConfigParser(text).parse(values);
    FUZZ_CHECK(valid(home), "home cluster result");
    // A successful parse may leave the map empty, but once it holds anything the primary server's
    // key must be there. Other results are not held to this.
    FUZZ_CHECK(home != HomeClusterConfigParserResult::SUCCESS || values.empty() ||
                   values.count(HomeClusterConfigParser::buildPrimaryOstrelServerConfigKey()) == 1,
               "backup servers without a primary");

    // Starts as true so that a parser which fails without touching it is caught below: a failed
    // parse has to leave the flag false.
    bool encrypted = true;
    const auto flag = EncryptedConfigSetting(text).parse(encrypted);
    FUZZ_CHECK(
        flag == TftpFileSetResult::SUCCESS || flag == TftpFileSetResult::FAILED_TO_PARSE_ENCRYPTED_CONFIG_SETTING,
        "encrypted flag result");
    FUZZ_CHECK(flag == TftpFileSetResult::SUCCESS || !encrypted, "encrypted without a flag");
    std::string profileUrl;
    std::string profileName;
    bool isDefault = false;
    const auto location =
        ServiceProfileLocation(text, "http://tftp.example:6970").parse(profileUrl, profileName, isDefault);
    // Only empty input may fail; any other text, however malformed, has to yield a location.
    FUZZ_CHECK(location == TftpFileSetResult::SUCCESS || length == 0, "profile location result");
    // The address must be the given base, a slash and the parsed name, so the name "a.xml" has to
    // end it as "/a.xml". Address and name are thus checked against each other, whatever the input
    // held.
    FUZZ_CHECK(location != TftpFileSetResult::SUCCESS || profileUrl == "http://tftp.example:6970/" + profileName,
               "profile url");
    // The repair works in place, so it gets a copy of its own and the views below still see the
    // unrepaired text.
    std::string repaired(reinterpret_cast<const char*>(data), length);
    TftpFileSet::replaceMalformedTags(repaired);
    FUZZ_CHECK(repaired.size() <= length, "repair grew the text");
    // Only these exact spellings are looked for; a tag with attributes or other letter case does
    // not count as left over.
    FUZZ_CHECK(repaired.find("<Presence>") == std::string::npos && repaired.find("</Presence>") == std::string::npos,
               "tag left");

    // Five slots with two models make ten sets for each input. Only one slot is filled at a time,
    // so a view meets the text in its own slot, in a foreign one, and with its own file missing.
    for (const auto slot :
         {FileType::DEVICE_CONFIGURATION, FileType::DEFAULT_SERVICE_PROFILE, FileType::SERVICE_PROFILE,
          FileType::GLOBAL_SETTINGS, FileType::HOME_CLUSTER_CONFIGURATION}) {
        for (const char* model : {"", "Morvane Quelto for Tablet"}) {
            // A new set for each pass keeps a file from an earlier slot from carrying over.
            KelvoXmlFileSet set;
            set[slot].setXml(text);
            set[slot].setFileName("file.xml");
            set.setDeviceModel(model);
            std::unique_ptr<KelvoDeviceConfig> deviceView;
            // Only the result code is checked. The view pointers are never dereferenced, since a
            // failed parse need not have produced a view.
            FUZZ_CHECK(validView(KelvoDeviceConfig::parse(set, deviceView)), "device view result");
            std::unique_ptr<KelvoServiceProfileConfig> profileView;
            FUZZ_CHECK(validView(KelvoServiceProfileConfig::parse(set, profileView)), "profile view result");
            std::unique_ptr<KelvoGlobalSettings> settingsView;
            FUZZ_CHECK(validView(KelvoGlobalSettings::parse(set, settingsView)), "settings view result");
            std::unique_ptr<HomeClusterConfig> homeView;
            FUZZ_CHECK(validView(HomeClusterConfig::parse(set, homeView)), "home view result");
        }
    }
    return 0;
}
