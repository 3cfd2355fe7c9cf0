#pragma once
// The sign-in life cycle: takes the client from signed out to signed in and
// back, reporting exactly one outcome per accepted Start to the callback
// handed to it, and keeps the registry of reset-data providers.
//
// Threads: unless a line says otherwise, every operation is for the services
// dispatcher thread and throws the dispatcher-access exception elsewhere.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "systemservice/LifeCycleStateEnum.h"
#include "systemservice/SingleSignOnSessionStateEnum.h"

namespace DraxelUnified {

class LifeCycleCallback;
class LifeCycleCapabilities;
class LifeCycleNotifiers;
class LifeCycleObserver;
class ProviderResetDataCallback;
class SSOBrowser;
class UnsupportedAuthenticatorCallback;

class LifeCycle {
public:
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
    // outcome. Refused (logged, the callback is never called) while an
    // earlier attempt's callback is stored, which includes the whole signed-in
    // period, or while not signed out.
    virtual void Start(std::shared_ptr<LifeCycleCallback> callback) = 0;
    // Signs out; only when signed in. The stored callback then receives
    // OnSignInRequired with an empty list.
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

    // Providers are called by ResetData() in ascending priority order (in
    // registration order within one priority). A provider registered twice is
    // held once, under its latest priority.
    virtual void RegisterPriorityResetCallback(unsigned int priority,
                                               std::shared_ptr<ProviderResetDataCallback> provider) = 0;
    virtual void UnregisterResetCallback(std::shared_ptr<ProviderResetDataCallback> provider) = 0;
    // Calls InvokeResetData() of every registered provider. Dispatcher thread.
    virtual void ResetData() = 0;
};

}  // namespace DraxelUnified
