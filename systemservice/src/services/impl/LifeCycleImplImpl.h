#pragma once
// The sign-in state machine behind LifeCycleImpl (private to the system
// service). One sign-in attempt: the start-up handler is started if it is
// stopped, discovery runs (fast or full), a login path is chosen, the
// start-up handler logs in, and exactly one outcome reaches the attempt's
// LifeCycleCallback: OnSignedIn (the callback is then kept until sign-out)
// or one exit, which releases the callback before calling it, so that a
// Start made from inside the outcome is accepted.
//
// Threads: everything runs on the services dispatcher thread (checked
// first); the discovery handler, the start-up handler and the single
// sign-on engine call back there. Only these may come from any thread: the
// support restriction of limitSupport (restrictionMutex_ guards it), the
// reset-provider list and the prompt callback lists (each has its own
// lock), SuppressSSOSessionExpiryPrompt and the engine's refresh-token
// notification (the suppression count and the arrival flag are atomic, see
// SSOSessionPrompts.h). The reset providers run on a background-dispatcher
// thread ("fireResetAndRestart").
//
// Ownership: LifeCycleImpl owns this object; it is held back weakly
// (owner_), so a task or callback that outlives the owner changes no
// observer. Every callback handed out holds a shared pointer to this object.
//
// Every attempt answers under a token of attempts_. The discovery handler,
// the start-up handler and the single sign-on engine answer an attempt
// through an AttemptGate (or a completion that carries the token): an answer
// for an attempt that was stopped meanwhile is dropped, so a late answer
// never lands on the next attempt (a late login is logged out instead).
//
// Member definitions are split by topic across the .cpp files beside this
// header; each topic keeps its own file.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LifeCycleImpl.h"
#include "ResetProviderList.h"
#include "SSOSessionPrompts.h"
#include "draxel/Mutex.h"
#include "draxel/RequestScope.h"
#include "draxel/ThreadAnnotations.h"
#include "draxel/TimeSource.h"
#include "servicesframework/ServiceEventTypes.h"
#include "systemservice/records/DiscoveryCallback.h"
#include "systemservice/records/StartupHandlerCallback.h"
#include "systemservice_interface/LifeCycleStateEnum.h"
#include "systemservice_interface/SingleSignOnSessionStateEnum.h"

