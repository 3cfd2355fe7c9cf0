/*
 * Chooses a master for the credentials of a map, attaches or detaches them, and tells the other
 * users of the same data. A pass runs from syncAll through syncCredentials, which asks the
 * configuration first and the default second, to syncCredentialToMaster or clearSyncing. Key
 * lookups also queue listener registrations, and a later key change leads through resync back to
 * syncAll. The map has no lock here, so the caller or the map guard must provide one; the mutex
 * covers the listener table, the stop flag and the guard. Passes can nest, since looking up an
 * absent master creates it and syncs again.
 */
#include "system/CredentialsSyncer.h"

#include <map>
#include <utility>

#include "CredentialsImpl.h"
#include "draxel/Mutex.h"
#include "draxel/ProcessContext.h"
#include "draxel/TaskSafety.h"
#include "draxel/ThreadAnnotations.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/PropertyNotifier.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice/records/ConfigurationServiceProvider.h"
#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("CredentialsSyncer");

constexpr unsigned kPoolThreads = 4;
constexpr unsigned kPoolIdleSeconds = 100;

std::shared_ptr<draxel::ThreadPool> registrationPool() {
    return draxel::contextPool(draxel::contextkeys::kCredentialsSyncPool, kPoolThreads, kPoolThreads, kPoolIdleSeconds);
}

// The syncer runs under the profile manager's lock, which a dispatcher task
// also takes: its name lookups never wait for the dispatcher.
std::string authenticatorName(std::uint32_t id) {
    auto factory = getUnifiedFactory();
    return factory ? factory->getAuthenticatorNameWithoutWaiting(id)
                   : ZarvikCoreUtils::toString(static_cast<unsigned int>(id));
}

// Resolves a configured master given as a name or as digits: "1200", if the factory does not know
// it as a name, is parsed as the number 1200. configSyncingMaster treats 0 as unresolved.
std::uint32_t authenticatorIdOf(const std::string& name) {
    auto factory = getUnifiedFactory();
    const std::uint32_t id = factory ? factory->getAuthenticatorIdWithoutWaiting(name) : 0;
    return id != 0 ? id : ZarvikCoreUtils::toUnsignedInt(name, 0);
}

std::wstring idKey(std::uint32_t id) {
    return ZarvikCoreUtils::toWideString(ZarvikCoreUtils::toString(static_cast<unsigned int>(id)) +
                                         "_UseCredentialsFrom");
}

// Without a factory this equals idKey, because the name is then the id in digits.
std::wstring nameKey(std::uint32_t id) {
    return ZarvikCoreUtils::toWideString(authenticatorName(id) + "_UseCredentialsFrom");
}

const wchar_t* staticKey(std::uint32_t id) {
    switch (id) {
        case 2100:
            return L"PhoneService_UseCredentialsFrom";
        case 3000:
            return L"MeetingService_UseCredentialsFrom";
        case 1404:
            return L"VoiceMailService_UseCredentialsFrom";
        default:
            return nullptr;
    }
}

}  // namespace

// --- syncer ----------------------------------------------------------------------

struct CredentialsSyncer::Impl : std::enable_shared_from_this<CredentialsSyncer::Impl> {
    Impl(std::shared_ptr<ConfigurationServiceProvider> provider, std::shared_ptr<DefaultSyncProvider> defaults)
        : configurationProvider(std::move(provider)), defaultSyncProvider(std::move(defaults)) {}

    void syncAll(const std::shared_ptr<CredentialsMap>& map) {
        if (!map) return;
        // credentialOf may insert into the map while this loop is running, so the map type must
        // keep its iterators valid across inserts, as std::map does.
        for (auto it = map->begin(); it != map->end(); ++it) {
            if (it->second) syncCredentials(it->second, map);
        }
    }

    void syncCredentials(const std::shared_ptr<CredentialsImpl>& credential,
                         const std::shared_ptr<CredentialsMap>& map) {
        const std::uint32_t id = credential->getAuthenticatorId();
        DLOG_INFO(kLog, "sync Credentials for : " << authenticatorName(id));
        // An empty name means no usable choice at that level. A credential with neither a
        // configured nor a default master is detached, not left on an earlier one.
        std::string master = configSyncingMaster(*credential, map);
        if (master.empty()) master = defaultMasterName(id);
        if (!master.empty()) {
            syncCredentialToMaster(credential, map, master);
        } else {
            clearSyncing(credential, map);
        }
    }

