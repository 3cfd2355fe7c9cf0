#pragma once
// The one system service of a factory (type id 1000). It builds its parts
// once, in a fixed order, at construction and keeps each for its whole life;
// the life cycle and the user profile manager are made on first use. Its
// other operations relay to those parts.
//
// Threading: the service belongs to the services dispatcher thread. Operations
// marked "access check" throw the dispatcher access exception when called on
// another thread, before anything changes. Operations marked "any thread"
// read members fixed at construction (or, for the user operations, relay to
// the user profile manager, which guards its own data). All others are for
// the dispatcher thread; their notifications check the thread and throw
// elsewhere, and then nothing has been stored.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "draxel/Mutex.h"
#include "draxel/ObserverList.h"
#include "draxel/SecureString.h"
#include "draxel/ThreadAnnotations.h"
#include "draxel/TimeSource.h"
#include "draxelnetutils/edge/GlobalEdgeState.h"
#include "servicesframework/UnifiedServiceImpl.h"
#include "systemservice/ActionTypeEnum.h"
#include "systemservice/records/PasswordResetCallback.h"
#include "systemservice/records/ServerHealthEnums.h"
#include "systemservice/records/ServerTypeEnum.h"
#include "systemservice/records/SystemServiceUserOperations.h"
#include "systemservice/system/SystemServiceParts.h"
#include "systemservice_interface/ProviderResetDataCallback.h"
#include "systemservice_interface/SystemService.h"

namespace HttpDownloader {
class HttpDownloader;
}

