#pragma once
// The sign-in life cycle as a business object ("LifeCycleImpl"): its
// observable properties (login authenticator, state, single sign-on session
// state, product mode, capabilities, the iOS browser setting) with their
// observers and notifier set, the sign-in operations, which it forwards to
// its state machine (Impl, private to the system service), the list of
// reset-data providers and the single sign-on session's upkeep.
//
// Made by LifeCycleImplFactory (LifeCycleImplFactory.h), or by create() when
// the parts are at hand; both set the state machine's owner, which it holds
// weakly.
//
// Threading: created on the services dispatcher thread (inside the system
// service's getLifeCycle). Start, Stop, setSSOBrowser, the getters of the
// state machine's properties and the notifier set are for the dispatcher
// thread (they check it); limitSupport, isAuthenticatorSupported,
// getAllowEmbeddedSafariOnIos, GetRefreshTokenRemainingTime, the observer
// list, the reset registration, the prompt registration and
// SuppressSSOSessionExpiryPrompt may be called on any thread, and so may the
// engine's refresh-token notification (the suppression count and the
// prompt's arrival flag are atomic); every other operation is for the
// dispatcher thread (checked).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ResetProviderList.h"
#include "servicesframework/ServiceEventTypes.h"
#include "servicesframework/UnifiedBusinessObjectImpl.h"
#include "systemservice_interface/LifeCycle.h"
#include "systemservice_interface/LifeCycleObserver.h"
#include "systemservice_interface/LifeCycleStateEnum.h"
#include "systemservice_interface/SingleSignOnSessionStateEnum.h"

