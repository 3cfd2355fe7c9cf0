// The sign-in state machine: start, discovery, path choice, login, the
// exits of a failed attempt, sign-out and the credential clean-ups.

#include "LifeCycleImplImpl.h"

#include <algorithm>
#include <sstream>

#include "LifeCycleCapabilitiesImpl.h"
#include "LifeCycleTelemetryService.h"
#include "ServiceEventImpl.h"
#include "draxel/CoalescedFileWriter.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/netutils/GlobalEdgeStateController.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "sso/SingleSignOn.h"
#include "system/ServiceEventManager.h"
#include "systemservice/DiscoveryHandler.h"
#include "systemservice/ServiceEvent.h"
#include "systemservice/StartupHandler.h"
#include "systemservice/StartupStateEnum.h"
#include "systemservice/records/ConfigurationServiceProvider.h"
#include "systemservice/records/CredentialsProvider.h"
#include "systemservice_interface/LifeCycleCallback.h"
#include "systemservice_interface/SystemService.h"
#include "systemservice_interface/UnsupportedAuthenticatorCallback.h"
#include "zarvikcoreutils/ScopedTimer.h"
#include "zarvikcoreutils/StringUtils.h"
#include "zarvikcoreutils/TimeUtils.h"

namespace DraxelUnified {

// Process-wide and atomic, so it can be read without the dispatcher thread. The exits below that
// ask for the mail address set it after the callback has returned; a completed sign-in clears it,
// while a new Start leaves it as it is.
std::atomic<bool> emailAddressScreenShown{false};

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("Life-Cycle-Logger");

using ZarvikCoreUtils::ScopedTimer;
using State = LifeCycleStateEnum::LifeCycleState;

// Begun in Start and ended by whichever exit closes the attempt: finishExit, the
// unsupported-authenticator exit or OnSystemLoggedIn. A new exit must end it too.
constexpr const char* kStartFlow = "LifeCycle.Start";
// Begun in Stop for a signed-in user and ended in OnSystemLoggedOut; stopping an attempt ends the
// start flow instead.
constexpr const char* kStopFlow = "LifeCycle.Stop";

// Exit paths reported to telemetry when a start flow ends. This one goes with OnSignInRequired,
// also where single sign-on plays no part, such as a stopped attempt or unreachable name servers.
constexpr const char* kSsoSignInRequired = "SSO_SIGN_IN_REQUIRED";
constexpr const char* kCredentialsRequired = "CREDENTIALS_REQUIRED";
constexpr const char* kEmailAddressRequired = "EMAIL_ADDRESS_REQUIRED";
constexpr const char* kLoggedIn = "LOGGED_IN";
constexpr const char* kUnsupportedAuthenticator = "UNSUPPORTED_AUTHENTICATOR";

// Discovery's event codes that choose the failure exit.
constexpr std::uint32_t kAuthenticationFailure = 1002;
// This code, 1002, 1004 and 1008 share one exit in OnDiscoveryFailed, which is tested before the
// edge's 1006.
constexpr std::uint32_t kCannotConnectToCorvixServer = 1003;
constexpr std::uint32_t kNoCorvixConfiguration = 1004;
constexpr std::uint32_t kCannotConnectToEdge = 1006;
// The name servers did not answer (or there is no interface): the address
// given is not at fault.
constexpr std::uint32_t kNoNetworkConnectivity = 1007;
constexpr std::uint32_t kUntrustedCertificate = 1008;
constexpr std::uint32_t kNoUserLookup = 1010;
// The system service's own events: a refused operation, a stopped attempt.
constexpr std::uint32_t kSignInStateRefused = 8;
// Lets the callback tell a sign-in ended by Stop from one that failed, since both arrive as
// OnSignInRequired.
constexpr std::uint32_t kSignInStopped = 9;
// Has the same value as kKelvo90 below but is used differently: it fills the service id of an
// event and is not passed as an authenticator.
constexpr std::uint32_t kSystemServiceId = 1000;

// Authenticator ids named by the flows.
constexpr std::uint32_t kKelvo90 = 1000;
constexpr std::uint32_t kEdge = 1001;
constexpr std::uint32_t kVoicemail = 1404;
constexpr std::uint32_t kQuandel = 1800;
constexpr std::uint32_t kZuqRefresh = 1801;
constexpr std::uint32_t kUCRefresh = 1901;
constexpr std::uint32_t kConferencing = 1201;
constexpr std::uint32_t kCallControl = 2100;

// The enum name of an authenticator id, for the failure log.
std::string authenticatorEnumName(std::uint32_t id) {
    // An id without a case gives an empty name. That affects the log text alone, since no decision
    // is based on the name.
    switch (id) {
        case 1000:
            return "Kelvo90Authenticator";
        case 1001:
            return "EdgeAuthenticator";
        case 1404:
            return "VoicemailAuthenticator";
        case 1500:
            return "LDAPAuthenticator";
        case 1800:
            return "QuandelAuthenticator";
        case 1801:
            return "ZuqRefreshAuthenticator";
        case 1901:
            return "UCRefreshAuthenticator";
        default:
            return std::string();
    }
}

ServiceEventVectorPtr emptyEvents() { return std::make_shared<ServiceEventVector>(); }

// One error event of the system service.
ServiceEventVectorPtr systemEvent(const std::shared_ptr<UnifiedFactory>& factory, std::uint32_t code) {
    // The list holds exactly one event, so a receiver can find the reason with a search for its
    // code, as checkVectorForErrorCode does.
    auto events = emptyEvents();
    events->push_back(std::make_shared<ServiceEventImpl>(
        factory, code, kSystemServiceId, ServiceEventSeverityEnum::ServiceEventSeverity(3), false, true));
    return events;
}

// Events as handed on: never null.
ServiceEventVectorPtr orEmpty(ServiceEventVectorPtr events) { return events ? std::move(events) : emptyEvents(); }

}  // namespace

// The telemetry helper is built from the member configProvider_, because the parameter of nearly
// the same name has been moved from by then; the capabilities use factory_ likewise. Members are
// initialised in the order of their declaration, so both must stay declared before their users.
LifeCycleImpl::Impl::Impl(std::shared_ptr<UnifiedFactory> factory, std::shared_ptr<SystemService> systemService,
                          std::shared_ptr<ConfigurationServiceProvider> configProvider,
                          std::shared_ptr<TelemetryService> telemetryService,
                          std::shared_ptr<SingleSignOn> singleSignOn,
                          std::shared_ptr<DiscoveryHandler> discoveryHandler,
                          std::shared_ptr<StartupHandler> startupHandler,
                          std::shared_ptr<CredentialsProvider> credentialsProvider,
                          std::shared_ptr<ServiceEventManager> serviceEventManager)
    : factory_(std::move(factory)),
      configProvider_(std::move(configProvider)),
      singleSignOn_(std::move(singleSignOn)),
      discoveryHandler_(std::move(discoveryHandler)),
      startupHandler_(std::move(startupHandler)),
      credentialsProvider_(std::move(credentialsProvider)),
      serviceEventManager_(std::move(serviceEventManager)),
      telemetry_(std::make_shared<LifeCycleTelemetryService>(configProvider_, std::move(telemetryService),
                                                             std::move(systemService))),
      capabilities_(std::make_shared<LifeCycleCapabilitiesImpl>(factory_)),
      supportedAuthenticators_(std::make_shared<std::vector<std::uint32_t>>()) {
    // Opens an attempt before the first gate is made, so that gate() has one to take a token from.
    attempts_.begin();
}

LifeCycleImpl::Impl::~Impl() {
    // The file writer belongs to the process and outlives this object. If the object goes while
    // discovering, signing in or signing out, the step begun in fireOnStateChanged must be closed
    // here, or the writer would go on holding files back.
    if (holdingWrites_) draxel::CoalescedFileWriter::process().endStep();
}

