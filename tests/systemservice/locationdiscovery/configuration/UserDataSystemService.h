#pragma once
// The system service of the discovery configuration tests: the real system
// service, whose user profile manager holds real credentials, with the user
// relays that discovery calls. It records each relay call and the thread it
// ran on, and refuses a change or an address read off the services
// dispatcher thread.

#include <pthread.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CredentialsImpl.h"
#include "draxel/Mutex.h"
#include "draxel/SecureString.h"
#include "draxel/ThreadAnnotations.h"
#include "system/UserProfileManager.h"
#include "systemservice/records/SystemServiceUserOperations.h"
#include "systemservice/service/SystemServiceImpl.h"

namespace discoverytest {

class FastLoginSwitch : public DraxelUnified::UserProfileFastLogin {
public:
    explicit FastLoginSwitch(bool enabled) : enabled_(enabled) {}
    bool getFastLoginEnabled() override { return enabled_; }

private:
    bool enabled_;
};

class UserDataSystemService : public DraxelUnified::SystemServiceImpl {
public:
    using DraxelUnified::SystemServiceImpl::SystemServiceImpl;

    struct Update {
        std::string username;
        draxel::SecureString password;
        unsigned int authenticatorId = 0;
        bool verified = false;
        pthread_t thread{};
    };

    // Makes `id` one of the authenticators with stored credentials and
    // answers them (the user profile manager's object). Dispatcher thread.
    std::shared_ptr<DraxelUnified::CredentialsImpl> store(unsigned int id) {
        auto credentials = getUserProfileManager()->getCredentialsImplForAuthenticator(id);
        draxel::ScopedLock lock(mutex_);
        stored_[id] = credentials;
        return credentials;
    }

    // Any thread, as discovery's worker reads credentials.
    std::shared_ptr<DraxelUnified::Credentials> GetCredentialsForService(unsigned int id) override {
        draxel::ScopedLock lock(mutex_);
        const auto found = stored_.find(id);
        return found == stored_.end() ? nullptr : found->second;
    }

    void SecureUpdateCredentials(const std::string& username, const draxel::SecureString& password, unsigned int id,
                                 bool verified) override {
        EnsureUpdateAccess(true);
        updates.push_back({username, password, id, verified, pthread_self()});
        getUserProfileManager()->getCredentialsImplForAuthenticator(id)->setCredentials(
            username, password, DraxelUnified::CredentialsAuthorizationModeEnum::Password, verified);
    }

    DraxelUnified::UserProfileEmailAddress GetUserProfileEmailAddressWithOrigin() override {
        EnsureUpdateAccess(true);
        addressThreads.push_back(pthread_self());
        return address;
    }

    std::shared_ptr<DraxelUnified::UserProfileFastLogin> getUserProfileFastLogin() override { return fastLogin; }

    // Any thread, as the SSO request policy asks from discovery threads.
    bool isTelephonyOnlyDiscoveryEnabled() override { return telephonyOnly.load(); }

    DraxelUnified::UserProfileEmailAddress address;
    std::shared_ptr<DraxelUnified::UserProfileFastLogin> fastLogin;
    std::vector<Update> updates;
    std::vector<pthread_t> addressThreads;
    std::atomic<bool> telephonyOnly{false};

private:
    draxel::Mutex mutex_;
    std::map<unsigned int, std::shared_ptr<DraxelUnified::CredentialsImpl>> stored_ GUARDED_BY(mutex_);
};

// The clear text of a secure string.
inline std::string plain(const draxel::SecureString& secure) {
    draxel::SecureStringReader reader;
    secure.getUnsecureString(reader);
    return reader.c_str() ? std::string(reader.c_str(), reader.getBufSize()) : std::string();
}

}  // namespace discoverytest
