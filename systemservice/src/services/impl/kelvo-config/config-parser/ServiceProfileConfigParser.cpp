/*
 * Flattens a service profile into name and value pairs and copies them to the caller's map,
 * leaving out the enterprise section. Values are overwritten with zeros both in the old map and in
 * the temporary list.
 */
#include "kelvo-config/config-parser/ServiceProfileConfigParser.h"

#include "ResultConversion.h"
#include "draxellogger/DraxelLogger.h"

namespace draxel {
namespace kelvo90 {

namespace {
const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.config");
constexpr unsigned int kDepth = 6;
const std::string kEnterprisePrefix = "enterpriseConfig";
}  // namespace

ServiceProfileConfigParser::ServiceProfileConfigParser(const draxel::SecureString& xml) : parser(xml) {}

ServiceProfileResult::Result ServiceProfileConfigParser::parse(std::map<std::string, std::string>& values) const {
    if (!values.empty()) {
        DLOG_WARNING(kLog, "service profile config map is not empty, it will be cleared");
        // Zeroed first, because clear releases the strings without overwriting their text.
        for (auto& entry : values) draxel::SecureStringUtils::DraxelZeroString(entry.second);
        values.clear();
    }
    NameValueList pairs;
    const auto parsed = parser.parseChildElementsAsNameValuePairs("/serviceProfile", pairs, kDepth, true, false);
    if (parsed == XmlParserResult::SUCCESS) {
        DLOG_INFO(kLog, "successfully parsed service profile file");
        unsigned int numFiltered = 0;
        for (const auto& pair : pairs) {
            // A plain prefix test: "enterpriseConfig/a" and "enterpriseConfigX" are both dropped,
            // while a name shorter than the prefix cannot match.
            if (pair.first.compare(0, kEnterprisePrefix.size(), kEnterprisePrefix) == 0) {
                ++numFiltered;
                continue;
            }
            // emplace leaves an existing entry alone; assignment would let the last duplicate win.
            values.emplace(pair.first, pair.second);
        }
        DLOG_DEBUG(kLog, "added config values to map, numFiltered : " << numFiltered);
    } else {
        DLOG_ERROR(kLog, "Parsing failure: " << parsed);
    }
    // Runs after failures too, and only once the loop has copied what it needs.
    zeroValues(pairs);
    return convertXmlParserResult<ServiceProfileResult>(parsed);
}

}  // namespace kelvo90
}  // namespace draxel