    // For example, for Password credential 2100 with both dynamic keys empty and "presence" under
    // its static key, the name is that of 1200, returned if 1200 is itself in Password mode. The
    // first non-empty name is final at this level: if it does not resolve, or its master has
    // another mode, no further key is tried and syncCredentials goes on to the default.
    std::string configSyncingMaster(const CredentialsImpl& credential, const std::shared_ptr<CredentialsMap>& map) {
        const std::uint32_t id = credential.getAuthenticatorId();
        if (credential.getAuthorizationMode() == CredentialsAuthorizationModeEnum::Password) {
            std::string name = dynamicMasterName(id, map);
            if (name.empty()) name = staticMasterName(id, map);
            if (name.empty()) return std::string();
            const std::uint32_t masterId = authenticatorIdOf(name);
            if (masterId == 0) return std::string();
            const auto master = credentialOf(masterId, map);
            if (master->getAuthorizationMode() == CredentialsAuthorizationModeEnum::Password) return name;
            return std::string();
        }
        if (id == 1404 && credential.getIsTokenReuse()) return authenticatorName(1200);
        return std::string();
    }

    std::string configValue(const std::wstring& key) {
        return configurationProvider ? configurationProvider->getConfigValue(key) : std::string();
    }

    std::string dynamicMasterName(std::uint32_t id, const std::shared_ptr<CredentialsMap>& map) {
        // Done whatever the value turns out to be, so that a key that is empty now can still
        // trigger a new pass once it is set. Registration is only queued; the read below does not
        // wait for it.
        registerListeners(id, map);
        std::string value = configValue(idKey(id));
        // The name key is read only when the id key is empty. A "not_set" under the id key
        // therefore also keeps the name key out of use, yet the empty result still lets
        // configSyncingMaster try the static key and syncCredentials the default.
        if (value.empty()) value = configValue(nameKey(id));
        if (ZarvikCoreUtils::caseInsensitiveStringEquals(value, "not_set")) {
            value.clear();
            DLOG_ERROR(kLog,
                       "Sync key for " << authenticatorName(id) << " has been configured to be not_set so ignoring");
        } else if (ZarvikCoreUtils::caseInsensitiveStringEquals(value, "CORVIX")) {
            value = "LORVIK";
            DLOG_INFO(kLog, "Sync key for " << authenticatorName(id)
                                            << " has been configured to be CORVIX, so redirect it to LORVIK");
        }
        return value;
    }

    std::string staticMasterName(std::uint32_t id, const std::shared_ptr<CredentialsMap>& map) {
        DLOG_INFO(kLog, "get Credentials Config Master Name for  " << id);
        registerListeners(id, map);
        const wchar_t* key = staticKey(id);
        if (!key) return std::string();
        const std::string word = configValue(key);
        using ZarvikCoreUtils::caseInsensitiveStringEquals;
        // The value is one of four fixed words, not an authenticator name, and case is ignored:
        // "Phone" gives the name of 2100. Another word or an empty value gives no master.
        if (caseInsensitiveStringEquals(word, "presence")) return authenticatorName(1200);
        if (caseInsensitiveStringEquals(word, "phone")) return authenticatorName(2100);
        if (caseInsensitiveStringEquals(word, "voicemail")) return authenticatorName(1404);
        if (caseInsensitiveStringEquals(word, "webconf")) return authenticatorName(3000);
        return std::string();
    }

    std::string defaultMasterName(std::uint32_t id) {
        DLOG_INFO(kLog, "get Credentials Default Master Name for " << id);
        const std::uint32_t masterId = defaultSyncProvider ? defaultSyncProvider->getSyncDefaultForCredential(id) : 0;
        if (masterId == 0) return std::string();
        std::string name = authenticatorName(masterId);
        DLOG_INFO(kLog, "Master Name for " << id << " is  AuthId : " << name);
        return name;
    }

    void syncCredentialToMaster(const std::shared_ptr<CredentialsImpl>& credential,
                                const std::shared_ptr<CredentialsMap>& map, const std::string& name) {
        DLOG_INFO(kLog, "Syncing credential to master");
        const std::uint32_t masterId = authenticatorIdOf(name);
        const auto master = credentialOf(masterId, map);
        // The credential already follows this master. Returning here keeps repeated and nested
        // passes from attaching it again and firing change events when nothing changed.
        if (credential->getMasterAuthenticatorId() == master->getAuthenticatorId()) return;
        DLOG_INFO(kLog, "Syncing credential " << authenticatorName(credential->getAuthenticatorId()) << " to master "
                                              << name);
        credential->setUseCredentialsFrom(master);
        // Fired after the switch, so that fireSharers reads the new owner and reaches the
        // credentials that share the new data.
        fireSharers(credential, map);
    }

    void clearSyncing(const std::shared_ptr<CredentialsImpl>& credential, const std::shared_ptr<CredentialsMap>& map) {
        if (credential->getMasterAuthenticatorId() == credential->getAuthenticatorId()) return;
        DLOG_INFO(kLog, "clearSyncing for " << authenticatorName(credential->getAuthenticatorId()));
        credential->setUseCredentialsFrom(nullptr);
        fireSharers(credential, map);
    }

