#pragma once
// The e-mail address that names the user's profile, with where it came from.
// It selects the profile's credentials file and seeds the key of the
// encrypted files. A plain value: any thread may use its own copy.

#include <string>

namespace DraxelUnified {

struct UserProfileEmailAddress {
    enum UserProfileEmailAddressOrigin {
        USER_PROVIDED = 0,               // typed or set by the user
        LAST_LOGGEDIN_USER = 1,          // the last signed-in user name, as it is
        LAST_FROM_MOBILE_DISCOVERY = 2,  // the address mobile discovery last used
        GENERATED = 3,                   // user part of the last user with a configured domain
        GENERATED_DEFAULT = 4,           // the default user name with a configured domain
        UPN = 5,                         // built from the user principal name
        UNKNOWN = 6,                     // not set
    };

    // Empty text, origin UNKNOWN.
    UserProfileEmailAddress() = default;
    // The text without leading and trailing white space, the origin as given.
    UserProfileEmailAddress(const std::string& addressText, UserProfileEmailAddressOrigin addressOrigin);

    // GENERATED, GENERATED_DEFAULT and UPN.
    bool isGenerated() const;

    // "USER_PROVIDED" ... "UPN"; "UNKNOWN" for any value outside 0-5.
    static std::string asString(int origin);
    // The origin whose name equals `text` ignoring case; UNKNOWN when none does.
    static UserProfileEmailAddressOrigin fromString(const std::string& text);

    std::string address;
    UserProfileEmailAddressOrigin origin = UNKNOWN;
};

}  // namespace DraxelUnified
