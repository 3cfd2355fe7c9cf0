#pragma once
// What single sign-on asks about one authenticator at a time: is it signed in
// by single sign-on, may its token be reused, its base SSO URLs and the
// complete authorize URLs the sign-in browser goes to (on-premises servers,
// the edge gateway, voicemail, the earlier cloud messenger and the cloud
// identity service), whether the embedded browser may be used; and the
// store's change notifications relayed to single sign-on.
//
// Every value the source appends to a URL from the user (the cloud identity
// "&email=") is percent-encoded (RFC 3986, "@" kept); the locations from the
// store are used as they stand.
//
// Threads: every operation may be called on any thread; the store copies
// entries under its own lock, the observer map is guarded by the source's
// mutex. Observers are told on the thread that notifies the store, outside
// the source's mutex.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "draxel/Mutex.h"
#include "draxel/ThreadAnnotations.h"
#include "systemservice/records/SingleSignOnAuthenticationInfoStoreObserver.h"

namespace DraxelUnified {

class ConfigurationServiceProvider;
class EdgeAuthorizeUrlTransform;
class EdgeUtilsAdapter;
class SingleSignOnAuthenticationInfoStore;

class SSODiscoverySourceObserver {
public:
    virtual ~SSODiscoverySourceObserver() = default;
    virtual void onAuthenticatorUpdated(unsigned int authenticatorId) = 0;
};

// Forwards the store's notifications to one source observer.
class SSOAuthenticationInfoStoreObserverWrapper : public SingleSignOnAuthenticationInfoStoreObserver {
public:
    explicit SSOAuthenticationInfoStoreObserverWrapper(std::shared_ptr<SSODiscoverySourceObserver> observer);
    ~SSOAuthenticationInfoStoreObserverWrapper() override = default;
    void onSSOAuthenticationInfoUpdated(unsigned int authenticatorId) override;

private:
    const std::shared_ptr<SSODiscoverySourceObserver> observer_;
};

class SSODiscoverySource : public std::enable_shared_from_this<SSODiscoverySource> {
public:
    // Needs the store for every operation; an empty transform, adapter or
    // provider means no edge URLs, not in edge mode, no "nubrausername".
    SSODiscoverySource(std::shared_ptr<SingleSignOnAuthenticationInfoStore> store,
                       std::shared_ptr<EdgeAuthorizeUrlTransform> transform, std::shared_ptr<EdgeUtilsAdapter> adapter,
                       std::shared_ptr<ConfigurationServiceProvider> configuration);
    // With a default transform and adapter.
    SSODiscoverySource(std::shared_ptr<SingleSignOnAuthenticationInfoStore> store,
                       std::shared_ptr<ConfigurationServiceProvider> configuration);
    // Without store: every answer is empty or false.
    SSODiscoverySource();
    virtual ~SSODiscoverySource();
    SSODiscoverySource(const SSODiscoverySource&) = delete;
    SSODiscoverySource& operator=(const SSODiscoverySource&) = delete;

    virtual bool isAuthenticatorSSOEnabled(unsigned int authenticatorId);
    virtual bool isAuthenticatorTokenReuseEnabled(unsigned int authenticatorId);
    virtual std::vector<unsigned int> getSSOEnabledAuthenticatorIds();
    // The complete authorize URLs, in the order the browser tries them.
    virtual std::vector<std::string> getAllAuthenticatorSSOUrls(unsigned int authenticatorId);
    virtual std::vector<std::string> getAllBaseSSOUrls(unsigned int authenticatorId);
    // Adding an observer again replaces its earlier registration.
    virtual void addObserver(std::shared_ptr<SSODiscoverySourceObserver> observer);
    virtual void removeObserver(std::shared_ptr<SSODiscoverySourceObserver> observer);
    virtual bool getAllowEmbeddedSafariOnIos();
    virtual void clearSSOInfoStore();

private:
    class Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace DraxelUnified