void LifeCycleImpl::Impl::EnsureUpdateAccess() const {
    factory_->getServicesDispatcher()->ensureUpdateAccess("SingleSignOn");
}

// Microseconds. The stored start times and the telemetry calls that measure from them all rely on
// this unit, so change them together.
std::int64_t LifeCycleImpl::Impl::now() { return ZarvikCoreUtils::TimeUtils::UTCNowInMicroseconds(); }

// --- start and stop ---------------------------------------------------------------

void LifeCycleImpl::Impl::Start(std::shared_ptr<LifeCycleCallback> callback) {
    EnsureUpdateAccess();
    // Without a callback there is nobody to tell of a refusal, so this case is logged and leaves
    // state and flow untouched.
    if (!callback) {
        DLOG_ERROR(kLog, "Start needs a callback; nothing is started");
        return;
    }
    // A stored callback means an attempt is running or the user is signed in. The state alone
    // would not show it: while the start-up handler is being started the state is still SIGNEDOUT,
    // and a second Start in that time is caught here.
    if (lifeCycleCallback_) {
        DLOG_ERROR(kLog, "Error: The current lifecycle state is not ready to start");
        refuseStart(std::move(callback));
        return;
    }
    // Covers the states that can exist without a stored callback, for example a reset in progress.
    if (lifeCycleState_ != LifeCycleStateEnum::SIGNEDOUT) {
        DLOG_ERROR(kLog, "Error: The current lifecycle state is not in a signed out state");
        refuseStart(std::move(callback));
        return;
    }
    ScopedTimer::TagBeginAsyncFlow(kStartFlow);
    ScopedTimer timer("LifeCycle.Start");
    // Stored before any work begins. From here on a second Start is refused, Stop recognises the
    // attempt even in SIGNEDOUT, and each exit finds the callback it has to call.
    lifeCycleCallback_ = std::move(callback);
    // The user starts this sign-in: its discovery looks at the network
    // afresh (the user may have moved in or out of the enterprise network
    // since the detector last looked). Retries and refetches do not.
    draxel::netutils::GlobalEdgeStateController::requestFreshLook();
    // With a reset due, discovery waits. Once the start-up handler has restarted, OnSystemStarted
    // finds the state RESETTING and posts doStartImpl, and the callback stored above serves that
    // later run.
    if (resetOnStartPending_) {
        resetDataImpl();
    } else {
        doStartImpl();
    }
}

// Begins the attempt whose callback Start has stored. If the start-up handler is stopped, it is
// started and OnSystemStarted goes on to discovery; otherwise discovery begins here. The method
// can run again after a reset, so its steps must bear repeating.
void LifeCycleImpl::Impl::doStartImpl() {
    EnsureUpdateAccess();
    DLOG_INFO(kLog, "Starting....");
    telemetry_->registerAsTelemetryCallback();
    // The base of the whole flow's duration. A run after a reset takes it afresh, so the time
    // spent before that run is not counted.
    startTime_ = now();
    if (startupHandler_->getCurrentState() == StartupStateEnum::STOPPED) {
        DLOG_INFO(kLog, "Startuphandler not started so starting it ...");
        // The state stays SIGNEDOUT until the handler answers, which is why attemptInProgress
        // looks at the stored callback in that state.
        startupHandler_->Start(gate());
        return;
    }
    DLOG_INFO(kLog, "Startuphandler already started so discovering ...");
    (void)singleSignOn_->getIsSSOEnabledFromConfig();
    // The same sequence stands at the end of OnSystemStarted, for the case where the handler had
    // to be started first. A change to one belongs in the other.
    discoveryStartTime_ = now();
    // Authenticator 0 stands for none known yet. It drops the id left by an earlier sign-in, so a
    // failure before discovery names one does not clear credentials under the old id.
    updateStateAndLoginAuthenticator(LifeCycleStateEnum::DISCOVERING, 0);
    performDiscovery();
}

// Has two meanings. For a signed-in user it starts a sign-out that ends in OnSystemLoggedOut;
// during an attempt it abandons the attempt and reports at once. In other states, such as signing
// out or resetting, the call is logged and ignored.
void LifeCycleImpl::Impl::Stop() {
    EnsureUpdateAccess();
    if (lifeCycleState_ != LifeCycleStateEnum::SIGNEDIN) {
        if (attemptInProgress()) {
            stopAttempt();
            return;
        }
        DLOG_ERROR(kLog, "Error: The current lifecycle state is not ready to stop");
        return;
    }
    ScopedTimer::TagBeginAsyncFlow(kStopFlow);
    ScopedTimer timer("LifeCycle.Stop");
    DLOG_INFO(kLog, "Stopping....");
    // Set before the logout is requested: a second Stop then finds neither SIGNEDIN nor an attempt
    // and does nothing, and the files written during the sign-out are gathered into one step.
    updateState(LifeCycleStateEnum::SIGNINGOUT);
    serviceEventManager_->suppressSignOutEvent();
    singleSignOn_->removeDiscoverySourceObserver();
    telemetry_->stopMonitoringIPFamilyTelemetry();
    // The answer comes to the state machine itself and not through a gate. A sign-out is no
    // attempt, so a change of attempt must not drop its answer.
    startupHandler_->Logout(shared_from_this());
}

// The fast-login flag was left by an earlier sign-in (see OnSystemLoggedIn). Both kinds of
// discovery answer the same callbacks, so the steps that follow check the flag again instead of
// being told which kind ran.
void LifeCycleImpl::Impl::performDiscovery() {
    if (credentialsProvider_->getFastLoginEnabled()) {
        discoveryHandler_->FastDiscover(gate());
    } else {
        discoveryHandler_->Discover(gate());
    }
}

// Wraps the state machine for one handler call. The token is taken now, so answers are passed on
// while this attempt is current and dropped once attempts_.begin() has run. Handler calls that
// belong to an attempt must use a gate; passing the state machine itself would let late answers
// disturb the next sign-in.
std::shared_ptr<AttemptGate> LifeCycleImpl::Impl::gate() {
    return std::make_shared<AttemptGate>(shared_from_this(), attempts_.token());
}

// The refused callback is not stored, so the attempt or session that caused the refusal keeps its
// own callback and goes on undisturbed.
void LifeCycleImpl::Impl::refuseStart(std::shared_ptr<LifeCycleCallback> callback) {
    // Posted: the caller hears the refusal after Start has returned, never
    // from inside it.
    auto events = systemEvent(factory_, kSignInStateRefused);
    // The lambda owns the callback and the events, so both live until the dispatcher runs it,
    // whatever the caller releases meanwhile.
    factory_->getServicesDispatcher()->enqueue(
        [callback = std::move(callback), events] { callback->OnSignInRequired(events); }, "LifeCycle.StartRefused");
}

// Decides whether Stop abandons an attempt. BROWSER_DISPLAYED counts, since the user may stop
// while the sign-in page is open.
bool LifeCycleImpl::Impl::attemptInProgress() const {
    switch (lifeCycleState_) {
        case LifeCycleStateEnum::DISCOVERING:
        case LifeCycleStateEnum::SIGNINGIN:
        case LifeCycleStateEnum::BROWSER_DISPLAYED:
            return true;
        case LifeCycleStateEnum::SIGNEDOUT:
            // The start-up handler is being started for a stored attempt.
            return lifeCycleCallback_ != nullptr;
        // SIGNEDIN is handled by Stop before it asks; signing out and resetting must run to their
        // end.
        default:
            return false;
    }
}

