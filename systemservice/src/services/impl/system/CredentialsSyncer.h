#pragma once
// Decides, for every credential of the profile's map, which master
// credential it uses (CredentialsImpl::setUseCredentialsFrom), so that a
// password typed once serves every service that signs in with it:
//
// - a Password-mode credential takes the master named by the key "<id>_UseCredentialsFrom",
//   else "<authenticator name>_UseCredentialsFrom" ("not_set" means none,
//   "CORVIX" is read as "LORVIK"), else by the static key of 2100, 3000 or
//   1404 ("PhoneService_", "MeetingService_", "VoiceMailService_UseCredentialsFrom":
//   "presence", "phone", "voicemail", "webconf"); a master that is not in
//   Password mode is not used;
// - voicemail (1404) in another mode with token reuse takes presence (1200);
// - failing those, the deployment default of the start-up handler.
//
// A master that the map does not hold yet is created (detached, committed to
// the services dispatcher) and the whole map synced again. The syncer
// listens to every sync key it consulted (registrations are run by the
// shared pool "CredSyncCfgUpd", 4 threads, 100 s idle time-out, and made on
// the services dispatcher) and syncs the whole map again when one changes.
// It holds the listener connections and disconnects them when it ends.
//
// Thread use: syncAllCredentials, fireOnInfoChangedSyncCredentials and
// clearSyncing run on the caller's thread, which holds the map's owner lock
// (the user profile manager's, from any thread). A listener callback (on the
// thread the configuration service notifies on, inside its lock) posts the
// sync to the services dispatcher, where it runs inside the guard set by
// setMapGuard, so the map is only ever touched under that one lock. The listener table is guarded by the syncer's own lock, which is
// never held while the configuration service is called.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "draxel/ContextKeys.h"
#include "systemservice/records/UserProfile.h"

namespace DraxelUnified {

class ConfigurationServiceProvider;
class StartupHandlerImpl;

// The deployment file's sync defaults (the start-up handler). Any thread
// where the start-up handler may be read.
// Contract: constructed over StartupHandlerImpl itself, not an interface. Its
// code lives beside the start-up handler (src/services/impl/DefaultSyncProvider.cpp),
// so this area sees the handler only declared.
class DefaultSyncProvider {
public:
    // Without a start-up handler: every answer is 0.
    DefaultSyncProvider();
    explicit DefaultSyncProvider(std::shared_ptr<StartupHandlerImpl> startupHandler);
    virtual ~DefaultSyncProvider();
    // The master authenticator id of `authenticatorId`; 0 for none.
    virtual std::uint32_t getSyncDefaultForCredential(std::uint32_t authenticatorId);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

class CredentialsSyncer {
public:
    CredentialsSyncer(std::shared_ptr<ConfigurationServiceProvider> configurationProvider,
                      std::shared_ptr<DefaultSyncProvider> defaultSyncProvider);
    // Disconnects every listener; registrations still queued do nothing.
    ~CredentialsSyncer();
    CredentialsSyncer(const CredentialsSyncer&) = delete;
    CredentialsSyncer& operator=(const CredentialsSyncer&) = delete;

    // Syncs every credential of the map, in ascending id order. The map is
    // kept by the listeners, which sync it again on a change.
    void syncAllCredentials(const std::shared_ptr<CredentialsMap>& map);
    // Fires the change event of every other credential of the map that uses
    // the same credential data as `credential`.
    void fireOnInfoChangedSyncCredentials(const std::shared_ptr<CredentialsImpl>& credential,
                                          const std::shared_ptr<CredentialsMap>& map);
    // Detaches `credential` from its master (it takes back its own data) and
    // notifies its sharers.
    void clearSyncing(const std::shared_ptr<CredentialsImpl>& credential, const std::shared_ptr<CredentialsMap>& map);

    // Runs a body under the lock that guards the map (the owner's).
    using MapGuard = std::function<void(const std::function<void()>& body)>;
    // Sets the guard the listeners sync the map in; without one they sync it
    // as they are called. Any thread.
    void setMapGuard(MapGuard guard);

    // The sync keys listened to now (live connections), in key order. Any thread.
    std::vector<std::wstring> getListenedKeys() const;

    static constexpr const char* kPoolName = draxel::contextkeys::kCredentialsSyncPool.name();

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace DraxelUnified
