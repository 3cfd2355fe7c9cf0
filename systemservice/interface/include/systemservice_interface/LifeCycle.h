#pragma once
// The sign-in life cycle: takes the client from signed out to signed in and
// back, reporting exactly one outcome per accepted Start to the callback
// handed to it, keeps the list of reset-data providers, resets the user's
// data and keeps the single sign-on session up after sign-in.
//
// Threads: unless a line says otherwise, every operation is for the services
// dispatcher thread and throws the dispatcher-access exception elsewhere.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "systemservice_interface/LifeCycleStateEnum.h"
#include "systemservice_interface/SingleSignOnSessionStateEnum.h"

namespace DraxelUnified {

class LifeCycleCallback;
class LifeCycleCapabilities;
class LifeCycleNotifiers;
class LifeCycleObserver;
class ProviderResetDataCallback;
class RefreshTokenAboutToExpirePromptCallback;
class SSOBrowser;
class SSOSessionExpiryPromptCallback;
class UnsupportedAuthenticatorCallback;

class LifeCycle {
public:
    static constexpr unsigned int kDefaultResetPriority = 1000;

    virtual ~LifeCycle() = default;

    // Observers of the properties below (login authenticator, state, single
    // sign-on session state). Any thread.
    virtual void addObserver(std::weak_ptr<LifeCycleObserver> observer) = 0;
    virtual void removeObserver(std::weak_ptr<LifeCycleObserver> observer) = 0;
    // One notifier per property; the same set on every call.
    virtual std::shared_ptr<LifeCycleNotifiers> getLifeCycleNotifiers() = 0;

    // The authenticator discovery chose for the current attempt (0 before).
    virtual std::uint32_t getLoginAuthenticator() const = 0;
    virtual LifeCycleStateEnum::LifeCycleState getState() const = 0;
    virtual SingleSignOnSessionStateEnum::SingleSignOnSessionState getSSOSessionState() const = 0;
    // The start-up handler's product mode.
    virtual std::string getProductMode() const = 0;
    virtual std::shared_ptr<LifeCycleCapabilities> getLifeCycleCapabilities() const = 0;
    // Whether single sign-on may use an embedded browser on iOS. Any thread.
    virtual bool getAllowEmbeddedSafariOnIos() const = 0;
    // Hands the browser to single sign-on; ignored unless signed out.
    virtual void setSSOBrowser(std::shared_ptr<SSOBrowser> browser) = 0;

    // Starts a sign-in attempt; `callback` (not null) receives exactly one
    // outcome. Refused while an earlier attempt's callback is stored, which
    // includes the whole signed-in period, or while not signed out: logged,
    // and `callback` then receives (posted) OnSignInRequired with event 8,
    // the refusal, as its only outcome.
    virtual void Start(std::shared_ptr<LifeCycleCallback> callback) = 0;
    // Signed in: signs out; the stored callback then receives
    // OnSignInRequired with an empty list. While an attempt is in progress
    // (any state before SIGNEDIN, the start-up handler's start included):
    // ends it at once, SIGNEDOUT, and its callback receives OnSignInRequired
    // with event 9 (the sign-in was stopped) as its one outcome; what the
    // attempt still waits for is dropped when it arrives. Otherwise logged
    // and ignored.
    virtual void Stop() = 0;

    // Always 0. Any thread.
    virtual std::int64_t getSSOSessionTimeRemaining() const = 0;
    // Seconds until the single sign-on refresh token expires. Any thread.
    virtual std::int32_t GetRefreshTokenRemainingTime() const = 0;
    // Restricts the next attempt to these authenticators (null or empty:
    // all); another authenticator ends it with OnUnsupportedAuthenticator on
    // `callback`. The restriction ends with the attempt. Any thread.
    virtual void limitSupport(std::shared_ptr<UnsupportedAuthenticatorCallback> callback,
                              std::shared_ptr<std::vector<std::uint32_t>> authenticatorIds) = 0;

    // Cancels the single sign-on page in progress (it then ends as
    // cancelled); only logged when no sign-on can be cancelled.
    virtual void CancelSingleSignOn() = 0;

    // Single sign-on session upkeep while signed in: re-establishes an
    // expired session, renews the session early (or re-establishes it when
    // expired), refreshes the expired access tokens. Each is logged and
    // ignored when not signed in.
    virtual void RestablishSSOSession() = 0;
    virtual void RenewOAuthSession() = 0;
    virtual void RefreshNewAccessToken() = 0;
    // The session-expiry prompt waits while suppressed: each suppress needs
    // its unsuppress. Suppress: any thread. Unsuppress: at the last one, a
    // session that expired meanwhile prompts when `promptIfExpired` (once
    // per expiry), and a refresh-token prompt that arrived meanwhile is
    // delivered.
    virtual void SuppressSSOSessionExpiryPrompt() = 0;
    virtual void UnsuppressSSOSessionExpiryPrompt(bool promptIfExpired) = 0;
    // Prompt callbacks, held weakly. Any thread. An expiry prompt callback
    // registered twice is called twice, and one unregister removes one
    // entry; one unregister removes every entry of a refresh-token callback.
    virtual void RegisterSSOSessionExpiryPromptCallback(std::shared_ptr<SSOSessionExpiryPromptCallback> callback) = 0;
    virtual void UnregisterSSOSessionExpiryPromptCallback(std::shared_ptr<SSOSessionExpiryPromptCallback> callback) = 0;
    virtual void RegisterRefreshTokenAboutToExpirePromptCallback(
        std::shared_ptr<RefreshTokenAboutToExpirePromptCallback> callback) = 0;
    virtual void UnregisterRefreshTokenAboutToExpirePromptCallback(
        std::shared_ptr<RefreshTokenAboutToExpirePromptCallback> callback) = 0;

    // Resets the user's data (every provider, on a background thread), then
    // signs in afresh; `callback` (not null) receives the outcome of that
    // sign-in. Refused (logged, nothing changes) unless signed out with no
    // attempt in progress.
    virtual void ResetData(std::shared_ptr<LifeCycleCallback> callback) = 0;
    // Reset-data providers, held weakly (registering does not keep one
    // alive): a reset calls them in ascending priority order (in
    // registration order within one priority). A provider registered twice is
    // held twice; unregistering removes one entry. Any thread.
    virtual void RegisterPriorityResetCallback(unsigned int priority,
                                               std::shared_ptr<ProviderResetDataCallback> provider) = 0;
    // Registers with the default priority 1000.
    virtual void RegisterResetCallback(std::shared_ptr<ProviderResetDataCallback> provider) {
        RegisterPriorityResetCallback(kDefaultResetPriority, std::move(provider));
    }
    virtual void UnregisterResetCallback(std::shared_ptr<ProviderResetDataCallback> provider) = 0;
};

}  // namespace DraxelUnified