// Ends an attempt without waiting for the handlers. For example, Stop during DISCOVERING retires
// the token, moves the state to SIGNEDOUT and calls OnSignInRequired with a single event of code
// 9; a discovery answer that arrives later is dropped by its gate.
void LifeCycleImpl::Impl::stopAttempt() {
    DLOG_INFO(kLog, "Stopping the sign-in in progress in state " << LifeCycleStateEnum::toString(lifeCycleState_));
    // Every answer still owed to the stopped attempt is dropped from now on.
    attempts_.begin();
    // The capability serves as the record that a sign-in page can be cancelled, so the engine is
    // asked to cancel just in that case.
    if (capabilities_->getCanCancelSingleSignOn()) {
        capabilities_->setCanCancelSingleSignOn(false);
        singleSignOn_->cancelSingleSignOn();
    }
    releaseFastLoginSuppression();
    updateSSOSessionState(SingleSignOnSessionStateEnum::NONE);
    // When the start-up handler was still starting, the state is SIGNEDOUT already and observers
    // hear nothing here; the callback below is then the sole notice.
    updateState(LifeCycleStateEnum::SIGNEDOUT);
    singleSignOn_->removeDiscoverySourceObserver();
    clearSSOData();
    const auto events = systemEvent(factory_, kSignInStopped);
    // Comes last, because the callback may call Start at once. A clean-up placed after it would
    // hit the new attempt.
    finishExit([&](LifeCycleCallback& callback) { callback.OnSignInRequired(events); }, kSsoSignInRequired, events);
}

// --- start-up handler callbacks -------------------------------------------------------

void LifeCycleImpl::Impl::OnSystemStarted() {
    EnsureUpdateAccess();
    // Runs before either branch, so the restored values are in the configuration by the time a
    // discovery begins.
    credentialsProvider_->restoreProfileAndSuggestedUsernameToConfigAfterReset();
    if (lifeCycleState_ == LifeCycleStateEnum::RESETTING) {
        // Restarted by a reset: the second run of doStartImpl discovers.
        updateState(LifeCycleStateEnum::SIGNEDOUT);
        ScopedTimer::TagEndAsyncFlow("LifeCycle.Reset");
        // Posted, so this callback of the start-up handler has returned before doStartImpl queries
        // and calls that handler again. The captured pointer keeps the state machine alive until
        // then.
        factory_->getServicesDispatcher()->enqueue([self = shared_from_this()] { self->doStartImpl(); }, "doStartImpl");
        return;
    }
    ScopedTimer timer("LifeCycle.OnSystemStartSucceeded");
    DLOG_INFO(kLog, "OnSystemStartSucceeded- Callback received");
    (void)singleSignOn_->getIsSSOEnabledFromConfig();
    discoveryStartTime_ = now();
    // State and authenticator are set together, as in doStartImpl, before discovery is asked for.
    updateStateAndLoginAuthenticator(LifeCycleStateEnum::DISCOVERING, 0);
    performDiscovery();
}

// The middle step of a reset: the handler has stopped, so the data can be reset and the handler
// restarted, which leads to OnSystemStarted. A normal sign-out ends in OnSystemLoggedOut instead,
// so in any other state this call is just logged.
void LifeCycleImpl::Impl::OnSystemStopped() {
    EnsureUpdateAccess();
    ScopedTimer timer("LifeCycle.OnSystemStopped");
    DLOG_INFO(kLog, "OnSystemStopped - Callback received");
    if (lifeCycleState_ == LifeCycleStateEnum::RESETTING) {
        postResetAndRestart();
        return;
    }
    DLOG_ERROR(kLog, "Unexpected OnSystemStopped received, while not resetting");
}

void LifeCycleImpl::Impl::OnSystemLoggedIn() {
    EnsureUpdateAccess();
    ScopedTimer timer("LifeCycle.OnSystemLoggedIn");
    DLOG_INFO(kLog, "OnSystemLoggedIn - Callback received");
    // A repeated answer is ignored. Otherwise the callback would hear OnSignedIn twice and the end
    // of the flow would be reported twice.
    if (lifeCycleState_ == LifeCycleStateEnum::SIGNEDIN) {
        return;
    }
    // Measured from loginStartTime_, which the login paths set just before they call the start-up
    // handler.
    telemetry_->updateTelemetryInteger("primary_auth/duration",
                                       static_cast<std::int32_t>(telemetry_->calcSecondsSinceTime(loginStartTime_)));
    telemetry_->updateTelemetryInteger(
        "discovery/duration", static_cast<std::int32_t>(telemetry_->calcSecondsSinceTime(discoveryStartTime_)));
    const std::string name = factory_->getAuthenticatorName(loginAuthenticator_);
    DLOG_INFO(kLog, "Updating telemetry Login record primary_auth.type to be: " << name);
    telemetry_->updateTelemetryString("type", name);

    // Changed before the callback is called, so a callback that reads the state sees SIGNEDIN. The
    // change also ends the file writer's step.
    updateState(LifeCycleStateEnum::SIGNEDIN);
    emailAddressScreenShown = false;
    telemetry_->startMonitoringIPFamilyTelemetry();

    const bool startupAuthenticationRequired = isStartupAuthenticationRequired();
    // Reported before the flag is changed below, so telemetry shows how this sign-in ran. A first
    // full sign-in reports false, even though the flag is true right afterwards.
    telemetry_->updateTelemetryBoolean("fast_login", credentialsProvider_->getFastLoginEnabled());
    telemetry_->updateTelemetryBoolean("startup_authentication_required", startupAuthenticationRequired);
    // Chooses the path of the next sign-in. If authentication is required at every start, fast
    // login is off and the next one goes through full discovery and login; otherwise it may take
    // the fast path.
    if (startupAuthenticationRequired) {
        credentialsProvider_->setFastLoginEnabled(false);
        DLOG_INFO(kLog, "set fast login disabled");
    } else {
        credentialsProvider_->setFastLoginEnabled(true);
        DLOG_INFO(kLog, "set fast login Enabled");
    }
    // The callback stays stored while signed in: it hears the sign-out.
    if (auto callback = lifeCycleCallback_) {
        // The local copy keeps the callback alive for the call, even if the stored one is released
        // while OnSignedIn runs.
        callback->OnSignedIn();
    }
    // Fast login was just switched on: after every sign-in of a single
    // sign-on service, unless authentication is required at every start.
    releaseFastLoginSuppression();
    // Two kinds of sign-in qualify: an authenticator that itself uses single sign-on or token
    // reuse, and the flow that isInZuqFlow recognises while single sign-on is enabled. The
    // fast-login test also skips the case in which the flag was switched off above.
    if ((shouldGoSSOFlow(loginAuthenticator_) || (singleSignOn_->isSSOEnabled() && isInZuqFlow())) &&
        credentialsProvider_->getFastLoginEnabled() && !isStartupAuthenticationRequired()) {
        RestablishSSOSession(true);
    }
    ScopedTimer::TagEndAsyncFlow(kStartFlow);
    telemetry_->endSuccessStartFlow(kLoggedIn, startTime_);
}

