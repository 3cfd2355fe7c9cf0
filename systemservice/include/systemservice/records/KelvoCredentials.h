#pragma once
// What a call-control query carries about the user: the identifiers a
// look-up may use and the authentication to present. Plain values, copied
// into whoever needs them; one thread at a time uses one value (the query
// edits the caller's instance in place and the caller saves it back).

#include <ostream>
#include <string>

#include "draxel/SecureString.h"

namespace draxel {
namespace kelvo90 {

class IdentifierInformation {
public:
    enum IdentifierType : int { NONE = 0, EMAIL = 1, UPN = 2, USERNAME = 3 };

    IdentifierInformation() = default;

    // E-mail address, UPN or user name not empty.
    bool isIdentifierSet() const { return !email.empty() || !upn.empty() || !username.empty(); }
    IdentifierType getVerifiedIdentifier() const { return verifiedIdentifier; }
    void setVerifiedIdentifier(IdentifierType type) { verifiedIdentifier = type; }
    // Compares the three identifiers and the verified one only.
    bool operator==(const IdentifierInformation& other) const {
        return email == other.email && upn == other.upn && username == other.username &&
               verifiedIdentifier == other.verifiedIdentifier;
    }
    bool operator!=(const IdentifierInformation& other) const { return !(*this == other); }

    std::string email;
    std::string upn;
    std::string username;
    // The profile address was generated from the default user name.
    bool isDefaultGeneratedEmail = false;
    // The user may be asked for an e-mail address.
    bool servicesDomainSsoEmailPromptEnabled = true;
    // The profile address was derived from the UPN.
    bool isUpnGeneratedEmail = false;
    std::string domain;
    IdentifierType verifiedIdentifier = NONE;
};

class AuthenticationInformation {
public:
    enum AuthenticationType : int { NONE = 0, BASIC = 1, OAUTH = 2 };

    AuthenticationInformation() = default;

    bool isBasicAuthenticationAvailable() const { return !username.empty() && !password.empty(); }
    bool isOAuthAuthenticationAvailable() const { return !username.empty() && !oauthToken.empty(); }
    bool isAuthenticatorSet() const { return isBasicAuthenticationAvailable() || isOAuthAuthenticationAvailable(); }
    AuthenticationType getVerifiedAuthenticator() const { return verifiedAuthenticator; }
    void setVerifiedAuthenticator(AuthenticationType type) { verifiedAuthenticator = type; }

    std::string username;
    draxel::SecureString password;
    draxel::SecureString oauthToken;
    AuthenticationType verifiedAuthenticator = NONE;
};

struct KelvoCredentials {
    IdentifierInformation identifiers;
    AuthenticationInformation authentication;
};

// "NONE", "EMAIL", "UPN", "USERNAME"; any other value as its number.
std::ostream& operator<<(std::ostream& out, IdentifierInformation::IdentifierType type);
// "NONE", "BASIC", "OAUTH"; any other value as its number.
std::ostream& operator<<(std::ostream& out, AuthenticationInformation::AuthenticationType type);

}  // namespace kelvo90
}  // namespace draxel
