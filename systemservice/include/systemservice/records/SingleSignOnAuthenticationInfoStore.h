#pragma once
// The system's one record of which authenticators sign in by single sign-on:
// per authenticator id, whether single sign-on is on, whether its OAuth token
// may be reused, whether the embedded browser may be used, and the SSO
// locations. Discovery fills it, the single sign-on engine reads and observes
// it, and its content survives restarts in the encrypted cache file
// "SSOAuthInfoStore.dat". It also hands out the process-wide OAuth state id.
//
// Every member may be called on any thread (discovery threads, the services
// dispatcher and the single sign-on engine use one store at once). Observers
// are called on the thread that made the change, after every lock of the
// store is released, so an observer may call back into the store.

#include <cstdint>
#include <memory>

#include "systemservice/records/OnPremSSOAware.h"
#include "systemservice/records/SSOAuthenticationInfo.h"
#include "systemservice/records/SingleSignOnAuthenticationInfoStoreObserver.h"

namespace DraxelUnified {

class SingleSignOnAuthenticationInfoStore : public draxel::kelvo90::OnPremSSOAware {
public:
    virtual ~SingleSignOnAuthenticationInfoStore() = default;

    // A copy of the set; the entries themselves are the store's own and are
    // only to be read.
    virtual SSOAuthenticationInfoSet getSSOEnabledServicesInfo() = 0;
    // A new copy of the entry of that id with single sign-on on; empty when
    // there is none.
    virtual std::shared_ptr<SSOAuthenticationInfo> getSSOEnabledServiceById(std::uint32_t authenticatorId) = 0;
    // A new copy of the entry of that id with token reuse on; empty when
    // there is none.
    virtual std::shared_ptr<SSOAuthenticationInfo> getTokenReuseEnabledServiceById(std::uint32_t authenticatorId) = 0;
    // The process-wide OAuth state id (1 .. 2147483647).
    virtual std::uint32_t getSsoStateInfo() = 0;
    // Observers are held weakly and told the id of every entry added,
    // replaced or removed. An expired or already listed observer is not
    // added again.
    virtual void addObserver(std::weak_ptr<SingleSignOnAuthenticationInfoStoreObserver> observer) = 0;
    virtual void removeObserver(std::weak_ptr<SingleSignOnAuthenticationInfoStoreObserver> observer) = 0;
    // Loads the cache file into an empty store, until it has once found a
    // non-empty file. Called by discovery at the start of every run.
    virtual void readFromCache() = 0;
    // Forgets every entry, the state id and the cache file; tells nobody.
    virtual void clear() = 0;
};

}  // namespace DraxelUnified
