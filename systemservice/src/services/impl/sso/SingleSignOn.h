#pragma once
// The single sign-on engine: obtains and keeps the OAuth tokens the user's
// services sign in with. It works through authorize requests one at a time
// from a queue (with a per-authenticator throttle), sends the embedded browser
// to each authorize URL and acts on what the browser listener reports.
//
// Threads: every state-changing operation runs on the services dispatcher
// thread (the sign-in life cycle calls it there; the browser listener, the
// OAuth timer and the token exchange continue there). The queries marked
// "any thread" read only the discovery source and the credentials provider,
// which guard their own data; a mode change they cause is made on the
// dispatcher before they return. The engine has no lock of its own.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "draxel/SecureString.h"

namespace DraxelUnified {

class ConfigurationServiceProvider;
class CredentialsProvider;
class EdgeStateWrapper;
class NubraToken;
class OAuthTimer;
class OAuthToken;
class Postman;
class ServiceEvent;
class SSOBrowser;
class SSODiscoverySource;
class SystemService;
class UnifiedFactory;
class WhoAmI;

class SingleSignOn : public std::enable_shared_from_this<SingleSignOn> {
public:
    class Impl;
    using ServiceEventList = std::vector<std::shared_ptr<ServiceEvent>>;
    using SsoDoneCallback = std::function<void(std::shared_ptr<ServiceEventList>)>;
    using BrowserDisplayedCallback = std::function<void(bool)>;

    static constexpr std::uint32_t kDefaultThrottleMaximum = 5;
    static constexpr std::int32_t kDefaultThrottleWindowMs = 120000;

    // What is not given is made: a new ConfigurationServiceProviderImpl, the
    // system service of the factory, a new EdgeStateWrapper on the factory.
    SingleSignOn(std::shared_ptr<UnifiedFactory> factory, std::shared_ptr<SSODiscoverySource> source,
                 std::shared_ptr<CredentialsProvider> credentials);
    SingleSignOn(std::shared_ptr<UnifiedFactory> factory, std::shared_ptr<ConfigurationServiceProvider> config,
                 std::shared_ptr<SSODiscoverySource> source, std::shared_ptr<CredentialsProvider> credentials);
    SingleSignOn(std::shared_ptr<UnifiedFactory> factory, std::shared_ptr<ConfigurationServiceProvider> config,
                 std::shared_ptr<SystemService> systemService, std::shared_ptr<SSODiscoverySource> source,
                 std::shared_ptr<CredentialsProvider> credentials);
    SingleSignOn(std::shared_ptr<UnifiedFactory> factory, std::shared_ptr<ConfigurationServiceProvider> config,
                 std::shared_ptr<SystemService> systemService, std::shared_ptr<SSODiscoverySource> source,
                 std::shared_ptr<CredentialsProvider> credentials, std::shared_ptr<EdgeStateWrapper> edgeState);
    SingleSignOn(std::shared_ptr<UnifiedFactory> factory, std::shared_ptr<ConfigurationServiceProvider> config,
                 std::shared_ptr<SystemService> systemService, std::shared_ptr<SSODiscoverySource> source,
                 std::shared_ptr<CredentialsProvider> credentials, std::shared_ptr<EdgeStateWrapper> edgeState,
                 std::uint32_t throttleMaximum, std::int32_t throttleWindowMs);
    virtual ~SingleSignOn();
    SingleSignOn(const SingleSignOn&) = delete;
    SingleSignOn& operator=(const SingleSignOn&) = delete;

    // Queries: any thread.
    virtual bool isSSOEnabled();
    virtual bool getIsSSOEnabledFromConfig();
    virtual bool getAllowEmbeddedSafariOnIos();
    virtual bool isAuthenticatorSSOEnabled(unsigned int authenticatorId);
    virtual bool isAuthenticatorTokenReuseEnabled(unsigned int authenticatorId);
    virtual std::vector<unsigned int> getSSOEnabledAuthenticatorIds();
    virtual std::vector<unsigned int> getAuthenticatorIdsNeedRefresh();
    virtual std::vector<unsigned int> getUnverifiedAuthenticatorIdsNeedRefresh();
    virtual bool isSSOBrowserAvailable();

    // Sign-ons: services dispatcher thread. The done callback is answered
    // exactly once, posted as "singleSignOnCallback" (event 601 on a cancel).
    virtual void authenticatePrimaryCredential(unsigned int authenticatorId, SsoDoneCallback done,
                                               BrowserDisplayedCallback displayed);
    virtual void reAuthenticateCredentials(std::vector<unsigned int> authenticatorIds, SsoDoneCallback done,
                                           bool reestablishByClient);
    virtual void earlyRenewRefreshToken();
    virtual void authenticateSecondaryCredentials(std::vector<unsigned int> authenticatorIds);

    // Services dispatcher thread.
    virtual void setSSOBrowser(std::shared_ptr<SSOBrowser> browser);
    virtual std::shared_ptr<SSOBrowser> getSSOBrowser();

    // Results of the browser listener: services dispatcher thread.
    virtual void gotOAuthTokenInResult(std::shared_ptr<OAuthToken> token);
    virtual void gotNubraTokenInResult(std::shared_ptr<NubraToken> token);
    virtual void gotZuqalCodeInResult(const draxel::SecureString& code);
    virtual void gotUnifiedCommunicationCodeInResult(const draxel::SecureString& code);
    virtual void noTokenInResult(std::shared_ptr<ServiceEventList> errors);
    virtual void keepRefreshed(unsigned int authenticatorId, long expiresIn);

    // Set by the owner right after construction, before any request runs.
    virtual void setOAuthTimer(std::shared_ptr<OAuthTimer> timer);
    virtual void setWhoAmI(std::shared_ptr<WhoAmI> whoAmI);
    virtual void setPostman(std::shared_ptr<Postman> postman);
    virtual void setOnSSOSessionExpiredCallback(std::function<void()> callback);
    virtual void setOnSSOSessionEstablishedCallback(std::function<void(std::shared_ptr<ServiceEventList>)> callback);
    virtual double getTTLRefresehPercentage();
    virtual void registerDiscoverySourceObserver();
    virtual void removeDiscoverySourceObserver();
    virtual void unregisterSSOBrowserListener();
    // Cancels the current user sign-on with event 601. Dispatcher thread.
    virtual void cancelSingleSignOn();
    virtual void clearAuthQueueAndTimers();
    // 0 / false when there is no current request. Dispatcher thread.
    virtual unsigned int getCurrentService();
    virtual bool getCurrentServerTokenCanBeReused();
    virtual void registerForSSOCredentialVerifiedChanges();
    virtual bool isSSOAuthenticatorCredentialUnverified();
    virtual void initiateSingleSignOnParameters();
    virtual void recreateTimersFromCachedCredentials();
    virtual void addSystemServiceEvent(std::uint32_t code);
    virtual long getRefreshTokenRemainingTime();
    virtual void setOnRefreshTokenAboutToExpirePromptCallback(std::function<void()> callback);
    virtual void clearSSOInfoStore();

    void setCredentialsProvider(std::shared_ptr<CredentialsProvider> credentials);
    // The implementation, for the engine's own timers and tests.
    std::shared_ptr<Impl> getImpl() const { return impl_; }

protected:
    // For subclasses that replace every operation (tests of the listener).
    SingleSignOn();

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace DraxelUnified
