#pragma once
// The one place the credentials of a user profile are kept: one file per
// profile, "<credentials directory>/<SHA-1 of the profile name, 40 lower-case
// hex digits>.sav", holding the credentials XML encrypted as a CREDENTIALS
// category file (written through the atomic writer of the encrypted
// category files). A file that an earlier version encrypted with the legacy
// credentials key is read with that key (the SHA-1 text as context) and
// rewritten with the current encryption.
//
// deleteAllCredentials() deletes every ".sav" below the credentials
// directory: the files of every profile, not only the current one.
//
// Thread use: any thread. The persister's lock serialises the
// read-migrate-write of retrieveCredentialsXML against persistCredentialsXML;
// deleteAllCredentials does not take it. Logs mask the profile name.

#include <memory>
#include <string>

#include "draxel/SecureString.h"

namespace DraxelUnified {

// Stateless file access of the persister. Any thread.
class CredentialsXmlFileAccess {
public:
    virtual ~CredentialsXmlFileAccess() = default;
    // The whole text as a CREDENTIALS category file; whether it was written.
    [[nodiscard]] virtual bool writeToFile(const std::string& path, const draxel::SecureString& data);
    // Decrypts the CREDENTIALS category file; false when missing or not decryptable.
    [[nodiscard]] virtual bool readXMLFromFile(const std::string& path, draxel::SecureString& out);
    // Decrypts a file of the legacy format with `contextText`; false when
    // the file is missing, empty or does not decrypt.
    [[nodiscard]] virtual bool readXMLFromOldVersionFile(const std::string& contextText, const std::string& path,
                                                         draxel::SecureString& out);
};

class CredentialsStorePersister {
public:
    // With its own file access.
    CredentialsStorePersister();
    explicit CredentialsStorePersister(std::shared_ptr<CredentialsXmlFileAccess> fileAccess);
    virtual ~CredentialsStorePersister();

    // The decrypted XML of the profile's file; empty when there is none.
    virtual draxel::SecureString retrieveCredentialsXML(const std::string& profileName);
    // Writes `xml` as the profile's file; a failure is logged.
    virtual void persistCredentialsXML(const std::string& profileName, const draxel::SecureString& xml);
    // Removes every ".sav" below the credentials directory; each failure is
    // logged and the others are still removed.
    virtual void deleteAllCredentials();

    // The file of a profile name.
    static std::string credentialsFilePath(const std::string& profileName);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace DraxelUnified