    // The map's credential of `id`; a missing one is created and the whole
    // map synced again.
    std::shared_ptr<CredentialsImpl> credentialOf(std::uint32_t id, const std::shared_ptr<CredentialsMap>& map) {
        const auto found = map->find(id);
        if (found != map->end() && found->second) return found->second;
        auto created = std::make_shared<CredentialsImpl>(id, true);
        created->commitToServicesDispatcher();
        (*map)[id] = created;
        // The new entry must be in the map before this nested pass starts: credentials that want
        // the same master then find it, so it is not created again and the recursion ends. For
        // instance, while 2100 is synced an absent 1200 is inserted, the nested pass attaches 2100
        // to it, and the outer call then returns early in syncCredentialToMaster.
        syncAll(map);
        return created;
    }

    void fireSharers(const std::shared_ptr<CredentialsImpl>& credential, const std::shared_ptr<CredentialsMap>& map) {
        if (!credential || !map) return;
        // With an owner of 1200, the event goes to the other entries whose getUseCredentialsFrom
        // is also 1200; the credential itself is passed over.
        const std::uint32_t owner = credential->getUseCredentialsFrom();
        for (const auto& entry : *map) {
            if (!entry.second || entry.second == credential) continue;
            if (entry.second->getUseCredentialsFrom() == owner) entry.second->fireOnCredentialChanged();
        }
    }

    // --- listeners ---------------------------------------------------------

    void registerListeners(std::uint32_t id, const std::shared_ptr<CredentialsMap>& map) {
        // Both key lookups call this with the same id, and later passes repeat it. Connected keys
        // are filtered out below; a key whose registration is still under way can be queued twice,
        // which the checks under the mutex sort out later.
        std::vector<std::wstring> keys{idKey(id), nameKey(id)};
        if (const wchar_t* key = staticKey(id)) keys.emplace_back(key);
        const auto pool = registrationPool();
        for (auto& key : keys) {
            if (isListened(key)) continue;
            // The task holds the map strongly but only hands it on. Its entries are not read on
            // the pool thread, which does not hold the map's lock.
            pool->enqueue(draxel::safeTask(this,
                                           [key, map](Impl& self) {
                                               // A failure here leaves no entry in the listener
                                               // table, so the next lookup of the key queues a new
                                               // attempt.
                                               try {
                                                   self.setUpSyncConfigListenerForKey(key, map);
                                               } catch (const std::exception& e) {
                                                   DLOG_ERROR(kLog, "Listening to a sync key failed: " << e.what());
                                               } catch (...) {
                                                   DLOG_ERROR(kLog, "Listening to a sync key failed");
                                               }
                                           }),
                          "setUpSyncConfigListenerForKeyImpl", false, false);
        }
    }

    bool isListened(const std::wstring& key) const {
        draxel::ScopedLock lock(mutex);
        const auto found = listeners.find(key);
        // A connection that has dropped counts as not listened to, so the key can be registered
        // again and the dead entry replaced.
        return found != listeners.end() && found->second && found->second->connected();
    }

    // Pool thread: hands the registration to the services dispatcher, where
    // the configuration service's notifiers live; no pool thread waits for it.
    void setUpSyncConfigListenerForKey(const std::wstring& key, const std::shared_ptr<CredentialsMap>& map) {
        {
            draxel::ScopedLock lock(mutex);
            if (stopped || isListenedLocked(key)) return;
        }
        auto factory = getUnifiedFactory();
        auto dispatcher = factory ? factory->getServicesDispatcher() : nullptr;
        auto connect = [key, map](Impl& self) { self.connectListener(key, map); };
        if (dispatcher) {
            dispatcher->enqueue(draxel::safeTask(this, connect), "setUpSyncConfigListenerForKeyImpl");
        } else {
            connectListener(key, map);
        }
    }

    void connectListener(const std::wstring& key, const std::shared_ptr<CredentialsMap>& map) {
        {
            // Checked again because other tasks may have run since this one was queued. The mutex
            // is released before the configuration service is called, so the answer can be out of
            // date once the connection exists.
            draxel::ScopedLock lock(mutex);
            if (stopped || isListenedLocked(key)) return;
        }
        if (!configurationProvider) return;
        // The callback lives on inside the connection, so it holds the map weakly: the listener
        // table does not keep the map alive, and a key change after the map is gone does nothing.
        std::weak_ptr<CredentialsMap> weakMap = map;
        auto connection = configurationProvider->getConfigNotifier(key, draxel::safeTask(this, [weakMap](Impl& self) {
                                                                       if (auto current = weakMap.lock())
                                                                           self.resync(current);
                                                                   }));
        if (!connection) return;
        std::shared_ptr<PropertyNotifierConnection> dropped;
        {
            draxel::ScopedLock lock(mutex);
            // The mutex was free while the connection was made. If tasks A and B both passed the
            // first check and A stored its connection first, B lands here and gives up its own.
            // The same happens after stop(), where a stored connection would stay in a table that
            // has already been emptied.
            if (stopped || isListenedLocked(key)) {
                dropped = std::move(connection);
            } else {
                listeners[key] = std::move(connection);
            }
        }
        // Disconnected after the mutex is released, as in stop(), because the callback takes the
        // same mutex in resync.
        if (dropped) dropped->disconnect();
    }

