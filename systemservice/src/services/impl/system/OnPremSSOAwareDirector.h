#pragma once
// The single switch through which single sign-on for the on-premises
// services, single sign-on for the on-premises and edge services, and OAuth
// with local authentication are inhibited or allowed again: each decision is
// kept and fanned out to every registered component (the SSO information
// store and the discovery request policies). A component registered later
// starts in the state the kept decisions describe.
//
// Threads: every member may be called on any thread (discovery threads, the
// services dispatcher, edge detection). The director holds its recursive lock
// while it calls the components, so their calls are serialised and a
// component may call back into the director on the same thread; a component
// must not wait for another thread that needs the director.

#include <memory>
#include <set>

#include "draxel/Mutex.h"
#include "draxel/ThreadAnnotations.h"
#include "systemservice/records/OnPremSSOAware.h"

namespace DraxelUnified {

class OnPremSSOAwareDirector {
public:
    OnPremSSOAwareDirector() = default;
    virtual ~OnPremSSOAwareDirector() = default;
    OnPremSSOAwareDirector(const OnPremSSOAwareDirector&) = delete;
    OnPremSSOAwareDirector& operator=(const OnPremSSOAwareDirector&) = delete;

    // Brings the component to the kept state (one inhibit or allow call per
    // switch, in the order of the operations below), then registers it; a
    // component registered twice is kept once. An empty pointer is refused
    // with a warning.
    virtual void addOnPremSSOAwareComponent(std::shared_ptr<draxel::kelvo90::OnPremSSOAware> component);

    // Each keeps its decision and calls the same operation on every
    // component, also when the decision was already that one.
    virtual void inhibitOnPremSSO();
    virtual void allowOnPremSSO();
    virtual void inhibitOnPremAndEdgeSSO();
    virtual void allowOnPremAndEdgeSSO();
    virtual void inhibitOAuthLocalAuthentication();
    virtual void allowOAuthLocalAuthentication();

    bool isOnPremSSOInhibited();
    bool isOnPremAndEdgeSSOInhibited();
    bool isOAuthLocalAuthenticationInhibited();

private:
    using Operation = void (draxel::kelvo90::OnPremSSOAware::*)();
    // Under the lock: sets the flag and calls `operation` on every component.
    void apply(bool& flag, bool value, Operation operation) REQUIRES(mutex_);

    draxel::Mutex mutex_;
    bool onPremSSOInhibited_ GUARDED_BY(mutex_) = false;
    bool onPremAndEdgeSSOInhibited_ GUARDED_BY(mutex_) = false;
    bool oauthLocalAuthenticationInhibited_ GUARDED_BY(mutex_) = false;
    // Ordered by object identity.
    std::set<std::shared_ptr<draxel::kelvo90::OnPremSSOAware>> components_ GUARDED_BY(mutex_);
};

}  // namespace DraxelUnified
