#pragma once
// Reads the sections of a device configuration file (enterprise, common and
// vendor sections) or the enterprise section of a default service profile
// into flat name-value maps.
//
// Each operation lists the elements below its section (depth 4, names
// without their parent path) and copies them into the caller's map in
// document order: a name already in the map keeps its value, so the first
// occurrence wins and entries the caller put there are never overwritten.
// A section without child nodes answers SUCCESS and adds nothing; a missing
// section answers ELEMENT_DOES_NOT_EXIST; empty text XML_DATA_NOT_SET. No
// operation throws on bad input.
//
// Threading: one parser belongs to one thread at a time; it holds no lock.
// Logs to "draxel.config" (never the values).

#include <map>
#include <memory>
#include <string>

#include "draxel/SecureString.h"
#include "kelvo-config/xml/XmlParser.h"

namespace draxel {
namespace kelvo90 {

class DeviceConfigParser {
public:
    explicit DeviceConfigParser(const draxel::SecureString& xml);
    ~DeviceConfigParser();
    DeviceConfigParser(const DeviceConfigParser&) = delete;
    DeviceConfigParser& operator=(const DeviceConfigParser&) = delete;

    // "/device/enterpriseConfig"
    XmlParserResult::Result parseEnterpriseConfiguration(std::map<std::string, std::string>& values) const;
    // "/device/commonConfig"
    XmlParserResult::Result parseCommonConfiguration(std::map<std::string, std::string>& values) const;
    // "/device/vendorConfig"
    XmlParserResult::Result parseVendorSpecificConfiguration(std::map<std::string, std::string>& values) const;
    // "/serviceProfile/enterpriseConfig"
    XmlParserResult::Result parseDefaultServiceProfileEnterpriseConfiguration(
        std::map<std::string, std::string>& values) const;

private:
    XmlParserResult::Result parseDeviceConfigurationSection(const std::string& path,
                                                            std::map<std::string, std::string>& values) const;

    std::unique_ptr<XmlParser> parser;
};

}  // namespace kelvo90
}  // namespace draxel
