/*
 * Reads the global settings as a flat list of pairs and searches it for one address. Entries have
 * no nesting in that list, so a "name" pair marks where each one begins.
 */
#include "kelvo-config/config-parser/GlobalSettingsParser.h"

#include "ResultConversion.h"
#include "draxellogger/DraxelLogger.h"

namespace draxel {
namespace kelvo90 {

namespace {
const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.config");
constexpr unsigned int kDepth = 4;
}  // namespace

GlobalSettingsParser::GlobalSettingsParser(const draxel::SecureString& xml) : parser(xml) {}

GlobalSettingsResult::Result GlobalSettingsParser::parseSelfCarePath(std::string& path) const {
    // Emptied before parsing, so a failure or a file without a match can't leave an old path.
    if (!path.empty()) {
        DLOG_WARNING(kLog, "service profile config map is not empty, it will be cleared");
        path.clear();
    }
    NameValueList pairs;
    const auto result = convertXmlParserResult<GlobalSettingsResult>(
        parser.parseChildElementsAsNameValuePairs("/GlobalSettings", pairs, kDepth, false, false));
    if (result == GlobalSettingsResult::SUCCESS) {
        DLOG_INFO(kLog, "successfully parsed Global Settings file");
        for (auto home = pairs.begin(); home != pairs.end(); ++home) {
            if (home->first != "name" || home->second != "Home") continue;
            // Stopping at the next "name" keeps the search inside the entry: name=Home, name=Help,
            // uri=B finds nothing for Home.
            for (auto next = home + 1; next != pairs.end() && next->first != "name"; ++next) {
                if (next->first == "uri") {
                    path = next->second;
                    DLOG_INFO(kLog, "Adding: " << path);
                    // Leaves only the inner loop; the outer one goes on to later "Home" entries.
                    break;
                }
            }
        }
    }
    // Runs after `path` has received its own copy.
    zeroValues(pairs);
    return result;
}

}  // namespace kelvo90
}  // namespace draxel
