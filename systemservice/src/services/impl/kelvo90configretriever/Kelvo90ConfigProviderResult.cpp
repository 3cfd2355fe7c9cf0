/*
 * Turns a result code into text by using its numeric value as the index into a table of names, and
 * leaves the printing to a shared helper.
 */
#include "kelvo90configretriever/Kelvo90ConfigProviderResult.h"

#include "../kelvo-config/EnumNames.h"

namespace DraxelUnified {

std::ostream& operator<<(std::ostream& os, Kelvo90ConfigProviderResultCode::Code code) {
    // Position equals enumerator value: FAILED_AUTHENTICATION is 4 and finds the fifth entry. The
    // null entries hold places 2 and 3; without them each later name would move up by two.
    static const char* const kNames[] = {"SUCCESS_FROM_CACHE",
                                         "SUCCESS_FROM_SERVER",
                                         nullptr,
                                         nullptr,
                                         "FAILED_AUTHENTICATION",
                                         "FAILED_CREDENTIALS_NOT_SET",
                                         "FAILED_CONFIGURATION_ERROR",
                                         "FAILED_CONNECTION",
                                         "FAILED_UNTRUSTED_CERT",
                                         "FAILED_WITH_GENERATED_IDENTIFIER",
                                         "FAILED",
                                         "CANCELLED"};
    return draxel::kelvo90::printEnumName(os, static_cast<long>(code), kNames);
}

}  // namespace DraxelUnified
