#pragma once
// The e-mail address that names the user's profile, with where it came from.
// A plain value.

#include <string>
#include <utility>

namespace DraxelUnified {

struct UserProfileEmailAddress {
    enum UserProfileEmailAddressOrigin {
        USER_PROVIDED = 0,
        LAST_LOGGEDIN_USER = 1,
        LAST_FROM_MOBILE_DISCOVERY = 2,
        GENERATED = 3,
        GENERATED_DEFAULT = 4,
        UPN = 5,
        UNKNOWN = 6,
    };

    UserProfileEmailAddress() = default;
    UserProfileEmailAddress(std::string addressText, UserProfileEmailAddressOrigin addressOrigin)
        : address(std::move(addressText)), origin(addressOrigin) {}

    std::string address;
    UserProfileEmailAddressOrigin origin = UNKNOWN;
};

// The profile builder's test for the address generated from the default user
// name.
class UserProfileBuilder {
public:
    // True when the address starts with exactly "defaultuser@" (case
    // matters); "defaultuser" alone is not the default user. Any thread.
    static bool isDefaultUser(const std::string& address);
};

}  // namespace DraxelUnified
