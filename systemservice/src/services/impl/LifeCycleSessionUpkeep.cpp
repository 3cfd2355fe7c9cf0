// The single sign-on session after sign-in: its state and observers, the
// expiry and refresh-token prompts with their suppression, re-establishment,
// renewal and token refresh, and the engine's three notifications.

#include <algorithm>
#include <ctime>
#include <memory>
#include <vector>

#include "CredentialsImpl.h"
#include "LifeCycleCapabilitiesImpl.h"
#include "LifeCycleImplImpl.h"
#include "draxel/TimeSource.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "sso/SingleSignOn.h"
#include "system/ServiceEventManager.h"
#include "systemservice/ServiceEvent.h"
#include "systemservice/records/CredentialsProvider.h"
#include "systemservice_interface/LifeCycleObserver.h"
#include "zarvikcoreutils/ScopedTimer.h"
#include "zarvikcoreutils/TimeUtils.h"

namespace DraxelUnified {

namespace {
const draxellogger::Logger& kLog = draxellogger::getLogger("Life-Cycle-Logger");

using Session = SingleSignOnSessionStateEnum::SingleSignOnSessionState;

constexpr std::uint32_t kCancelled = 601;
constexpr std::uint32_t kSessionExpired = 606;
constexpr std::uint32_t kEdgeConfigNeeded = 607;

const char* boolText(bool value) { return value ? "true" : "false"; }

// Local time as "%Y-%m-%d %H:%M:%S".
std::string formatTime(std::chrono::system_clock::time_point at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    // localtime_r fills the caller's own struct, so calls from different threads do not share the
    // static buffer that localtime uses.
    std::tm local{};
    localtime_r(&seconds, &local);
    // With a four-digit year the text takes 19 characters plus the terminator, 20 of the 32 bytes.
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}
}  // namespace

// --- session state --------------------------------------------------------------

void LifeCycleImpl::Impl::updateSSOSessionState(Session state) {
    EnsureUpdateAccess();
    // Setting the same state again is a no-op: the time stays, no observer is told and no prompt
    // fires. A second EXPIRED in a row therefore does not prompt the user twice.
    if (state == singleSignOnSessionState_) {
        DLOG_INFO(kLog,
                  "singleSignOnSessionState already set to: " << SingleSignOnSessionStateEnum::toString(state)
                                                              << " at: " << formatTime(ssoSessionStateChangedAt_));
        return;
    }
    DLOG_INFO(kLog, "Changing singleSignOnSessionState to: " << SingleSignOnSessionStateEnum::toString(state));
    // State and time are stored before the notification is queued, because the queued task reads
    // the state from the member and carries no copy of it.
    singleSignOnSessionState_ = state;
    ssoSessionStateChangedAt_ = draxel::TimeSource::real()->wallNow();
    // Observers learn of it after the present call has returned.
    factory_->getServicesDispatcher()->enqueue([self = shared_from_this()] { self->fireOnSSOSessionStateChanged(); },
                                               "fireOnSSOSessionStateChanged");
    // The prompt is fired within this call, while the observers wait for the dispatcher. With a
    // suppression count of 0 it fires and is marked as fired; with a count of 1 the mark is left
    // alone, and UnsuppressSSOSessionExpiryPrompt can make up for it later.
    if (state == SingleSignOnSessionStateEnum::EXPIRED) {
        const std::uint32_t suppressed = prompts_.suppressionCount();
        if (suppressed == 0) {
            prompts_.fireExpiryPrompt();
            prompts_.setPromptFired(true);
        } else {
            DLOG_DEBUG(kLog,
                       "Not firing SSOSessionExpiryPrompt because it is suppressed by another service. "
                       "suppressionCount: "
                           << suppressed);
        }
    }
}

// Reports the state as it is when the task runs. If EXPIRED and then ESTABLISHED are set before
// the dispatcher gets here, two notifications follow and both see ESTABLISHED.
void LifeCycleImpl::Impl::fireOnSSOSessionStateChanged() {
    EnsureUpdateAccess();
    DLOG_INFO(kLog, "Notifying observers of new state: "
                        << SingleSignOnSessionStateEnum::toString(singleSignOnSessionState_));
    // The owner is held weakly, so a task that outlives it ends without notifying anyone.
    if (const auto owner = owner_.lock()) {
        owner->fireObservers(&LifeCycleObserver::OnSSOSessionStateChanged);
    }
}

// Derives the state from the engine: an unverified credential means EXPIRED, otherwise
// ESTABLISHED. Going through updateSSOSessionState means an EXPIRED result can also fire the
// prompt.
void LifeCycleImpl::Impl::recalculateSSOSessionState() {
    const Session state = singleSignOn_->isSSOAuthenticatorCredentialUnverified()
                              ? SingleSignOnSessionStateEnum::EXPIRED
                              : SingleSignOnSessionStateEnum::ESTABLISHED;
    DLOG_INFO(kLog, "Recalculated SSO session state is [" << SingleSignOnSessionStateEnum::toString(state) << "]");
    updateSSOSessionState(state);
}

void LifeCycleImpl::Impl::singleSignOnSessionExpired() {
    // An expiry that arrives when no longer signed in is dropped, so it neither changes the
    // session state nor prompts.
    if (lifeCycleState_ != LifeCycleStateEnum::SIGNEDIN) {
        DLOG_INFO(kLog, "Session EXPIRED not updated as callback arrived after Stop");
        return;
    }
    updateSSOSessionState(SingleSignOnSessionStateEnum::EXPIRED);
}

// --- expiry prompt and its suppression ---------------------------------------------

void LifeCycleImpl::Impl::SuppressSSOSessionExpiryPrompt() { prompts_.suppress(); }

void LifeCycleImpl::Impl::UnsuppressSSOSessionExpiryPrompt(bool promptIfExpired) {
    EnsureUpdateAccess();
    // Only the call that brings the count to zero goes on. After two suppressions the first
    // release returns here and the second handles what was held back.
    if (prompts_.unsuppress() != SSOSessionPrompts::Unsuppressed::ReachedZero) {
        return;
    }
    DLOG_DEBUG(kLog, "suppressionCount down to 0, promptIfExpired: " << boolText(promptIfExpired) << ", promptFired: "
                                                                     << boolText(prompts_.promptFired()));
    // Makes up for an expiry that happened under suppression. The session must still be EXPIRED,
    // since it may have been re-established meanwhile, and promptFired must be false, or a prompt
    // already shown before the suppression would be repeated.
    if (promptIfExpired && singleSignOnSessionState_ == SingleSignOnSessionStateEnum::EXPIRED &&
        !prompts_.promptFired()) {
        singleSignOn_->addSystemServiceEvent(kSessionExpired);
        prompts_.fireExpiryPrompt();
        prompts_.setPromptFired(true);
    }
    DLOG_DEBUG(kLog, "refreshTokenAboutToExpirePromptArrived: " << boolText(prompts_.refreshTokenPromptArrived()));
    // Done whatever promptIfExpired says: that argument governs the expiry prompt alone.
    prompts_.deliverArrivedRefreshTokenPrompt();
}

void LifeCycleImpl::Impl::releaseFastLoginSuppression() {
    if (!fastLoginSuppressionHeld_) {
        return;
    }
    // Cleared before the release, so one hold gives back exactly one suppression even if this is
    // called again. Passing false skips the expiry prompt, though a refresh-token prompt that
    // arrived meanwhile can still be delivered.
    fastLoginSuppressionHeld_ = false;
    UnsuppressSSOSessionExpiryPrompt(false);
}

// --- refresh-token prompt ------------------------------------------------------------

void LifeCycleImpl::Impl::singleSignOnRefreshTokenAboutToExpire() {
    // Arrives on the engine's timer thread: the flag and the count are atomic.
    prompts_.markRefreshTokenPromptArrived();
    // The count must be read after the mark is set. Read first, it could show 1, the other thread
    // could then drop it to 0 and find no mark, and neither side would deliver the prompt.
    const std::uint32_t suppressed = prompts_.suppressionCount();
    if (suppressed == 0) {
        prompts_.deliverArrivedRefreshTokenPrompt();
    } else {
        DLOG_DEBUG(kLog,
                   "Not fire RefreshTokenAboutToExpirePrompt because it is suppressed by another service. "
                   "suppressionCount: "
                       << suppressed);
    }
}

// --- re-establishment, renewal, refresh ----------------------------------------------

void LifeCycleImpl::Impl::RestablishSSOSession(bool loginTriggered) {
    EnsureUpdateAccess();
    ZarvikCoreUtils::ScopedTimer::TagBeginAsyncFlow("LifeCycle.RestablishSSOSession");
    ZarvikCoreUtils::ScopedTimer timer("LifeCycle.RestablishSSOSession");
    // Both conditions are needed to go on: signed in and EXPIRED. The log line names both values
    // because either one can be the cause.
    if (lifeCycleState_ != LifeCycleStateEnum::SIGNEDIN ||
        singleSignOnSessionState_ != SingleSignOnSessionStateEnum::EXPIRED) {
        DLOG_INFO(kLog, "lifeCycleState not SIGNEDIN, set to: "
                            << LifeCycleStateEnum::toString(lifeCycleState_)
                            << " or SingleSignOnSessionState not EXPIRED, set to: "
                            << SingleSignOnSessionStateEnum::toString(singleSignOnSessionState_));
        return;
    }
    DLOG_INFO(kLog, "Setting canCancel and enqueueing reAuthenticateCredentials");
    // Cancelling is allowed before the engine is asked to do anything;
    // ssoSessionRestablishedCallback withdraws it when the outcome arrives.
    capabilities_->setCanCancelSingleSignOn(true);
    auto self = shared_from_this();
    // The handler owns a shared pointer to this object, so the object is still there when the
    // engine reports back, however late.
    SingleSignOn::SsoDoneCallback handler = [self](ServiceEventVectorPtr events) {
        self->singleSignOnDoneSessionRestablished(std::move(events));
    };
    // A login-triggered call goes to the engine at once and covers only the unverified
    // authenticators. Otherwise the ids needing refresh are collected now and the engine call is
    // queued, so this method returns before it begins.
    if (loginTriggered) {
        singleSignOn_->reAuthenticateCredentials(singleSignOn_->getUnverifiedAuthenticatorIdsNeedRefresh(), handler,
                                                 false);
    } else {
        auto ids = singleSignOn_->getAuthenticatorIdsNeedRefresh();
        // The lambda is mutable because its captured ids and handler are moved into the engine
        // call; a const capture would be copied instead.
        factory_->getServicesDispatcher()->enqueue(
            [engine = singleSignOn_, ids = std::move(ids), handler = std::move(handler)]() mutable {
                engine->reAuthenticateCredentials(std::move(ids), std::move(handler), true);
            },
            "SingleSignOn::reAuthenticateCredentials");
    }
    DLOG_DEBUG(kLog, "singleSignOnSessionState was set to: "
                         << SingleSignOnSessionStateEnum::toString(singleSignOnSessionState_)
                         << " at: " << formatTime(ssoSessionStateChangedAt_));
}

void LifeCycleImpl::Impl::singleSignOnDoneSessionRestablished(ServiceEventVectorPtr events) {
    // The outcome is handled before the flow is tagged as ended, so the flow includes that work.
    // Calling ssoSessionRestablishedCallback directly does not end the flow.
    ssoSessionRestablishedCallback(std::move(events));
    ZarvikCoreUtils::ScopedTimer::TagEndAsyncFlow("LifeCycle.RestablishSSOSession");
}

void LifeCycleImpl::Impl::ssoSessionRestablishedCallback(ServiceEventVectorPtr events) {
    EnsureUpdateAccess();
    ZarvikCoreUtils::ScopedTimer timer("LifeCycle.singleSignOnDoneSessionRestablished");
    // Done ahead of the checks below, so cancelling is withdrawn on success, error, cancel and
    // sign-out alike.
    capabilities_->setCanCancelSingleSignOn(false);
    if (lifeCycleState_ != LifeCycleStateEnum::SIGNEDIN) {
        DLOG_INFO(kLog, "Session restablished not updated as lifeCycleState is not SIGNEDIN");
        return;
    }
    // A null or empty list means success; a list with entries ends in one of the returns below and
    // leaves the session state as it was.
    if (events && !events->empty()) {
        // A cancel code outweighs the other events: none of them is passed to the event manager.
        if (checkVectorForErrorCode(events, kCancelled)) {
            DLOG_INFO(kLog, "Cancel Called during Session Restablish - Cancelling flow");
            return;
        }
        DLOG_INFO(kLog, "Errors found in session re-established callback");
        for (const auto& event : *events) {
            if (!event) {
                continue;
            }
            // This code is kept from the event manager but still counts as an entry. A list
            // holding only this event raises nothing and yet does not reach the ESTABLISHED
            // update.
            if (event->getCode() == kEdgeConfigNeeded) {
                DLOG_INFO(kLog, "Waiting for VoiceMail URL from edge config - Ignore error");
            } else if (serviceEventManager_) {
                serviceEventManager_->addEvent(event);
            }
        }
        return;
    }
    DLOG_INFO(kLog, "Session Restablished - Updating SSO Session Status");
    // Has to come before the update below, which overwrites the state tested here. If the mark
    // stayed true, a later expiry under suppression would look as if it had been prompted already,
    // and lifting the suppression would show nothing.
    if (singleSignOnSessionState_ == SingleSignOnSessionStateEnum::EXPIRED) {
        prompts_.setPromptFired(false);
    }
    updateSSOSessionState(SingleSignOnSessionStateEnum::ESTABLISHED);
}

void LifeCycleImpl::Impl::RenewOAuthSession() {
    EnsureUpdateAccess();
    if (lifeCycleState_ != LifeCycleStateEnum::SIGNEDIN) {
        DLOG_INFO(kLog, "lifeCycleState not SIGNEDIN, set to: " << LifeCycleStateEnum::toString(lifeCycleState_));
        return;
    }
    // An expired session takes the full re-establishment route, with its own cancel flag and
    // handler; early renewal is for a session that has not expired.
    if (singleSignOnSessionState_ == SingleSignOnSessionStateEnum::EXPIRED) {
        RestablishSSOSession(false);
        return;
    }
    DLOG_INFO(kLog, "Setting canCancel and enqueueing earlyRenewRefreshToken");
    capabilities_->setCanCancelSingleSignOn(true);
    // The task captures its own copy of the engine pointer, so it does not need this object when
    // it runs.
    factory_->getServicesDispatcher()->enqueue([engine = singleSignOn_] { engine->earlyRenewRefreshToken(); },
                                               "SingleSignOn::earlyRenewRefreshToken");
}

// Picks out expired OAuth_SSO credentials and asks the engine to renew just those. It checks
// neither the life-cycle state nor the session state, and does not touch the cancel flag.
void LifeCycleImpl::Impl::RefreshNewAccessToken() {
    EnsureUpdateAccess();
    DLOG_INFO(kLog, "RefreshNewAccessToken");
    const auto needRefresh = singleSignOn_->getAuthenticatorIdsNeedRefresh();
    if (needRefresh.empty()) {
        DLOG_INFO(kLog, "No authIds need to refresh ");
        return;
    }
    const std::int64_t now = ZarvikCoreUtils::TimeUtils::getCurrentTimeInSeconds();
    std::vector<unsigned int> selected;
    for (const unsigned int id : needRefresh) {
        // Only these three ids are considered; others that need refresh are passed over.
        if (id != 1000 && id != 1001 && id != 2100) {
            continue;
        }
        const auto credentials = credentialsProvider_->getCredentialsForAuthenticator(id);
        // The null test comes first, so an id without credentials is skipped. Expiry is compared
        // strictly in seconds: with now at 500, an expiry of 499 is selected and one of 500 is
        // not.
        if (credentials && credentials->getAuthorizationMode() == CredentialsAuthorizationModeEnum::OAuth_SSO &&
            credentialsProvider_->getExpiryTime(id) < now) {
            selected.push_back(id);
        }
    }
    // Ids may need refresh and still all be filtered out; then no engine call is queued.
    if (selected.empty()) {
        return;
    }
    DLOG_INFO(kLog, "The size of needs refresh authIds: " << selected.size());
    factory_->getServicesDispatcher()->enqueue(
        [engine = singleSignOn_, selected = std::move(selected)]() mutable {
            // The handler is empty, so the outcome does not pass through
            // ssoSessionRestablishedCallback: this request changes no session state and adds no
            // events by that way.
            engine->reAuthenticateCredentials(
                std::move(selected), [](ServiceEventVectorPtr) {}, false);
        },
        "SingleSignOn::reAuthenticateCredentials");
}

// --- the life-cycle object's operations -------------------------------------------------

void LifeCycleImpl::RestablishSSOSession() { impl_->RestablishSSOSession(false); }
void LifeCycleImpl::RenewOAuthSession() { impl_->RenewOAuthSession(); }
void LifeCycleImpl::RefreshNewAccessToken() { impl_->RefreshNewAccessToken(); }
void LifeCycleImpl::SuppressSSOSessionExpiryPrompt() { impl_->SuppressSSOSessionExpiryPrompt(); }
void LifeCycleImpl::UnsuppressSSOSessionExpiryPrompt(bool promptIfExpired) {
    impl_->UnsuppressSSOSessionExpiryPrompt(promptIfExpired);
}
// Prompt callbacks are kept by the prompts object, so registering and unregistering go to it
// directly, without an update-access check here.
void LifeCycleImpl::RegisterSSOSessionExpiryPromptCallback(std::shared_ptr<SSOSessionExpiryPromptCallback> callback) {
    impl_->prompts().registerExpiryPromptCallback(callback);
}
void LifeCycleImpl::UnregisterSSOSessionExpiryPromptCallback(std::shared_ptr<SSOSessionExpiryPromptCallback> callback) {
    impl_->prompts().unregisterExpiryPromptCallback(callback);
}
void LifeCycleImpl::RegisterRefreshTokenAboutToExpirePromptCallback(
    std::shared_ptr<RefreshTokenAboutToExpirePromptCallback> callback) {
    impl_->prompts().registerRefreshTokenPromptCallback(callback);
}
void LifeCycleImpl::UnregisterRefreshTokenAboutToExpirePromptCallback(
    std::shared_ptr<RefreshTokenAboutToExpirePromptCallback> callback) {
    impl_->prompts().unregisterRefreshTokenPromptCallback(callback);
}
void LifeCycleImpl::singleSignOnSessionExpired() { impl_->singleSignOnSessionExpired(); }
// Handles the outcome only; singleSignOnDoneSessionRestablished below does the same and also
// closes the timed flow.
void LifeCycleImpl::ssoSessionRestablishedCallback(ServiceEventVectorPtr events) {
    impl_->ssoSessionRestablishedCallback(std::move(events));
}
// Can be called on the engine's timer thread, so nothing that needs update access may be added on
// this path without a switch to the dispatcher.
void LifeCycleImpl::singleSignOnRefreshTokenAboutToExpire() { impl_->singleSignOnRefreshTokenAboutToExpire(); }
void LifeCycleImpl::singleSignOnDoneSessionRestablished(ServiceEventVectorPtr events) {
    impl_->singleSignOnDoneSessionRestablished(std::move(events));
}

}  // namespace DraxelUnified
