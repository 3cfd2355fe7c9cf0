#pragma once
// Finds the self-care portal address in the global settings file: the
// "uri" that follows a "name" entry holding "Home" below "/GlobalSettings".
//
// Threading: one parser belongs to one thread at a time; it holds no lock.
// Logs to "draxel.config". Never throws on bad input.

#include <string>

#include "draxel/SecureString.h"
#include "kelvo-config/config-parser/ConfigParserResults.h"
#include "kelvo-config/xml/XmlParser.h"

namespace draxel {
namespace kelvo90 {

class GlobalSettingsParser {
public:
    explicit GlobalSettingsParser(const draxel::SecureString& xml);

    // Empties `path`, then walks the children of "/GlobalSettings" (depth 4,
    // names without path) in order: at each "name" pair holding "Home" the
    // first "uri" pair that follows before the next "name" pair gives the
    // path; a later "Home" entry with a "uri" replaces it.
    GlobalSettingsResult::Result parseSelfCarePath(std::string& path) const;

private:
    XmlParser parser;
};

}  // namespace kelvo90
}  // namespace draxel