namespace DraxelUnified {

class AccessGuard;
class AuthenticationHandler;
class AuthenticationHandlerImpl;
class CheckForUpdatesCallback;
class ConfigRefetchHandler;
class ConfigRefetchHandlerImpl;
class DiscoveryHandler;
class DiscoveryHandlerImpl;
class DecryptionResult;
class EdgeConfigurationRetrievedCallback;
class EncryptionResult;
class Credentials;
class FeatureSets;
class FeatureSetsImpl;
class GlobalEdgeState;
class HealthManager;
class InvalidCertificateHandler;
class InvalidCertificateHandlerImpl;
class LifeCycleImpl;
class ManualConnectionSettings;
class ProductInformation;
class ServerAddress;
class ServerHealthInformation;
class ServiceEvent;
class ServiceEventHandler;
class ServiceEventManager;
class ServicesDispatcher;
class SingleSignOnAuthenticationInfoStoreImpl;
class StartupHandler;
class StartupHandlerImpl;
class StringManager;
class SystemServiceCapabilities;
class SystemServiceMulticastObserver;
class SystemServiceNotifiers;
class SystemServiceObserver;
class UnifiedFactory;
class UserProfileManager;

class SystemServiceImpl : public UnifiedServiceImpl,
                          public virtual SystemService,
                          public ProviderResetDataCallback,
                          public SystemServiceUserOperations,
                          public SystemServiceParts,
                          public std::enable_shared_from_this<SystemServiceImpl> {
public:
    static constexpr unsigned int kTypeId = kSystemServiceTypeId;  // 1000
    // Priority under which the service registers itself as a reset provider.
    static constexpr unsigned int kResetPriority = 1000;
    using ServerAddressList = std::shared_ptr<std::vector<std::shared_ptr<ServerAddress>>>;
    using StringList = std::shared_ptr<std::vector<std::string>>;
    using ServiceEventList = std::shared_ptr<std::vector<std::shared_ptr<ServiceEvent>>>;
    using Severity = ServiceEventSeverityEnum::ServiceEventSeverity;
    using Action = ActionTypeEnum::ActionType;

    // Dispatcher thread. Registers the invalid-certificate handler with the
    // certificate layer, stores the default certificate policies and gives the
    // key store its seed when it has none.
    explicit SystemServiceImpl(std::shared_ptr<UnifiedFactory> factory);
    // Releases the members only; unregisters nothing.
    ~SystemServiceImpl() override;

    // "SystemService"; seen as its reset provider it answers
    // "ProviderResetDataCallback".
    using SystemService::getInterfaceName;
    using UnifiedServiceImpl::addObserver;
    using UnifiedServiceImpl::removeObserver;
    std::string getClassName() const override { return "SystemServiceImpl"; }
    // Makes the notifier object once and registers it as an observer.
    // Dispatcher thread.
    void initNotifiers() override;
    // The notifier object (made on the first call). Dispatcher thread.
    std::shared_ptr<SystemServiceNotifiers> getSystemServiceNotifiers();
    // That object's server health list notifier. Dispatcher thread.
    std::shared_ptr<PropertyListNotifier<ServerHealthInformation>> getServerHealthInformationNotifier() override;
    void addObserver(std::weak_ptr<SystemServiceObserver> observer);
    void removeObserver(std::weak_ptr<SystemServiceObserver> observer);

    // --- parts (any thread unless marked) ------------------------------------
    std::shared_ptr<ServiceEventManager> getEventManager() const override { return eventManager_; }
    // Dispatcher-thread check shared by the service's managers.
    std::shared_ptr<AccessGuard> getAccessGuard() const { return accessGuard_; }
    // Notifies this service's observers on behalf of its parts.
    std::shared_ptr<SystemServiceMulticastObserver> getMulticastObserver() const override { return multicastObserver_; }
    std::shared_ptr<HealthManager> getHealthManager() const override { return healthManager_; }
    std::shared_ptr<StringManager> getStringManager() const { return stringManager_; }
    std::shared_ptr<ServiceEventHandler> getServiceEventHandler() const;
    // Access check (also getStartupHandler and getDiscoveryHandler); the
    // library's own code off the dispatcher uses the Impl getters.
    std::shared_ptr<AuthenticationHandler> getAuthenticationHandler() const override;
    // Under the product information lock.
    std::shared_ptr<ProductInformation> getProductInformation() const;
    std::shared_ptr<FeatureSets> getFeatureSets() const override;
    std::shared_ptr<StartupHandler> getStartupHandler() const override;
    std::shared_ptr<StartupHandlerImpl> getStartupHandlerImpl() const { return startupHandler_; }
    // The discovery handler, fixed at construction.
    std::shared_ptr<DiscoveryHandler> getDiscoveryHandler() const override;
    std::shared_ptr<DiscoveryHandlerImpl> getDiscoveryHandlerImpl() const { return discoveryHandler_; }
    // Relays to the discovery handler's cleanupConfigListeners().
    void cleanupDiscoveryConfigListeners() override;
    // Access check for these six.
    std::shared_ptr<InvalidCertificateHandler> getInvalidCertificateHandler() const;
    std::shared_ptr<GlobalEdgeState> getGlobalEdgeState() const;
    std::shared_ptr<ManualConnectionSettings> getManualConnectionSettings() const;
    std::shared_ptr<SystemServiceCapabilities> getSystemServiceCapabilities() const;
    // Replace the member and notify nothing.
    void setSystemServiceCapabilities(std::shared_ptr<SystemServiceCapabilities> capabilities);
    void setFeatureSets(std::shared_ptr<FeatureSetsImpl> featureSets);
    // The store lives while discovery holds it; empty once it is gone.
    std::shared_ptr<SingleSignOnAuthenticationInfoStoreImpl> getSingleSignOnAuthenticationInfoStore() const;

    // --- life cycle (dispatcher thread) ---------------------------------------
    // Access check; made on the first call, with this service registered as
    // one of its reset providers (through a relay that the service keeps and
    // that refers to the service weakly).
    std::shared_ptr<LifeCycle> getLifeCycle() override;
    // Access check. Unregisters this service from the present life cycle,
    // keeps `lifeCycle` (its reset-on-start view only when it is the
    // project's LifeCycleImpl) and registers with it when it is not null.
    void setTestLifeCycle(std::shared_ptr<LifeCycle> lifeCycle);
    // Access check. The configuration refetch, built with the life cycle
    // (a replacement made by setTestLifeCycle drops it; the next call builds
    // one over the replacement); empty while no life cycle could be built.
    std::shared_ptr<ConfigRefetchHandler> getConfigRefetchHandler() override;
    std::shared_ptr<ConfigRefetchHandlerImpl> getConfigRefetchHandlerImpl();
    // Access check. The clocks and timers the refetch handler is built on
    // (null: real time); for tests, before the handler is built.
    void setConfigRefetchTimeSource(std::shared_ptr<draxel::TimeSource> time);
    // Access check. The clocks the single sign-on engine's timers run on
    // (null: the process's time source); for tests, before the life cycle is
    // built.
    void setSSOTimerTimeSource(std::shared_ptr<draxel::TimeSource> time);
    // The reset provider: resets the discovery data (off the dispatcher on
    // the caller's thread, waiting for a running discovery; on it queued to
    // the background dispatcher, see DiscoveryHandlerImpl), then the stored
    // credentials (all of them unless a reset-on-start is pending, then only
    // the stored files) and the key store, seeds it again and clears the
    // reset-on-start flag. Off the dispatcher the credential and key part is
    // posted as "SystemServiceImpl::InvokeResetData" and the call returns
    // once that task has run (never call it from a thread the dispatcher
    // waits for). Nothing of it waits on the network on the dispatcher.
    void InvokeResetData() override;

    // --- user profile and credentials ----------------------------------------
    // Made on first use (under its own lock). Any thread.
    std::shared_ptr<UserProfileManager> getUserProfileManager() EXCLUDES(userProfileManagerMutex_);
    std::string getSuggestedUsername();
    UserProfileEmailAddress GetUserProfileEmailAddressWithOrigin() override;
    // "" for a generated default address or the default user.
    std::string getUserProfileEmailAddress();
    // The text after the last "@" of the stored address ("" without one).
    std::string getDomainFromUserProfileEmailAddress();
    // Access check. The shown address again changes nothing; switching away
    // from a shown address sets the life cycle's reset-on-start flag.
    void setUserProfileEmailAddress(const std::string& address);
    void clearUserProfileEmailAddress();
    void restoreProfileAndSuggestedUsernameToConfigAfterReset();
    bool getFastLoginEnabled();
    // Access check; the same value changes nothing.
    void setFastLoginEnabled(bool enabled);
    // Empty until the manager is built. Any thread.
    std::shared_ptr<UserProfileFastLogin> getUserProfileFastLogin() override EXCLUDES(userProfileManagerMutex_);
    // Access check for these five.
    void SecureUpdateCredentials(const std::string& username, const draxel::SecureString& password,
                                 unsigned int authenticatorId, bool verified) override;
    void SecureUpdateCredentialsSimplified(const std::string& username, unsigned int authenticatorId, bool verified);
    void VerifyCredentials(unsigned int authenticatorId, bool verified) override;
    void SetCredentialAsNonLocal(unsigned int authenticatorId);
    void VerifyCredentialsAndAlterUsername(const std::string& username, unsigned int authenticatorId, bool verified);
    // Any thread.
    std::shared_ptr<Credentials> GetCredentialsForService(unsigned int authenticatorId) override;
    // Access check (only the login authenticator's id notifies).
    void setHistoryUserId(unsigned int authenticatorId, const std::string& userId);
    std::string getHistoryUserId() const;
    void removeHistoryUserId(unsigned int authenticatorId);
    // Access check (through the start-up handler's getter).
    void setAuthenticatorId(unsigned int authenticatorId);

    // --- locale ---------------------------------------------------------------
    // Dispatcher thread. Changes the events' and strings' locale and the
    // display name of authenticator 1000; fires no notifier.
    void setLocale(const std::string& locale);
    std::string getLocale() const;
    // The localised text of `key` for that service (its strings loaded when
    // missing).
    std::string GetLocalisedString(unsigned int serviceId, const std::string& key);

    // --- service events, health (dispatcher thread) ----------------------------
    // 1: the description looked up for the code.
    void AddServiceEvent(unsigned int code, unsigned int serviceId, Severity severity) override;
    void AddServiceEvent(unsigned int code, unsigned int serviceId, Severity severity, const std::wstring& description);
    // A null `arguments` raises the event without arguments.
    void AddServiceEvent(unsigned int code, unsigned int serviceId, Severity severity, const std::wstring& description,
                         StringList arguments);
    void AddServiceEvent(unsigned int code, unsigned int serviceId, Severity severity, const std::wstring& description,
                         bool connectionFailure);
    void AddServiceEvent(unsigned int code, unsigned int serviceId, Severity severity, const std::wstring& description,
                         StringList arguments, bool connectionFailure);
    void AddServiceEvent(unsigned int code, unsigned int serviceId, Severity severity, const std::wstring& description,
                         Action action);
    // 0 raises nothing; 1 code 99 (sign out), 2 code 100 (reset), severity 4.
    void AddServiceEvent(Action action);
    void ClearServiceEvents();
    ServiceEventList getServiceEvents() const;
    std::uint32_t getUnreadErrorsCount() const;
    std::shared_ptr<std::vector<std::shared_ptr<ServerHealthInformation>>> getServerHealthInformation() const override;
    ServerHealthStatusEnum::ServerHealthStatus getCombinedServerHealthStatus() const;

    // --- server addresses and stores (dispatcher thread) -----------------------
    // Access check for these three.
    ServerAddressList getServerAddresses() const;
    void setServerAddresses(ServerAddressList addresses);
    // One entry per type: an existing one gets the address (address
    // notification), a new one is appended (list notification).
    void UpdateServerAddress(const std::string& address, ServerTypeEnum::ServerType type);
    // Appends the configured presence server, if any.
    void setupServerAddresses();
    StringList getPrimaryConfigStores() const;
    // Access check; notifies (new, old), also when they are equal.
    void setPrimaryConfigStores(StringList stores) override;

    // --- discovery queries -------------------------------------------------------
    // Access check. False without the discovery handler, and for no list (null).
    bool UpdatePresenceServerAddressList(StringList addresses);
    // Any thread. False without the discovery handler (warned).
    bool isTelephonyOnlyDiscoveryEnabled() override;
    bool isQueltoSDKModeEnabled();

    // --- edge configuration wait and edge helpers -------------------------------
    // Access check. True when the edge configuration is not needed (no
    // connectivity, or the internal network is reachable) or is already
    // there; then `callback` is not kept. False otherwise: when a request is
    // (now) pending, `callback` hears its outcome once; when the request
    // failed at once it hears nothing. One request at a time, however many
    // wait. Throws what the global edge state controller throws when the edge
    // layer is not up.
    bool isEdgeConfigurationRetrievedOrNotOnEdge(std::shared_ptr<EdgeConfigurationRetrievedCallback> callback)
        EXCLUDES(edgeCallbacksMutex_);
    // Dispatcher thread (also from within a waiter's callback). Drops the
    // first registration of that object; the request stays pending.
    void removeEdgeConfigurationRetrievedCallback(const std::shared_ptr<EdgeConfigurationRetrievedCallback>& callback)
        EXCLUDES(edgeCallbacksMutex_);
    // Any thread: posts the outcome to the dispatcher as
    // "SystemServiceImpl::onEdgeConfigurationRetrievedImpl".
    void onEdgeConfigurationRetrieved(unsigned int requestId,
                                      const draxel::edge::GlobalEdgeState::GetEdgeConfigurationResult& result);
    // Access check. Calls every waiter once, in registration order, outside
    // the lock; waiters added during the calls are called in the same pass,
    // removed ones not yet called are skipped. Then nothing is pending.
    void onEdgeConfigurationRetrievedImpl(unsigned int requestId,
                                          const draxel::edge::GlobalEdgeState::GetEdgeConfigurationResult& result)
        EXCLUDES(edgeCallbacksMutex_);
    // Any thread, for these five.
    // Whether the edge path is up (the edge state wrapper's answer).
    bool isEdgeAvailable();
    // The URL rewritten onto the edge gateway while the edge path is up;
    // otherwise `url` itself.
    std::string TransformUrlForEdge(const std::string& url);
    // "name=value" per edge cookie; an empty list (never null) when the edge
    // path is down.
    std::shared_ptr<std::vector<std::string>> getEdgeCookies();
    // "User-Agent: <agent>" while the edge path is up and has an agent; "".
    std::string getEdgeUserAgent();
    // Tells the network layer's observers that the IP interface changed.
    void NotifyIpInterfaceChangedEvent();

    // --- update check and usage data (dispatcher thread) ------------------------
    // One outcome per call, posted to the dispatcher for `callback`
    // ("CheckForUpdatesCallback::OnUpdateChecked" or
    // "CheckForUpdatesCallback::OnUpdateCheckedFailed"). With "UpdateUrl"
    // set the update file is downloaded and compared with this call's version
    // and build number (an overlapping check keeps its own); otherwise the
    // started client-information feature set gets the check, and without it
    // the check fails.
    void CheckForUpdates(const std::wstring& applicationName, const std::wstring& text,
                         const std::wstring& currentVersion, std::int32_t currentBuildNumber, bool flag,
                         std::shared_ptr<CheckForUpdatesCallback> callback) EXCLUDES(updateMutex_);
    // The direct path for the latest check's callback, version and build
    // number.
    void directCheckUpdateInfo(const std::wstring& applicationName, std::int32_t currentBuildNumber,
                               const std::wstring& updateUrl) EXCLUDES(updateMutex_);
    // Any thread: report to the latest check's callback (the client-information
    // feature set reports this way).
    void UpdateInfoCallback(bool updateAvailable, bool mandatory, std::int32_t latestBuildNumber,
                            const std::string& latestVersion, const std::string& message,
                            const std::string& downloadUrl, const std::string& text, bool allowUpdatesViaEdge)
        EXCLUDES(updateMutex_);
    void UpdateInfoFailedCallback() EXCLUDES(updateMutex_);
    // Hands the four texts to the client-information feature set (warned and
    // dropped without one).
    void SubmitUsageData(const std::wstring& first, const std::wstring& second, const std::wstring& third,
                         const std::wstring& fourth);
    // The downloader of the update check. Any thread.
    std::shared_ptr<HttpDownloader::HttpDownloader> getHttpDownloader() const { return httpDownloader_; }

    // --- password management relay (dispatcher thread) ---------------------------
    // Registrations are weak and kept in order; the same callback may be
    // registered more than once. Removal drops the first live entry for it.
    void AddPWResetObserver(const std::shared_ptr<PasswordResetCallback>& callback);
    void RemovePWResetObserver(const std::shared_ptr<PasswordResetCallback>& callback);
    // A new empty policy for the feature set to fill.
    std::shared_ptr<PasswordPolicy> createPasswordPolicyObject();
    // Relayed to the started password-reset feature set; without it a warning
    // and no callback. Passwords are never logged.
    void RetrievePasswordPolicyRules();
    void VerifyOldPassword(const std::string& password);
    void VerifyNewPassword(const std::string& password);
    void ChangeUserPassword(const std::string& oldPassword, const std::string& newPassword);
    // The feature set's outcomes: every live registration is called, in
    // order, with the arguments unchanged, on the calling thread.
    void OnPasswordExpired(const std::shared_ptr<PasswordPolicy>& policy, PasswordStateEnum::PasswordState state,
                           const std::string& text);
    void OnPasswordPolicyRulesRetrieved(const std::shared_ptr<PasswordPolicy>& policy);
    void OnOldPasswordVerified(bool ok, const std::string& text);
    void OnNewPasswordVerified(bool ok, const std::string& text);
    void OnUserPasswordChanged(bool ok, const std::string& text);

    // --- encryption relay (any thread, no state) ----------------------------------
    // AES-128-CBC under the key derived from `key` (Base64) and `context`;
    // the result carries false and empty data when the secret is empty, the
    // key or IV unusable, or the data does not decrypt.
    std::shared_ptr<EncryptionResult> Encrypt(const std::string& context, const draxel::SecureString& key,
                                              const std::string& iv, const draxel::SecureString& secret);
    std::shared_ptr<DecryptionResult> Decrypt(const std::string& context, const draxel::SecureString& key,
                                              const std::string& iv, const std::string& data);

private:
    class ResetProviderRelay;
    // What this service registers with its life cycle (made once).
    std::shared_ptr<ProviderResetDataCallback> resetProvider();
    void buildConfigRefetchHandler();
    // Dispatcher thread: the credentials and key part of InvokeResetData.
    void resetCredentialsAndKeys();
    std::shared_ptr<ProductInformation> createProductInformation();
    void setupDefaultPolicies();
    void seedKeyStoreIfUnseeded();
    void raiseEvent(unsigned int code, unsigned int serviceId, Severity severity, const std::wstring& description,
                    const StringList& arguments, bool connectionFailure);
    void updateKelvo90AuthenticatorWithNewLocale();
    // The state of one update check, captured with its download.
    struct UpdateCheck {
        std::shared_ptr<CheckForUpdatesCallback> callback;
        std::string currentVersion;
        std::int32_t currentBuildNumber = -1;
    };
    UpdateCheck latestUpdateCheck() const EXCLUDES(updateMutex_);
    // These three run on the downloader's pool too: they read only the check
    // they are given and post its callback's call to the dispatcher.
    static void onUpdateComplete(const std::shared_ptr<ServicesDispatcher>& dispatcher, const UpdateCheck& check,
                                 const std::string& body, int downloadResult, const std::string& applicationName);
    static void reportUpdate(const std::shared_ptr<ServicesDispatcher>& dispatcher, const UpdateCheck& check,
                             bool updateAvailable, bool mandatory, std::int32_t latestBuildNumber,
                             const std::string& latestVersion, const std::string& message,
                             const std::string& downloadUrl, const std::string& text, bool allowUpdatesViaEdge);
    static void reportUpdateFailed(const std::shared_ptr<ServicesDispatcher>& dispatcher, const UpdateCheck& check);
    // Live registrations, in order.
    std::vector<std::shared_ptr<PasswordResetCallback>> livePasswordObservers() const;

    // Dispatcher thread: every member below except the locked ones.
    std::map<std::uint32_t, std::string> historyUserIds_;
    // Discovery reads credentials on its own threads, so the manager may be
    // asked for (and built) there too.
    mutable draxel::Mutex userProfileManagerMutex_;
    std::shared_ptr<UserProfileManager> userProfileManager_ GUARDED_BY(userProfileManagerMutex_);
    mutable draxel::Mutex productInformationMutex_;
    std::shared_ptr<ProductInformation> productInformation_ GUARDED_BY(productInformationMutex_);
    ServerAddressList serverAddresses_;
    std::shared_ptr<AccessGuard> accessGuard_;
    // Reads this object's own observer list, so it is destroyed with it.
    std::shared_ptr<SystemServiceMulticastObserver> multicastObserver_;
    std::shared_ptr<HealthManager> healthManager_;
    std::shared_ptr<StringManager> stringManager_;
    std::shared_ptr<ServiceEventManager> eventManager_;
    std::shared_ptr<LifeCycle> lifeCycle_;
    // The same object as lifeCycle_ when that is a LifeCycleImpl.
    std::shared_ptr<LifeCycleImpl> lifeCycleImpl_;
    std::shared_ptr<ConfigRefetchHandlerImpl> configRefetchHandler_;
    std::shared_ptr<draxel::TimeSource> configRefetchTime_;
    std::shared_ptr<draxel::TimeSource> ssoTimerTime_;
    StringList primaryConfigStores_;
    std::shared_ptr<FeatureSetsImpl> featureSets_;
    std::shared_ptr<AuthenticationHandlerImpl> authenticationHandler_;
    std::shared_ptr<InvalidCertificateHandlerImpl> invalidCertificateHandler_;
    std::shared_ptr<SystemServiceCapabilities> capabilities_;
    std::shared_ptr<GlobalEdgeState> globalEdgeState_;
    std::weak_ptr<SingleSignOnAuthenticationInfoStoreImpl> ssoStore_;
    std::shared_ptr<DiscoveryHandlerImpl> discoveryHandler_;
    std::shared_ptr<StartupHandlerImpl> startupHandler_;
    std::shared_ptr<ManualConnectionSettings> manualConnectionSettings_;
    std::shared_ptr<ProviderResetDataCallback> resetProvider_;
    std::shared_ptr<HttpDownloader::HttpDownloader> httpDownloader_;

    // The edge configuration waiters and the pending request (0: none).
    // While the list is being called, removal empties an entry instead of
    // erasing it.
    draxel::Mutex edgeCallbacksMutex_;
    std::shared_ptr<std::vector<std::shared_ptr<EdgeConfigurationRetrievedCallback>>> edgeCallbacks_ GUARDED_BY(
        edgeCallbacksMutex_) = std::make_shared<std::vector<std::shared_ptr<EdgeConfigurationRetrievedCallback>>>();
    unsigned int pendingEdgeRequestId_ GUARDED_BY(edgeCallbacksMutex_) = 0;
    bool drainingEdgeCallbacks_ GUARDED_BY(edgeCallbacksMutex_) = false;

    // The latest update check; each download holds its own copy.
    mutable draxel::Mutex updateMutex_;
    UpdateCheck updateCheck_ GUARDED_BY(updateMutex_);

    // Registered on the dispatcher, told there (the feature set reports on
    // it); one entry per registration. Locks itself.
    draxel::WeakObserverList<PasswordResetCallback> passwordResetObservers_;
};

}  // namespace DraxelUnified