// Ends a sign-out begun by Stop. The state change and all clean-ups come before the callback,
// since the callback may start the next sign-in, whose credentials a later clean-up would wipe.
void LifeCycleImpl::Impl::OnSystemLoggedOut() {
    EnsureUpdateAccess();
    ScopedTimer timer("LifeCycle.OnSystemLoggedOut");
    DLOG_INFO(kLog, "OnSystemLoggedOut - Callback received");
    releaseFastLoginSuppression();
    updateSSOSessionState(SingleSignOnSessionStateEnum::NONE);
    updateState(LifeCycleStateEnum::SIGNEDOUT);
    DLOG_INFO(kLog, "OnSystemStopped - LifeCycle.Stop - OnSignInRequired");
    singleSignOn_->removeDiscoverySourceObserver();
    clearSSOData();
    // Clearing the stored authorization values and switching fast login off both serve the same
    // end: the next start has to ask the user again.
    if (isStartupAuthenticationRequired()) {
        clearAllCredentialAuthIds();
        credentialsProvider_->setFastLoginEnabled(false);
        DLOG_INFO(kLog, "Clearing Credentials - STARTUP_AUTHENTICATION_REQUIRED is true.");
    }
    // Applies to one sign-out, as the flag is cleared with it. It does not depend on the branch
    // above, and both may run in the same sign-out.
    if (authSwitchPending_) {
        for (const std::uint32_t id : {kVoicemail, kCallControl, kUCRefresh}) {
            credentialsProvider_->clearCredentialForAuthSwitch(id);
        }
        singleSignOn_->clearSSOInfoStore();
        authSwitchPending_ = false;
    }
    // Taking the callback out also makes Start possible again, because Start refuses while one is
    // stored. The empty event list marks an ordinary sign-out, in contrast to the event of code 9
    // for a stopped attempt.
    if (auto callback = copyAndReleaseLifeCycleCallback()) {
        callback->OnSignInRequired(emptyEvents());
    }
    ScopedTimer::TagEndAsyncFlow(kStopFlow);
}

// The start-up handler could not start, so no discovery has run in this attempt. Whatever the
// events say, the user is sent back to the mail address, and the events are handed on for display
// or logging.
void LifeCycleImpl::Impl::OnSystemStartFailed(ServiceEventVectorPtr events) {
    EnsureUpdateAccess();
    ScopedTimer timer("LifeCycle.OnSystemStartFailed");
    DLOG_INFO(kLog, "OnSystemStartFailed - Callback received");
    releaseFastLoginSuppression();
    events = orEmpty(std::move(events));
    telemetry_->updateTelemetryBoolean("user_prompted", true);
    updateState(LifeCycleStateEnum::SIGNEDOUT);
    singleSignOn_->removeDiscoverySourceObserver();
    clearSSOData();
    clearAllCredentialAuthIdsInday0();
    // The events go both to the callback and to telemetry. The lambda may capture by reference, as
    // finishExit calls it before returning.
    finishExit([&](LifeCycleCallback& callback) { callback.OnUserProfileEmailAddressRequired(events); },
               kEmailAddressRequired, events);
    emailAddressScreenShown = true;
}

// The exit depends on the authenticator that failed. With single sign-on the user must sign in
// anew through OnSignInRequired; otherwise the callback is asked for new credentials for the same
// authenticator.
void LifeCycleImpl::Impl::OnSystemLoginFailed(ServiceEventVectorPtr events) {
    EnsureUpdateAccess();
    ScopedTimer timer("LifeCycle.OnSystemLoginFailed");
    events = orEmpty(std::move(events));
    telemetry_->updateTelemetryInteger("primary_auth/duration",
                                       static_cast<std::int32_t>(telemetry_->calcSecondsSinceTime(loginStartTime_)));
    DLOG_INFO(kLog, "OnSystemLoginFailed - Callback received");
    releaseFastLoginSuppression();
    // Precedes the exits, which rely on the state being SIGNEDOUT when they call the callback.
    updateState(LifeCycleStateEnum::SIGNEDOUT);
    if (shouldGoSSOFlow(loginAuthenticator_) || checkForAlphaConfigKey()) {
        DLOG_INFO(kLog, "OnSystemLoginFailed - Service is SSO Enabled");
        singleSignOn_->removeDiscoverySourceObserver();
        clearSSOData();
        // Has no effect while fast login is on, so a failed fast login keeps the stored
        // authorization values for another try.
        clearAllCredentialAuthIdsInday0();
        finishExit([&](LifeCycleCallback& callback) { callback.OnSignInRequired(events); }, kSsoSignInRequired, events);
        return;
    }
    // Unlike the branch above, this path leaves the single sign-on data and the stored
    // authorization values alone.
    DLOG_INFO(kLog, "OnSystemLoginFailed - Service is not SSO Enabled");
    telemetry_->updateTelemetryBoolean("user_prompted", true);
    const std::uint32_t id = loginAuthenticator_;
    finishExit([&](LifeCycleCallback& callback) { callback.OnCredentialsRequired(id, events); }, kCredentialsRequired,
               events);
}

// --- discovery callbacks ---------------------------------------------------------------

void LifeCycleImpl::Impl::OnDiscoveryFinished(unsigned int authenticatorId) {
    EnsureUpdateAccess();
    ScopedTimer timer("LifeCycle.OnDiscoveryFinished");
    DLOG_INFO(kLog, "OnDiscoveryFinished - Callback received");
    telemetry_->updateTelemetryInteger(
        "discovery/duration", static_cast<std::int32_t>(telemetry_->calcSecondsSinceTime(discoveryStartTime_)));
    // The rest is shared with OnDiscoveryFailed, which enters the same flow with a remembered id
    // when a fast login finds no server.
    DiscoveryFinishedFlow(authenticatorId);
}

// Picks the way to sign in once the authenticator is known. The order matters: a restriction ends
// the attempt first, then fast login is preferred to any sign-in page, then comes the page for the
// Zuq flow, then the one for an authenticator with single sign-on, and last a plain login with
// stored credentials.
void LifeCycleImpl::Impl::DiscoveryFinishedFlow(std::uint32_t authenticatorId) {
    DLOG_INFO(kLog, "DiscoveryFinishedFlow");
    const std::string name = factory_->getAuthenticatorName(authenticatorId);
    // The provider may be null here, as in configEquals; the sign-in then goes on without these
    // two records.
    if (configProvider_) {
        configProvider_->setConfigValue(L"last_primary_auth", name);
        // Support is assumed unless the setting reads "false", in any letter case.
        telemetry_->updateTelemetryBoolean("support_voice_push", !configEquals(L"EnableVoicePush", "false"));
    }
    telemetry_->processUpgradeTelemetryData();
    // Remembered so that a later fast login can go on without discovery: OnDiscoveryFailed takes
    // the authenticator id from these primary credentials.
    credentialsProvider_->setPrimaryCredentials(credentialsProvider_->getCredentialsForAuthenticator(authenticatorId));
    updateStateAndLoginAuthenticator(LifeCycleStateEnum::SIGNINGIN, authenticatorId);
    telemetry_->updateTelemetryString("type", name);

    // Example: limitSupport allowed 1201 and discovery answers 1000. The state returns to
    // SIGNEDOUT, OnUnsupportedAuthenticator(1000) is called, and the restriction is gone for the
    // next attempt.
    if (!isAuthenticatorSupported(authenticatorId)) {
        updateState(LifeCycleStateEnum::SIGNEDOUT);
        clearSSOData();
        // Releases the life cycle callback too, without calling it, so this outcome reaches the
        // unsupported-authenticator callback alone.
        auto unsupported = copyAndReleaseUnsupportedCallback();
        if (unsupported) {
            unsupported->OnUnsupportedAuthenticator(authenticatorId);
        }
        // finishExit cannot be used here, since it would call the life cycle callback; the flow is
        // therefore ended by hand.
        ScopedTimer::TagEndAsyncFlow(kStartFlow);
        telemetry_->endFailedStartFlow(kUnsupportedAuthenticator, startTime_);
        return;
    }

    // The same test stands in OnDiscoveryFailed, so an attempt that falls back to the remembered
    // authenticator also arrives here and takes the fast path.
    if (credentialsProvider_->getFastLoginEnabled() && !isStartupAuthenticationRequired()) {
        DLOG_INFO(kLog, "Profile enabled for fast login");
        postDiscoveryFastLoginFlow(authenticatorId);
        return;
    }
    if (singleSignOn_->isSSOEnabled() && isInZuqFlow()) {
        DLOG_INFO(kLog, "Zuq Endpoint detected in Cas Discovery - Zuqal Login");
        // The member function is the continuation for a successful page. This attempt goes on from
        // there, so nothing is finished here.
        doSingleSignOn(&Impl::zuqalDoneAfterDiscoverySuccess);
        return;
    }
    if (shouldGoSSOFlow(authenticatorId)) {
        DLOG_DEBUG(kLog, "SSO Enabled and some services configured for SSO - postDiscoverySSOLoginFlow");
        postDiscoverySSOLoginFlow(authenticatorId);
        DLOG_DEBUG(kLog, "All done!");
        return;
    }
    DLOG_DEBUG(kLog, "SSO Disabled or no services configured for SSO so proceeding with login creds check");
    postDiscoveryLoginFlow(authenticatorId);
}

