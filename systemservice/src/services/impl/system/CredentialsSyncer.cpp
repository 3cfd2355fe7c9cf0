#include "systemservice/CredentialsSyncer.h"

#include "systemservice/CredentialsImpl.h"

namespace DraxelUnified {

void CredentialsSyncer::setMaster(unsigned follower, unsigned master) {
    masters_[follower] = master;
    released_.erase(follower);
}

void CredentialsSyncer::removeMaster(unsigned follower) {
    if (masters_.erase(follower) > 0) {
        released_[follower] = true;
    }
}

void CredentialsSyncer::sync(const CredentialsMap& credentials) {
    for (const auto& rule : masters_) {
        const auto follower = credentials.find(rule.first);
        const auto master = credentials.find(rule.second);
        if (follower == credentials.end() || master == credentials.end() || !follower->second || !master->second) {
            continue;
        }
        if (follower->second->getMasterAuthenticatorId() == rule.second) {
            continue;
        }
        if (follower->second->setUseCredentialsFrom(master->second)) {
            follower->second->fireOnCredentialChanged();
        }
    }
    for (auto it = released_.begin(); it != released_.end();) {
        const auto follower = credentials.find(it->first);
        if (follower != credentials.end() && follower->second) {
            follower->second->setUseCredentialsFrom(nullptr);
            follower->second->fireOnCredentialChanged();
            it = released_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace DraxelUnified
