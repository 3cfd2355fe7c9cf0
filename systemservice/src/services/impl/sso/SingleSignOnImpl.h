#pragma once
// The implementation of SingleSignOn: its state, queue, throttle, authorize
// loop, browser handling, modes and queries.
//
// Threads: every field belongs to the services dispatcher thread (there is no
// lock); the operations that say "any thread" touch no field but the
// SSO-enabled flag (atomic) and the held objects, which guard their own data.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "draxel/RequestScope.h"
#include "draxel/TaskSafety.h"
#include "draxel/TimeSource.h"
#include "draxelnetutils/edge/EdgeDetectionController.h"
#include "draxelnetutils/edge/GlobalEdgeState.h"
#include "sso/SSOAuthorizeRequest.h"
#include "sso/SSODiscoverySource.h"
#include "sso/SingleSignOn.h"
#include "system/OAuthToken.h"

namespace DraxelUnified {

class BrowserListenerImpl;
class Credentials;
class NubraToken;
class ServiceEvent;
class PropertyNotifierConnection;
class OAuthTimerCallBack;
class ServicesDispatcher;

class SingleSignOn::Impl : public SSODiscoverySourceObserver,
                           public std::enable_shared_from_this<SingleSignOn::Impl>,
                           public draxel::edge::GlobalEdgeStateObserver,
                           public draxel::edge::NetworkSensingObserver {
public:
    using Type = SsoRequestTypeEnum::SsoRequestType;

    // `timeSource` measures the throttle window (steady clock); the real one
    // when empty.
    Impl(std::shared_ptr<UnifiedFactory> factory, std::shared_ptr<ConfigurationServiceProvider> config,
         std::shared_ptr<SystemService> systemService, std::shared_ptr<SSODiscoverySource> source,
         std::shared_ptr<CredentialsProvider> credentials, std::shared_ptr<EdgeStateWrapper> edgeState,
         std::uint32_t throttleMaximum, std::int32_t throttleWindowMs,
         std::shared_ptr<draxel::TimeSource> timeSource = nullptr);

    // Any thread: off the dispatcher the mode change is posted (not waited
    // for), so a discovery thread holding the store never waits on the
    // dispatcher.
    void onAuthenticatorUpdated(unsigned int authenticatorId) override;
    ~Impl() override;
    // Any thread: posts "onGlobalEdgeStateConnectivityChangesImpl".
    void onGlobalEdgeStateConnectivityChanges() override;
    void onNetworkSensingEvent(const draxel::edge::NetworkSensingEvent& event) override;
    void onGlobalEdgeConfigAvailable() override;

    // Modes and queries (any thread unless said).
    bool isSSOEnabled();
    bool getIsSSOEnabledFromConfig();
    bool getAllowEmbeddedSafariOnIos();
    bool isAuthenticatorSSOEnabled(unsigned int authenticatorId);
    bool isAuthenticatorTokenReuseEnabled(unsigned int authenticatorId);
    std::vector<unsigned int> getSSOEnabledAuthenticatorIds();
    std::vector<unsigned int> getAuthenticatorIdsNeedRefresh();
    std::vector<unsigned int> getUnverifiedAuthenticatorIdsNeedRefresh();
    bool isSSOAuthenticatorCredentialUnverified();
    std::shared_ptr<Credentials> getCredentialsForAuthenticator(unsigned int authenticatorId);
    // Dispatcher thread.
    void setCredentialAuthorizationMode(unsigned int authenticatorId);
    void setCredentialAuthorizationModeToPassword(unsigned int authenticatorId);
    void setCredentialAuthorizationModeToSSOAndAuthenticate(unsigned int authenticatorId);
    [[nodiscard]] unsigned int transfromAuthIdsOnOAuth(unsigned int authenticatorId);

    // Entry points: dispatcher thread (appendAndAuthenticate re-posts itself).
    void authenticatePrimaryCredential(unsigned int authenticatorId, SsoDoneCallback done,
                                       BrowserDisplayedCallback displayed);
    void reAuthenticateCredentials(std::vector<unsigned int> authenticatorIds, SsoDoneCallback done,
                                   bool reestablishByClient, Type type);
    void earlyRenewRefreshToken();
    void authenticateSecondaryCredentials(std::vector<unsigned int> authenticatorIds);
    void appendAndAuthenticate(unsigned int authenticatorId, Type type);
    void authenticate(std::shared_ptr<SSOAuthorizeRequest> request);
    [[nodiscard]] bool addAuthenticationService(unsigned int authenticatorId, Type type);
    [[nodiscard]] bool shouldServiceBeQueued(unsigned int authenticatorId,
                                             const std::shared_ptr<SSOAuthorizeRequest>& request);
    [[nodiscard]] bool throttleAuthorizeRequests(unsigned int authenticatorId);
    void authorizeNext();

    // Browser: dispatcher thread.
    void setSSOBrowser(std::shared_ptr<SSOBrowser> browser, std::shared_ptr<SingleSignOn> sso);
    std::shared_ptr<SSOBrowser> getSSOBrowser() const { return browser_; }
    void registerSSOBrowserListener(std::shared_ptr<SingleSignOn> sso);
    void unregisterSSOBrowserListener();
    bool isSSOBrowserAvailable();
    void showBrowser();
    void hideBrowser();
    // The exchanges that follow a browser result and store its tokens are
    // one step for the file writer (draxel/CoalescedFileWriter.h): the
    // credential and configuration files they change go to disk once each,
    // just after the request's done callback is released. Held from a result
    // until the engine is idle or sends the browser to the next page.
    void holdWritesForResult();
    void releaseWrites();
    void setExpectingNavigation(bool expecting);
    [[nodiscard]] bool checkIfInSSOFlow();

    // Finishing and cancelling: dispatcher thread.
    void finishSSOAuthorizeRequest(std::shared_ptr<ServiceEventList> events);
    void finishSSOAuthorizeRequest();
    void finishSSOAuthorizeRequest(std::uint32_t code);
    std::shared_ptr<ServiceEventList> makeServiceErrorVector(std::uint32_t code);
    void releaseSSODoneCallback(std::uint32_t code);
    void cancelSingleSignOn(std::uint32_t code);
    void addSystemServiceEvent(std::uint32_t code);
    void clearAuthQueueAndTimers();
    void initiateSingleSignOnParameters();
    void registerDiscoverySourceObserver();
    void removeDiscoverySourceObserver();
    void clearSSOInfoStore();
    unsigned int getCurrentService() const;
    bool getCurrentServerTokenCanBeReused() const;

    // What an exchange was started for: the request, its service and host,
    // and the token of the exchanges of that moment (exchanges_).
    // `authenticate` and `clearAuthQueueAndTimers` start new exchanges and a
    // cancel ends them, so that every exchange outstanding then is answered
    // into nothing.
    struct Asker {
        std::weak_ptr<SSOAuthorizeRequest> request;
        unsigned int service = 0;
        std::string host;
        draxel::RequestScope::Token exchange;
    };
    // The current request as an asker (an empty one without a request).
    [[nodiscard]] Asker asker() const;
    // True while the asker's request is the current one, on the same service
    // and host, not cancelled and its exchange token current; else logs that
    // the answer is dropped.
    [[nodiscard]] bool stillAsking(const Asker& asker) const;
    // A continuation for an exchange started now: it runs `fn` on the engine
    // only while the engine exists and the request that asked is still
    // asking (see stillAsking), so a late answer never lands on another
    // request.
    template <class Fn>
    auto whileAsking(Fn fn) {
        return draxel::safeTask(this, [asking = asker(), fn = std::move(fn)](Impl& self, auto&&... args) {
            if (self.stillAsking(asking)) {
                fn(self, std::forward<decltype(args)>(args)...);
            }
        });
    }

    // Results of the browser listener and their continuations: dispatcher
    // thread. The token exchange and the who-am-I client post their answers
    // there; every continuation is made by whileAsking, so it does nothing
    // once its request was cancelled, dropped or left.
    void gotOAuthTokenInResult(std::shared_ptr<OAuthToken> token);
    void gotNubraTokenInResult(std::shared_ptr<NubraToken> token);
    void gotZuqalCodeInResult(const draxel::SecureString& code);
    void gotUnifiedCommunicationCodeInResult(const draxel::SecureString& code);
    void noTokenInResult(std::shared_ptr<ServiceEventList> errors);
    void noTokenInResultSignOn(std::shared_ptr<ServiceEventList> errors);
    void noTokenInResultRefresh();
    void getUCOAuthResponceUsingCodeDone(const draxel::SecureString& answer);
    void getUCWhoAmIDoneWithCode(const draxel::SecureString& answer);
    void getOAuthResponceUsingCodeDone(const draxel::SecureString& answer);
    void getWhoAmIDoneWithCode(const draxel::SecureString& answer);
    void getNubraExchangeToken(const draxel::SecureString& accessToken);
    void getNubraTokenFromAccessTokenDone(const draxel::SecureString& answer);
    void updateNubraCredential(const std::shared_ptr<NubraToken>& token);
    void whoAmIDoneWithToken(const std::shared_ptr<OAuthToken>& token, const std::string& userId);
    void whoAmIDoneWithEdgeToken(const std::shared_ptr<OAuthToken>& token, const std::string& userId);
    // False (after the failure handling) for an empty received name or a
    // verified stored name of another user (letter case ignored).
    [[nodiscard]] bool validateTokenUsername(const std::string& storedName, bool storedNameVerified,
                                             const std::string& receivedName);
    void setUpZuqRetryForPendingUserCreation();
    void removeZuqalProvisioningNotification();

    // Refresh and upkeep: dispatcher thread unless said.
    // Arms the refresh timer of the authenticator at the refresh percentage
    // of expiresIn (at most one hour).
    void keepRefreshed(unsigned int authenticatorId, long expiresIn);
    // "SSO_TTL_REFRESH_PERCENTAGE" (a whole number 1-100) / 100; 0.75 when
    // unset or out of that range. Any thread.
    [[nodiscard]] double getTTLRefreshPercentage();
    void recreateTimersFromCachedCredentials();
    void getResponseUsingRefreshToken(unsigned int refreshId);
    void getUCOAuthResponceUsingRefreshTokenDone(const draxel::SecureString& answer, bool rejected);
    void getUCWhoAmIDoneWithRefreshToken(const draxel::SecureString& answer);
    void getUCOAuthRespByRefreshTokenDoneInEdge(const draxel::SecureString& answer, bool rejected);
    void getOAuthResponceUsingRefreshTokenDone(const draxel::SecureString& answer, bool rejected);
    void getWhoAmIDoneWithRefreshToken(const draxel::SecureString& answer);
    void checkCredentialsNeedsRefresh();
    void registerForSSOCredentialVerifiedChanges();
    void startListeningToCredentialsVerifiedChanges(unsigned int authenticatorId);
    void stopListeningToAllCredentialsVerifiedChanges();
    void establishSSOSessionIfAppropriate();
    // Seconds until the on-premises refresh token expires; 0 without a
    // prompt schedule or when it has expired.
    [[nodiscard]] long getRefreshTokenRemainingTime() const;
    [[nodiscard]] bool initUCRefreshTokenAboutToExpirePromptTimeMgr();
    void setUpUCRefreshTokenAboutToExpirePromptTimer(long seconds);
    void checkPromptAndSetTimerForNextRefreshTokenAboutToExpirePrompt();

    // The prompt schedule of the on-premises refresh token (seconds since the
    // epoch; the first and last prompt are 0 when the expiry is not positive).
    class RefreshTokenAboutToExpirePromptTimeMgr {
    public:
        RefreshTokenAboutToExpirePromptTimeMgr(std::uint32_t serviceId, std::int32_t lifetime, std::int32_t expiry,
                                               std::shared_ptr<draxel::TimeSource> timeSource);
        // Seconds to the next prompt: at most 86400, at least 300 while a
        // prompt is ahead, 0 once the last one has passed.
        [[nodiscard]] std::int32_t getRemainingTimeToNextPrompt() const;
        std::uint32_t serviceId;
        std::int32_t lifetime;
        std::int32_t expiryTime;
        std::int32_t firstPromptTime = 0;
        std::int32_t lastPromptTime = 0;

    private:
        std::shared_ptr<draxel::TimeSource> timeSource_;
    };
    // Tests: the prompt schedule (null when none).
    const RefreshTokenAboutToExpirePromptTimeMgr* getPromptTimeMgr() const { return promptTimeMgr_.get(); }
    bool isNetworkSensingRegistered() const { return networkSensingRegistered_; }
    std::int32_t getUserCreationRetries() const { return userCreationRetries_; }

    // The OAuth timer's callback for the authenticator `id` (0: the network
    // event timer): runs `fired` on the services dispatcher. Made with
    // draxel::safeTask, `fired` does nothing once the engine is gone.
    class TimerCallback;
    [[nodiscard]] static std::shared_ptr<OAuthTimerCallBack> timerCallback(unsigned int id,
                                                                           std::function<void()> fired);

    void setOAuthTimer(std::shared_ptr<OAuthTimer> timer) { oauthTimer_ = std::move(timer); }
    void setWhoAmI(std::shared_ptr<WhoAmI> whoAmI) { whoAmI_ = std::move(whoAmI); }
    void setPostman(std::shared_ptr<Postman> postman) { postman_ = std::move(postman); }
    void setCredentialsProvider(std::shared_ptr<CredentialsProvider> credentials) {
        credentialsProvider_ = std::move(credentials);
    }
    void setOnSSOSessionExpiredCallback(std::function<void()> callback) {
        sessionExpiredCallback_ = std::move(callback);
    }
    void setOnSSOSessionEstablishedCallback(std::function<void(std::shared_ptr<ServiceEventList>)> callback) {
        sessionEstablishedCallback_ = std::move(callback);
    }
    void setOnRefreshTokenAboutToExpirePromptCallback(std::function<void()> callback) {
        promptCallback_ = std::move(callback);
    }
    double getDefaultRefreshPercentage() const { return defaultRefreshPercentage_; }
    // Tests: the queue length and the browser-shown flag.
    std::size_t getQueueSize() const { return queue_.size(); }
    bool isBrowserShown() const { return browserShown_; }

private:
    void ensureUpdateAccess() const;
    bool onDispatcher() const;
    // The services dispatcher, or null (logged for the work named `name`)
    // without one.
    std::shared_ptr<ServicesDispatcher> servicesDispatcher(const char* name) const;
    [[nodiscard]] bool tryRefreshToken(unsigned int serviceId, bool& pending);
    [[nodiscard]] bool currentServiceNeedsAuthorization();
    void setServiceNeedsToBeRefreshed(unsigned int authenticatorId, bool needsRefresh);
    void markAllCredentialsAsNeedingRefresh(const std::vector<unsigned int>& authenticatorIds);
    void trimThrottleCache(std::vector<draxel::TimeSource::SteadyClock::time_point>& times);
    [[nodiscard]] bool isExpiredOrUnverified(unsigned int authenticatorId);
    [[nodiscard]] long nowSeconds() const;
    void updateCredential(const std::shared_ptr<OAuthToken>& token);
    void updateCredentialUsingEdgeOAuthToken(const std::shared_ptr<OAuthToken>& token);
    void updateEdgeCredentialAndGetEdgeConfig(const std::shared_ptr<OAuthToken>& token);
    void fireEdgeWhoAmIDoneEvent();
    // Expiry time now + expiresIn, the lifetime and token reuse of the id.
    void storeLifetime(unsigned int authenticatorId, long expiresIn);
    void keepZuqalRefreshedForUserCreation();
    void handleRefreshTokenFailure(bool rejected, bool serverAnswered, unsigned int refreshId);
    void refreshTokenFlowFailed();
    void postKeepRefreshed(unsigned int authenticatorId, long expiresIn);
    void onCredentialsVerifiedChanged(const std::weak_ptr<Credentials>& credentials, unsigned int authenticatorId);
    void registerNetworkSensingEventObserver();
    void removeNetworkSensingEventObserver();
    // Releases the request's done callback unless it was released before:
    // a request answers its caller at most once.
    void releaseDoneOnce(const std::shared_ptr<SSOAuthorizeRequest>& request,
                         const std::shared_ptr<ServiceEventList>& events);
    // Answers the done callback of every unfinished request dropped from the
    // loop (the current one and the queue) with 601.
    void answerDroppedRequests();

    std::shared_ptr<BrowserListenerImpl> browserListener_;
    std::shared_ptr<UnifiedFactory> factory_;
    std::shared_ptr<ConfigurationServiceProvider> config_;
    // Weak: the system service owns the life cycle that owns this object.
    std::weak_ptr<SystemService> systemService_;
    std::shared_ptr<SSODiscoverySource> discoverySource_;
    std::map<std::uint32_t, std::weak_ptr<PropertyNotifierConnection>> verifiedListeners_;
    std::shared_ptr<SSOBrowser> browser_;
    std::shared_ptr<SSOAuthorizeRequest> currentRequest_;
    double defaultRefreshPercentage_ = 0.75;
    std::shared_ptr<OAuthTimer> oauthTimer_;
    std::shared_ptr<WhoAmI> whoAmI_;
    std::function<void()> sessionExpiredCallback_;
    std::function<void()> promptCallback_;
    std::function<void(std::shared_ptr<ServiceEventList>)> sessionEstablishedCallback_;
    std::atomic<bool> ssoEnabled_{true};
    bool browserShown_ = false;
    bool cancelled_ = false;
    bool expectingNavigation_ = false;
    bool holdingWrites_ = false;  // see holdWritesForResult()
    // The exchanges of the current sign-on (see Asker). Dispatcher thread,
    // like every field here; begun once at construction.
    draxel::RequestScope exchanges_;
    std::deque<std::shared_ptr<SSOAuthorizeRequest>> queue_;
    std::shared_ptr<CredentialsProvider> credentialsProvider_;
    std::shared_ptr<EdgeStateWrapper> edgeStateWrapper_;
    std::shared_ptr<Postman> postman_;
    OAuthToken refreshGrantToken_;
    OAuthToken codeGrantToken_;
    std::int32_t userCreationRetries_ = 0;
    // Steady-clock times of queued requests per authenticator.
    std::map<std::uint32_t, std::vector<draxel::TimeSource::SteadyClock::time_point>> throttleCache_;
    std::uint32_t throttleMaximum_;
    std::int32_t throttleWindowMs_;
    bool networkSensingRegistered_ = false;
    std::shared_ptr<draxel::TimeSource> timeSource_;
    std::unique_ptr<RefreshTokenAboutToExpirePromptTimeMgr> promptTimeMgr_;
    // The 701 event raised by the first user-creation retry.
    std::shared_ptr<ServiceEvent> provisioningEvent_;
};

}  // namespace DraxelUnified