// Signs in with what is stored from an earlier sign-in. Three cases leave early: the migration
// check takes over, the Zuq flow has no stored credentials for 1800, or the engine has no browser.
// Otherwise the session state is prepared for single sign-on and the start-up handler logs in.
void LifeCycleImpl::Impl::postDiscoveryFastLoginFlow(std::uint32_t authenticatorId) {
    ScopedTimer timer("LifeCycle.postDiscoveryFastLoginFlow");
    DLOG_INFO(kLog, "Proceeding with fast login ...");
    loginStartTime_ = now();
    if (checkForNubraZuqMigrationFlowAndExit()) {
        return;
    }
    const bool zuqFlow = singleSignOn_->isSSOEnabled() && isInZuqFlow();
    if (zuqFlow) {
        const auto cloud = credentialsProvider_->getCredentialsForAuthenticator(kQuandel);
        // The Zuq flow cannot log in fast with an empty credential for 1800, so the sign-in page
        // is shown as in a first sign-in.
        if (cloud && cloud->getIsEmpty()) {
            DLOG_INFO(kLog, "Zuq Endpoint detected in Cas Discovery - Zuqal Login");
            doSingleSignOn(&Impl::zuqalDoneAfterDiscoverySuccess);
            return;
        }
    }
    if (shouldGoSSOFlow(authenticatorId) || zuqFlow) {
        // Checked before the suppression below is taken, so this early return leaves none to be
        // released.
        if (!singleSignOn_->isSSOBrowserAvailable()) {
            requireSSOBrowserFromUILayer();
            return;
        }
        DLOG_INFO(kLog,
                  "Fast Login SSO so calculating SSO session status first and registering for cred changes next...");
        prompts_.setPromptFired(false);
        // No expiry prompt until the fast login has ended: the start-up
        // handler's answer releases this suppression once, whichever it is.
        if (!fastLoginSuppressionHeld_) {
            // The flag pairs each suppression with one release. Without it, two fast logins before
            // an answer would raise the count by two while the release lowers it by one, and the
            // expiry prompt would stay silent.
            prompts_.suppress();
            fastLoginSuppressionHeld_ = true;
        }
        // Must precede the test for ESTABLISHED below, which reads the state calculated here.
        recalculateSSOSessionState();
        singleSignOn_->registerForSSOCredentialVerifiedChanges();
        singleSignOn_->registerDiscoverySourceObserver();
        singleSignOn_->initiateSingleSignOnParameters();
        // Timers are rebuilt from the cached credentials just for a session that still holds; in
        // any other state there is no running session for them to watch.
        if (singleSignOnSessionState_ == SingleSignOnSessionStateEnum::ESTABLISHED) {
            singleSignOn_->recreateTimersFromCachedCredentials();
        }
    }
    // Reached with and without single sign-on. The gate brings back OnSystemLoggedIn or
    // OnSystemLoginFailed, and both release the suppression if it is held.
    startupHandler_->FastLogin(authenticatorId, gate());
}

// The plain login, without single sign-on. Stored credentials are used as they are, and it is the
// login itself that finds out whether they still work; a refusal comes back as
// OnSystemLoginFailed.
void LifeCycleImpl::Impl::postDiscoveryLoginFlow(std::uint32_t authenticatorId) {
    ScopedTimer timer("LifeCycle.postDiscoveryLoginFlow");
    DLOG_INFO(kLog, "postDiscoveryLoginFlow - Checking if Credentials are empty");
    const auto credentials = credentialsProvider_->getCredentialsForAuthenticator(authenticatorId);
    // A missing record and an empty one are treated alike: both lead to the prompt.
    if (credentials && !credentials->getIsEmpty()) {
        DLOG_DEBUG(kLog, "Creds already verified, proceeding with login");
        // Set before Login, because both answers measure the login's duration from it.
        loginStartTime_ = now();
        startupHandler_->Login(authenticatorId, gate());
        return;
    }
    DLOG_INFO(kLog, "Login creds not verified yet so prompting client with creds required callback");
    // The event list is empty because nothing has failed; credentials are just missing.
    askUserForCredentials(emptyEvents(), authenticatorId);
}

// Ends the attempt and leaves the next step to the user. Since finishExit releases the stored
// callback, the caller must call Start again once the credentials are entered.
void LifeCycleImpl::Impl::askUserForCredentials(const ServiceEventVectorPtr& events, std::uint32_t authenticatorId) {
    const ServiceEventVectorPtr handed = orEmpty(events);
    telemetry_->updateTelemetryBoolean("user_prompted", true);
    updateState(LifeCycleStateEnum::SIGNEDOUT);
    // Null selects the telemetry call without events. After OnAuthenticationFailed the events thus
    // reach the callback but not the telemetry record.
    finishExit([&](LifeCycleCallback& callback) { callback.OnCredentialsRequired(authenticatorId, handed); },
               kCredentialsRequired, nullptr);
}

// Discovery cannot go on without credentials for this authenticator. With single sign-on the
// attempt stays open while the page is shown; otherwise it ends and the callback is asked for
// them.
void LifeCycleImpl::Impl::OnCredentialsRequired(unsigned int authenticatorId) {
    EnsureUpdateAccess();
    ScopedTimer timer("LifeCycle.OnCredentialsRequired");
    telemetry_->updateTelemetryInteger(
        "discovery/duration", static_cast<std::int32_t>(telemetry_->calcSecondsSinceTime(discoveryStartTime_)));
    DLOG_INFO(kLog, "OnCredentialsRequired - Callback received");
    // Discovery is not finished, so the state stays DISCOVERING and normally just the
    // authenticator changes. Recording the id matters, because checks such as
    // checkForAlphaConfigKey read it.
    updateStateAndLoginAuthenticator(LifeCycleStateEnum::DISCOVERING, authenticatorId);
    if (shouldGoSSOFlow(authenticatorId)) {
        DLOG_DEBUG(kLog, "SSO Enabled and ServiceID: " << authenticatorId << " is configured for SSO - doSingleSignOn");
        // On success discovery runs again, with the stored tokens.
        doSingleSignOn(&Impl::singleSignOnDoneAfterCredentialsRequired);
        return;
    }
    askUserForCredentials(emptyEvents(), authenticatorId);
}

// Discovery had no usable mail address. The attempt ends with a request for one and an empty event
// list, since this is no error.
void LifeCycleImpl::Impl::OnEmailAddressRequired() {
    EnsureUpdateAccess();
    ScopedTimer timer("LifeCycle.OnEmailAddressRequired");
    telemetry_->updateTelemetryInteger(
        "discovery/duration", static_cast<std::int32_t>(telemetry_->calcSecondsSinceTime(discoveryStartTime_)));
    DLOG_INFO(kLog, "OnEmailAddressRequired - Callback received");
    updateState(LifeCycleStateEnum::SIGNEDOUT);
    clearSSOData();
    // Cleared before the callback runs. The callback may supply a new address at once, which a
    // later clear would remove.
    credentialsProvider_->clearUserProfileEmailAddress();
    telemetry_->updateTelemetryBoolean("user_prompted", true);
    finishExit([](LifeCycleCallback& callback) { callback.OnUserProfileEmailAddressRequired(emptyEvents()); },
               kEmailAddressRequired, nullptr);
    emailAddressScreenShown = true;
}

