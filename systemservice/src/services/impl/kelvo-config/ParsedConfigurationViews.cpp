/*
 * Turns the XML texts of a fetched file set into stores that are read by key. A static parse
 * creates the view and passes control to the member parse, which checks the file set, runs the
 * matching parser and keeps what it found. Parsed pairs first land in a temporary map that is
 * zeroed when it goes out of scope, and they reach the lasting ConfigData only after the parser
 * reported success. The device view works on several sections, and the order in which it writes
 * them decides which value wins in the merge. The global settings view keeps one string instead of
 * a store.
 */
#include "kelvo-config/ParsedConfigurationViews.h"

#include <algorithm>
#include <map>

#include "EnumNames.h"
#include "draxel/SecureString.h"
#include "draxellogger/DraxelLogger.h"
#include "kelvo-config/config-parser/DeviceConfigParser.h"
#include "kelvo-config/config-parser/GlobalSettingsParser.h"
#include "kelvo-config/config-parser/HomeClusterConfigParser.h"
#include "kelvo-config/config-parser/ServiceProfileConfigParser.h"

namespace draxel {
namespace kelvo90 {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.config");

using ValueMap = std::map<std::string, std::string>;

// Zeroes the values of a temporary map on every way out.
class ZeroedMap {
public:
    // Has to be spelled out, because declaring the copy constructor below stops the language from
    // supplying a default one.
    ZeroedMap() = default;
    ~ZeroedMap() {
        // The loop variable must be a reference: with a copy, the zeroing would hit the copy and
        // leave the text in the map. Keys are not overwritten.
        for (auto& entry : values) draxel::SecureStringUtils::DraxelZeroString(entry.second);
    }
    // Copying would spread the values over more memory. Deleting the copy operations also leaves
    // the class without moves, so a map stays in the scope that declared it.
    ZeroedMap(const ZeroedMap&) = delete;
    ZeroedMap& operator=(const ZeroedMap&) = delete;
    ValueMap values;
};

// Later calls win: a key that is already in the store takes the new value. The device merge below
// depends on this.
void copyInto(const ValueMap& values, ConfigData& data) {
    for (const auto& entry : values) data.setValue(entry.first, entry.second);
}

// Takes the ConfigSet base so that one helper serves whole views and the single section stores.
// Printing goes through it, so the stream operators put out counts and no values.
std::size_t keyCount(const ConfigSet& set) { return set.getKeys().size(); }

// The new view is stored in `out` before parsing starts. After a failed parse the pointer is
// therefore set, and a second call with it is refused by the callers' check; to try again, the
// caller must reset it first.
template <typename View>
KelvoConfigResult::Result parseInto(const KelvoXmlFileSet& fileSet, std::unique_ptr<View>& out) {
    out = std::make_unique<View>();
    return out->parse(fileSet);
}

}  // namespace

// --- HomeClusterConfig ---

HomeClusterConfig::HomeClusterConfig() : configData(std::make_unique<ConfigData>()) {
    DLOG_DEBUG(kLog, "HomeClusterConfig constructor");
}

HomeClusterConfig::~HomeClusterConfig() = default;

KelvoConfigResult::Result HomeClusterConfig::parse(const KelvoXmlFileSet& fileSet,
                                                   std::unique_ptr<HomeClusterConfig>& out) {
    if (out) {
        DLOG_ERROR(kLog, "HomeClusterConfig must be NULL");
        return KelvoConfigResult::FAILED;
    }
    return parseInto(fileSet, out);
}

KelvoConfigResult::Result HomeClusterConfig::parse(const KelvoXmlFileSet& fileSet) {
    if (fileSet.isEmpty()) {
        DLOG_ERROR(kLog, "xmlFile set is empty");
        return KelvoConfigResult::FAILED;
    }
    // Tested before the file is indexed below, so a set that lacks this file ends here with its
    // own log line.
    if (!fileSet.contains(FileType::HOME_CLUSTER_CONFIGURATION)) {
        DLOG_ERROR(kLog, "Xml file set does not contain home cluster file");
        return KelvoConfigResult::FAILED;
    }
    // Declared ahead of the parse so that the failure return below zeroes the values too, not just
    // the normal end.
    ZeroedMap parsed;
    const HomeClusterConfigParser parser(fileSet[FileType::HOME_CLUSTER_CONFIGURATION].getXml());
    const auto result = parser.parse(parsed.values);
    // Leaving before the copy keeps the store as it was, even if the parser had already put some
    // pairs into the map.
    if (result != HomeClusterConfigParserResult::SUCCESS) {
        DLOG_ERROR(kLog, "Failed to parse home cluster file, error=[" << result << "]");
        return KelvoConfigResult::FAILED;
    }
    copyInto(parsed.values, *configData);
    return KelvoConfigResult::SUCCESS;
}

std::string HomeClusterConfig::getValue(const std::string& key) const { return configData->getValue(key); }
std::vector<std::string> HomeClusterConfig::getKeys() const { return configData->getKeys(); }
bool HomeClusterConfig::contains(const std::string& key) const { return configData->contains(key); }

std::string HomeClusterConfig::getPrimaryOstrelServerConfigKey() {
    return HomeClusterConfigParser::buildPrimaryOstrelServerConfigKey();
}
// Backup numbers start at 1, not 0: 1 is the first backup server here and 2 the second one below.
std::string HomeClusterConfig::getPrimaryBackupOstrelServerConfigKey() {
    return HomeClusterConfigParser::buildBackupOstrelServerConfigKey(1);
}
std::string HomeClusterConfig::getSecondaryBackupOstrelServerConfigKey() {
    return HomeClusterConfigParser::buildBackupOstrelServerConfigKey(2);
}

std::ostream& operator<<(std::ostream& out, const HomeClusterConfig& config) {
    return out << "HomeClusterConfig : num keys=[" << keyCount(config) << "]";
}

// --- KelvoServiceProfileConfig ---

KelvoServiceProfileConfig::KelvoServiceProfileConfig() : configData(std::make_unique<ConfigData>()) {
    DLOG_DEBUG(kLog, "KelvoConfig constructor");
}

KelvoServiceProfileConfig::~KelvoServiceProfileConfig() = default;

KelvoConfigResult::Result KelvoServiceProfileConfig::parse(const KelvoXmlFileSet& fileSet,
                                                           std::unique_ptr<KelvoServiceProfileConfig>& out) {
    if (out) {
        DLOG_ERROR(kLog, "serviceConfig must be NULL");
        return KelvoConfigResult::FAILED;
    }
    return parseInto(fileSet, out);
}

// Picks one source file, then treats both kinds alike with the same parser. The choice rests on
// presence alone: if the user's profile is there but can't be parsed, the call fails and the
// default profile is not tried.
KelvoConfigResult::Result KelvoServiceProfileConfig::parse(const KelvoXmlFileSet& fileSet) {
    if (fileSet.isEmpty()) {
        DLOG_ERROR(kLog, "xmlFile set is empty");
        return KelvoConfigResult::FAILED;
    }
    // Holds for the first branch; the second branch switches it. By the time it is used as an
    // index, the set is known to contain that file.
    FileType::Type source = FileType::SERVICE_PROFILE;
    if (fileSet.contains(FileType::SERVICE_PROFILE)) {
        DLOG_INFO(kLog, "Parsing User's Service Profile file");
    } else if (fileSet.contains(FileType::DEFAULT_SERVICE_PROFILE)) {
        DLOG_INFO(kLog, "Parsing Default Service Profile file");
        source = FileType::DEFAULT_SERVICE_PROFILE;
    } else {
        DLOG_ERROR(kLog, "Xml file set does not contain any service profile file");
        return KelvoConfigResult::FAILED;
    }
    ZeroedMap parsed;
    const ServiceProfileConfigParser parser(fileSet[source].getXml());
    const auto result = parser.parse(parsed.values);
    if (result != ServiceProfileResult::SUCCESS) {
        DLOG_ERROR(kLog, "Failed to parse " << (source == FileType::DEFAULT_SERVICE_PROFILE ? "Default" : "")
                                            << " Service Profile file, error=[" << result << "]");
        // A profile that can't be parsed gives a different code from an absent one, which answers
        // FAILED. The home-cluster view answers FAILED in both cases.
        return KelvoConfigResult::FAILED_CONFIGURATION_ERROR;
    }
    copyInto(parsed.values, *configData);
    return KelvoConfigResult::SUCCESS;
}

std::string KelvoServiceProfileConfig::getValue(const std::string& key) const { return configData->getValue(key); }
std::vector<std::string> KelvoServiceProfileConfig::getKeys() const { return configData->getKeys(); }
bool KelvoServiceProfileConfig::contains(const std::string& key) const { return configData->contains(key); }

std::ostream& operator<<(std::ostream& out, const KelvoServiceProfileConfig& config) {
    return out << "KelvoServiceProfileConfig : num keys=[" << keyCount(config) << "]";
}

// --- KelvoDeviceConfig ---

const std::vector<std::string> KelvoDeviceConfig::SUPPORT_FIELD_ONLY_MODELS = {
    "Morvane Twinline for iPhone", "Morvane Quelto for Tablet", "Morvane Twinline for Android"};
// Matched exactly against the names in the vendor section, which the parser delivers without their
// parent path.
const std::string KelvoDeviceConfig::SUPPORT_FIELD_KEY = "morvaneSupportField";

std::ostream& operator<<(std::ostream& out, DeviceConfigType::Type type) {
    // The order must follow the enumerator values: VENDOR is 2, so its name stands at index 2. A
    // new enumerator needs its name at the same position.
    static const char* const kNames[] = {"ENTERPRISE", "COMMON", "VENDOR", "LAST_ENTRY"};
    return printEnumName(out, type, kNames);
}

KelvoConfigResult::Result KelvoDeviceConfig::parse(const KelvoXmlFileSet& fileSet,
                                                   std::unique_ptr<KelvoDeviceConfig>& out) {
    if (out) return KelvoConfigResult::FAILED;
    return parseInto(fileSet, out);
}

// A device file takes precedence over a default service profile, and only one of them is read.
// Within the device file, a failing enterprise or common section is logged and skipped, whereas a
// failing vendor section fails the whole call.
KelvoConfigResult::Result KelvoDeviceConfig::parse(const KelvoXmlFileSet& fileSet) {
    if (fileSet.isEmpty()) {
        DLOG_ERROR(kLog, "Xml file set empty.");
        return KelvoConfigResult::FAILED_CONFIGURATION_ERROR;
    }
    // Refers to the fourth store, which every section below writes in addition to its own.
    ConfigData& merged = configData[DeviceConfigType::LAST_ENTRY];
    if (fileSet.contains(FileType::DEVICE_CONFIGURATION)) {
        DLOG_INFO(kLog, "Parsing Device Configuration");
        const DeviceConfigParser parser(fileSet[FileType::DEVICE_CONFIGURATION].getXml());
        const std::string model = fileSet.getDeviceModel();
        // Each section needs its own map. The parser doesn't replace names that are already in the
        // map it is given, so with a shared map the enterprise value would win over the later
        // sections. Declaring them here also gets them zeroed on the early return after a vendor
        // failure.
        ZeroedMap enterprise;
        ZeroedMap common;
        ZeroedMap vendor;

        auto result = parser.parseEnterpriseConfiguration(enterprise.values);
        // A missing section ends up here as a failure, but a section without children counts as
        // SUCCESS and just copies nothing.
        if (result != XmlParserResult::SUCCESS) {
            DLOG_WARNING(kLog,
                         "Parser failed to parse Enterprise Configuration Section due to failure Code: " << result);
        } else {
            copyInto(enterprise.values, configData[DeviceConfigType::ENTERPRISE]);
            // The merge is written from the weakest section to the strongest. If a key is 1 in
            // enterprise, 2 in common and 3 in vendor, the merge holds 1, then 2, then 3, while
            // the ENTERPRISE store keeps 1. Reordering the sections would change the result.
            copyInto(enterprise.values, merged);
        }

        result = parser.parseCommonConfiguration(common.values);
        if (result != XmlParserResult::SUCCESS) {
            DLOG_WARNING(kLog, "Parser failed to parse Common Configuration Section due to failure Code: " << result);
        } else {
            copyInto(common.values, configData[DeviceConfigType::COMMON]);
            copyInto(common.values, merged);
        }

        result = parser.parseVendorSpecificConfiguration(vendor.values);
        if (result != XmlParserResult::SUCCESS) {
            DLOG_ERROR(kLog, "Parser failed to parse Vendor Specific Configuration due to failure Code: " << result);
            // The enterprise and common values copied above stay in their stores and in the merge,
            // so after this failure the view may be partly filled.
            return KelvoConfigResult::FAILED_CONFIGURATION_ERROR;
        }
        // The whole model string must match, including case and spaces; any other model takes over
        // the full vendor section.
        const bool supportFieldOnly = std::find(SUPPORT_FIELD_ONLY_MODELS.begin(), SUPPORT_FIELD_ONLY_MODELS.end(),
                                                model) != SUPPORT_FIELD_ONLY_MODELS.end();
        for (const auto& entry : vendor.values) {
            // Skipped entries reach neither the VENDOR store nor the merge, so weaker sections
            // show through. For a listed model with key x as 10 in common and 30 in vendor, the
            // merge answers 10.
            if (supportFieldOnly && entry.first != SUPPORT_FIELD_KEY) continue;
            configData[DeviceConfigType::VENDOR].setValue(entry.first, entry.second);
            merged.setValue(entry.first, entry.second);
        }
        DLOG_INFO(kLog, "successfully parsed multi level device configuration");
        return KelvoConfigResult::SUCCESS;
    }
    // Reached only without a device file. The COMMON and VENDOR stores get nothing on this path.
    if (fileSet.contains(FileType::DEFAULT_SERVICE_PROFILE)) {
        DLOG_INFO(kLog, "Parsing Default Service Profile");
        const DeviceConfigParser parser(fileSet[FileType::DEFAULT_SERVICE_PROFILE].getXml());
        ZeroedMap enterprise;
        const auto result = parser.parseDefaultServiceProfileEnterpriseConfiguration(enterprise.values);
        if (result != XmlParserResult::SUCCESS) {
            DLOG_ERROR(kLog, "Parser failed to parse Default Service Profile due to failure Code: " << result);
            return KelvoConfigResult::FAILED_CONFIGURATION_ERROR;
        }
        // Written to both stores, so that a read of the section and a read through the ConfigSet
        // methods find the same values.
        copyInto(enterprise.values, configData[DeviceConfigType::ENTERPRISE]);
        copyInto(enterprise.values, merged);
        DLOG_INFO(kLog, "successfully parsed enterprise device configuration");
        return KelvoConfigResult::SUCCESS;
    }
    // The set has files, but neither of the two kinds this view can read.
    DLOG_ERROR(kLog, "Xml file set invalid.");
    return KelvoConfigResult::FAILED_CONFIGURATION_ERROR;
}

// Answers from the merge; a caller who needs the value of one particular section goes through
// operator[] instead.
std::string KelvoDeviceConfig::getValue(const std::string& key) const {
    return configData[DeviceConfigType::LAST_ENTRY].getValue(key);
}
std::vector<std::string> KelvoDeviceConfig::getKeys() const {
    return configData[DeviceConfigType::LAST_ENTRY].getKeys();
}
bool KelvoDeviceConfig::contains(const std::string& key) const {
    return configData[DeviceConfigType::LAST_ENTRY].contains(key);
}

std::ostream& operator<<(std::ostream& out, const KelvoDeviceConfig& config) {
    out << "KelvoDeviceConfig : " << '\n';
    for (const auto type : {DeviceConfigType::ENTERPRISE, DeviceConfigType::COMMON, DeviceConfigType::VENDOR}) {
        out << type << " : num keys=[" << keyCount(config[type]) << "]" << '\n';
    }
    // The merge need not equal the sum of the lines above, since a shared key counts once: 2
    // enterprise and 3 common keys with one in common, plus 1 other vendor key, give 5.
    return out << "MERGED : num keys=[" << keyCount(config[DeviceConfigType::LAST_ENTRY]) << "]";
}

// --- KelvoGlobalSettings ---

KelvoConfigResult::Result KelvoGlobalSettings::parse(const KelvoXmlFileSet& fileSet,
                                                     std::unique_ptr<KelvoGlobalSettings>& out) {
    if (out) {
        DLOG_ERROR(kLog, "serviceConfig must be NULL");
        return KelvoConfigResult::FAILED;
    }
    return parseInto(fileSet, out);
}

KelvoConfigResult::Result KelvoGlobalSettings::parse(const KelvoXmlFileSet& fileSet) {
    if (fileSet.isEmpty()) {
        DLOG_ERROR(kLog, "xmlFile set is empty");
        return KelvoConfigResult::FAILED;
    }
    const GlobalSettingsParser parser(fileSet[FileType::GLOBAL_SETTINGS].getXml());
    // The parser writes straight into the member and empties it first, so a failed parse leaves no
    // older path behind. SUCCESS with an empty path is possible too, when the file has no matching
    // entry.
    const auto result = parser.parseSelfCarePath(homeCarePath);
    if (result != GlobalSettingsResult::SUCCESS) {
        DLOG_ERROR(kLog, "Failed to parse Global Settings file, error=[" << result << "]");
        return KelvoConfigResult::FAILED_CONFIGURATION_ERROR;
    }
    return KelvoConfigResult::SUCCESS;
}

}  // namespace kelvo90
}  // namespace draxel
