/*
 * Maps each kind of section to its fixed XPath and sends them all through one helper. The helper
 * has the XML parser list the section's elements as pairs, moves them into the caller's map and
 * zeroes the list. The operations are independent of each other and can be called in any order on
 * the same text.
 */
#include "kelvo-config/config-parser/DeviceConfigParser.h"

#include "ResultConversion.h"
#include "draxellogger/DraxelLogger.h"

namespace draxel {
namespace kelvo90 {

namespace {
const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.config");

const char kEnterprisePath[] = "/device/enterpriseConfig";
const char kCommonPath[] = "/device/commonConfig";
const char kVendorPath[] = "/device/vendorConfig";
const char kDefaultServiceProfilePath[] = "/serviceProfile/enterpriseConfig";
constexpr unsigned int kSectionDepth = 4;
}  // namespace

DeviceConfigParser::DeviceConfigParser(const draxel::SecureString& xml) : parser(std::make_unique<XmlParser>(xml)) {}

DeviceConfigParser::~DeviceConfigParser() = default;

XmlParserResult::Result DeviceConfigParser::parseEnterpriseConfiguration(
    std::map<std::string, std::string>& values) const {
    DLOG_DEBUG(kLog, "About to parse Enterprise Configuration with XPATH : " << kEnterprisePath);
    return parseDeviceConfigurationSection(kEnterprisePath, values);
}

XmlParserResult::Result DeviceConfigParser::parseCommonConfiguration(std::map<std::string, std::string>& values) const {
    DLOG_DEBUG(kLog, "About to parse Common Configuration with XPATH Location: " << kCommonPath);
    return parseDeviceConfigurationSection(kCommonPath, values);
}

XmlParserResult::Result DeviceConfigParser::parseVendorSpecificConfiguration(
    std::map<std::string, std::string>& values) const {
    DLOG_DEBUG(kLog, "About to parse Vendor Specific configuration with XPATH Location:" << kVendorPath);
    return parseDeviceConfigurationSection(kVendorPath, values);
}

XmlParserResult::Result DeviceConfigParser::parseDefaultServiceProfileEnterpriseConfiguration(
    std::map<std::string, std::string>& values) const {
    DLOG_DEBUG(kLog, "About to parse Default Service Profile Enterprise Configuration with XPATH Location: "
                         << kDefaultServiceProfilePath);
    return parseDeviceConfigurationSection(kDefaultServiceProfilePath, values);
}

// Does the work for all four public operations, which differ only in the path they pass.
XmlParserResult::Result DeviceConfigParser::parseDeviceConfigurationSection(
    const std::string& path, std::map<std::string, std::string>& values) const {
    NameValueList pairs;
    XmlParserResult::Result result =
        parser->parseChildElementsAsNameValuePairs(path, pairs, kSectionDepth, false, false);
    // An empty section is valid input. Without this step, a device file with an empty vendor
    // section would fail the device view's whole parse.
    if (result == XmlParserResult::ELEMENT_HAS_NO_CHILDREN) {
        DLOG_INFO(kLog, "No child element in Device Config section, returned as a successful parse");
        result = XmlParserResult::SUCCESS;
    }
    DLOG_DEBUG(kLog, "Converting from Vector of Pairs to Map for Product Specific Configuration");
    // Because emplace keeps an existing entry, the pairs a=1 and a=2 leave a=1 in the map. The
    // loop runs whatever the result is, so a caller has to check the result before using the map.
    for (const auto& pair : pairs) values.emplace(pair.first, pair.second);
    // Must come after the copy above, as it wipes the values in the list; the map has its own
    // strings by then.
    zeroValues(pairs);
    return result;
}

}  // namespace kelvo90
}  // namespace draxel
