#pragma once
// Imports the credentials file that an earlier product of the family kept
// under another profile name, when the profile has no current file. The 16
// deprecated names are a prefix ("MorvaneQuelto", "QueltoMac",
// "QueltoiPhone", "QueltoAndroid"), a profile part (the whole address, then
// its part before "@") and a suffix ("Lorvik", "Corvix"), tried prefix by
// prefix, suffix by suffix, whole address before user part; the first file
// that yields text is imported, every credentials file is deleted and the
// imported credentials are written as the profile's current file.
//
// Thread use: as the credentials store (the caller serialises operations on
// one profile). In SDK mode nothing is read.

#include <memory>
#include <string>
#include <vector>

#include "draxel/SecureString.h"
#include "systemservice/records/UserProfile.h"

namespace DraxelUnified {

class ConfigurationServiceProvider;
class CredentialsStorePersister;

// Whether the deployment meant the older presence credentials for the cloud
// service: "PresenceServerType" when set, else "FallBackAuthenticator",
// equal to "Nubra" ignoring case. Any thread where the accessor may be used.
class ConfigMigrationManager {
public:
    explicit ConfigMigrationManager(std::shared_ptr<ConfigurationServiceProvider> configurationProvider);
    virtual ~ConfigMigrationManager();
    virtual bool isPreMigrationSetupConfiguredForNubra();

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

class CredentialsMigrationStore {
public:
    CredentialsMigrationStore(std::shared_ptr<ConfigurationServiceProvider> configurationProvider,
                              std::shared_ptr<CredentialsStorePersister> persister);
    ~CredentialsMigrationStore();

    // True when a deprecated file was found and imported into `profile`
    // (and rewritten as its current file). False for an empty address, in
    // SDK mode, or when no deprecated file yields text.
    [[nodiscard]] bool retrieveAllCredentials(UserProfile& profile);

    // The deprecated names of `address` in search order (16 names).
    static std::vector<std::string> deprecatedProfileNames(const std::string& address);
    // Reads a deprecated credentials text into the map; damaged text changes
    // nothing. "Lorvik" credentials go to 1201 when `lorvikMeantForNubra`,
    // else to 1200.
    static void parseDeprecatedCredentialsXml(const draxel::SecureString& text, CredentialsMap& map,
                                              bool lorvikMeantForNubra);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace DraxelUnified
