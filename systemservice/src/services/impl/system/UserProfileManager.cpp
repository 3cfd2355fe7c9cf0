/*
 * Keeps the signed-in user's profile in one shared state object and runs each credential operation
 * on it under one recursive lock. Most operations first pass through a lazy load: address from
 * configuration, else from the generator, then key seed, saved credentials and configuration
 * listeners. Changes are made on the credential in memory, then the profile is stored, then the
 * credentials that share values are told or the map is synced again. Reset operations clear the
 * load flag, so that the next operation that needs the profile starts a new load cycle.
 */
#include "system/UserProfileManager.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <utility>

#include "CredentialsImpl.h"
#include "draxel/Mutex.h"
#include "draxel/TaskSafety.h"
#include "draxel/ThreadAnnotations.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelstorage/EncryptFileUtils.h"
#include "servicesframework/PropertyNotifier.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "system/CredentialsMigrationStore.h"
#include "system/CredentialsStore.h"
#include "system/CredentialsStorePersister.h"
#include "system/CredentialsSyncer.h"
#include "system/KeyStoreSeed.h"
#include "system/UserProfileBuilder.h"
#include "systemservice/records/ConfigurationServiceProvider.h"
#include "systemservice/records/UserProfile.h"
#include "zarvikcoreutils/LogMasking.h"
#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("UserProfileManager");

const wchar_t kLastLoadedUserProfile[] = L"LastLoadedUserProfile";
const wchar_t kLastLoadedUserProfileOrigin[] = L"LastLoadedUserProfileOrigin";
const wchar_t kSuggestedUsername[] = L"suggestedUsername";
const wchar_t kStartupAuthenticationRequired[] = L"STARTUP_AUTHENTICATION_REQUIRED";
const wchar_t kPreventNonLocalCredCaching[] = L"PreventNonLocalCredCaching";
const wchar_t kAllowUrlProvisioning[] = L"AllowUrlProvisioning";

using ZarvikCoreUtils::maskUserIdentifier;

// Without a factory or a dispatcher the answer is true: there is then no other thread to hand work
// to, and the caller goes on directly.
bool onDispatcherThread() {
    auto factory = getUnifiedFactory();
    auto dispatcher = factory ? factory->getServicesDispatcher() : nullptr;
    return !dispatcher || dispatcher->checkForUpdateAccess();
}

