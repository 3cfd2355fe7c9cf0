#pragma once
// The profile of the user who signs in, as the credentials store reads and
// writes it: the profile address, one credential per authenticator id and
// the fast-login flag. A plain record; its owner (the user profile manager)
// says which lock guards it.

#include <cstdint>
#include <map>
#include <memory>

#include "systemservice/records/UserProfileEmailAddress.h"

namespace DraxelUnified {

class CredentialsImpl;

// Authenticator id -> credential, iterated in ascending id order.
using CredentialsMap = std::map<std::uint32_t, std::shared_ptr<CredentialsImpl>>;

struct UserProfile {
    // Its text names the credentials file.
    UserProfileEmailAddress address;
    std::shared_ptr<CredentialsMap> credentials = std::make_shared<CredentialsMap>();
    bool fastLoginEnabled = false;
};

}  // namespace DraxelUnified