namespace DraxelUnified {

class ConfigurationServiceProvider;
class CredentialsProvider;
class DiscoveryHandler;
class LifeCycleCallback;
class LifeCycleCapabilitiesImpl;
class LifeCycleTelemetryService;
class ServiceEventManager;
class SingleSignOn;
class StartupHandler;
class SystemService;
class TelemetryService;
class UnifiedFactory;
class UnsupportedAuthenticatorCallback;
class AttemptGate;

// Set when the user interface was last sent to the e-mail address screen,
// cleared by a sign-in. Process-wide; dispatcher thread.
extern std::atomic<bool> emailAddressScreenShown;

class LifeCycleImpl::Impl : public DiscoveryCallback,
                            public StartupHandlerCallback,
                            public std::enable_shared_from_this<LifeCycleImpl::Impl> {
public:
    using AuthenticatorIds = std::shared_ptr<std::vector<std::uint32_t>>;

    // Any part may be null only for an object that never starts (the
    // object's own properties work without them).
    Impl(std::shared_ptr<UnifiedFactory> factory, std::shared_ptr<SystemService> systemService,
         std::shared_ptr<ConfigurationServiceProvider> configProvider,
         std::shared_ptr<TelemetryService> telemetryService, std::shared_ptr<SingleSignOn> singleSignOn,
         std::shared_ptr<DiscoveryHandler> discoveryHandler, std::shared_ptr<StartupHandler> startupHandler,
         std::shared_ptr<CredentialsProvider> credentialsProvider,
         std::shared_ptr<ServiceEventManager> serviceEventManager);
    ~Impl() override;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Set once by the owner right after both exist.
    void setOwner(std::weak_ptr<LifeCycleImpl> owner) { owner_ = std::move(owner); }

    // Throws the dispatcher-access exception off the services dispatcher.
    void EnsureUpdateAccess() const;

    // --- operations of the life cycle -------------------------------------
    // A refused Start answers `callback` (posted) with OnSignInRequired and
    // event 8 (the sign-in state does not allow this action).
    void Start(std::shared_ptr<LifeCycleCallback> callback);
    // Signed in: the sign-out. With an attempt in progress (the start-up
    // handler starting, DISCOVERING, SIGNINGIN, BROWSER_DISPLAYED): the
    // attempt ends at once as SIGNEDOUT with OnSignInRequired and event 9
    // (the sign-in was stopped); whatever it waited for is dropped when it
    // arrives. Otherwise logged and ignored.
    void Stop();
    void doStartImpl();

    // The callback that forwards discovery and start-up answers of the
    // current attempt to this object (and drops them once it is stopped).
    std::shared_ptr<AttemptGate> gate();

    // --- discovery callbacks ------------------------------------------------
    void OnDiscoveryFinished(unsigned int authenticatorId) override;
    void OnDiscoveryFailed(ServiceEventVectorPtr events) override;
    void OnEmailAddressRequired() override;
    void OnCredentialsRequired(unsigned int authenticatorId) override;
    void OnAuthenticationFailed(ServiceEventVectorPtr events, unsigned int authenticatorId) override;

    // --- start-up handler callbacks -----------------------------------------
    void OnSystemStarted() override;
    void OnSystemStopped() override;
    void OnSystemLoggedIn() override;
    void OnSystemLoggedOut() override;
    void OnSystemStartFailed(ServiceEventVectorPtr events) override;
    void OnSystemLoginFailed(ServiceEventVectorPtr events) override;

    // --- properties (dispatcher thread, unchecked: the owner checks) -------
    std::uint32_t loginAuthenticator() const { return loginAuthenticator_; }
    LifeCycleStateEnum::LifeCycleState lifeCycleState() const { return lifeCycleState_; }
    SingleSignOnSessionStateEnum::SingleSignOnSessionState singleSignOnSessionState() const {
        return singleSignOnSessionState_;
    }
    const std::shared_ptr<LifeCycleCapabilitiesImpl>& capabilities() const { return capabilities_; }
    const std::shared_ptr<SingleSignOn>& singleSignOn() const { return singleSignOn_; }
    const std::shared_ptr<StartupHandler>& startupHandler() const { return startupHandler_; }
    const std::shared_ptr<LifeCycleTelemetryService>& telemetry() const { return telemetry_; }

    // --- support restriction (any thread) -----------------------------------
    void limitSupport(std::shared_ptr<UnsupportedAuthenticatorCallback> callback, AuthenticatorIds authenticatorIds)
        EXCLUDES(restrictionMutex_);
    [[nodiscard]] bool isAuthenticatorSupported(std::uint32_t authenticatorId) const EXCLUDES(restrictionMutex_);
    // Ends the restriction and hands back its callback.
    std::shared_ptr<UnsupportedAuthenticatorCallback> releaseSupportRestriction() EXCLUDES(restrictionMutex_);

    // --- steps shared by the flows (dispatcher thread) -----------------------
    void performDiscovery();
    void DiscoveryFinishedFlow(std::uint32_t authenticatorId);
    void postDiscoveryFastLoginFlow(std::uint32_t authenticatorId);
    void postDiscoveryLoginFlow(std::uint32_t authenticatorId);
    void askUserForCredentials(const ServiceEventVectorPtr& events, std::uint32_t authenticatorId);
    void forwardAppropriateDiscoveryFailedCallback(std::uint32_t authenticatorId, const ServiceEventVectorPtr& events);

    // Start's refusal, posted to `callback`.
    void refuseStart(std::shared_ptr<LifeCycleCallback> callback);
    // Whether an attempt that Stop can end is in progress, and its end.
    bool attemptInProgress() const;
    void stopAttempt();

    // Takes the stored callback, releases it and the support restriction.
    std::shared_ptr<LifeCycleCallback> copyAndReleaseLifeCycleCallback();
    std::shared_ptr<UnsupportedAuthenticatorCallback> copyAndReleaseUnsupportedCallback();
    // Steps 2 to 5 of every exit: release, `call` on the copy (when there is
    // one), end the trace flow, close the telemetry start flow with
    // `exitPath` (with the first event's result when `events` is not null).
    void finishExit(const std::function<void(LifeCycleCallback&)>& call, const std::string& exitPath,
                    const ServiceEventVectorPtr& events);

    void updateState(LifeCycleStateEnum::LifeCycleState state);
    void updateStateAndLoginAuthenticator(LifeCycleStateEnum::LifeCycleState state, std::uint32_t authenticatorId);
    void fireOnStateChanged();
    void fireOnLoginAuthenticatorChanged();

    // Configuration tests; false without a configuration provider.
    bool isStartupAuthenticationRequired() const;
    bool checkForQuandelConfigKeyIsFalse() const;
    bool checkForAlphaConfigKey() const;
    bool checkForNubraSSOIDP() const;
    bool shouldGoSSOFlow(std::uint32_t authenticatorId) const;
    bool isInZuqFlow() const;
    static bool checkVectorForErrorCode(const ServiceEventVectorPtr& events, std::uint32_t code);

    // Credential clean-ups.
    void clearSSOData();
    void clearSSOAuthorizationValueFromCredential(std::uint32_t authenticatorId);
    void clearAllCredentialAuthIds();
    void clearAllCredentialAuthIdsInday0();

    static std::int64_t now();

    // --- single sign-on during sign-in (LifeCycleSingleSignOn.cpp) ----------
    // A completion handler of a browser sign-on (bound to this object).
    using SsoDone = void (Impl::*)(ServiceEventVectorPtr);
    void postDiscoverySSOLoginFlow(std::uint32_t authenticatorId);
    void SSOLoginFlow(std::uint32_t authenticatorId);
    std::vector<unsigned int> getSecondarySSOServicesToAuthenticate();
    void doSingleSignOn(SsoDone done);
    void useSSOToAuthenticateDiscoveredServices(SsoDone done);
    void singleSignOnBrowserDisplayed(bool shown);
    void zuqalDoneAfterDiscoverySuccess(ServiceEventVectorPtr events);
    void singleSignOnDoneAfterDiscoverySuccess(ServiceEventVectorPtr events);
    void singleSignOnDoneAfterCredentialsRequired(ServiceEventVectorPtr events);
    void postSSODoneLoginFlow(std::uint32_t authenticatorId);
    void singleSignOnFailedWithErrors(ServiceEventVectorPtr events);
    void requireSSOBrowserFromUILayer();
    // True when it ended the attempt.
    bool checkForNubraZuqMigrationFlowAndExit();
    void CancelSingleSignOn();

    // --- session upkeep (LifeCycleSessionUpkeep.cpp) ------------------------
    void updateSSOSessionState(SingleSignOnSessionStateEnum::SingleSignOnSessionState state);
    void fireOnSSOSessionStateChanged();
    void recalculateSSOSessionState();
    void singleSignOnSessionExpired();
    // Any thread.
    void SuppressSSOSessionExpiryPrompt();
    void UnsuppressSSOSessionExpiryPrompt(bool promptIfExpired);
    // Dispatcher thread. Gives back the suppression that the fast login of a
    // single sign-on service took, if it holds one: once per fast login, at the start-up
    // handler's answer (logged in, login or start failed, logged out).
    void releaseFastLoginSuppression();
    // Any thread (the engine's timer thread).
    void singleSignOnRefreshTokenAboutToExpire();
    void RestablishSSOSession(bool loginTriggered);
    void singleSignOnDoneSessionRestablished(ServiceEventVectorPtr events);
    void ssoSessionRestablishedCallback(ServiceEventVectorPtr events);
    void RenewOAuthSession();
    void RefreshNewAccessToken();
    // The prompt state and callback lists (their members may be called on
    // any thread, see SSOSessionPrompts.h).
    SSOSessionPrompts& prompts() { return prompts_; }

    // --- reset (LifeCycleReset.cpp) ------------------------------------------
    void ResetData(std::shared_ptr<LifeCycleCallback> callback);
    void resetDataImpl();
    // Posts "fireResetAndRestart" to the background dispatcher.
    void postResetAndRestart();
    // Background-dispatcher thread.
    void fireResetAndRestart();
    void ResetToDay0Login();
    bool getResetOnStartPending() const { return resetOnStartPending_; }
    void setResetOnStartPending(bool pending);
    // Any thread.
    ResetProviderList& resetProviders() { return resetProviders_; }

private:
    // Steps shared by the three completion handlers.
    void singleSignOnDone(const char* name, ServiceEventVectorPtr events, bool afterCredentialsRequired);
    bool configEquals(const wchar_t* key, const char* value) const;

    std::weak_ptr<LifeCycleImpl> owner_;
    const std::shared_ptr<UnifiedFactory> factory_;
    const std::shared_ptr<ConfigurationServiceProvider> configProvider_;
    const std::shared_ptr<SingleSignOn> singleSignOn_;
    const std::shared_ptr<DiscoveryHandler> discoveryHandler_;
    const std::shared_ptr<StartupHandler> startupHandler_;
    const std::shared_ptr<CredentialsProvider> credentialsProvider_;
    const std::shared_ptr<ServiceEventManager> serviceEventManager_;
    const std::shared_ptr<LifeCycleTelemetryService> telemetry_;
    const std::shared_ptr<LifeCycleCapabilitiesImpl> capabilities_;

    // Dispatcher thread only. Begun at construction; a stop begins the next
    // attempt's (a Start keeps the one current then).
    draxel::RequestScope attempts_;
    std::shared_ptr<LifeCycleCallback> lifeCycleCallback_;
    std::uint32_t loginAuthenticator_ = 0;
    LifeCycleStateEnum::LifeCycleState lifeCycleState_ = LifeCycleStateEnum::SIGNEDOUT;
    // Whether a step of the file writer is open for the current state (see
    // fireOnStateChanged()).
    bool holdingWrites_ = false;
    SingleSignOnSessionStateEnum::SingleSignOnSessionState singleSignOnSessionState_ =
        SingleSignOnSessionStateEnum::NONE;
    // UTC microseconds.
    std::int64_t startTime_ = 0;
    std::int64_t discoveryStartTime_ = 0;
    std::int64_t loginStartTime_ = 0;
    // Set by a switch of the server's authentication method; consumed at the
    // next sign-out, which then forgets the old credentials.
    bool authSwitchPending_ = false;
    // The next Start resets the user's data first.
    bool resetOnStartPending_ = false;
    // The fast login of a single sign-on service holds one expiry-prompt
    // suppression until the start-up handler answers.
    bool fastLoginSuppressionHeld_ = false;
    // When singleSignOnSessionState_ last changed (wall clock).
    std::chrono::system_clock::time_point ssoSessionStateChangedAt_ = draxel::TimeSource::real()->wallNow();

    // Any thread (own locks and atomics).
    ResetProviderList resetProviders_;
    SSOSessionPrompts prompts_;

    mutable draxel::Mutex restrictionMutex_;
    std::shared_ptr<UnsupportedAuthenticatorCallback> unsupportedAuthenticatorCallback_ GUARDED_BY(restrictionMutex_);
    AuthenticatorIds supportedAuthenticators_ GUARDED_BY(restrictionMutex_);
};

// Forwards the answers of one attempt to the life cycle while that attempt
// is current; drops them (logged) afterwards. A dropped OnSystemLoggedIn
// logs the start-up handler out again, so the next attempt finds it as a
// stopped attempt would have left it. Dispatcher thread.
class AttemptGate : public DiscoveryCallback, public StartupHandlerCallback {
public:
    AttemptGate(std::shared_ptr<LifeCycleImpl::Impl> impl, draxel::RequestScope::Token attempt)
        : impl_(std::move(impl)), attempt_(std::move(attempt)) {}
    std::string getInterfaceName() const override { return "LifeCycleAttemptGate"; }

    void OnDiscoveryFinished(unsigned int authenticatorId) override;
    void OnDiscoveryFailed(ServiceEventVectorPtr events) override;
    void OnEmailAddressRequired() override;
    void OnCredentialsRequired(unsigned int authenticatorId) override;
    void OnAuthenticationFailed(ServiceEventVectorPtr events, unsigned int authenticatorId) override;

    void OnSystemStarted() override;
    void OnSystemStopped() override;
    void OnSystemLoggedIn() override;
    void OnSystemLoggedOut() override;
    void OnSystemStartFailed(ServiceEventVectorPtr events) override;
    void OnSystemLoginFailed(ServiceEventVectorPtr events) override;

private:
    // The life cycle when this gate's attempt is still current, else null
    // (logged with `what`).
    std::shared_ptr<LifeCycleImpl::Impl> current(const char* what) const;

    const std::shared_ptr<LifeCycleImpl::Impl> impl_;
    const draxel::RequestScope::Token attempt_;
};

}  // namespace DraxelUnified