// The credentials keep times in 32 bits (the file format): a wider value is
// clamped to the field's range instead of wrapping.
std::int32_t toStoredSeconds(long seconds) {
    // Where long has 64 bits, 5000000000 becomes 2147483647; a plain cast would wrap it to
    // 705032704, an earlier and plausible-looking time. Where long has 32 bits the clamp changes
    // nothing.
    return static_cast<std::int32_t>(
        std::clamp<long>(seconds, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Accepts a null connection, and empties the caller's pointer so that it can be assigned or
// disconnected again.
void disconnect(std::shared_ptr<PropertyNotifierConnection>& connection) {
    if (connection) connection->disconnect();
    connection.reset();
}

}  // namespace

// Holds the state apart from the manager behind a shared pointer, so that a callback can refer to
// it weakly and find out whether it still exists. Methods marked REQUIRES(mutex) expect the caller
// to hold the lock; the listener bodies and disconnectAll take it themselves.
struct UserProfileManager::Impl : std::enable_shared_from_this<UserProfileManager::Impl> {
    // Members are initialized in the order they are declared, not in the order written here.
    // configurationProvider must stay declared before store and syncer, which read the member, and
    // persister after store, because files is copied for the store first and moved from last.
    Impl(std::shared_ptr<ConfigurationServiceProvider> provider, std::shared_ptr<UserProfileGenerator> profileGenerator,
         std::shared_ptr<CredentialsStorePersister> files, std::shared_ptr<DefaultSyncProvider> defaults)
        : configurationProvider(std::move(provider)),
          generator(std::move(profileGenerator)),
          store(std::make_shared<CredentialsStore>(configurationProvider, files)),
          syncer(std::make_shared<CredentialsSyncer>(configurationProvider, std::move(defaults))),
          persister(std::move(files)) {}

    // --- load cycle --------------------------------------------------------

    void ensureUserProfileLoaded() REQUIRES(mutex) {
        // One attempt is made per cycle, even when it finds no address; otherwise each operation
        // of a user without a profile would search again. The flag is set before the work starts,
        // so a nested call under the recursive lock returns here instead of loading twice.
        if (attemptedProfileLoad) return;
        attemptedProfileLoad = true;
        // An address already in memory is kept together with its credentials: a cycle started with
        // one only renews the listeners and checks the key seed. Configuration and files are read
        // again only when the address is empty.
        if (profile.address.address.empty()) {
            loadUserProfileFromConfig();
            if (profile.address.address.empty()) loadUserProfileFromGenerator();
            // The key manager is seeded before the saved credentials are read, because their files
            // are encrypted and the seed depends on the address just found.
            if (!profile.address.address.empty()) initializeEncryptKeyManager();
            loadSavedCredentials();
        }
        listenToConfiguration();
        // Covers the cycle that kept its address and so skipped the block above. After that block
        // it does nothing, since initializeEncryptKeyManager returns early once a seed is set.
        if (!profile.address.address.empty()) initializeEncryptKeyManager();
    }

    // The configuration listeners of a load cycle. The configuration service
    // makes them on the services dispatcher: there they are made at once;
    // from any other thread (a discovery's pool thread asking for
    // credentials) they are posted, never waited for, since waiting for the
    // dispatcher under the manager's lock deadlocks with a dispatcher task
    // that calls the manager.
    void listenToConfiguration() REQUIRES(mutex) {
        auto factory = getUnifiedFactory();
        auto dispatcher = factory ? factory->getServicesDispatcher() : nullptr;
        if (!dispatcher || dispatcher->checkForUpdateAccess()) {
            listenNow();
            return;
        }
        // The load cycle can finish before this task has run, so the listeners may be connected
        // later than the profile is loaded. The task takes the lock itself, because the caller's
        // lock belongs to another thread and may be released by then.
        dispatcher->enqueue(draxel::safeTask(this,
                                             [](Impl& self) {
                                                 draxel::ScopedLock lock(self.mutex);
                                                 self.listenNow();
                                             }),
                            "UserProfileManager::listenToConfiguration");
    }

    void listenNow() REQUIRES(mutex) {
        // This connection is kept while it is alive, since its listener is one of the things that
        // start a new cycle. A null one, as left by a missing provider, is tried again in each
        // cycle.
        if (!urlProvisioningConnection || !urlProvisioningConnection->connected()) {
            urlProvisioningConnection = listen(kAllowUrlProvisioning, &Impl::onConfigURLValueChanged);
        }
        // The old connection is ended before its successor is made, so that repeated cycles do not
        // leave several listeners storing the profile for one change.
        disconnect(startupAuthenticationConnection);
        startupAuthenticationConnection = listen(kStartupAuthenticationRequired, &Impl::onStartupAuthenticationChanged);
        disconnect(preventNonLocalConnection);
        preventNonLocalConnection = listen(kPreventNonLocalCredCaching, &Impl::onPreventNonLocalChanged);
    }

    // Wraps a member function as a listener for one key. Returns null without a configuration
    // provider, which listenNow and disconnect both accept.
    std::shared_ptr<PropertyNotifierConnection> listen(const wchar_t* key, void (Impl::*body)()) {
        if (!configurationProvider) return nullptr;
        return configurationProvider->getConfigNotifier(
            key, draxel::safeTask(this, [body](Impl& self) {
                // A standard exception from a body is logged here and does not reach the
                // configuration service that fired the notifier.
                try {
                    (self.*body)();
                } catch (const std::exception& e) {
                    DLOG_ERROR(kLog, "A configuration listener failed: " << e.what());
                }
            }));
    }

    // A missing provider reads as an empty value, so the comparisons with "True" and "False" in
    // the listeners simply do not match.
    std::string config(const wchar_t* key) const {
        return configurationProvider ? configurationProvider->getConfigValue(key) : std::string();
    }

    void loadUserProfileFromConfig() REQUIRES(mutex) {
        profile.address = UserProfileEmailAddress(config(kLastLoadedUserProfile),
                                                  static_cast<UserProfileEmailAddress::UserProfileEmailAddressOrigin>(
                                                      ZarvikCoreUtils::toInt(config(kLastLoadedUserProfileOrigin), 0)));
        // The stored suggestion wins. When it is empty, the address serves as the suggestion only
        // if the user is taken to have supplied it: a USER_PROVIDED address is suggested, while
        // one with origin GENERATED, GENERATED_DEFAULT or UPN leaves the suggestion empty.
        suggestedUsername = config(kSuggestedUsername);
        if (suggestedUsername.empty() && !profile.address.isGenerated()) suggestedUsername = profile.address.address;
    }

    void loadUserProfileFromGenerator() REQUIRES(mutex) {
        const UserProfileEmailAddress generated =
            generator ? generator->getGeneratedUserProfileEmailAddress() : UserProfileEmailAddress();
        // A generated address is saved at once with its origin, so the next start finds it in
        // configuration and still knows that it was generated. When nothing is generated, address
        // and suggestion are emptied in memory and configuration is left as it is.
        if (!generated.address.empty()) {
            profile.address = generated;
            suggestedUsername = generator->getGeneratedSuggestedUsername();
            saveUserProfile();
        } else {
            profile.address = UserProfileEmailAddress();
            suggestedUsername.clear();
        }
    }

    void saveUserProfile() REQUIRES(mutex) {
        if (!configurationProvider) return;
        configurationProvider->setConfigValue(kLastLoadedUserProfile, profile.address.address);
        configurationProvider->setConfigValue(kLastLoadedUserProfileOrigin,
                                              ZarvikCoreUtils::toString(static_cast<int>(profile.address.origin)));
        configurationProvider->setConfigValue(kSuggestedUsername, suggestedUsername);
    }

    void loadSavedCredentials() REQUIRES(mutex) {
        // Entries are cleared in place rather than erased, so a credential handed out earlier
        // remains the same object as the one in the map and receives the reloaded values.
        for (auto& entry : *profile.credentials) {
            if (entry.second) entry.second->clear();
        }
        profile.fastLoginEnabled = false;
        // The migration store is built and asked only when the current store reports no success.
        if (!store->retrieveAllCredentials(profile)) {
            CredentialsMigrationStore migration(configurationProvider, persister);
            if (!migration.retrieveAllCredentials(profile)) {
                DLOG_INFO(kLog, "No stored credentials for the profile");
            }
        }
        // Runs whether or not anything was found, because clearing the entries changed the map
        // too.
        syncer->syncAllCredentials(profile.credentials);
    }

    void initializeEncryptKeyManager() REQUIRES(mutex) {
        // Either condition means a seed is already in place, and it is not replaced here. Changing
        // the seed for another address therefore needs resetEncryptKeyManager first, as
        // setUserProfileEmailAddress does.
        if (draxel::storage::EncryptFileUtils::isEncryptKeyManagerInitialized() ||
            draxel::storage::EncryptFileUtils::isEncryptKeySeedSet()) {
            return;
        }
        KeyStoreSeed::seedEncryptKeyManager(profile.address.address, KeyStoreSeed::installationText());
    }

    void resetEncryptKeyManager() {
        if (!draxel::storage::EncryptFileUtils::resetEncryptKeyManager()) {
            DLOG_ERROR(kLog, "Error removing the Morvane Quelto encrypt keys");
        }
    }

    // --- credentials -------------------------------------------------------

    std::shared_ptr<CredentialsImpl> credentialOf(std::uint32_t id) REQUIRES(mutex) {
        // Returns the map's own object for the id and creates it when missing, so this does not
        // return null. Every operation that goes through here may start a load cycle, and asking
        // about an unknown id adds a credential to the map.
        DLOG_DEBUG(kLog, " for authenticator: " << id);
        ensureUserProfileLoaded();
        // The index operator inserts a null entry for an unknown id; it is filled below before the
        // lock is released.
        auto& entry = (*profile.credentials)[id];
        if (!entry) {
            entry = std::make_shared<CredentialsImpl>(id, true);
            entry->commitToServicesDispatcher();
            // entry refers into the map that the syncer is about to work on. The copy keeps the
            // result independent of what the sync does with that map. The new credential is not
            // stored here; it goes out with the next storeAll.
            auto created = entry;
            syncer->syncAllCredentials(profile.credentials);
            return created;
        }
        return entry;
    }

    void storeAll() REQUIRES(mutex) { store->storeAllCredentials(profile); }

    void notifySharers(const std::shared_ptr<CredentialsImpl>& credential) REQUIRES(mutex) {
        syncer->fireOnInfoChangedSyncCredentials(credential, profile.credentials);
    }

    // The common path of all value changes: set, store, then spread. The mode is read before
    // setCredentials, since the two decisions below compare the old mode with the new one.
    void update(const std::string& userName, const draxel::SecureString& value, const draxel::SecureString& secondary,
                Mode mode, std::uint32_t id, bool verified) REQUIRES(mutex) {
        const auto credential = credentialOf(id);
        const Mode before = credential->getAuthorizationMode();
        // Applies only when all four conditions hold: id 1404, a reused token, the old mode
        // OAuth_SSO and the new mode Password. The call comes before setCredentials, while the
        // credential still has its old mode and values.
        if (id == 1404 && credential->getIsTokenReuse() && before == CredentialsAuthorizationModeEnum::OAuth_SSO &&
            mode == CredentialsAuthorizationModeEnum::Password) {
            syncer->clearSyncing(credential, profile.credentials);
        }
        credential->setCredentials(userName, value, secondary, mode, verified);
        storeAll();
        // An unchanged mode, such as Password to Password, only needs the sharers told of the new
        // values. A changed one, such as OAuth_SSO to Password, syncs the whole map again. The
        // mode is read back from the credential, not taken from the argument.
        if (credential->getAuthorizationMode() == before) {
            notifySharers(credential);
        } else {
            syncer->syncAllCredentials(profile.credentials);
        }
    }

    // --- listener bodies (where the configuration service notifies) ----------

    void onConfigURLValueChanged() {
        draxel::ScopedLock lock(mutex);
        // Only the flag changes here; the loading is left to the next operation. Any value other
        // than "False", in any letter case, has no effect.
        if (ZarvikCoreUtils::caseInsensitiveStringEquals(config(kAllowUrlProvisioning), "False")) {
            DLOG_INFO(kLog, "URL Provisioning has been set, setting attemptedProfileLoad to false");
            attemptedProfileLoad = false;
        }
    }

    void onStartupAuthenticationChanged() {
        draxel::ScopedLock lock(mutex);
        // The profile is loaded before the flag is turned off. A later first load would otherwise
        // run loadSavedCredentials, which reads the saved profile again, after this change. Any
        // other value goes straight to the store.
        if (ZarvikCoreUtils::caseInsensitiveStringEquals(config(kStartupAuthenticationRequired), "True")) {
            ensureUserProfileLoaded();
            if (profile.fastLoginEnabled) profile.fastLoginEnabled = false;
        }
        storeAll();
    }

    void onPreventNonLocalChanged() {
        draxel::ScopedLock lock(mutex);
        storeAll();
    }

    // Moves the connections out under the lock and ends them after releasing it, so that
    // disconnect does not run while holding the mutex that the listener bodies take.
    void disconnectAll() {
        std::shared_ptr<PropertyNotifierConnection> ending[3];
        {
            draxel::ScopedLock lock(mutex);
            ending[0] = std::move(urlProvisioningConnection);
            ending[1] = std::move(startupAuthenticationConnection);
            ending[2] = std::move(preventNonLocalConnection);
        }
        for (auto& connection : ending) disconnect(connection);
    }

    const std::shared_ptr<ConfigurationServiceProvider> configurationProvider;
    const std::shared_ptr<UserProfileGenerator> generator;
    const std::shared_ptr<CredentialsStore> store;
    const std::shared_ptr<CredentialsSyncer> syncer;
    const std::shared_ptr<CredentialsStorePersister> persister;

    // Recursive: operations call one another while holding it.
    mutable draxel::Mutex mutex;
    // Its credentials map is dereferenced without a check throughout, so that pointer must not be
    // null. Single entries may be, and the loops test for it.
    UserProfile profile GUARDED_BY(mutex);
    // Held so that the listeners keep running; disconnected when the manager ends.
    std::shared_ptr<PropertyNotifierConnection> urlProvisioningConnection GUARDED_BY(mutex);
    std::shared_ptr<PropertyNotifierConnection> startupAuthenticationConnection GUARDED_BY(mutex);
    std::shared_ptr<PropertyNotifierConnection> preventNonLocalConnection GUARDED_BY(mutex);
    // The name offered at sign-in; saved beside the address by saveUserProfile.
    std::string suggestedUsername GUARDED_BY(mutex);
    // A copy made when the user sets a new address.
    // restoreProfileAndSuggestedUsernameToConfigAfterReset uses it up,
    // clearUserProfileEmailAddress drops it, and the reset operations leave it alone.
    std::string keptSuggestedUsername GUARDED_BY(mutex);
    // True once a load cycle has begun, whether or not it found a profile.
    bool attemptedProfileLoad GUARDED_BY(mutex) = false;
};

UserProfileManager::UserProfileManager(std::shared_ptr<ConfigurationServiceProvider> configurationProvider,
                                       std::shared_ptr<UserProfileGenerator> generator,
                                       std::shared_ptr<CredentialsStorePersister> persister,
                                       std::shared_ptr<DefaultSyncProvider> defaultSyncProvider)
    : impl_(std::make_shared<Impl>(std::move(configurationProvider), std::move(generator), std::move(persister),
                                   std::move(defaultSyncProvider))) {
    // The sync-key listeners re-sync the credentials map under the
    // manager's lock, like every other change of the map.
    std::weak_ptr<Impl> weak = impl_;
    impl_->syncer->setMapGuard([weak](const std::function<void()>& body) {
        auto self = weak.lock();
        if (!self) return;
        draxel::ScopedLock lock(self->mutex);
        body();
    });
}

UserProfileManager::~UserProfileManager() {
    // An exception that left a destructor would end the program, so a failure is logged instead.
    try {
        impl_->disconnectAll();
    } catch (...) {
        DLOG_ERROR(kLog, "Disconnecting the configuration listeners failed");
    }
}

// --- CredentialsProvider ---------------------------------------------------------------

void UserProfileManager::setCredentialsNeedsToBeRefreshed(std::uint32_t id, bool needsRefresh) {
    // Like the expiry and token-reuse setters below, this neither calls storeAll nor tells the
    // sharers; the value is on the credential in memory until a later operation stores the
    // profile.
    draxel::ScopedLock lock(impl_->mutex);
    impl_->credentialOf(id)->setOAuthTokenAsNeedingRefresh(needsRefresh);
}

bool UserProfileManager::doesCredentialsNeedsToBeRefreshed(std::uint32_t id) {
    draxel::ScopedLock lock(impl_->mutex);
    return impl_->credentialOf(id)->doesOAuthTokenNeedsRefresh();
}

bool UserProfileManager::isPreviousVerified(std::uint32_t id) {
    draxel::ScopedLock lock(impl_->mutex);
    return impl_->credentialOf(id)->getPreviousVerified();
}

std::shared_ptr<Credentials> UserProfileManager::getCredentialsForAuthenticator(std::uint32_t id) {
    return getCredentialsImplForAuthenticator(id);
}

std::shared_ptr<CredentialsImpl> UserProfileManager::getCredentialsImplForAuthenticator(std::uint32_t id) {
    draxel::ScopedLock lock(impl_->mutex);
    return impl_->credentialOf(id);
}

void UserProfileManager::verifyCredentials(std::uint32_t id, bool verified) {
    // Returning before credentialOf keeps id 0 from starting a load cycle or gaining an entry in
    // the map.
    if (id == 0) return;
    draxel::ScopedLock lock(impl_->mutex);
    const auto credential = impl_->credentialOf(id);
    // The result says whether the credential changed; a repeated verification with nothing new
    // causes no write and no notification.
    if (credential->VerifyCredentials(verified)) {
        impl_->storeAll();
        impl_->notifySharers(credential);
    }
}

void UserProfileManager::updateCredentials(const std::string& userName, const draxel::SecureString& value, Mode mode,
                                           std::uint32_t id, bool verified) {
    updateCredentials(userName, value, draxel::SecureString(), mode, id, verified);
}

void UserProfileManager::updateCredentials(const std::string& userName, const draxel::SecureString& value,
                                           const draxel::SecureString& secondary, Mode mode, std::uint32_t id,
                                           bool verified) {
    draxel::ScopedLock lock(impl_->mutex);
    impl_->update(userName, value, secondary, mode, id, verified);
}

void UserProfileManager::setExpiryTime(long expiryTime, std::uint32_t id) {
    draxel::ScopedLock lock(impl_->mutex);
    DLOG_DEBUG(kLog, "setExpiryTime: " << expiryTime);
    // The log line above shows the value as requested, while the credential receives it limited to
    // 32 bits, so getExpiryTime can return a smaller number than was passed in.
    impl_->credentialOf(id)->setExpiryTime(toStoredSeconds(expiryTime));
}

long UserProfileManager::getExpiryTime(std::uint32_t id) {
    draxel::ScopedLock lock(impl_->mutex);
    const long value = impl_->credentialOf(id)->getExpiryTime();
    DLOG_DEBUG(kLog, "getExpiryTime: " << value);
    return value;
}

void UserProfileManager::setExpiresIn(long expiresIn, std::uint32_t id) {
    draxel::ScopedLock lock(impl_->mutex);
    DLOG_DEBUG(kLog, "setExpiresIn: " << expiresIn);
    impl_->credentialOf(id)->setExpiresIn(toStoredSeconds(expiresIn));
}

long UserProfileManager::getExpiresIn(std::uint32_t id) {
    draxel::ScopedLock lock(impl_->mutex);
    const long value = impl_->credentialOf(id)->getExpiresIn();
    DLOG_DEBUG(kLog, "getExpiresIn: " << value);
    return value;
}

void UserProfileManager::setCredentialsTokenReuse(std::uint32_t id, bool tokenReuse) {
    draxel::ScopedLock lock(impl_->mutex);
    impl_->credentialOf(id)->setOAuthTokenCanReuse(tokenReuse);
}

const UserProfileEmailAddress& UserProfileManager::getUserProfileEmailAddressWithOrigin() {
    draxel::ScopedLock lock(impl_->mutex);
    impl_->ensureUserProfileLoaded();
    return impl_->profile.address;
}

void UserProfileManager::clearUserProfileEmailAddress() {
    draxel::ScopedLock lock(impl_->mutex);
    DLOG_INFO(kLog, "Clearing User Profile Email Address");
    // The files go before loadSavedCredentials runs at the end. That call is what clears the
    // credentials in memory, and with the files still there it would read them back.
    impl_->store->deleteAllStoredCredentials();
    impl_->profile.address = UserProfileEmailAddress(std::string(), UserProfileEmailAddress::USER_PROVIDED);
    impl_->suggestedUsername.clear();
    impl_->keptSuggestedUsername.clear();
    if (impl_->configurationProvider) {
        impl_->configurationProvider->removeConfigKey(kLastLoadedUserProfile);
        impl_->configurationProvider->removeConfigKey(kLastLoadedUserProfileOrigin);
        impl_->configurationProvider->removeConfigKey(kSuggestedUsername);
    }
    impl_->loadSavedCredentials();
}

void UserProfileManager::restoreProfileAndSuggestedUsernameToConfigAfterReset() {
    draxel::ScopedLock lock(impl_->mutex);
    // An empty copy means that no new address was set, or that it was already restored. Emptying
    // it at the end is what limits the restore to one time.
    if (impl_->keptSuggestedUsername.empty()) return;
    impl_->suggestedUsername = impl_->keptSuggestedUsername;
    // Writes the current address and origin as well, not only the suggested name.
    impl_->saveUserProfile();
    impl_->keptSuggestedUsername.clear();
}

void UserProfileManager::clearAuthorizationValuesFromCredential(std::uint32_t id) {
    draxel::ScopedLock lock(impl_->mutex);
    const auto credential = impl_->credentialOf(id);
    // The times are zeroed before update, because update stores the profile and would otherwise
    // write the old ones. User name and mode are passed back unchanged, both secret values are
    // empty, and the credential ends unverified.
    credential->setExpiryTime(0);
    credential->setExpiresIn(0);
    impl_->update(credential->getUsername(), draxel::SecureString(), draxel::SecureString(),
                  credential->getAuthorizationMode(), id, false);
}

void UserProfileManager::clearCredentialForAuthSwitch(std::uint32_t id) {
    draxel::ScopedLock lock(impl_->mutex);
    const auto credential = impl_->credentialOf(id);
    // All token state is reset before update stores the profile. Password is passed as the new
    // mode, so a credential that was in another mode also gets the full sync of the map, unlike in
    // clearAuthorizationValuesFromCredential.
    credential->setExpiryTime(0);
    credential->setExpiresIn(0);
    credential->setOAuthTokenCanReuse(false);
    credential->setOAuthTokenAsNeedingRefresh(false);
    impl_->update(credential->getUsername(), draxel::SecureString(), draxel::SecureString(),
                  CredentialsAuthorizationModeEnum::Password, id, false);
}

bool UserProfileManager::getFastLoginEnabled() {
    draxel::ScopedLock lock(impl_->mutex);
    // A load cycle registers listeners on the dispatcher thread; elsewhere
    // the flag is answered as loaded so far.
    if (onDispatcherThread()) impl_->ensureUserProfileLoaded();
    return impl_->profile.fastLoginEnabled;
}

void UserProfileManager::setFastLoginEnabled(bool enabled) {
    draxel::ScopedLock lock(impl_->mutex);
    // Loading first makes the comparison below run against the saved flag rather than the initial
    // one, and keeps a later load from replacing the new value.
    impl_->ensureUserProfileLoaded();
    if (impl_->profile.fastLoginEnabled == enabled) return;
    impl_->profile.fastLoginEnabled = enabled;
    impl_->storeAll();
}

std::shared_ptr<Credentials> UserProfileManager::getPrimaryCredentials() {
    draxel::ScopedLock lock(impl_->mutex);
    impl_->ensureUserProfileLoaded();
    // The first primary entry in map order is returned, or null when none is marked.
    for (const auto& entry : *impl_->profile.credentials) {
        if (entry.second && entry.second->getIsPrimary()) return entry.second;
    }
    return nullptr;
}

void UserProfileManager::setPrimaryCredentials(std::shared_ptr<Credentials> credentials) {
    draxel::ScopedLock lock(impl_->mutex);
    impl_->ensureUserProfileLoaded();
    // A credential that is already primary needs no change, so nothing is stored.
    if (!credentials || credentials->getIsPrimary()) return;
    std::shared_ptr<CredentialsImpl> chosen;
    for (const auto& entry : *impl_->profile.credentials) {
        // The match is by object identity, not by id or user name: a copy or a credential from
        // elsewhere is not accepted. The cast brings both pointers to the same base type for the
        // comparison.
        if (entry.second && static_cast<Credentials*>(entry.second.get()) == credentials.get()) chosen = entry.second;
    }
    if (!chosen) return;
    // This second pass starts only after a match, so an unknown credential leaves the old primary
    // in place. It unmarks the others and leaves exactly one marked.
    for (const auto& entry : *impl_->profile.credentials) {
        if (entry.second) entry.second->setIsPrimary(entry.second == chosen);
    }
    impl_->storeAll();
}

// --- system service operations ----------------------------------------------------------

std::string UserProfileManager::getUserProfileEmailAddress() {
    draxel::ScopedLock lock(impl_->mutex);
    impl_->ensureUserProfileLoaded();
    return impl_->profile.address.address;
}

std::string UserProfileManager::getSuggestedUsername() {
    draxel::ScopedLock lock(impl_->mutex);
    impl_->ensureUserProfileLoaded();
    return impl_->suggestedUsername;
}

void UserProfileManager::updateCredentialsSimplified(const std::string& userName, Mode mode, std::uint32_t id,
                                                     bool verified) {
    draxel::SecureString password;
    {
        draxel::ScopedLock lock(impl_->mutex);
        // Only the password is carried over. The five-argument overload passes an empty secondary
        // value, which replaces the one the credential had.
        password = impl_->credentialOf(id)->getSecurePassword();
    }
    updateCredentials(userName, password, mode, id, verified);
}

void UserProfileManager::verifyCredentialsAndAlterUsername(const std::string& userName, std::uint32_t id,
                                                           bool verified) {
    DLOG_INFO(kLog, " setting credential " << id << " to verified = " << (verified ? "true" : "false")
                                           << " and altering UserName");
    if (id == 0) return;
    draxel::ScopedLock lock(impl_->mutex);
    const auto credential = impl_->credentialOf(id);
    if (credential->VerifyCredentialsAndAlterUsername(userName, verified)) {
        impl_->storeAll();
        impl_->notifySharers(credential);
    }
}

void UserProfileManager::setCredentialAsNonLocal(std::uint32_t id) {
    draxel::ScopedLock lock(impl_->mutex);
    impl_->credentialOf(id)->setNonLocal(true);
}

void UserProfileManager::setUserProfileEmailAddress(const std::string& address) {
    draxel::ScopedLock lock(impl_->mutex);
    impl_->ensureUserProfileLoaded();
    if (address == impl_->profile.address.address) return;
    DLOG_INFO(kLog, "set User Profile Email Address for :" << maskUserIdentifier(address));
    // The old seed must go first, or initializeEncryptKeyManager would find it and return without
    // using the new address.
    impl_->resetEncryptKeyManager();
    impl_->store->deleteAllStoredCredentials();
    impl_->profile.address = UserProfileEmailAddress(address, UserProfileEmailAddress::USER_PROVIDED);
    // The constructor trims, so an address of blanks only is empty by now: no seed is set and the
    // suggested name becomes empty too.
    if (!impl_->profile.address.address.empty()) impl_->initializeEncryptKeyManager();
    impl_->suggestedUsername = impl_->profile.address.address;
    impl_->keptSuggestedUsername = impl_->suggestedUsername;
    impl_->saveUserProfile();
    // Comes last, since reading the credentials needs the new address and its key seed in place.
    impl_->loadSavedCredentials();
}

void UserProfileManager::resetStoredCredentials() {
    draxel::ScopedLock lock(impl_->mutex);
    // Deleting covers the files of all profiles; storeAll then writes the current one again from
    // memory. The address and credentials in memory stay, so with an address present the next
    // cycle does not read them again.
    impl_->store->deleteAllStoredCredentials();
    impl_->storeAll();
    impl_->attemptedProfileLoad = false;
}

void UserProfileManager::resetAllCredentials() {
    draxel::ScopedLock lock(impl_->mutex);
    // The emptied credentials are synced and stored first and the files deleted afterwards; in the
    // reverse order storeAll would put a file back.
    for (auto& entry : *impl_->profile.credentials) {
        if (entry.second) entry.second->clear();
    }
    impl_->profile.fastLoginEnabled = false;
    impl_->syncer->syncAllCredentials(impl_->profile.credentials);
    impl_->storeAll();
    impl_->store->deleteAllStoredCredentials();
    // Only the address in memory is emptied. The configuration keys are not removed, unlike in
    // clearUserProfileEmailAddress, so the next cycle can find the same address there.
    impl_->profile.address = UserProfileEmailAddress(std::string(), UserProfileEmailAddress::USER_PROVIDED);
    impl_->attemptedProfileLoad = false;
}

// Takes no lock, since it touches none of the guarded members.
void UserProfileManager::resetEncryptKeyManager() { impl_->resetEncryptKeyManager(); }

// The pointer is const for the life of the state object, so reading it needs no lock.
std::shared_ptr<CredentialsSyncer> UserProfileManager::getCredentialsSyncer() const { return impl_->syncer; }

}  // namespace DraxelUnified
