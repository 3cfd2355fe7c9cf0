/*
 * Turns an address origin into its fixed name and back, and trims the address when the object is
 * built. Both lookups share one name table indexed by origin value, so "upn" in any letter case
 * gives value 5, while asString(6) gives "UNKNOWN".
 */
#include "systemservice/records/UserProfileEmailAddress.h"

#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

namespace {
// The position of a name is its enum value, as the casts in asString and fromString rely on. A new
// name needs kNamedOrigins raised with it.
const char* const kOriginNames[] = {"USER_PROVIDED", "LAST_LOGGEDIN_USER", "LAST_FROM_MOBILE_DISCOVERY",
                                    "GENERATED",     "GENERATED_DEFAULT",  "UPN"};
constexpr int kNamedOrigins = 6;
}  // namespace

UserProfileEmailAddress::UserProfileEmailAddress(const std::string& addressText,
                                                 UserProfileEmailAddressOrigin addressOrigin)
    : address(ZarvikCoreUtils::trim(addressText)), origin(addressOrigin) {}

bool UserProfileEmailAddress::isGenerated() const {
    return origin == GENERATED || origin == GENERATED_DEFAULT || origin == UPN;
}

std::string UserProfileEmailAddress::asString(int value) {
    if (value < 0 || value >= kNamedOrigins) {
        return "UNKNOWN";
    }
    return kOriginNames[value];
}

UserProfileEmailAddress::UserProfileEmailAddressOrigin UserProfileEmailAddress::fromString(const std::string& text) {
    for (int value = 0; value < kNamedOrigins; ++value) {
        if (ZarvikCoreUtils::caseInsensitiveStringEquals(text, kOriginNames[value])) {
            return static_cast<UserProfileEmailAddressOrigin>(value);
        }
    }
    return UNKNOWN;
}

}  // namespace DraxelUnified
