#pragma once
// The owner of the profile of the user who signs in: the profile address
// with its origin, the suggested user name, the fast-login flag and one
// credential per authenticator id. It loads the profile from configuration
// ("LastLoadedUserProfile", "LastLoadedUserProfileOrigin",
// "suggestedUsername") or generates it (UserProfileGenerator, then saved
// with its origin), loads the profile's credentials file (CredentialsStore,
// else the deprecated files through CredentialsMigrationStore), keeps every
// credential synced to its master (CredentialsSyncer), and seeds the key
// manager of the encrypted files once (KeyStoreSeed) when the address is
// known.
//
// A load cycle runs when an operation finds the attempted-profile-load flag
// clear; resetStoredCredentials, resetAllCredentials and
// "AllowUrlProvisioning" changing to "False" clear it. It listens to
// "AllowUrlProvisioning", "STARTUP_AUTHENTICATION_REQUIRED" (to "True":
// fast login off, then store) and "PreventNonLocalCredCaching" (store),
// holds those connections and disconnects them when it ends.
//
// Deleting credentials (setUserProfileEmailAddress with a new address,
// clearUserProfileEmailAddress, the reset operations) deletes the
// credentials file of every profile, not only the current one.
//
// Thread use: every operation is called on the services dispatcher thread,
// except getFastLoginEnabled(), which any thread may call (discovery asks it
// on its worker). The listener bodies run where the configuration service
// fires its notifiers (the services dispatcher). One recursive lock guards
// all state; it is never held while another thread is waited for. Credential
// change events are posted to the dispatcher, never called under the lock.
// Logs mask profile addresses and user names.

#include <cstdint>
#include <memory>
#include <string>

#include "systemservice/records/CredentialsProvider.h"
#include "systemservice/records/SystemServiceUserOperations.h"
#include "systemservice/records/UserProfileEmailAddress.h"

namespace DraxelUnified {

class ConfigurationServiceProvider;
class CredentialsImpl;
class CredentialsStorePersister;
class CredentialsSyncer;
class DefaultSyncProvider;
class UserProfileGenerator;

class UserProfileManager : public CredentialsProvider, public UserProfileFastLogin {
public:
    UserProfileManager(std::shared_ptr<ConfigurationServiceProvider> configurationProvider,
                       std::shared_ptr<UserProfileGenerator> generator,
                       std::shared_ptr<CredentialsStorePersister> persister,
                       std::shared_ptr<DefaultSyncProvider> defaultSyncProvider);
    // Disconnects the three configuration listeners (and, with the syncer,
    // the sync key listeners). Dispatcher thread.
    virtual ~UserProfileManager();
    UserProfileManager(const UserProfileManager&) = delete;
    UserProfileManager& operator=(const UserProfileManager&) = delete;

    // --- CredentialsProvider ----------------------------------------------
    void setCredentialsNeedsToBeRefreshed(std::uint32_t authenticatorId, bool needsRefresh) override;
    bool doesCredentialsNeedsToBeRefreshed(std::uint32_t authenticatorId) override;
    bool isPreviousVerified(std::uint32_t authenticatorId) override;
    std::shared_ptr<Credentials> getCredentialsForAuthenticator(std::uint32_t authenticatorId) override;
    void verifyCredentials(std::uint32_t authenticatorId, bool verified) override;
    void updateCredentials(const std::string& userName, const draxel::SecureString& authorizationValue, Mode mode,
                           std::uint32_t authenticatorId, bool verified) override;
    void updateCredentials(const std::string& userName, const draxel::SecureString& authorizationValue,
                           const draxel::SecureString& secondaryAuthorizationValue, Mode mode,
                           std::uint32_t authenticatorId, bool verified) override;
    void setExpiryTime(long expiryTime, std::uint32_t authenticatorId) override;
    long getExpiryTime(std::uint32_t authenticatorId) override;
    void setExpiresIn(long expiresIn, std::uint32_t authenticatorId) override;
    long getExpiresIn(std::uint32_t authenticatorId) override;
    void setCredentialsTokenReuse(std::uint32_t authenticatorId, bool tokenReuse) override;
    // The reference stays valid for the manager's life; read it on the
    // dispatcher thread.
    const UserProfileEmailAddress& getUserProfileEmailAddressWithOrigin() override;
    // Deletes every credentials file, empties the address (USER_PROVIDED)
    // and the suggested user name, removes the three profile keys and
    // reloads the (now empty) credentials.
    void clearUserProfileEmailAddress() override;
    // Writes back, once, the suggested user name kept when the user last set
    // a new address.
    void restoreProfileAndSuggestedUsernameToConfigAfterReset() override;
    void clearAuthorizationValuesFromCredential(std::uint32_t authenticatorId) override;
    void clearCredentialForAuthSwitch(std::uint32_t authenticatorId) override;
    // Any thread.
    bool getFastLoginEnabled() override;
    // Stores when the flag changes.
    void setFastLoginEnabled(bool enabled) override;
    std::shared_ptr<Credentials> getPrimaryCredentials() override;
    void setPrimaryCredentials(std::shared_ptr<Credentials> credentials) override;

    // --- system service operations ------------------------------------------
    std::string getUserProfileEmailAddress();
    std::string getSuggestedUsername();
    // The five-argument update with the credential's current password.
    void updateCredentialsSimplified(const std::string& userName, Mode mode, std::uint32_t authenticatorId,
                                     bool verified);
    // Nothing for id 0; when the credential changes, stores and notifies the sharers.
    void verifyCredentialsAndAlterUsername(const std::string& userName, std::uint32_t authenticatorId, bool verified);
    // Not stored here; the writer then leaves the credential out while
    // "PreventNonLocalCredCaching" is true.
    void setCredentialAsNonLocal(std::uint32_t authenticatorId);
    // The same address (byte for byte) does nothing. A new one resets the key
    // manager, deletes every credentials file, becomes the address
    // (USER_PROVIDED, trimmed) and the suggested user name, is saved, seeds
    // the key manager and reloads the credentials.
    void setUserProfileEmailAddress(const std::string& address);
    // Deletes every credentials file, stores, and starts a new load cycle at
    // the next operation.
    void resetStoredCredentials();
    // Clears every credential, stores, deletes every credentials file,
    // empties the address and starts a new load cycle at the next operation.
    void resetAllCredentials();
    // Forgets the key manager's seed and keys (a failure is logged).
    void resetEncryptKeyManager();

    // The credential of `authenticatorId` as its class (created when missing).
    std::shared_ptr<CredentialsImpl> getCredentialsImplForAuthenticator(std::uint32_t authenticatorId);
    // The syncer that keeps the credentials linked to their masters.
    std::shared_ptr<CredentialsSyncer> getCredentialsSyncer() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace DraxelUnified