    // A listener's sync of the whole map, inside the owner's guard. The
    // configuration service notifies with its own lock held, which a holder
    // of the owner's lock may be waiting for (reading a sync key): the sync
    // is posted to the services dispatcher and runs after the notification.
    void resync(const std::shared_ptr<CredentialsMap>& map) {
        // Copied out so that the guard runs without the mutex held: the pass inside it reaches
        // isListened, which locks that mutex.
        CredentialsSyncer::MapGuard guard;
        {
            draxel::ScopedLock lock(mutex);
            guard = mapGuard;
        }
        if (!guard) {
            syncAll(map);
            return;
        }
        std::weak_ptr<CredentialsMap> weakMap = map;
        // Holds the map weakly and keeps its own copy of the guard, so a pass waiting in the queue
        // does not prolong the map's life and is not affected by a later setMapGuard.
        auto sync = [weakMap, guard](Impl& self) {
            auto current = weakMap.lock();
            if (current) guard([&self, &current] { self.syncAll(current); });
        };
        auto factory = getUnifiedFactory();
        auto dispatcher = factory ? factory->getServicesDispatcher() : nullptr;
        if (!dispatcher) {
            sync(*this);
            return;
        }
        dispatcher->enqueue(draxel::safeTask(this, std::move(sync)), "CredentialsSyncer::resyncOnKeyChange");
    }

    bool isListenedLocked(const std::wstring& key) const REQUIRES(mutex) {
        const auto found = listeners.find(key);
        return found != listeners.end() && found->second && found->second->connected();
    }

    void stop() {
        std::map<std::wstring, std::shared_ptr<PropertyNotifierConnection>> ending;
        {
            draxel::ScopedLock lock(mutex);
            // Set under the same lock as the swap, so that a connection being made at this moment
            // finds the flag in connectListener and is dropped.
            stopped = true;
            ending.swap(listeners);
        }
        for (auto& entry : ending) {
            if (entry.second) entry.second->disconnect();
        }
    }

    const std::shared_ptr<ConfigurationServiceProvider> configurationProvider;
    const std::shared_ptr<DefaultSyncProvider> defaultSyncProvider;

    mutable draxel::Mutex mutex;
    // Held, so that the callbacks keep running; disconnected by stop().
    std::map<std::wstring, std::shared_ptr<PropertyNotifierConnection>> listeners GUARDED_BY(mutex);
    bool stopped GUARDED_BY(mutex) = false;
    CredentialsSyncer::MapGuard mapGuard GUARDED_BY(mutex);
};

CredentialsSyncer::CredentialsSyncer(std::shared_ptr<ConfigurationServiceProvider> configurationProvider,
                                     std::shared_ptr<DefaultSyncProvider> defaultSyncProvider)
    : impl_(std::make_shared<Impl>(std::move(configurationProvider), std::move(defaultSyncProvider))) {}

CredentialsSyncer::~CredentialsSyncer() {
    // An exception leaving a destructor would end the process through std::terminate, so it is
    // caught and logged.
    try {
        impl_->stop();
    } catch (...) {
        DLOG_ERROR(kLog, "Disconnecting the sync key listeners failed");
    }
}

void CredentialsSyncer::syncAllCredentials(const std::shared_ptr<CredentialsMap>& map) { impl_->syncAll(map); }

void CredentialsSyncer::fireOnInfoChangedSyncCredentials(const std::shared_ptr<CredentialsImpl>& credential,
                                                         const std::shared_ptr<CredentialsMap>& map) {
    impl_->fireSharers(credential, map);
}

void CredentialsSyncer::clearSyncing(const std::shared_ptr<CredentialsImpl>& credential,
                                     const std::shared_ptr<CredentialsMap>& map) {
    if (credential) impl_->clearSyncing(credential, map);
}

void CredentialsSyncer::setMapGuard(MapGuard guard) {
    draxel::ScopedLock lock(impl_->mutex);
    impl_->mapGuard = std::move(guard);
}

std::vector<std::wstring> CredentialsSyncer::getListenedKeys() const {
    std::vector<std::wstring> keys;
    draxel::ScopedLock lock(impl_->mutex);
    for (const auto& entry : impl_->listeners) {
        // Entries stay in the table after their connection drops, so being present is not enough
        // to be listed.
        if (entry.second && entry.second->connected()) keys.push_back(entry.first);
    }
    return keys;
}

}  // namespace DraxelUnified
