#pragma once
// Owner of the credentials of every authenticator of the user's profile.

#include <map>
#include <memory>

#include "systemservice/CredentialsSyncer.h"

namespace DraxelUnified {

class CredentialsImpl;

class UserProfileManager {
public:
    UserProfileManager();

    // The credential of `authenticatorId`; a missing one is created detached,
    // committed to the services dispatcher, kept, and the syncer re-run.
    std::shared_ptr<CredentialsImpl> getCredentialsForAuthenticator(unsigned authenticatorId);
    // Verifies the credential of `authenticatorId` (created if missing);
    // whether anything changed.
    bool VerifyCredentials(unsigned authenticatorId, bool verified);

    CredentialsSyncer& getCredentialsSyncer() { return syncer_; }
    // Applies the syncer's rules to the credentials held now.
    void syncCredentials();

private:
    std::map<unsigned, std::shared_ptr<CredentialsImpl>> credentials_;
    CredentialsSyncer syncer_;
};

}  // namespace DraxelUnified
