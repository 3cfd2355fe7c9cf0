#pragma once
// One unit of work of single sign-on: sign in these authenticators, for this
// reason. Holds the authenticators still to do (worked from the back, the
// edge gateway first), a cursor over the authorize URLs of the current one,
// the host its token exchange derives endpoints from, and the callbacks that
// tell the requester when the request is done and when the browser was shown.
// It never talks to the network or the browser; it asks the discovery source
// for URLs and flags.
//
// Threads: a request is used on the services dispatcher thread only (by
// single sign-on and its browser listener). The process-wide request-id
// counter is guarded by its own mutex. Callbacks always run later, as tasks
// posted to the services dispatcher, never on the caller's stack.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace DraxelUnified {

class ServiceEvent;
class SSODiscoverySource;
class UnifiedFactory;

struct SsoRequestTypeEnum {
    enum SsoRequestType : unsigned int {
        REESTABLISH = 0,
        TIMED = 1,
        PRIMARY = 2,
        SECONDARY = 3,
        UNVERIFIED_TOKEN = 4,
        EARLY_RENEWAL = 5,
    };
};

class SSOAuthorizeRequest {
public:
    using Type = SsoRequestTypeEnum::SsoRequestType;
    using ServiceEventList = std::vector<std::shared_ptr<ServiceEvent>>;
    using SsoDoneCallback = std::function<void(std::shared_ptr<ServiceEventList>)>;
    using BrowserDisplayedCallback = std::function<void(bool)>;

    SSOAuthorizeRequest(std::vector<unsigned int> serviceIds, std::shared_ptr<SSODiscoverySource> source, Type type);
    SSOAuthorizeRequest(std::vector<unsigned int> serviceIds, std::shared_ptr<SSODiscoverySource> source, Type type,
                        SsoDoneCallback ssoDoneCallback, std::shared_ptr<UnifiedFactory> factory);
    SSOAuthorizeRequest(std::vector<unsigned int> serviceIds, std::shared_ptr<SSODiscoverySource> source, Type type,
                        SsoDoneCallback ssoDoneCallback, BrowserDisplayedCallback browserDisplayedCallback,
                        std::shared_ptr<UnifiedFactory> factory);

    // Selects the authenticator to work on next (the current one while it
    // still has URLs) and returns it; 0 when none is left.
    unsigned int getServiceIDToProcess();
    // The next URL to try of the current authenticator; empty when none.
    std::string getAuthorizeUrl();
    std::string getHost() const { return host_; }
    unsigned int getCurrentService() const { return currentService_; }
    bool getCurrentServerTokenCanBeReused() const { return currentServerTokenCanBeReused_; }
    void finishedCurrentUrl();
    void finishedCurrentService();
    bool haveTriedAllUrlsForCurrentService() const;
    bool isFinished() const;
    bool containsServiceId(unsigned int authenticatorId) const;
    unsigned int getServiceIdCount() const { return static_cast<unsigned int>(serviceIds_.size()); }

    bool isAutomaticUserUnattendedFlow() const;
    bool isFirstPrimaryAuthenticationFlow() const { return requestType_ == SsoRequestTypeEnum::PRIMARY; }
    bool shouldRaiseServiceEventOnFail() const { return requestType_ == SsoRequestTypeEnum::SECONDARY; }
    bool shouldMarkStateExpiredOnFail() const { return requestType_ == SsoRequestTypeEnum::UNVERIFIED_TOKEN; }
    bool isEarlyRenewOAuthRefreshToken() const { return requestType_ == SsoRequestTypeEnum::EARLY_RENEWAL; }

    // "SsoAuthRequest #<id>".
    std::string getRequestId() const;
    std::string getRequestInfo() const;
    static std::string getConcatStringFromVector(const std::vector<unsigned int>& ids);
    static std::string requestTypeToString(Type type);
    // The URL as it may be logged: the values of "login_hint", "username",
    // "email" and "user" masked as user identifiers, the values of "state"
    // and "code" shown as "***". Any thread.
    static std::string maskUrlForLog(const std::string& url);

    // Appends the events, in order, to the errors the request collects.
    void storeAuthorizationErrors(const std::shared_ptr<ServiceEventList>& errors);
    // Posts the done callback ("singleSignOnCallback") with these errors, or
    // with the collected ones; nothing without a done callback.
    void releaseSsoDoneCallback(const std::shared_ptr<ServiceEventList>& errors);
    void releaseSsoDoneCallback();
    // Whether a done callback was released (posted) at least once.
    bool isDoneCallbackReleased() const { return doneReleased_; }
    // Posts the browser-displayed callback ("browserDisplayedCallback").
    void releaseBrowserDisplayedCallback(bool displayed);

private:
    void putEdgeFirst();
    void generateHost();

    std::vector<unsigned int> serviceIds_;
    std::shared_ptr<SSODiscoverySource> discoverySource_;
    SsoDoneCallback ssoDoneCallback_;
    bool doneReleased_ = false;
    BrowserDisplayedCallback browserDisplayedCallback_;
    unsigned int currentService_ = 0;
    bool currentServerTokenCanBeReused_ = false;
    std::vector<std::string> authorizeUrls_;
    std::vector<std::string> baseUrls_;
    std::string host_;
    Type requestType_;
    std::shared_ptr<UnifiedFactory> unifiedFactory_;
    std::shared_ptr<ServiceEventList> authorizationErrors_;
    std::uint32_t requestId_;
};

}  // namespace DraxelUnified
