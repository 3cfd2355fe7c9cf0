#pragma once
// The sign-in life cycle as a business object ("LifeCycleImpl"): its
// observable properties (login authenticator, state, single sign-on session
// state) with their observers and notifier set, the authenticator
// restriction of limitSupport, and the list of reset-data providers.
//
// Threading: created on the services dispatcher thread (inside the system
// service's getLifeCycle). The getters and the notifier set are for the
// dispatcher thread (they check it); limitSupport, isAuthenticatorSupported,
// the observer list and the reset registration may be called on any thread
// (limitSupport's values are guarded by restrictionMutex_, the provider list
// has its own lock); ResetData runs on the dispatcher thread.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "draxel/Mutex.h"
#include "draxel/ThreadAnnotations.h"
#include "servicesframework/UnifiedBusinessObjectImpl.h"
#include "systemservice/LifeCycle.h"
#include "systemservice/LifeCycleObserver.h"
#include "systemservice/LifeCycleStateEnum.h"
#include "systemservice/ResetProviderList.h"
#include "systemservice/SingleSignOnSessionStateEnum.h"

namespace DraxelUnified {

class UnifiedFactory;
class UnsupportedAuthenticatorCallback;

class LifeCycleImpl : public UnifiedBusinessObjectImpl, public LifeCycle {
public:
    using AuthenticatorIds = std::shared_ptr<std::vector<std::uint32_t>>;

    // Services dispatcher thread (the business-object base checks it).
    explicit LifeCycleImpl(std::shared_ptr<UnifiedFactory> factory);

    std::string getInterfaceName() const override { return "LifeCycle"; }

    // Observers of the life cycle's properties. Any thread.
    using UnifiedBusinessObjectImpl::addObserver;
    using UnifiedBusinessObjectImpl::removeObserver;
    void addObserver(std::weak_ptr<LifeCycleObserver> observer);
    void removeObserver(std::weak_ptr<LifeCycleObserver> observer);
    // Creates the notifier set once and registers it as an observer; the
    // same set every time. Dispatcher thread.
    void initNotifiers() override;
    std::shared_ptr<LifeCycleNotifiers> getLifeCycleNotifiers();

    // Dispatcher thread (checked).
    std::uint32_t getLoginAuthenticator() const;
    LifeCycleStateEnum::LifeCycleState getState() const;
    SingleSignOnSessionStateEnum::SingleSignOnSessionState getSSOSessionState() const;
    // Always 0: the session's remaining time is not tracked. Any thread.
    std::int64_t getSSOSessionTimeRemaining() const { return 0; }

    // Restricts the next attempt to these authenticators; both values are
    // stored as given, null included (a null or empty list allows every
    // authenticator). Any thread.
    void limitSupport(std::shared_ptr<UnsupportedAuthenticatorCallback> callback, AuthenticatorIds authenticatorIds);
    // Whether the current restriction allows that authenticator. Any thread.
    [[nodiscard]] bool isAuthenticatorSupported(std::uint32_t authenticatorId) const;
    // Ends the restriction (an attempt has ended) and hands back the
    // callback that was stored with it. Any thread.
    std::shared_ptr<UnsupportedAuthenticatorCallback> releaseSupportRestriction();

    void RegisterPriorityResetCallback(unsigned int priority,
                                       std::shared_ptr<ProviderResetDataCallback> provider) override;
    void UnregisterResetCallback(std::shared_ptr<ProviderResetDataCallback> provider) override;
    // Calls every live provider in priority order, on the calling thread.
    void ResetData() override;
    // Entries held, gone providers not yet dropped included. Any thread.
    std::size_t resetCallbackCount() const { return resetProviders_.size(); }
    // A copy of the provider entries, and their replacement. Any thread.
    [[nodiscard]] ResetProviderList::Entries getResetProviders() const { return resetProviders_.entries(); }
    void setResetProviders(ResetProviderList::Entries entries) { resetProviders_.setEntries(std::move(entries)); }
    // Whether the next start resets the user's data first (set when the
    // profile address changes to another user's). Dispatcher thread.
    bool getResetOnStartPending() const { return resetOnStartPending_; }
    void setResetOnStartPending(bool pending) { resetOnStartPending_ = pending; }

private:
    ResetProviderList resetProviders_;
    // Dispatcher thread only.
    bool resetOnStartPending_ = false;
    std::uint32_t loginAuthenticator_ = 0;
    LifeCycleStateEnum::LifeCycleState lifeCycleState_ = LifeCycleStateEnum::SIGNEDOUT;
    SingleSignOnSessionStateEnum::SingleSignOnSessionState ssoSessionState_ = SingleSignOnSessionStateEnum::NONE;

    mutable draxel::Mutex restrictionMutex_;
    std::shared_ptr<UnsupportedAuthenticatorCallback> unsupportedAuthenticatorCallback_ GUARDED_BY(restrictionMutex_);
    AuthenticatorIds supportedAuthenticators_ GUARDED_BY(restrictionMutex_) =
        std::make_shared<std::vector<std::uint32_t>>();
};

}  // namespace DraxelUnified
