#pragma once
// Reads a service profile into a flat map: every element below
// "/serviceProfile" (depth 6, names carrying their path below
// serviceProfile) except those of its enterprise section.
//
// Threading: one parser belongs to one thread at a time; it holds no lock.
// Logs to "draxel.config" (never the values). Never throws on bad input.

#include <map>
#include <string>

#include "draxel/SecureString.h"
#include "kelvo-config/config-parser/ConfigParserResults.h"
#include "kelvo-config/xml/XmlParser.h"

namespace draxel {
namespace kelvo90 {

class ServiceProfileConfigParser {
public:
    explicit ServiceProfileConfigParser(const draxel::SecureString& xml);

    // Clears `values`, then fills it; names beginning with
    // "enterpriseConfig" are left out and counted in the log; the first
    // occurrence of a name wins.
    ServiceProfileResult::Result parse(std::map<std::string, std::string>& values) const;

private:
    XmlParser parser;
};

}  // namespace kelvo90
}  // namespace draxel
