/*
 * Prints the identifier and authentication types of the credentials as text, handing each value
 * with its own fixed table of names to printEnumName, which writes to the stream.
 */
#include "systemservice/records/KelvoCredentials.h"

#include "EnumNames.h"

namespace draxel {
namespace kelvo90 {

std::ostream& operator<<(std::ostream& out, IdentifierInformation::IdentifierType type) {
    static const char* const kNames[] = {"NONE", "EMAIL", "UPN", "USERNAME"};
    return printEnumName(out, type, kNames);
}

std::ostream& operator<<(std::ostream& out, AuthenticationInformation::AuthenticationType type) {
    static const char* const kNames[] = {"NONE", "BASIC", "OAUTH"};
    return printEnumName(out, type, kNames);
}

}  // namespace kelvo90
}  // namespace draxel
