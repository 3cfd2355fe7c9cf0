/*
 * Turns the result and operation enumerators into log text. Each operator passes its value and a
 * table indexed by that value to printEnumName, so a table must follow the numbering of its enum
 * in the header.
 */
#include "kelvo-config/KelvoConfigResult.h"

#include "EnumNames.h"

namespace draxel {
namespace kelvo90 {

// The position in the table is the enumerator's number: FAILED_CONNECTION is 5 and picks the sixth
// entry. The null entries hold places 2 and 4, and without them every later name would shift.
std::ostream& operator<<(std::ostream& out, KelvoConfigResult::Result result) {
    // 2 and 4 have no text: logs show them as their numbers.
    static const char* const kNames[] = {"SUCCESS",
                                         "FAILED",
                                         nullptr,
                                         "FAILED_TO_AUTHENTICATE_WITH_CALL_CONTROL",
                                         nullptr,
                                         "FAILED_CONNECTION",
                                         "INVALID_CREDENTIALS_ERROR",
                                         "FAILED_UNTRUSTED_CERT",
                                         "FAILED_CONFIGURATION_ERROR",
                                         "NON_USER_INPUT_IDENTIFIER_ERROR",
                                         "CANCELLED"};
    return printEnumName(out, result, kNames);
}

std::ostream& operator<<(std::ostream& out, KelvoConfigOperation::Operation operation) {
    // The hybrid flow's operation has no text.
    static const char* const kNames[] = {"USE_CACHE_IF_POSSIBLE", "ONLY_USE_CACHE", "FETCH_USER_DATA", "FETCH_ALL"};
    // FETCH_FOR_HYBRID_FLOW is 4, one past the last index of this table, so it comes out as "4".
    return printEnumName(out, operation, kNames);
}

}  // namespace kelvo90
}  // namespace draxel
