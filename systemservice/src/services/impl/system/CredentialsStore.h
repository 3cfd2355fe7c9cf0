#pragma once
// Turns the credentials of one user profile into one XML text and back, and
// hands the text to the credentials persister, which keeps it encrypted in
// the profile's file. Credential by credential it decides whether the
// authorization values may be written: with "STARTUP_AUTHENTICATION_REQUIRED"
// true the values of the primary credential (and of the presence credential
// 1200 when the primary is a call-control server or the edge gateway), of
// 1800, 1801 and 1901 and of every OAuth-mode credential are left out.
// Synced credentials (their master writes the data), id 0 and, with
// "PreventNonLocalCredCaching" true, non-local credentials are not written.
// In SDK mode ("Quelto_SDK_Mode" true) nothing is read or written.
//
// The text: "<credentials><fastloginenabled>true|false</fastloginenabled>"
// then one "<cred>" per written credential in ascending id with the children
// authenticator, authorizationmode ("password", "nubra_sso", "oauth_sso"),
// username, authorizationvalue, secondaryauthorizationvalue (those two only
// when allowed), verified, usernameverified, expirytime, expiresin,
// isprimary, tokenreuse; no declaration, no white space. Texts escape the
// five XML characters as entity references and CR as "&#13;". A credential
// whose user name or value XML 1.0 cannot carry (a control character other
// than tab, LF and CR, or bytes that are not UTF-8) is left out with a
// warning and the others are written. Secrets are assembled in buffers that
// are wiped before they are freed.
//
// Reading parses through the library's XML entry point; damaged text
// changes nothing. A "cred" without an id is dropped; an older "password"
// element is taken only while no "authorizationvalue" was read.
//
// Thread use: the caller serialises the operations on one profile (the user
// profile manager calls them on the services dispatcher thread or under its
// own lock); the object itself keeps no mutable state.

#include <cstdint>
#include <memory>
#include <string>

#include "CredentialsImpl.h"
#include "draxel/SecureString.h"
#include "systemservice/records/UserProfile.h"

namespace DraxelUnified {

class ConfigurationServiceProvider;
class CredentialsStorePersister;

class CredentialsStore {
public:
    using Mode = CredentialsAuthorizationModeEnum::CredentialsAuthorizationMode;

    CredentialsStore(std::shared_ptr<ConfigurationServiceProvider> configurationProvider,
                     std::shared_ptr<CredentialsStorePersister> persister);

    // Writes the profile's credentials to its file. Nothing for an empty
    // profile address or in SDK mode.
    void storeAllCredentials(UserProfile& profile);
    // Reads the profile's file into its map and fast-login flag; true when a
    // non-empty text was read (whatever the parse found). False for an empty
    // address, in SDK mode, or when there is no readable file.
    [[nodiscard]] bool retrieveAllCredentials(UserProfile& profile);
    // Deletes the credentials files of every profile (every ".sav").
    void deleteAllStoredCredentials();

    // The credential text of `profile` (what storeAllCredentials writes).
    draxel::SecureString toXMLString(const UserProfile& profile);
    // Reads `text` into `profile`; damaged or empty text changes nothing.
    void parseCredentialsXml(const draxel::SecureString& text, UserProfile& profile);

    // Sets the credential of `id` (created detached and committed to the
    // services dispatcher when the map has none) with expiry time 0,
    // lifetime 0 and token reuse false.
    static void updateCachedCredential(CredentialsMap& map, std::uint32_t id, Mode mode, const std::string& userName,
                                       const draxel::SecureString& authorizationValue,
                                       const draxel::SecureString& secondaryAuthorizationValue, bool verified,
                                       bool userNameVerified, bool isPrimary);
    static void updateCachedCredential(CredentialsMap& map, std::uint32_t id, Mode mode, const std::string& userName,
                                       const draxel::SecureString& authorizationValue,
                                       const draxel::SecureString& secondaryAuthorizationValue, bool verified,
                                       bool userNameVerified, std::int32_t expiryTime, std::int32_t expiresIn,
                                       bool isPrimary, bool tokenReuse);
    // The map is present and holds a non-null credential for `id`.
    static bool isCredentialInMap(const std::shared_ptr<CredentialsMap>& map, std::uint32_t id);

    // 0 "Password", 1 "Nubra_SSO", 2 "OAuth_SSO"; empty for other values.
    static std::string modeText(int mode);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace DraxelUnified