// The server refused the credentials during discovery. Unlike OnCredentialsRequired, no sign-in
// page is opened from here: the attempt ends and the events tell the caller why.
void LifeCycleImpl::Impl::OnAuthenticationFailed(ServiceEventVectorPtr events, unsigned int authenticatorId) {
    EnsureUpdateAccess();
    ScopedTimer timer("LifeCycle.OnAuthenticationFailed");
    events = orEmpty(std::move(events));
    telemetry_->updateTelemetryInteger(
        "discovery/duration", static_cast<std::int32_t>(telemetry_->calcSecondsSinceTime(discoveryStartTime_)));
    DLOG_INFO(kLog, "OnAuthenticationFailed - Callback received");
    if (shouldGoSSOFlow(authenticatorId)) {
        updateState(LifeCycleStateEnum::SIGNEDOUT);
        // Drops the refused authorization values of this one authenticator, so the next attempt
        // does not present them again. Those of other authenticators stay.
        credentialsProvider_->clearAuthorizationValuesFromCredential(authenticatorId);
        finishExit([&](LifeCycleCallback& callback) { callback.OnSignInRequired(events); }, kSsoSignInRequired, events);
        DLOG_DEBUG(kLog, "On Authentication Failed - Calling OnSignInRequired");
        return;
    }
    askUserForCredentials(events, authenticatorId);
}

// Tries to save a fast login first and reports failure otherwise. With fast login on, the
// remembered authenticator replaces discovery's answer, or a full discovery is run once. With it
// off, the event codes choose which callback ends the attempt.
void LifeCycleImpl::Impl::OnDiscoveryFailed(ServiceEventVectorPtr events) {
    EnsureUpdateAccess();
    ScopedTimer timer("LifeCycle.OnDiscoveryFailed");
    events = orEmpty(std::move(events));
    DLOG_INFO(kLog, "OnDiscoveryFailed - Callback received");
    telemetry_->updateTelemetryInteger(
        "discovery/duration", static_cast<std::int32_t>(telemetry_->calcSecondsSinceTime(discoveryStartTime_)));

    // A user who signed in before may be able to sign in although discovery finds no server, so
    // failure here is not yet the end.
    if (credentialsProvider_->getFastLoginEnabled() && !isStartupAuthenticationRequired()) {
        const auto primary = credentialsProvider_->getPrimaryCredentials();
        if (primary) {
            DLOG_INFO(kLog,
                      "Discovery Failed During Fast Login so using last known authid with discovery finished flow");
            // Example: the primary credentials are those of 1000. The flow runs as if discovery
            // had answered 1000 and, with fast login still on, normally leads to FastLogin for
            // 1000.
            DiscoveryFinishedFlow(primary->getAuthenticatorId());
            return;
        }
        DLOG_ERROR(kLog,
                   "Discovery Failed During Fast Login but Last Login id could not be determined so proceeding with "
                   "discovery failure flow");
        // The attempt goes on: the state stays DISCOVERING and the callback stays stored. The
        // discovery start time is not taken again either, so the reported duration covers both
        // tries.
        clearSSOData();
        credentialsProvider_->setFastLoginEnabled(false);
        DLOG_INFO(kLog, "Try the service discovery at the second time with Fast Login disabled");
        // Fast login is off now: a second failure takes the exits below.
        discoveryHandler_->Discover(gate());
        return;
    }

    updateState(LifeCycleStateEnum::SIGNEDOUT);
    clearSSOData();
    clearAllCredentialAuthIdsInday0();
    // First match wins: an authentication failure, then the call-control
    // server's failures, both before the edge's, then name servers that did
    // not answer. Only what remains sends the user back to the address.
    if (checkVectorForErrorCode(events, kAuthenticationFailure) ||
        checkVectorForErrorCode(events, kCannotConnectToCorvixServer) ||
        checkVectorForErrorCode(events, kNoCorvixConfiguration) ||
        checkVectorForErrorCode(events, kUntrustedCertificate)) {
        // Example: with the events 1006 and 1003 in one list this branch is taken, whatever their
        // order, because each code is searched for in the whole list.
        forwardAppropriateDiscoveryFailedCallback(kKelvo90, events);
    } else if (checkVectorForErrorCode(events, kCannotConnectToEdge)) {
        forwardAppropriateDiscoveryFailedCallback(kEdge, events);
    } else if (checkVectorForErrorCode(events, kNoNetworkConnectivity)) {
        DLOG_DEBUG(kLog, "OnDiscoveryFailed: the name servers cannot be reached - Calling OnSignInRequired");
        finishExit([&](LifeCycleCallback& callback) { callback.OnSignInRequired(events); }, kSsoSignInRequired, events);
    } else if (checkVectorForErrorCode(events, kNoUserLookup)) {
        // A failed discovery has named no authenticator, so the id is given here instead of being
        // read from loginAuthenticator_.
        finishExit([&](LifeCycleCallback& callback) { callback.OnCredentialsRequired(kKelvo90, events); },
                   kUnsupportedAuthenticator, events);
    } else {
        telemetry_->updateTelemetryBoolean("user_prompted", true);
        finishExit([&](LifeCycleCallback& callback) { callback.OnUserProfileEmailAddressRequired(events); },
                   kEmailAddressRequired, events);
        emailAddressScreenShown = true;
    }
}

// The id serves the log line alone; callback and telemetry get the same for each authenticator.
void LifeCycleImpl::Impl::forwardAppropriateDiscoveryFailedCallback(std::uint32_t authenticatorId,
                                                                    const ServiceEventVectorPtr& events) {
    DLOG_DEBUG(kLog,
               "OnDiscoveryFailed for " << authenticatorEnumName(authenticatorId) << " - Calling OnSignInRequired");
    finishExit([&](LifeCycleCallback& callback) { callback.OnSignInRequired(events); }, kSsoSignInRequired, events);
}

// --- ending an attempt -------------------------------------------------------------------

std::shared_ptr<LifeCycleCallback> LifeCycleImpl::Impl::copyAndReleaseLifeCycleCallback() {
    // The member is empty before the caller uses the copy. This lets the callback call Start from
    // inside its own call, as Start refuses while a callback is stored. The support restriction
    // ends with it, so it holds for one attempt.
    auto copy = std::move(lifeCycleCallback_);
    lifeCycleCallback_.reset();
    (void)releaseSupportRestriction();
    DLOG_INFO(kLog, "Lifecyleimpl's unsupportedAuthenticatorCallback is reset, and its' lifeCycleCallback is reset.");
    return copy;
}

// The counterpart for a refused authenticator: here the life cycle callback is dropped uncalled
// and the other one is returned. The result may be null, as limitSupport accepts a null callback,
// so callers must test it.
std::shared_ptr<UnsupportedAuthenticatorCallback> LifeCycleImpl::Impl::copyAndReleaseUnsupportedCallback() {
    lifeCycleCallback_.reset();
    auto copy = releaseSupportRestriction();
    DLOG_INFO(kLog, "LifeCycleImpl's unsupportedAuthenticatorCallback is reset, and its' lifeCycleCallback is reset.");
    return copy;
}