namespace DraxelUnified {

class ConfigurationServiceProvider;
class CredentialsProvider;
class DiscoveryHandler;
class ServiceEventManager;
class SingleSignOn;
class StartupHandler;
class SystemService;
class TelemetryService;
class UnifiedFactory;
class UnsupportedAuthenticatorCallback;

class LifeCycleImpl : public UnifiedBusinessObjectImpl,
                      public LifeCycle,
                      public std::enable_shared_from_this<LifeCycleImpl> {
public:
    class Impl;
    using AuthenticatorIds = std::shared_ptr<std::vector<std::uint32_t>>;

    // Services dispatcher thread (the business-object base checks it). The
    // telemetry service may be null (the sign-in telemetry looks one up in
    // the process-wide factory); the other parts are needed for Start.
    LifeCycleImpl(std::shared_ptr<UnifiedFactory> factory, std::shared_ptr<SystemService> systemService,
                  std::shared_ptr<ConfigurationServiceProvider> configProvider,
                  std::shared_ptr<TelemetryService> telemetryService, std::shared_ptr<SingleSignOn> singleSignOn,
                  std::shared_ptr<DiscoveryHandler> discoveryHandler, std::shared_ptr<StartupHandler> startupHandler,
                  std::shared_ptr<CredentialsProvider> credentialsProvider,
                  std::shared_ptr<ServiceEventManager> serviceEventManager);
    ~LifeCycleImpl() override;
    // The object with its state machine's owner set. Dispatcher thread.
    static std::shared_ptr<LifeCycleImpl> create(std::shared_ptr<UnifiedFactory> factory,
                                                 std::shared_ptr<SystemService> systemService,
                                                 std::shared_ptr<ConfigurationServiceProvider> configProvider,
                                                 std::shared_ptr<TelemetryService> telemetryService,
                                                 std::shared_ptr<SingleSignOn> singleSignOn,
                                                 std::shared_ptr<DiscoveryHandler> discoveryHandler,
                                                 std::shared_ptr<StartupHandler> startupHandler,
                                                 std::shared_ptr<CredentialsProvider> credentialsProvider,
                                                 std::shared_ptr<ServiceEventManager> serviceEventManager);

    std::string getInterfaceName() const override { return "LifeCycle"; }

    // Observers of the life cycle's properties. Any thread.
    using UnifiedBusinessObjectImpl::addObserver;
    using UnifiedBusinessObjectImpl::removeObserver;
    void addObserver(std::weak_ptr<LifeCycleObserver> observer) override;
    void removeObserver(std::weak_ptr<LifeCycleObserver> observer) override;
    // Creates the notifier set once and registers it as an observer; the
    // same set every time. Dispatcher thread.
    void initNotifiers() override;
    std::shared_ptr<LifeCycleNotifiers> getLifeCycleNotifiers() override;

    // Dispatcher thread (checked).
    std::uint32_t getLoginAuthenticator() const override;
    LifeCycleStateEnum::LifeCycleState getState() const override;
    SingleSignOnSessionStateEnum::SingleSignOnSessionState getSSOSessionState() const override;
    std::string getProductMode() const override;
    std::shared_ptr<LifeCycleCapabilities> getLifeCycleCapabilities() const override;
    // The engine's answer; any thread.
    bool getAllowEmbeddedSafariOnIos() const override;
    // Passed to the engine only while signed out (else logged and ignored).
    // Dispatcher thread (checked).
    void setSSOBrowser(std::shared_ptr<SSOBrowser> browser) override;

    // Dispatcher thread (checked).
    void Start(std::shared_ptr<LifeCycleCallback> callback) override;
    void Stop() override;

    // Always 0: the session's remaining time is not tracked. Any thread.
    std::int64_t getSSOSessionTimeRemaining() const override { return 0; }
    // The engine's answer; any thread.
    std::int32_t GetRefreshTokenRemainingTime() const override;

    // Restricts the next attempt to these authenticators; both values are
    // stored as given, null included (a null or empty list allows every
    // authenticator). Any thread.
    void limitSupport(std::shared_ptr<UnsupportedAuthenticatorCallback> callback,
                      AuthenticatorIds authenticatorIds) override;
    // Whether the current restriction allows that authenticator. Any thread.
    [[nodiscard]] bool isAuthenticatorSupported(std::uint32_t authenticatorId) const;
    // Ends the restriction (an attempt has ended) and hands back the
    // callback that was stored with it. Any thread.
    std::shared_ptr<UnsupportedAuthenticatorCallback> releaseSupportRestriction();

    // Single sign-on: cancel the page in progress. Dispatcher thread.
    void CancelSingleSignOn() override;
    // Pass-throughs to the state machine for the engine's handlers.
    // Dispatcher thread.
    void singleSignOnBrowserDisplayed(bool shown);
    void singleSignOnDoneSessionRestablished(ServiceEventVectorPtr events);
    void singleSignOnDoneAfterCredentialsRequired(ServiceEventVectorPtr events);
    void singleSignOnDoneAfterDiscoverySuccess(ServiceEventVectorPtr events);

    // Session upkeep (see LifeCycle).
    void RestablishSSOSession() override;
    void RenewOAuthSession() override;
    void RefreshNewAccessToken() override;
    void SuppressSSOSessionExpiryPrompt() override;
    void UnsuppressSSOSessionExpiryPrompt(bool promptIfExpired) override;
    void RegisterSSOSessionExpiryPromptCallback(std::shared_ptr<SSOSessionExpiryPromptCallback> callback) override;
    void UnregisterSSOSessionExpiryPromptCallback(std::shared_ptr<SSOSessionExpiryPromptCallback> callback) override;
    void RegisterRefreshTokenAboutToExpirePromptCallback(
        std::shared_ptr<RefreshTokenAboutToExpirePromptCallback> callback) override;
    void UnregisterRefreshTokenAboutToExpirePromptCallback(
        std::shared_ptr<RefreshTokenAboutToExpirePromptCallback> callback) override;

    // The state machine's discovery and start-up callbacks, passed through
    // (the handlers call the state machine itself). Dispatcher thread.
    void OnDiscoveryFinished(unsigned int authenticatorId);
    void OnDiscoveryFailed(ServiceEventVectorPtr events);
    void OnEmailAddressRequired();
    void OnCredentialsRequired(unsigned int authenticatorId);
    void OnAuthenticationFailed(ServiceEventVectorPtr events, unsigned int authenticatorId);
    void OnSystemStarted();
    void OnSystemStopped();
    void OnSystemLoggedIn();
    void OnSystemLoggedOut();
    void OnSystemStartFailed(ServiceEventVectorPtr events);
    void OnSystemLoginFailed(ServiceEventVectorPtr events);

    // Notifications of the single sign-on engine (installed by setupSso,
    // which holds this object weakly). The session-expired and
    // session-established ones: dispatcher thread; the refresh-token one:
    // any thread (the engine's timer thread).
    void singleSignOnSessionExpired();
    void ssoSessionRestablishedCallback(ServiceEventVectorPtr events);
    void singleSignOnRefreshTokenAboutToExpire();

    // Reset (see LifeCycle). ResetData: dispatcher thread.
    void ResetData(std::shared_ptr<LifeCycleCallback> callback) override;
    void RegisterPriorityResetCallback(unsigned int priority,
                                       std::shared_ptr<ProviderResetDataCallback> provider) override;
    void UnregisterResetCallback(std::shared_ptr<ProviderResetDataCallback> provider) override;
    // Provider entries held, gone providers not yet dropped included. Any
    // thread.
    std::size_t resetCallbackCount() const;
    // A copy of the provider entries, and their replacement (kept sorted).
    // Any thread.
    [[nodiscard]] ResetProviderList::Entries getResetProviders() const;
    void setResetProviders(ResetProviderList::Entries entries);
    // Whether the next Start resets the user's data first (set when the
    // profile address changes to another user's, and by the migration to
    // the cloud identity service). Dispatcher thread.
    bool getResetOnStartPending() const;
    void setResetOnStartPending(bool pending);
    // Turns a change of the server's authentication method into a sign-out
    // that forgets the old credentials: raises event 99 (sign-out action)
    // and releases held sign-out events; the next sign-out clears the
    // credentials of 1404, 2100 and 1901 and the single sign-on store, and
    // the next sign-in is a first one. Dispatcher thread.
    void ResetToDay0Login();

    // The state machine. Dispatcher thread.
    const std::shared_ptr<Impl>& getImpl() const { return impl_; }

private:
    const std::shared_ptr<Impl> impl_;
};

}  // namespace DraxelUnified
