#include "systemservice/UserProfileManager.h"

#include "systemservice/CredentialsImpl.h"

namespace DraxelUnified {

UserProfileManager::UserProfileManager() = default;

std::shared_ptr<CredentialsImpl> UserProfileManager::getCredentialsForAuthenticator(unsigned authenticatorId) {
    const auto found = credentials_.find(authenticatorId);
    if (found != credentials_.end()) {
        return found->second;
    }
    auto created = std::make_shared<CredentialsImpl>(authenticatorId, true);
    created->commitToServicesDispatcher();
    credentials_[authenticatorId] = created;
    syncCredentials();
    return created;
}

bool UserProfileManager::VerifyCredentials(unsigned authenticatorId, bool verified) {
    return getCredentialsForAuthenticator(authenticatorId)->VerifyCredentials(verified);
}

void UserProfileManager::syncCredentials() { syncer_.sync(credentials_); }

}  // namespace DraxelUnified