// The common end of an attempt that did not sign in: it releases the callbacks, calls the life
// cycle callback, then closes the flow and its telemetry. Callers set the state to SIGNEDOUT and
// finish their clean-ups first, since a Start from inside the callback is refused in any other
// state.
void LifeCycleImpl::Impl::finishExit(const std::function<void(LifeCycleCallback&)>& call, const std::string& exitPath,
                                     const ServiceEventVectorPtr& events) {
    // Kept alive across the call: the callback may start the next attempt.
    const auto self = shared_from_this();
    // Copied before the call, because a Start from inside the callback may overwrite startTime_.
    // If this attempt began at 1,000,000 and the next at 9,000,000, the failure must still be
    // measured from 1,000,000.
    const std::int64_t startTime = startTime_;
    // With no callback stored the call is skipped, but the flow and its telemetry are still
    // closed.
    if (auto callback = copyAndReleaseLifeCycleCallback()) {
        call(*callback);
    }
    ScopedTimer::TagEndAsyncFlow(kStartFlow);
    // Null and empty differ here: null means the exit has no events to report, while an empty list
    // still goes through the call that takes events.
    if (events) {
        telemetry_->endFailedStartFlow(events, exitPath, startTime);
    } else {
        telemetry_->endFailedStartFlow(exitPath, startTime);
    }
}

// --- support restriction ---------------------------------------------------------------------

void LifeCycleImpl::Impl::limitSupport(std::shared_ptr<UnsupportedAuthenticatorCallback> callback,
                                       AuthenticatorIds authenticatorIds) {
    if (callback) {
        DLOG_INFO(kLog, "A new UnsupportedAuthenticatorCallback was recieved");
    } else {
        DLOG_WARNING(kLog, "A null UnsupportedAuthenticatorCallback was recieved");
    }
    if (authenticatorIds) {
        std::ostringstream ids;
        for (const std::uint32_t id : *authenticatorIds) {
            ids << id << ' ';
        }
        DLOG_INFO(kLog, "Limiting Support to the following AuthenticatorIds: " << ids.str());
    } else {
        DLOG_WARNING(kLog, "A null List of Authenticators was recieved");
    }
    // Taken after the logging, so no text is built under the lock. Both members change under the
    // same lock, so a reader on another thread cannot see the callback of one call with the list
    // of another.
    draxel::ScopedLock lock(restrictionMutex_);
    unsupportedAuthenticatorCallback_ = std::move(callback);
    // The list is shared with the caller and not copied. Changing its contents afterwards would
    // bypass the lock, so the caller must leave it alone.
    supportedAuthenticators_ = std::move(authenticatorIds);
}

bool LifeCycleImpl::Impl::isAuthenticatorSupported(std::uint32_t authenticatorId) const {
    // The list is shared state that any thread may replace, so the lock is held for the whole
    // search.
    draxel::ScopedLock lock(restrictionMutex_);
    // A null list restricts nothing, like an empty one.
    if (!supportedAuthenticators_ || supportedAuthenticators_->empty()) {
        return true;
    }
    // Example: with the list 1000, 1201 the id 1201 is supported and 1404 is not.
    return std::find(supportedAuthenticators_->begin(), supportedAuthenticators_->end(), authenticatorId) !=
           supportedAuthenticators_->end();
}

// Ends the restriction and hands its callback to the caller. A second call returns null, because
// the move leaves the member empty.
std::shared_ptr<UnsupportedAuthenticatorCallback> LifeCycleImpl::Impl::releaseSupportRestriction() {
    draxel::ScopedLock lock(restrictionMutex_);
    // A new list is made instead of emptying the old one, which may still be shared with the
    // caller of limitSupport.
    supportedAuthenticators_ = std::make_shared<std::vector<std::uint32_t>>();
    // The returned pointer is built before the lock is released, so two threads cannot both
    // receive the callback.
    return std::move(unsupportedAuthenticatorCallback_);
}

// --- state and observers ------------------------------------------------------------------------

void LifeCycleImpl::Impl::updateState(State state) {
    // Setting the same state again notifies nobody, so callers may set a state without checking
    // the current one.
    if (state == lifeCycleState_) {
        return;
    }
    DLOG_INFO(kLog, "Changing lifecycle State to: " << LifeCycleStateEnum::toString(state));
    lifeCycleState_ = state;
    fireOnStateChanged();
}

// Writes both values before it notifies, so an observer of one reads the matching other. Example:
// from DISCOVERING with 0 to SIGNINGIN with 1000 fires both notifications; from DISCOVERING with 0
// to DISCOVERING with 1000 fires just the authenticator's.
void LifeCycleImpl::Impl::updateStateAndLoginAuthenticator(State state, std::uint32_t authenticatorId) {
    // Compared before the members are assigned; afterwards the difference would be lost.
    const bool stateChanged = state != lifeCycleState_;
    const bool authenticatorChanged = authenticatorId != loginAuthenticator_;
    lifeCycleState_ = state;
    loginAuthenticator_ = authenticatorId;
    if (stateChanged) {
        DLOG_DEBUG(kLog, "Changing lifecycle State to: " << LifeCycleStateEnum::toString(state));
        fireOnStateChanged();
    }
    if (authenticatorChanged) {
        fireOnLoginAuthenticatorChanged();
    }
}

// Runs after lifeCycleState_ has changed and does two things: it opens or closes the file writer's
// step, then tells the observers.
void LifeCycleImpl::Impl::fireOnStateChanged() {
    // A sign-in (discovery and login) and a sign-out are one step each for
    // the file writer: the files they write go to disk after the step, once
    // each.
    const bool inStep = lifeCycleState_ == LifeCycleStateEnum::DISCOVERING ||
                        lifeCycleState_ == LifeCycleStateEnum::SIGNINGIN ||
                        lifeCycleState_ == LifeCycleStateEnum::SIGNINGOUT;
    // Acts on the edges alone. Going from DISCOVERING to SIGNINGIN keeps one step open, while
    // BROWSER_DISPLAYED closes it, so files are not held back as long as the user is at the page.
    // The flag keeps begin and end calls paired.
    if (inStep != holdingWrites_) {
        holdingWrites_ = inStep;
        if (inStep) {
            draxel::CoalescedFileWriter::process().beginStep();
        } else {
            draxel::CoalescedFileWriter::process().endStep();
        }
    }
    // The owner is held weakly, since it owns this object. If it is gone there are no observers
    // left to tell.
    if (const auto owner = owner_.lock()) {
        owner->fireObservers(&LifeCycleObserver::OnStateChanged);
    }
}

void LifeCycleImpl::Impl::fireOnLoginAuthenticatorChanged() {
    if (const auto owner = owner_.lock()) {
        owner->fireObservers(&LifeCycleObserver::OnLoginAuthenticatorChanged);
    }
}

// --- configuration tests ------------------------------------------------------------------------

bool LifeCycleImpl::Impl::configEquals(const wchar_t* key, const char* value) const {
    // Without a provider each comparison fails, whether the caller asks for "true" or "false".
    // Callers thus get the behaviour of a setting that was not made.
    if (!configProvider_) {
        return false;
    }
    // Letter case does not matter: "TRUE" equals "true".
    return ZarvikCoreUtils::caseInsensitiveStringEquals(configProvider_->getConfigValue(key), value);
}

// Off unless the setting reads "true". When on, it keeps sign-ins off the fast path and makes the
// sign-out clear the stored authorization values.
bool LifeCycleImpl::Impl::isStartupAuthenticationRequired() const {
    return configEquals(L"STARTUP_AUTHENTICATION_REQUIRED", "true");
}

// Asks for an explicit "false". A different value leaves the login enabled, so the setting works
// as a switch-off.
bool LifeCycleImpl::Impl::checkForQuandelConfigKeyIsFalse() const {
    const bool isFalse = configEquals(L"quandellogin", "false");
    DLOG_INFO(kLog, "quandellogin is false: " << (isFalse ? "true" : "false"));
    return isFalse;
}

