// Single sign-on during sign-in: the choice between signing on in the
// browser and logging in with the stored single sign-on credentials, the
// browser sign-on with its three completion handlers, the browser-shown
// states, cancelling, and the exit taken when a cloud user was moved to the
// cloud identity service.

#include <memory>
#include <vector>

#include "CredentialsImpl.h"
#include "LifeCycleCapabilitiesImpl.h"
#include "LifeCycleImplImpl.h"
#include "LifeCycleTelemetryService.h"
#include "ServiceEventImpl.h"
#include "StartupHandlerImpl.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/UnifiedFactory.h"
#include "sso/SingleSignOn.h"
#include "systemservice/records/CredentialsProvider.h"
#include "systemservice/records/UserProfileEmailAddress.h"
#include "systemservice_interface/LifeCycleCallback.h"
#include "zarvikcoreutils/ScopedTimer.h"

namespace DraxelUnified {

namespace {
const draxellogger::Logger& kLog = draxellogger::getLogger("Life-Cycle-Logger");

// Code of the event that postSSODoneLoginFlow builds itself when the sign-on reported no error but
// left the credentials empty.
constexpr std::uint32_t kSSOUnknownError = 600;
// Looked for in the failure events to tell a cancel from a real error, and sent as the telemetry
// result when it is found.
constexpr std::uint32_t kSSOCancelled = 601;
// Requested in place of loginAuthenticator_ when checkForNubraSSOIDP() and isInZuqFlow() both
// hold.
constexpr std::uint32_t kQuandelAuthenticator = 1800;
}  // namespace

// --- path choice ---------------------------------------------------------------

void LifeCycleImpl::Impl::postDiscoverySSOLoginFlow(std::uint32_t authenticatorId) {
    DLOG_INFO(kLog, "postDiscoverySSOLoginFlow - Checking if Credentials are empty");
    const auto credentials = credentialsProvider_->getCredentialsForAuthenticator(authenticatorId);
    // Credentials that exist but are empty call for a browser sign-on first. A null result does
    // not count as empty and goes straight to SSOLoginFlow, just like filled credentials.
    if (credentials && credentials->getIsEmpty()) {
        DLOG_INFO(kLog, "SSO creds not verified yet, calling SSO flow");
        // The answer comes back through singleSignOnDone to postSSODoneLoginFlow, which repeats
        // the emptiness check but fails instead of signing on again, so the two steps cannot loop.
        doSingleSignOn(&Impl::singleSignOnDoneAfterDiscoverySuccess);
        return;
    }
    SSOLoginFlow(authenticatorId);
}

// Common last step, reached directly when no sign-on was needed or from postSSODoneLoginFlow after
// one. Even with credentials in place it needs a browser, and without one the whole sign-in ends
// here before Login is called.
void LifeCycleImpl::Impl::SSOLoginFlow(std::uint32_t authenticatorId) {
    if (!singleSignOn_->isSSOBrowserAvailable()) {
        requireSSOBrowserFromUILayer();
        return;
    }
    DLOG_INFO(kLog, "SSO creds already verified, proceeding with login");
    updateSSOSessionState(SingleSignOnSessionStateEnum::ESTABLISHED);
    loginStartTime_ = now();
    startupHandler_->Login(authenticatorId, gate());
    singleSignOn_->registerDiscoverySourceObserver();
    // The secondary services are handled after the primary login has been requested. The list may
    // be empty.
    singleSignOn_->authenticateSecondaryCredentials(getSecondarySSOServicesToAuthenticate());
}

// Narrows the ids the engine reports as needing a refresh down to those worth a sign-on. Of four
// ids, one outside the SSO flow, one without credentials, one with an empty authorization value
// and one holding a value in a mode other than Password, just the third is returned.
std::vector<unsigned int> LifeCycleImpl::Impl::getSecondarySSOServicesToAuthenticate() {
    std::vector<unsigned int> secondary;
    for (const unsigned int id : singleSignOn_->getAuthenticatorIdsNeedRefresh()) {
        if (!shouldGoSSOFlow(id)) {
            continue;
        }
        const auto credentials = credentialsProvider_->getCredentialsForAuthenticator(id);
        if (!credentials) {
            continue;
        }
        // Password mode qualifies an id even if an authorization value is stored. The else branch
        // therefore means a stored value in a non-password mode, which is left as it is.
        if (credentials->getSecureAuthorizationValue().empty() ||
            credentials->getAuthorizationMode() == CredentialsAuthorizationModeEnum::Password) {
            secondary.push_back(id);
        } else {
            DLOG_INFO(kLog, "creds oauth not empty for cred " << id);
        }
    }
    return secondary;
}

// --- the browser sign-on ----------------------------------------------------------

void LifeCycleImpl::Impl::doSingleSignOn(SsoDone done) {
    EnsureUpdateAccess();
    ZarvikCoreUtils::ScopedTimer timer("Lifecycle.DoSingleSignOn");
    // Both flags are written before the browser check, so they are also noted for an attempt that
    // stops there for want of a browser.
    if (singleSignOn_->isAuthenticatorSSOEnabled(loginAuthenticator_)) {
        telemetry_->updateTelemetryBoolean("used_sso", true);
    }
    if (singleSignOn_->isAuthenticatorTokenReuseEnabled(loginAuthenticator_)) {
        telemetry_->updateTelemetryBoolean("token_reuse", true);
    }
    if (!singleSignOn_->isSSOBrowserAvailable()) {
        requireSSOBrowserFromUILayer();
        return;
    }
    DLOG_INFO(kLog, "Got Browser - authenticate discovered services");
    // Must come before the request: singleSignOnBrowserDisplayed accepts a shown browser while the
    // state is SIGNINGIN and logs an error otherwise.
    updateState(LifeCycleStateEnum::SIGNINGIN);
    useSSOToAuthenticateDiscoveredServices(done);
}

void LifeCycleImpl::Impl::useSSOToAuthenticateDiscoveredServices(SsoDone done) {
    EnsureUpdateAccess();
    ZarvikCoreUtils::ScopedTimer timer("LifeCycle.useSSOToAuthenticateDiscoveredServices");
    // Captured by both callbacks, so this object stays alive for as long as the engine holds
    // either of them.
    auto self = shared_from_this();
    // The engine's answers are for this attempt only.
    const draxel::RequestScope::Token attempt = attempts_.token();
    SingleSignOn::BrowserDisplayedCallback browserShown =
        attempt.bind([self](bool shown) { self->singleSignOnBrowserDisplayed(shown); });
    // A true result means that the sign-in has already been ended and the client told, so nothing
    // may be requested after it.
    if (checkForNubraZuqMigrationFlowAndExit()) {
        return;
    }
    DLOG_INFO(kLog, "About to request the authentication of primary credential: " << loginAuthenticator_);
    // Checks the token by hand, before done can touch the state. A late answer that got through
    // could sign out, or log in, a newer attempt.
    SingleSignOn::SsoDoneCallback completion = [self, done, attempt](ServiceEventVectorPtr events) {
        if (!attempt.current()) {
            DLOG_INFO(kLog, "A single sign-on answer for a stopped sign-in is dropped");
            return;
        }
        ((*self).*done)(std::move(events));
    };
    // The same two conditions open the migration check above, so reaching this branch means that
    // the stored e-mail address was not a generated one.
    if (checkForNubraSSOIDP() && isInZuqFlow()) {
        telemetry_->updateTelemetryBoolean("used_zuq", true);
        singleSignOn_->authenticatePrimaryCredential(kQuandelAuthenticator, std::move(completion),
                                                     std::move(browserShown));
    } else {
        singleSignOn_->authenticatePrimaryCredential(loginAuthenticator_, std::move(completion),
                                                     std::move(browserShown));
    }
    capabilities_->setCanCancelSingleSignOn(true);
}

// Moves between two states: SIGNINGIN with shown true becomes BROWSER_DISPLAYED, and
// BROWSER_DISPLAYED with shown false goes back to SIGNINGIN. Any other pair, such as a second true
// in a row, is logged and leaves the state alone.
void LifeCycleImpl::Impl::singleSignOnBrowserDisplayed(bool shown) {
    if (lifeCycleState_ == LifeCycleStateEnum::SIGNINGIN && shown) {
        updateState(LifeCycleStateEnum::BROWSER_DISPLAYED);
        telemetry_->updateTelemetryBoolean("user_prompted", true);
    } else if (lifeCycleState_ == LifeCycleStateEnum::BROWSER_DISPLAYED && !shown) {
        updateState(LifeCycleStateEnum::SIGNINGIN);
    } else {
        DLOG_ERROR(kLog, "BrowserDisplayed Callback received while not signing in");
    }
}

// --- completion handlers ------------------------------------------------------------

void LifeCycleImpl::Impl::zuqalDoneAfterDiscoverySuccess(ServiceEventVectorPtr events) {
    ZarvikCoreUtils::ScopedTimer timer("LifeCycle.zuqalDoneAfterDiscoverySuccess");
    singleSignOnDone("zuqalDoneAfterDiscoverySuccess", std::move(events), false);
}

void LifeCycleImpl::Impl::singleSignOnDoneAfterDiscoverySuccess(ServiceEventVectorPtr events) {
    ZarvikCoreUtils::ScopedTimer timer("LifeCycle.singleSignOnDoneAfterDiscoverySuccess");
    singleSignOnDone("singleSignOnDoneAfterDiscoverySuccess", std::move(events), false);
}

void LifeCycleImpl::Impl::singleSignOnDoneAfterCredentialsRequired(ServiceEventVectorPtr events) {
    ZarvikCoreUtils::ScopedTimer timer("LifeCycle.singleSignOnDoneAfterCredentialsRequired");
    // The true flag sends a success back into discovery instead of on to login.
    singleSignOnDone("singleSignOnDoneAfterCredentialsRequired", std::move(events), true);
}

// Shared end of the three handlers. A null or empty event list is success, and one event is enough
// for failure.
void LifeCycleImpl::Impl::singleSignOnDone(const char* name, ServiceEventVectorPtr events,
                                           bool afterCredentialsRequired) {
    EnsureUpdateAccess();
    DLOG_INFO(kLog, name << " - Callback received");
    // Measured from discoveryStartTime_ and not from the browser request. It has to be read here,
    // because the credentials-required path below restarts that clock.
    telemetry_->updateTelemetryInteger(
        "sso_duration", static_cast<std::int32_t>(telemetry_->calcSecondsSinceTime(discoveryStartTime_)));
    // Cleared before either outcome is handled, so that a cancel arriving after the answer is
    // refused.
    capabilities_->setCanCancelSingleSignOn(false);
    if (events && !events->empty()) {
        singleSignOnFailedWithErrors(std::move(events));
        return;
    }
    if (afterCredentialsRequired) {
        // Discovery had stopped for want of credentials: it now runs with
        // the tokens that the sign-on stored.
        updateSSOSessionState(SingleSignOnSessionStateEnum::ESTABLISHED);
        discoveryStartTime_ = now();
        performDiscovery();
        return;
    }
    // The state may still be BROWSER_DISPLAYED if no hidden notice came before the answer.
    updateState(LifeCycleStateEnum::SIGNINGIN);
    postSSODoneLoginFlow(loginAuthenticator_);
}

// Makes the same check as postDiscoverySSOLoginFlow, but credentials that are still empty after a
// sign-on are an error here, not a reason for another try.
void LifeCycleImpl::Impl::postSSODoneLoginFlow(std::uint32_t authenticatorId) {
    DLOG_INFO(kLog, "postSSODoneLoginFlow - Checking if Credentials are empty");
    const auto credentials = credentialsProvider_->getCredentialsForAuthenticator(authenticatorId);
    if (credentials && credentials->getIsEmpty()) {
        DLOG_ERROR(kLog, "SSO flow succeeded but credentials are still empty for unknown reasons");
        // The failure path needs an event to hand to the client and to telemetry. Its code is 600,
        // not 601, so it is reported as an error and not as a cancel.
        auto events = std::make_shared<ServiceEventVector>();
        events->push_back(std::make_shared<ServiceEventImpl>(
            factory_, kSSOUnknownError, 1000, ServiceEventSeverityEnum::ServiceEventSeverity(3), true, true));
        singleSignOnFailedWithErrors(std::move(events));
        return;
    }
    SSOLoginFlow(authenticatorId);
}

// Ends the sign-in after a failed or cancelled sign-on. The state and the stored sign-on data are
// reset first, then the client is told, then telemetry is closed.
void LifeCycleImpl::Impl::singleSignOnFailedWithErrors(ServiceEventVectorPtr events) {
    // One cancel code in the list makes the whole result a cancel, and any other events beside it
    // are dropped.
    const bool cancelled = checkVectorForErrorCode(events, kSSOCancelled);
    if (cancelled) {
        // The user cancelled: nothing to show.
        events = std::make_shared<ServiceEventVector>();
        DLOG_DEBUG(kLog, "Cancelled SSO Login during on Credentials Required");
    } else {
        DLOG_DEBUG(kLog, "Navigation Error during Discovery");
    }
    updateState(LifeCycleStateEnum::SIGNEDOUT);
    updateSSOSessionState(SingleSignOnSessionStateEnum::NONE);
    clearSSOData();
    clearAllCredentialAuthIdsInday0();
    // May be null, so each branch tests it; the telemetry is closed in every case.
    const auto callback = copyAndReleaseLifeCycleCallback();
    if (cancelled && emailAddressScreenShown.load()) {
        // Back to the e-mail screen the user came from.
        if (callback) callback->OnUserProfileEmailAddressRequired(events);
        ZarvikCoreUtils::ScopedTimer::TagEndAsyncFlow("LifeCycle.Start");
        telemetry_->endStartFlow(kSSOCancelled, 1000, "EMAIL_ADDRESS_REQUIRED", startTime_);
    } else if (cancelled) {
        if (callback) callback->OnSignInRequired(events);
        ZarvikCoreUtils::ScopedTimer::TagEndAsyncFlow("LifeCycle.Start");
        telemetry_->endStartFlow(kSSOCancelled, 1000, "SSO_SIGN_IN_REQUIRED", startTime_);
    } else {
        if (callback) callback->OnSignInRequired(events);
        ZarvikCoreUtils::ScopedTimer::TagEndAsyncFlow("LifeCycle.Start");
        // Passes the events on, so the first one supplies the result codes.
        telemetry_->endFailedStartFlow(events, "SSO_SIGN_IN_REQUIRED", startTime_);
    }
}

// Signs out and ends the flow by asking the client for a browser. Callers return right after it,
// since the attempt is over.
void LifeCycleImpl::Impl::requireSSOBrowserFromUILayer() {
    DLOG_WARNING(kLog, "No Browser");
    updateState(LifeCycleStateEnum::SIGNEDOUT);
    clearSSOData();
    finishExit([](LifeCycleCallback& callback) { callback.OnSSOBrowserRequired(); }, "SSO_BROWSER_REQUIRED", nullptr);
}

// Returns true after ending the sign-in itself. That takes both flow conditions and an e-mail
// address that was generated; if one is missing it returns false and changes nothing.
bool LifeCycleImpl::Impl::checkForNubraZuqMigrationFlowAndExit() {
    if (!checkForNubraSSOIDP() || !isInZuqFlow()) {
        return false;
    }
    if (!credentialsProvider_->getUserProfileEmailAddressWithOrigin().isGenerated()) {
        return false;
    }
    DLOG_WARNING(kLog, "Nubra to Zuq migration detected, clearing user profile e-mail address");
    updateState(LifeCycleStateEnum::SIGNEDOUT);
    ZarvikCoreUtils::ScopedTimer::TagEndAsyncFlow("LifeCycle.Start");
    telemetry_->endFailedStartFlow("EMAIL_ADDRESS_REQUIRED", startTime_);
    credentialsProvider_->clearUserProfileEmailAddress();
    setResetOnStartPending(true);
    if (const auto callback = copyAndReleaseLifeCycleCallback()) {
        // The list is empty because there is no error to show: the client just has to ask for the
        // address that was cleared above.
        callback->OnUserProfileEmailAddressRequired(std::make_shared<ServiceEventVector>());
    }
    return true;
}

// --- cancelling ---------------------------------------------------------------------------

void LifeCycleImpl::Impl::CancelSingleSignOn() {
    EnsureUpdateAccess();
    if (!capabilities_->getCanCancelSingleSignOn()) {
        DLOG_WARNING(kLog, "CancelSingleSignOn called while capability is unavailable");
        return;
    }
    // Cleared before the engine is called, so a second cancel is turned away by the check above.
    capabilities_->setCanCancelSingleSignOn(false);
    singleSignOn_->cancelSingleSignOn();
}

// --- the life-cycle object's operations -------------------------------------------------

void LifeCycleImpl::CancelSingleSignOn() { impl_->CancelSingleSignOn(); }
void LifeCycleImpl::singleSignOnBrowserDisplayed(bool shown) { impl_->singleSignOnBrowserDisplayed(shown); }
void LifeCycleImpl::singleSignOnDoneAfterCredentialsRequired(ServiceEventVectorPtr events) {
    impl_->singleSignOnDoneAfterCredentialsRequired(std::move(events));
}
void LifeCycleImpl::singleSignOnDoneAfterDiscoverySuccess(ServiceEventVectorPtr events) {
    impl_->singleSignOnDoneAfterDiscoverySuccess(std::move(events));
}

}  // namespace DraxelUnified
