/*
 * Prints the result codes of three parsers by name, for use in their callers' log lines.
 */
#include "kelvo-config/config-parser/ConfigParserResults.h"

#include "../EnumNames.h"

namespace draxel {
namespace kelvo90 {

namespace {
// One table serves all three enums because their values 0 to 2 carry the same names; an enum that
// diverges needs its own table.
const char* const kNames[] = {"SUCCESS", "XML_DATA_NOT_SET", "PARSING_FAILURE"};
}  // namespace

std::ostream& operator<<(std::ostream& out, GlobalSettingsResult::Result result) {
    return printEnumName(out, result, kNames);
}

std::ostream& operator<<(std::ostream& out, HomeClusterConfigParserResult::Result result) {
    return printEnumName(out, result, kNames);
}

std::ostream& operator<<(std::ostream& out, ServiceProfileResult::Result result) {
    return printEnumName(out, result, kNames);
}

}  // namespace kelvo90
}  // namespace draxel