// Depends on the current login authenticator as well as on the setting. While it is 0 early in
// discovery the answer is false, and it can turn true once 1201 has been recorded.
bool LifeCycleImpl::Impl::checkForAlphaConfigKey() const {
    return configEquals(L"alphap2penabled", "true") && loginAuthenticator_ == kConferencing;
}

// True when a provider exists and the setting is something other than "true". The provider is
// tested separately because configEquals answers false without one, which the negation would turn
// into true.
bool LifeCycleImpl::Impl::checkForNubraSSOIDP() const {
    return configProvider_ && !configEquals(L"Is_Nubra_SSO_IDP", "true");
}

// Token reuse counts as single sign-on here: either property of the authenticator sends it to the
// sign-in page or session path instead of a credentials prompt.
bool LifeCycleImpl::Impl::shouldGoSSOFlow(std::uint32_t authenticatorId) const {
    return singleSignOn_->isAuthenticatorTokenReuseEnabled(authenticatorId) ||
           singleSignOn_->isAuthenticatorSSOEnabled(authenticatorId);
}

// Two independent ways in. The setting quandellogin at "false" closes the second but not the
// first, which depends on checkForAlphaConfigKey alone.
bool LifeCycleImpl::Impl::isInZuqFlow() const {
    return checkForAlphaConfigKey() ||
           (singleSignOn_->isAuthenticatorSSOEnabled(kQuandel) && !checkForQuandelConfigKeyIsFalse());
}

// Accepts a null list and skips null entries, so events from the handlers can be passed without
// checking them first.
bool LifeCycleImpl::Impl::checkVectorForErrorCode(const ServiceEventVectorPtr& events, std::uint32_t code) {
    if (!events) {
        return false;
    }
    return std::any_of(events->begin(), events->end(), [code](const std::shared_ptr<ServiceEvent>& event) {
        return event && event->getCode() == code;
    });
}

// --- credential clean-ups ------------------------------------------------------------------------

void LifeCycleImpl::Impl::clearSSOData() { singleSignOn_->clearAuthQueueAndTimers(); }

// Clears the value just when it came from single sign-on. Credentials of another mode, such as
// ones the user typed in, are kept.
void LifeCycleImpl::Impl::clearSSOAuthorizationValueFromCredential(std::uint32_t authenticatorId) {
    const auto credentials = credentialsProvider_->getCredentialsForAuthenticator(authenticatorId);
    if (credentials && credentials->getAuthorizationMode() == CredentialsAuthorizationModeEnum::OAuth_SSO) {
        DLOG_DEBUG(kLog, "clear the authorizeValue of authId:" << authenticatorId);
        credentialsProvider_->clearAuthorizationValuesFromCredential(authenticatorId);
    }
}

void LifeCycleImpl::Impl::clearAllCredentialAuthIds() {
    DLOG_DEBUG(kLog, "current login authId: " << loginAuthenticator_);
    // The login authenticator may itself be one of the listed ids, for example 1800, and is then
    // cleared twice; the second time finds nothing left to clear.
    for (const std::uint32_t id : {loginAuthenticator_, kQuandel, kZuqRefresh, kUCRefresh}) {
        credentialsProvider_->clearAuthorizationValuesFromCredential(id);
    }
    // These two services may have credentials of their own that do not come from single sign-on,
    // hence the version that checks the mode.
    clearSSOAuthorizationValueFromCredential(kCallControl);
    clearSSOAuthorizationValueFromCredential(kVoicemail);
}

// Used by the failure exits. With fast login on, the values are kept for the next try; with
// authenticator 0, no sign-in got far enough to name one. Example: a failed login for 1000 with
// fast login off clears 1000, 1800, 1801 and 1901, and clears 2100 and 1404 if their mode is
// OAuth_SSO.
void LifeCycleImpl::Impl::clearAllCredentialAuthIdsInday0() {
    if (!credentialsProvider_->getFastLoginEnabled() && loginAuthenticator_ != 0) {
        clearAllCredentialAuthIds();
    }
}

}  // namespace DraxelUnified

namespace DraxelUnified {

// --- the answers of one attempt ----------------------------------------------------------------

std::shared_ptr<LifeCycleImpl::Impl> AttemptGate::current(const char* what) const {
    // The single place that decides whether an answer still counts. The result is null for a
    // retired attempt, so each forwarding method below tests it before it calls on.
    if (attempt_.current()) return impl_;
    DLOG_INFO(kLog, what << " for a stopped sign-in is dropped");
    return nullptr;
}

// Forwards discovery's answer while the attempt is current. The other forwarding methods work
// alike, and a handler thus needs no knowledge of attempts or of Stop.
void AttemptGate::OnDiscoveryFinished(unsigned int authenticatorId) {
    if (auto impl = current("OnDiscoveryFinished")) impl->OnDiscoveryFinished(authenticatorId);
}
void AttemptGate::OnDiscoveryFailed(ServiceEventVectorPtr events) {
    if (auto impl = current("OnDiscoveryFailed")) impl->OnDiscoveryFailed(std::move(events));
}
void AttemptGate::OnEmailAddressRequired() {
    if (auto impl = current("OnEmailAddressRequired")) impl->OnEmailAddressRequired();
}
void AttemptGate::OnCredentialsRequired(unsigned int authenticatorId) {
    if (auto impl = current("OnCredentialsRequired")) impl->OnCredentialsRequired(authenticatorId);
}
void AttemptGate::OnAuthenticationFailed(ServiceEventVectorPtr events, unsigned int authenticatorId) {
    if (auto impl = current("OnAuthenticationFailed")) impl->OnAuthenticationFailed(std::move(events), authenticatorId);
}
// If Stop came while the start-up handler was starting, the answer is dropped here. The handler
// stays started, and the next Start goes straight to discovery.
void AttemptGate::OnSystemStarted() {
    if (auto impl = current("OnSystemStarted")) impl->OnSystemStarted();
}
void AttemptGate::OnSystemStopped() {
    if (auto impl = current("OnSystemStopped")) impl->OnSystemStopped();
}
// The one answer that cannot simply be dropped: a login that succeeded after Stop would leave the
// system signed in while the life cycle says SIGNEDOUT.
void AttemptGate::OnSystemLoggedIn() {
    if (auto impl = current("OnSystemLoggedIn")) {
        impl->OnSystemLoggedIn();
        return;
    }
    // Nobody waits for this login any more: undo it. The logout answers a
    // gate of the stopped attempt, which drops it too.
    DLOG_INFO(kLog, "Logging out the login of a stopped sign-in");
    // Uses impl_ directly, because current() has returned null. The new gate copies the retired
    // token, so the logout's answer cannot reach OnSystemLoggedOut and end an attempt started in
    // the meantime.
    impl_->startupHandler()->Logout(std::make_shared<AttemptGate>(impl_, attempt_));
}
// The logout requested by Stop for a signed-in user does not pass here, as Stop hands over the
// state machine itself.
void AttemptGate::OnSystemLoggedOut() {
    if (auto impl = current("OnSystemLoggedOut")) impl->OnSystemLoggedOut();
}
void AttemptGate::OnSystemStartFailed(ServiceEventVectorPtr events) {
    if (auto impl = current("OnSystemStartFailed")) impl->OnSystemStartFailed(std::move(events));
}
// A failure that arrives after Stop is dropped: stopAttempt has already told the callback and
// released the prompt suppression.
void AttemptGate::OnSystemLoginFailed(ServiceEventVectorPtr events) {
    if (auto impl = current("OnSystemLoginFailed")) impl->OnSystemLoginFailed(std::move(events));
}

}  // namespace DraxelUnified
