/*
 * Runs sign-on requests one at a time. authorizeNext takes a request from the queue and, for its
 * current service, uses a refresh token, skips the service or sends the browser to its authorize
 * URL. However a service ends, finishSSOAuthorizeRequest records the errors, moves the request on
 * and calls authorizeNext again until nothing is left. authenticate() replaces everything pending,
 * while appendAndAuthenticate checks for duplicates, throttles and appends. The current request,
 * the expecting-navigation and cancelled flags and the exchange tokens together decide whether a
 * late answer still counts. The loop works only on the services dispatcher thread.
 */
#include "sso/SingleSignOnImpl.h"

#include <algorithm>
#include <chrono>
#include <sstream>
#include <utility>

#include "BrowserListenerImpl.h"
#include "ServiceEventImpl.h"
#include "draxel/CoalescedFileWriter.h"
#include "draxellogger/DraxelLogger.h"
#include "locationdiscovery/ssodiscovery/EdgeStateWrapper.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "system/OAuthTimer.h"
#include "system/Postman.h"
#include "system/ServiceEventManager.h"
#include "systemservice/Credentials.h"
#include "systemservice/records/ConfigurationServiceProviderImpl.h"
#include "systemservice/records/CredentialsProvider.h"
#include "systemservice/records/SSOBrowser.h"
#include "systemservice/records/SystemServiceUserOperations.h"
#include "systemservice/system/SystemServiceParts.h"
#include "systemservice_interface/SystemService.h"
#include "zarvikcoreutils/LogMasking.h"
#include "zarvikcoreutils/ScopedTimer.h"
#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("SingleSignOn-Logger");

constexpr unsigned int kKelvo = 1000;
constexpr unsigned int kEdge = 1001;
constexpr unsigned int kNubra = 1201;
constexpr unsigned int kVoicemail = 1404;
constexpr unsigned int kZuqal = 1800;
// tryRefreshToken looks up the refresh token for kZuqal under this id, and under kOnPremRefresh
// for the other services whose token can be reused.
constexpr unsigned int kZuqalRefresh = 1801;
constexpr unsigned int kOnPremRefresh = 1901;
// Stands in for kEdge while the edge is not initialized, see transfromAuthIdsOnOAuth.
constexpr unsigned int kKelvoWithoutYelt = 2100;
// A request with this many service ids gets error 600 instead of a sign-in: 49 ids still pass, 50
// do not.
constexpr unsigned int kServiceIdLimit = 50;

std::string idList(const std::vector<unsigned int>& ids) { return SSOAuthorizeRequest::getConcatStringFromVector(ids); }

bool contains(const std::vector<unsigned int>& ids, unsigned int id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

// The later initializers read factory_ and not the parameter, which has been moved from by then,
// so factory_ must stay declared ahead of the members built from it. The system service is held
// weakly and has to be locked before each use.
SingleSignOn::Impl::Impl(std::shared_ptr<UnifiedFactory> factory, std::shared_ptr<ConfigurationServiceProvider> config,
                         std::shared_ptr<SystemService> systemService, std::shared_ptr<SSODiscoverySource> source,
                         std::shared_ptr<CredentialsProvider> credentials, std::shared_ptr<EdgeStateWrapper> edgeState,
                         std::uint32_t throttleMaximum, std::int32_t throttleWindowMs,
                         std::shared_ptr<draxel::TimeSource> timeSource)
    : factory_(std::move(factory)),
      config_(config ? std::move(config) : std::make_shared<ConfigurationServiceProviderImpl>()),
      systemService_(systemService ? std::move(systemService)
                                   : (factory_ ? factory_->getService<SystemService>() : nullptr)),
      discoverySource_(std::move(source)),
      credentialsProvider_(std::move(credentials)),
      edgeStateWrapper_(edgeState ? std::move(edgeState) : std::make_shared<EdgeStateWrapper>(factory_)),
      postman_(std::make_shared<Postman>(factory_)),
      throttleMaximum_(throttleMaximum),
      throttleWindowMs_(throttleWindowMs),
      timeSource_(timeSource ? timeSource : draxel::TimeSource::real()) {
    DLOG_INFO(kLog, "SSO Constructor");
    // Timed and queued requests ask without an `authenticate` first.
    exchanges_.begin();
}

SingleSignOn::Impl::~Impl() {
    DLOG_INFO(kLog, "SSO Destructor");
    // The file writer is shared by the whole process, so a step still held by this engine has to
    // be ended before the engine goes away.
    releaseWrites();
}

// Also false when there is no factory or no dispatcher, so callers have to handle a missing
// dispatcher separately from being on the wrong thread.
bool SingleSignOn::Impl::onDispatcher() const {
    auto dispatcher = factory_ ? factory_->getServicesDispatcher() : nullptr;
    return dispatcher && dispatcher->checkForUpdateAccess();
}

// Guards the operations that touch the queue and the current request, which have no lock. A
// missing dispatcher throws, because the thread cannot be checked without one.
void SingleSignOn::Impl::ensureUpdateAccess() const {
    auto dispatcher = factory_ ? factory_->getServicesDispatcher() : nullptr;
    if (!dispatcher) {
        throw std::logic_error("SingleSignOn: no services dispatcher");
    }
    dispatcher->ensureUpdateAccess("SingleSignOn");
}

// May return null after logging a warning, so callers must test the result. The name serves only
// the log.
std::shared_ptr<ServicesDispatcher> SingleSignOn::Impl::servicesDispatcher(const char* name) const {
    auto dispatcher = factory_ ? factory_->getServicesDispatcher() : nullptr;
    if (!dispatcher) {
        DLOG_WARNING(kLog, "No services dispatcher for " << name);
    }
    return dispatcher;
}

// ---- Entry points ----------------------------------------------------------

void SingleSignOn::Impl::authenticatePrimaryCredential(unsigned int authenticatorId, SsoDoneCallback done,
                                                       BrowserDisplayedCallback displayed) {
    DLOG_INFO(kLog, "SSO authenticating primary credential: " << authenticatorId);
    // The request carries both callbacks and replaces whatever is queued or running, because
    // authenticate() starts from an empty queue.
    authenticate(std::make_shared<SSOAuthorizeRequest>(std::vector<unsigned int>{authenticatorId}, discoverySource_,
                                                       SsoRequestTypeEnum::PRIMARY, std::move(done),
                                                       std::move(displayed), factory_));
}

void SingleSignOn::Impl::authenticateSecondaryCredentials(std::vector<unsigned int> authenticatorIds) {
    DLOG_INFO(kLog, "SSO authenticating secondary credentials: " << idList(authenticatorIds));
    // authenticate() discards the current request and the queue, so an empty list has to stop here
    // or it would throw away pending work for nothing.
    if (authenticatorIds.empty()) {
        return;
    }
    authenticate(std::make_shared<SSOAuthorizeRequest>(std::move(authenticatorIds), discoverySource_,
                                                       SsoRequestTypeEnum::SECONDARY));
}

// Renews through the browser for the ids that are both SSO enabled and token reusing. With no such
// id it returns before authenticate(), leaving pending requests alone.
void SingleSignOn::Impl::earlyRenewRefreshToken() {
    std::vector<unsigned int> ids;
    for (auto id : discoverySource_ ? discoverySource_->getSSOEnabledAuthenticatorIds() : std::vector<unsigned int>{}) {
        if (discoverySource_->isAuthenticatorTokenReuseEnabled(id)) {
            ids.push_back(id);
        }
    }
    if (ids.empty()) {
        return;
    }
    // Without this mark, currentServiceNeedsAuthorization could find tokens that are still good
    // and the loop would skip the services to be renewed.
    markAllCredentialsAsNeedingRefresh(ids);
    authenticate(
        std::make_shared<SSOAuthorizeRequest>(std::move(ids), discoverySource_, SsoRequestTypeEnum::EARLY_RENEWAL));
}

// Has two paths. A client's request clears the timers and replaces everything pending through
// authenticate(); any other request is checked for a usable authorize URL and then joins the end
// of the queue.
void SingleSignOn::Impl::reAuthenticateCredentials(std::vector<unsigned int> ids, SsoDoneCallback done, bool byClient,
                                                   Type type) {
    DLOG_INFO(kLog, "SSO reAuthenticateCredentials credentials: " << idList(ids) << " restablishByClient: " << byClient
                                                                  << " requestType: "
                                                                  << SSOAuthorizeRequest::requestTypeToString(type));
    // The ids are copied, not moved, because the checks and the refresh marks below still need
    // them.
    auto request = std::make_shared<SSOAuthorizeRequest>(ids, discoverySource_, type, std::move(done), factory_);
    if (ids.empty()) {
        // The caller waits for its done callback: answer it once, without events.
        request->releaseSsoDoneCallback(std::make_shared<ServiceEventList>());
        return;
    }
    if (byClient) {
        if (oauthTimer_) {
            oauthTimer_->clearTimers();
        }
        markAllCredentialsAsNeedingRefresh(ids);
        authenticate(request);
        return;
    }
    // While the edge is not initialized, a list holding kEdge as its single id is turned away:
    // {1001} has size 1 and fails, {1001, 1404} and {1404} pass. Once the edge is initialized
    // every list passes, since an empty one has returned above.
    const bool hasEdge = contains(ids, kEdge);
    bool suitable = false;
    if (contains(ids, kNubra) || contains(ids, kZuqal) ||
        (hasEdge && (contains(ids, kKelvo) || contains(ids, kKelvoWithoutYelt)))) {
        suitable = true;
    } else if (edgeStateWrapper_ && edgeStateWrapper_->isEdgeInitialized()) {
        suitable = hasEdge || !ids.empty();
    } else {
        suitable = hasEdge ? ids.size() > 1 : !ids.empty();
    }
    if (!suitable) {
        DLOG_WARNING(kLog, "Failed to call authorizeNext due to no suitable authorize url");
        // The caller still gets its one answer, here with error 400. Nothing has been marked or
        // queued at this point, so there is nothing to undo.
        request->releaseSsoDoneCallback(makeServiceErrorVector(400));
        return;
    }
    markAllCredentialsAsNeedingRefresh(ids);
    queue_.push_back(request);
    // With a request under way the loop is left alone: authorizeNext would take up the unfinished
    // service a second time. The new request is reached when finishSSOAuthorizeRequest continues
    // the loop.
    if (!currentRequest_ || currentRequest_->isFinished()) {
        DLOG_INFO(kLog, "About to call authorizeNext");
        authorizeNext();
    }
}

// Queues a single service behind the pending ones. Unlike most entry points it may be called from
// another thread, and it then posts itself to the dispatcher.
void SingleSignOn::Impl::appendAndAuthenticate(unsigned int authenticatorId, Type type) {
    ZarvikCoreUtils::ScopedTimer::TagBeginAsyncFlow("SingleSignOn.authenticate");
    DLOG_INFO(kLog, "appendAndAuthenticate for authenticatorId [" << authenticatorId << "]");
    if (!onDispatcher()) {
        DLOG_WARNING(kLog, "Switching thread to UI");
        auto dispatcher = factory_ ? factory_->getServicesDispatcher() : nullptr;
        if (dispatcher) {
            // The shared pointer keeps the engine alive until the posted call has run. Without a
            // dispatcher the request is dropped.
            auto self = shared_from_this();
            dispatcher->enqueue([self, authenticatorId, type] { self->appendAndAuthenticate(authenticatorId, type); },
                                "appendAndAuthenticate");
        }
        return;
    }
    // The id is translated first, so that the duplicate check, the throttle and the refresh mark
    // all apply to the id that is signed in. A token-reusing 1404 becomes 1001 once the edge is
    // initialized.
    const unsigned int id = transfromAuthIdsOnOAuth(authenticatorId);
    if (!addAuthenticationService(id, type)) {
        return;
    }
    // Set only after the request was accepted, so a duplicate or throttled one leaves the
    // credentials unmarked, and before authorizeNext, which skips a service whose token needs no
    // refresh.
    setServiceNeedsToBeRefreshed(id, true);
    if (currentRequest_ && !currentRequest_->isFinished()) {
        DLOG_INFO(kLog, "authorizeNext loop already active, just pushed the service onto the queue.");
        return;
    }
    DLOG_INFO(kLog, "About to call authorizeNext");
    authorizeNext();
}

// Starts over with this one request: earlier requests, the current one included, are dropped and
// their outstanding exchanges no longer count.
void SingleSignOn::Impl::authenticate(std::shared_ptr<SSOAuthorizeRequest> request) {
    ensureUpdateAccess();
    ZarvikCoreUtils::ScopedTimer::TagBeginAsyncFlow("SingleSignOn.authenticate");
    ZarvikCoreUtils::ScopedTimer timer("SingleSignOn.authenticate");
    // Has to run while currentRequest_ and queue_ still hold the requests being dropped; after the
    // next two lines their callers could no longer be found.
    answerDroppedRequests();
    currentRequest_.reset();
    queue_.clear();
    queue_.push_back(std::move(request));
    browserShown_ = false;
    // A fresh start: whatever was asked before answers into nothing.
    exchanges_.begin();
    // Left set from an earlier cancel, this flag would make checkIfInSSOFlow and stillAsking
    // refuse every result of the new request.
    cancelled_ = false;
    if (edgeStateWrapper_) {
        edgeStateWrapper_->registerForConnectivityChanges(shared_from_this());
    }
    DLOG_INFO(kLog, "About to call authorizeNext");
    authorizeNext();
}

// Returns true only if the request was put on the queue; the caller then marks the credentials and
// starts the loop.
bool SingleSignOn::Impl::addAuthenticationService(unsigned int authenticatorId, Type type) {
    ensureUpdateAccess();
    auto request =
        std::make_shared<SSOAuthorizeRequest>(std::vector<unsigned int>{authenticatorId}, discoverySource_, type);
    // Checked ahead of the throttle, which records an attempt each time it is asked. In the other
    // order, mere duplicates would use up the service's allowance.
    if (!shouldServiceBeQueued(authenticatorId, request)) {
        DLOG_DEBUG(kLog, "The authenticatorId was already queued in a request.");
        return false;
    }
    if (throttleAuthorizeRequests(authenticatorId)) {
        DLOG_ERROR(kLog, "Automated SSO Processing for " << authenticatorId << " throttled due to excessive retries");
        return false;
    }
    queue_.push_back(std::move(request));
    DLOG_INFO(kLog, "Queue size now: " << queue_.size());
    return true;
}

bool SingleSignOn::Impl::shouldServiceBeQueued(unsigned int authenticatorId,
                                               const std::shared_ptr<SSOAuthorizeRequest>& request) {
    ensureUpdateAccess();
    // 0 is what getCurrentService returns when there is no request, so it cannot name a service to
    // sign in.
    if (authenticatorId == 0) {
        return false;
    }
    if (queue_.empty() && !currentRequest_) {
        return true;
    }
    // A service that is already pending is queued again only if the new request marks the state
    // expired on failure and the existing one does not. Otherwise the new request would add
    // nothing.
    auto decide = [&](const std::shared_ptr<SSOAuthorizeRequest>& existing) {
        return !existing->shouldMarkStateExpiredOnFail() && request->shouldMarkStateExpiredOnFail();
    };
    if (currentRequest_ && currentRequest_->containsServiceId(authenticatorId)) {
        return decide(currentRequest_);
    }
    // The first queued request holding the service decides; later ones are not looked at.
    for (const auto& queued : queue_) {
        if (queued->containsServiceId(authenticatorId)) {
            return decide(queued);
        }
    }
    return true;
}

void SingleSignOn::Impl::trimThrottleCache(std::vector<draxel::TimeSource::SteadyClock::time_point>& times) {
    if (times.empty()) {
        return;
    }
    // The steady clock keeps the window right when the system time is changed.
    const auto now = timeSource_->steadyNow();
    const auto window = std::chrono::milliseconds(throttleWindowMs_);
    // An attempt exactly as old as the window is already dropped: with 120000 ms, one made 120
    // seconds ago no longer counts.
    times.erase(std::remove_if(times.begin(), times.end(), [&](const auto& at) { return now - at >= window; }),
                times.end());
}

// Records this attempt and tells whether it is one too many. With a maximum of 5 and a window of
// 120000 ms, five attempts pass and a sixth within the window makes the size 6 and is refused.
// Refused attempts are recorded too, so steady retries keep a service throttled until enough of
// them have aged out.
bool SingleSignOn::Impl::throttleAuthorizeRequests(unsigned int authenticatorId) {
    auto& times = throttleCache_[authenticatorId];
    times.push_back(timeSource_->steadyNow());
    trimThrottleCache(times);
    if (times.size() >= 2) {
        DLOG_INFO(kLog, "SSO Throttle cache for " << authenticatorId << ": " << times.size());
    }
    return times.size() > throttleMaximum_;
}

// ---- The loop ----------------------------------------------------------------

void SingleSignOn::Impl::authorizeNext() {
    ensureUpdateAccess();
    ZarvikCoreUtils::ScopedTimer timer("SingleSignOn.authorizeNext");
    // A request that is not finished is continued with its next service; a new one is taken from
    // the queue only when the current one is done or absent.
    const bool idle = !currentRequest_ || currentRequest_->isFinished();
    // The end of the loop: no browser result is expected any more, the session can be established
    // and held file writes may go out.
    if (queue_.empty() && idle) {
        DLOG_INFO(kLog, "Nothing in queue");
        setExpectingNavigation(false);
        establishSSOSessionIfAppropriate();
        releaseWrites();
        return;
    }
    if (idle) {
        currentRequest_ = queue_.front();
        queue_.pop_front();
        DLOG_INFO(kLog, "Got the next AuthRequest from the queue. " << currentRequest_->getRequestInfo());
        DLOG_INFO(kLog, "The request queue now has " << queue_.size() << " left");
    } else {
        DLOG_INFO(kLog, currentRequest_->getRequestId() << " not finished");
    }
    const unsigned int serviceId = currentRequest_->getServiceIDToProcess();
    if (currentRequest_->getServiceIdCount() >= kServiceIdLimit) {
        DLOG_ERROR(kLog, "The number of service ids in " << currentRequest_->getRequestId() << " ("
                                                         << currentRequest_->getServiceIdCount()
                                                         << ") has exceeded normal levels; please submit a problem "
                                                            "report");
        // Ends only the current service; finishSSOAuthorizeRequest then comes back here for what
        // remains.
        finishSSOAuthorizeRequest(600);
        return;
    }
    // An early renewal goes past this block to the browser. Inside it, a refresh token that is
    // still valid would answer the request and never be renewed itself.
    if (!currentRequest_->isEarlyRenewOAuthRefreshToken()) {
        bool pending = true;
        if (tryRefreshToken(serviceId, pending)) {
            // A pending exchange suspends the loop, and its answer continues it later. If nothing
            // is pending, the service already has a usable token and is finished without an error.
            if (pending) {
                return;
            }
            DLOG_INFO(kLog, "CurrentService: " << serviceId << " from " << currentRequest_->getRequestId()
                                               << " DOES NOT need authorization");
            finishSSOAuthorizeRequest();
            return;
        }
    }
    // Reached when no refresh token could be used. A service that still has a token not marked for
    // refresh needs no login page.
    if (serviceId == 0 || !currentServiceNeedsAuthorization()) {
        DLOG_INFO(kLog, "CurrentService: " << serviceId << " from " << currentRequest_->getRequestId()
                                           << " DOES NOT need authorization");
        finishSSOAuthorizeRequest();
        return;
    }
    const std::string url = currentRequest_->getAuthorizeUrl();
    // The missing URL may still come with the edge config, so this case gets its own code, 607,
    // instead of the general 400 below.
    if (url.empty() && serviceId == kVoicemail && !(edgeStateWrapper_ && edgeStateWrapper_->isEdgeConfigAvailable())) {
        DLOG_INFO(kLog, "Waiting for VoiceMail URL from edge config...");
        finishSSOAuthorizeRequest(607);
        return;
    }
    if (!url.empty() && browser_) {
        DLOG_INFO(kLog, "For service: " << serviceId << " from " << currentRequest_->getRequestId()
                                        << " ,about to navigate to: " << SSOAuthorizeRequest::maskUrlForLog(url));
        // The user's time at the login page holds no writes back.
        releaseWrites();
        // Must be set before NavigateTo: checkIfInSSOFlow refuses browser results without it, and
        // a connectivity change cancels the sign-on only while it is set.
        setExpectingNavigation(true);
        ZarvikCoreUtils::ScopedTimer navigate("SingleSignOn.authorizeNext_Calling_SSOBrowserNavigateTo");
        browser_->NavigateTo(url);
        // The loop rests here, with the request still current, until a browser result, a cancel or
        // a new start moves it on.
        return;
    }
    DLOG_WARNING(kLog, "Url is empty or browser not set. Url: " << SSOAuthorizeRequest::maskUrlForLog(url)
                                                                << " Browser: " << browser_.get());
    finishSSOAuthorizeRequest(400);
}

// Returns true when the service is dealt with here and false when the browser has to be used. On
// true, pending tells whether an answer is still to come. It is only ever set to false, so the
// caller has to pass it in as true.
bool SingleSignOn::Impl::tryRefreshToken(unsigned int serviceId, bool& pending) {
    // kZuqal has a refresh token of its own and is tried without the reuse check. The others need
    // a server whose token can be reused, and kOnPremRefresh itself is excluded.
    if (serviceId != kZuqal) {
        if (!currentRequest_ || !currentRequest_->getCurrentServerTokenCanBeReused() || serviceId == kOnPremRefresh) {
            return false;
        }
    }
    DLOG_INFO(kLog, "Trying refresh token to get Oauth token");
    unsigned int refreshId = kZuqalRefresh;
    if (serviceId != kZuqal) {
        // Spares an exchange when the stored token is still good. For kZuqal this is not looked
        // at, so its refresh token is used whenever there is one.
        if (!currentServiceNeedsAuthorization()) {
            pending = false;
            return true;
        }
        refreshId = kOnPremRefresh;
    }
    auto credentials = credentialsProvider_ ? credentialsProvider_->getCredentialsForAuthenticator(refreshId) : nullptr;
    // The refresh credentials must exist, be verified and have a non-empty password; failing any
    // of these, the service falls back to the browser.
    if (!credentials || !credentials->getVerified() || credentials->getSecurePassword().empty()) {
        return false;
    }
    const long expiry = credentialsProvider_->getExpiryTime(refreshId);
    const auto now = static_cast<long long>(timeSource_->wallSeconds());
    // Both values are wall clock seconds, and an expiry equal to now still passes: with now at
    // 1000, expiry 1000 is used and 999 is not. An unattended flow tries even an expired token,
    // since no user is there to log in.
    if (static_cast<long long>(expiry) >= now ||
        (currentRequest_ && currentRequest_->isAutomaticUserUnattendedFlow())) {
        getResponseUsingRefreshToken(refreshId);
        return true;
    }
    DLOG_INFO(kLog, "Refresh Token has expired");
    return false;
}

// True when the current service has neither an OAuth nor a Nubra token, or has one that is marked
// for refresh. With no current request it asks for id 0.
bool SingleSignOn::Impl::currentServiceNeedsAuthorization() {
    const unsigned int service = currentRequest_ ? currentRequest_->getCurrentService() : 0;
    auto credentials = getCredentialsForAuthenticator(service);
    if (!credentials || (credentials->getSecureOAuthToken().empty() && credentials->getSecureNubraToken().empty())) {
        DLOG_DEBUG(kLog, "creds->getSecureOAuthToken().empty() for service: " << service);
        return true;
    }
    // The provider needs no null check here, because non-null credentials can only have come from
    // it.
    const bool needs = credentialsProvider_->doesCredentialsNeedsToBeRefreshed(service);
    DLOG_INFO(kLog, "creds->doesOAuthTokenNeedsRefresh() for service: " << service << " = " << needs);
    return needs;
}

void SingleSignOn::Impl::setServiceNeedsToBeRefreshed(unsigned int authenticatorId, bool needsRefresh) {
    if (credentialsProvider_) {
        credentialsProvider_->setCredentialsNeedsToBeRefreshed(authenticatorId, needsRefresh);
    }
}

// The mark makes currentServiceNeedsAuthorization answer true even though a token is stored, so it
// has to be set before the loop reaches these services.
void SingleSignOn::Impl::markAllCredentialsAsNeedingRefresh(const std::vector<unsigned int>& ids) {
    DLOG_INFO(kLog, "Marking all the credentials provided as needing to be refreshed: " << idList(ids));
    for (auto id : ids) {
        setServiceNeedsToBeRefreshed(id, true);
    }
}

// ---- Browser -------------------------------------------------------------

void SingleSignOn::Impl::setSSOBrowser(std::shared_ptr<SSOBrowser> browser, std::shared_ptr<SingleSignOn> sso) {
    DLOG_INFO(kLog, "Setting SSOBrowser: " << browser.get());
    browser_ = std::move(browser);
    // The listener is given the outer SingleSignOn and not this object, so browser results come in
    // through the public interface.
    registerSSOBrowserListener(std::move(sso));
}

void SingleSignOn::Impl::registerSSOBrowserListener(std::shared_ptr<SingleSignOn> sso) {
    DLOG_INFO(kLog, "Registering SSO Browser listener");
    if (!browser_) {
        DLOG_INFO(kLog, "SSO Browser is null");
        return;
    }
    // Each registration makes a new listener and keeps it in the member, which
    // unregisterSSOBrowserListener later uses to tell whether one is registered.
    browserListener_ = std::make_shared<BrowserListenerImpl>(factory_, std::move(sso));
    browser_->RegisterListener(browserListener_);
}

void SingleSignOn::Impl::unregisterSSOBrowserListener() {
    DLOG_INFO(kLog, "Unregistering SSO Browser listener");
    if (!browser_) {
        DLOG_INFO(kLog, "SSO Browser is null");
        return;
    }
    if (!browserListener_) {
        DLOG_INFO(kLog, "SSO Browser listener is null, not registered");
        return;
    }
    browser_->UnregisterListener();
    browserListener_.reset();
}

bool SingleSignOn::Impl::isSSOBrowserAvailable() {
    DLOG_INFO(kLog, "The SSOBrowser " << (browser_ ? "IS" : "IS NOT") << " available");
    return browser_ != nullptr;
}

void SingleSignOn::Impl::showBrowser() {
    DLOG_INFO(kLog, "Calling Show on the browser");
    // Set at once, although Show is only posted, so that a hideBrowser call coming in between is
    // not ignored.
    browserShown_ = true;
    auto dispatcher = factory_ ? factory_->getServicesDispatcher() : nullptr;
    if (dispatcher && browser_) {
        // The copy keeps this browser alive for the posted call even if setSSOBrowser replaces the
        // member first.
        auto browser = browser_;
        dispatcher->enqueue([browser] { browser->Show(); }, "SingleSignOn::Show");
    }
    // Tells the request's caller that the login page is displayed; hideBrowser reports the
    // opposite.
    if (currentRequest_) {
        currentRequest_->releaseBrowserDisplayedCallback(true);
    }
}

void SingleSignOn::Impl::hideBrowser() {
    // Without a showBrowser before it this does nothing, so the caller is not told that a page it
    // never saw has gone.
    if (!browserShown_) {
        return;
    }
    DLOG_INFO(kLog, "Calling Hide on the browser");
    browserShown_ = false;
    if (browser_) {
        browser_->Hide();
    }
    if (currentRequest_) {
        currentRequest_->releaseBrowserDisplayedCallback(false);
    }
}

// Opens a step on the process-wide file writer. The flag pairs each beginStep with one endStep,
// however often hold and release are called.
void SingleSignOn::Impl::holdWritesForResult() {
    if (!holdingWrites_) {
        holdingWrites_ = true;
        draxel::CoalescedFileWriter::process().beginStep();
    }
}

// Does nothing when no step is held, which lets the loop, the clearing and the destructor all call
// it without knowing the state.
void SingleSignOn::Impl::releaseWrites() {
    if (holdingWrites_) {
        holdingWrites_ = false;
        draxel::CoalescedFileWriter::process().endStep();
    }
}

void SingleSignOn::Impl::setExpectingNavigation(bool expecting) {
    DLOG_INFO(kLog, "Setting expectingNavigation to " << expecting);
    expectingNavigation_ = expecting;
}

// Gate for browser results: they count only after authorizeNext has called NavigateTo and as long
// as the sign-on was not cancelled.
bool SingleSignOn::Impl::checkIfInSSOFlow() {
    if (!expectingNavigation_) {
        DLOG_WARNING(kLog, "Navigation not allowed as NavigateTo has not been called");
        return false;
    }
    if (cancelled_) {
        DLOG_INFO(kLog, "CancelSSO called -  Causes no op of navigation result");
        return false;
    }
    return true;
}

// ---- Finishing and cancelling ---------------------------------------------

std::shared_ptr<SingleSignOn::ServiceEventList> SingleSignOn::Impl::makeServiceErrorVector(std::uint32_t code) {
    auto events = std::make_shared<ServiceEventList>();
    // The event is filed under kKelvo whatever service failed. The list holds exactly one event,
    // which addSystemServiceEvent relies on.
    events->push_back(std::make_shared<ServiceEventImpl>(factory_, code, kKelvo,
                                                         static_cast<ServiceEventImpl::Severity>(3), false, false));
    return events;
}

// Ends the current service and continues the loop. An empty list means that it ended without an
// error.
void SingleSignOn::Impl::finishSSOAuthorizeRequest(std::shared_ptr<ServiceEventList> events) {
    if (currentRequest_) {
        DLOG_INFO(kLog, "Check if " << currentRequest_->getRequestId() << " is finished.");
        currentRequest_->storeAuthorizationErrors(events);
        currentRequest_->finishedCurrentService();
        if (currentRequest_->isFinished()) {
            DLOG_INFO(kLog, currentRequest_->getRequestId() << " is finished.");
            // Nobody waits for an unattended request, so no done callback is released for it.
            if (currentRequest_->isAutomaticUserUnattendedFlow()) {
                DLOG_INFO(kLog, "CurrentRequest was an AutomaticUserUnattendedFlow");
            } else {
                // Passing null selects the release without an explicit event list; the errors of
                // each service were stored in the request above.
                releaseDoneOnce(currentRequest_, nullptr);
            }
            setExpectingNavigation(false);
            ZarvikCoreUtils::ScopedTimer::TagEndAsyncFlow("SingleSignOn.authenticate");
        }
    }
    DLOG_INFO(kLog, "About to call authorizeNext");
    // This method and authorizeNext call each other until a service has to wait for an answer or
    // nothing is left. Services that need no sign-in therefore nest: three skipped in a row are
    // three pairs of calls deep.
    authorizeNext();
}

void SingleSignOn::Impl::finishSSOAuthorizeRequest() {
    finishSSOAuthorizeRequest(std::make_shared<ServiceEventList>());
}

void SingleSignOn::Impl::finishSSOAuthorizeRequest(std::uint32_t code) {
    finishSSOAuthorizeRequest(makeServiceErrorVector(code));
}

// Keeps the promise of exactly one answer per request. A cancel answers the caller but leaves the
// request current, so a later path can arrive here with the same request. Null events choose the
// release without a list.
void SingleSignOn::Impl::releaseDoneOnce(const std::shared_ptr<SSOAuthorizeRequest>& request,
                                         const std::shared_ptr<ServiceEventList>& events) {
    if (!request) {
        return;
    }
    if (request->isDoneCallbackReleased()) {
        DLOG_DEBUG(kLog, request->getRequestId() << " has answered its caller already");
        return;
    }
    if (events) {
        request->releaseSsoDoneCallback(events);
    } else {
        request->releaseSsoDoneCallback();
    }
}

void SingleSignOn::Impl::releaseSSODoneCallback(std::uint32_t code) {
    releaseDoneOnce(currentRequest_, makeServiceErrorVector(code));
    // After this, checkIfInSSOFlow refuses whatever the browser still reports.
    setExpectingNavigation(false);
}

// Takes a snapshot of who is asking before an exchange is sent; stillAsking compares it when the
// answer arrives. The request is held weakly, so an outstanding exchange does not keep a dropped
// request alive.
SingleSignOn::Impl::Asker SingleSignOn::Impl::asker() const {
    Asker asking;
    asking.exchange = exchanges_.token();
    if (currentRequest_) {
        asking.request = currentRequest_;
        asking.service = currentRequest_->getCurrentService();
        asking.host = currentRequest_->getHost();
    }
    return asking;
}

bool SingleSignOn::Impl::stillAsking(const Asker& asking) const {
    const auto request = asking.request.lock();
    // The same request is not enough, since it may have moved on meanwhile: an answer asked for
    // 1000 is dropped once the request is at 1201, or at another host. An asker taken without a
    // request never passes.
    if (!cancelled_ && request && request == currentRequest_ && asking.exchange.current() &&
        asking.service == request->getCurrentService() && asking.host == request->getHost()) {
        return true;
    }
    DLOG_INFO(kLog, "An answer for service " << asking.service
                                             << " arrived after its request was cancelled, dropped or left; "
                                                "it is dropped");
    return false;
}

// Cancels only a request that a user waits for; an unattended one goes on. The request stays in
// currentRequest_ after its caller was answered.
void SingleSignOn::Impl::cancelSingleSignOn(std::uint32_t code) {
    if (currentRequest_ && !currentRequest_->isAutomaticUserUnattendedFlow()) {
        DLOG_INFO(kLog, "Cancelling single sign on during request: " << currentRequest_->getRequestId());
        // The flag and the ended exchanges come first, so that answers arriving from now on fail
        // stillAsking. The browser is hidden before the caller gets its final answer.
        cancelled_ = true;
        exchanges_.cancel();
        hideBrowser();
        releaseSSODoneCallback(code);
        return;
    }
    DLOG_ERROR(kLog, "isAutomaticUserUnattendedFlow so not cancelling");
}

void SingleSignOn::Impl::onGlobalEdgeStateConnectivityChanges() {
    auto dispatcher = factory_ ? factory_->getServicesDispatcher() : nullptr;
    if (!dispatcher) {
        return;
    }
    auto self = shared_from_this();
    // Posted, because the flags and the current request belong to the dispatcher thread; the
    // captured pointer keeps the engine alive until then.
    dispatcher->enqueue(
        [self] {
            // Only a sign-on that waits for a browser result is cancelled, with code 400. The flag
            // is read when the task runs, not when the change was reported.
            if (self->expectingNavigation_) {
                DLOG_INFO(kLog, "About to call cancelSingleSignOn");
                self->cancelSingleSignOn(400);
            }
        },
        "onGlobalEdgeStateConnectivityChangesImpl");
}

void SingleSignOn::Impl::addSystemServiceEvent(std::uint32_t code) {
    // The system service may be gone or may not offer these parts. In both cases the manager is
    // null and the event is logged and dropped.
    auto impl = std::dynamic_pointer_cast<SystemServiceParts>(systemService_.lock());
    auto manager = impl ? impl->getEventManager() : nullptr;
    if (!manager) {
        DLOG_WARNING(kLog, "No event manager for event " << code);
        return;
    }
    manager->addEvent(makeServiceErrorVector(code)->front());
}

void SingleSignOn::Impl::clearAuthQueueAndTimers() {
    // Every exchange outstanding is answered into nothing; a request queued
    // from now on asks afresh.
    exchanges_.begin();
    setExpectingNavigation(false);
    // Must come before currentRequest_ and queue_ are emptied below, while the waiting callers can
    // still be reached.
    answerDroppedRequests();
    stopListeningToAllCredentialsVerifiedChanges();
    if (networkSensingRegistered_) {
        if (edgeStateWrapper_) {
            edgeStateWrapper_->unregisterForNetworkSensing(shared_from_this());
        }
        networkSensingRegistered_ = false;
    }
    if (oauthTimer_) {
        oauthTimer_->clearTimers();
    }
    // Forgets earlier attempts, so each service has its full allowance again.
    throttleCache_.clear();
    userCreationRetries_ = 0;
    refreshGrantToken_ = OAuthToken();
    codeGrantToken_ = OAuthToken();
    currentRequest_.reset();
    queue_.clear();
    // No loop step will follow to end a held writer step, so it is ended here.
    releaseWrites();
}

// Resets the flags for a new sign-in but leaves the queue, the current request and the timers
// alone, unlike clearAuthQueueAndTimers.
void SingleSignOn::Impl::initiateSingleSignOnParameters() {
    browserShown_ = false;
    if (cancelled_) {
        // The cancel ended the exchanges; requests from now on ask afresh.
        exchanges_.begin();
    }
    cancelled_ = false;
    expectingNavigation_ = false;
    networkSensingRegistered_ = false;
    if (edgeStateWrapper_) {
        edgeStateWrapper_->registerForConnectivityChanges(shared_from_this());
    }
}

void SingleSignOn::Impl::registerDiscoverySourceObserver() {
    DLOG_DEBUG(kLog, "registerDiscoverySourceObserver");
    if (discoverySource_) {
        discoverySource_->addObserver(shared_from_this());
    }
}

void SingleSignOn::Impl::removeDiscoverySourceObserver() {
    DLOG_DEBUG(kLog, "removeDiscoverySourceObserver");
    if (discoverySource_) {
        discoverySource_->removeObserver(shared_from_this());
    }
}

void SingleSignOn::Impl::clearSSOInfoStore() {
    DLOG_INFO(kLog, "clearSSOInfoStore");
    if (discoverySource_) {
        discoverySource_->clearSSOInfoStore();
    }
}

unsigned int SingleSignOn::Impl::getCurrentService() const {
    return currentRequest_ ? currentRequest_->getCurrentService() : 0;
}

bool SingleSignOn::Impl::getCurrentServerTokenCanBeReused() const {
    return currentRequest_ && currentRequest_->getCurrentServerTokenCanBeReused();
}

// ---- Modes and queries -------------------------------------------------------

bool SingleSignOn::Impl::getIsSSOEnabledFromConfig() {
    const std::string value = config_ ? config_->getConfigValue(L"SSO_ENABLED") : std::string();
    std::string lowered = value;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Only "false", in any letter case, turns SSO off. "FALSE" disables it, while a missing, empty
    // or other value such as "0" leaves it on.
    const bool enabled = lowered != "false";
    // Kept for isSSOEnabled and isAuthenticatorSSOEnabled, which use this value without reading
    // the configuration.
    ssoEnabled_ = enabled;
    DLOG_DEBUG(kLog, "SSO " << (enabled ? "IS" : "IS NOT") << " enabled");
    return enabled;
}

// Answers from the stored flag; a changed setting shows only after getIsSSOEnabledFromConfig has
// run again.
bool SingleSignOn::Impl::isSSOEnabled() {
    const bool enabled = ssoEnabled_;
    DLOG_DEBUG(kLog, "SSO " << (enabled ? "IS" : "IS NOT") << " enabled");
    return enabled;
}

bool SingleSignOn::Impl::getAllowEmbeddedSafariOnIos() {
    return discoverySource_ && discoverySource_->getAllowEmbeddedSafariOnIos();
}

// More than a query: when the answer is yes, credentials still in password mode are switched to
// SSO before it returns.
bool SingleSignOn::Impl::isAuthenticatorSSOEnabled(unsigned int id) {
    if (!ssoEnabled_ || !discoverySource_ || !discoverySource_->isAuthenticatorSSOEnabled(id)) {
        DLOG_WARNING(kLog, "SSO Discovery disabled for " << id);
        return false;
    }
    DLOG_INFO(kLog, "SSO Discovery enabled for " << id);
    if (auto dispatcher = servicesDispatcher("setCredentialAuthorizationMode")) {
        // Waits for the change when called from another thread, so the caller must not hold a lock
        // that the dispatcher needs meanwhile.
        dispatcher->runOrWait([self = shared_from_this(), id] { self->setCredentialAuthorizationMode(id); },
                              "setCredentialAuthorizationMode");
    }
    return true;
}

// Does not look at ssoEnabled_, unlike isAuthenticatorSSOEnabled, but makes the same mode change
// on a yes.
bool SingleSignOn::Impl::isAuthenticatorTokenReuseEnabled(unsigned int id) {
    if (!discoverySource_ || !discoverySource_->isAuthenticatorTokenReuseEnabled(id)) {
        DLOG_WARNING(kLog, "TokenReuse disabled for " << id);
        return false;
    }
    DLOG_INFO(kLog, "TokenReuse enabled for " << id);
    if (auto dispatcher = servicesDispatcher("setCredentialAuthorizationMode")) {
        dispatcher->runOrWait([self = shared_from_this(), id] { self->setCredentialAuthorizationMode(id); },
                              "setCredentialAuthorizationMode");
    }
    return true;
}

std::shared_ptr<Credentials> SingleSignOn::Impl::getCredentialsForAuthenticator(unsigned int id) {
    return credentialsProvider_ ? credentialsProvider_->getCredentialsForAuthenticator(id) : nullptr;
}

void SingleSignOn::Impl::setCredentialAuthorizationMode(unsigned int id) {
    auto credentials = getCredentialsForAuthenticator(id);
    // Credentials already in an SSO mode are left alone, so the queries can call this repeatedly
    // without rewriting them.
    if (!credentials || credentials->getAuthorizationMode() != CredentialsAuthorizationModeEnum::Password) {
        return;
    }
    if (discoverySource_ && discoverySource_->isAuthenticatorTokenReuseEnabled(id)) {
        credentialsProvider_->setCredentialsTokenReuse(id, true);
    }
    const auto mode =
        id == kNubra ? CredentialsAuthorizationModeEnum::Nubra_SSO : CredentialsAuthorizationModeEnum::OAuth_SSO;
    // The user name and the verified state are carried over, while the password is passed as empty
    // because SSO signs in with tokens.
    credentialsProvider_->updateCredentials(credentials->getUsername(), draxel::SecureString(), mode, id,
                                            credentials->getVerified());
}

void SingleSignOn::Impl::setCredentialAuthorizationModeToPassword(unsigned int id) {
    auto credentials = getCredentialsForAuthenticator(id);
    if (!credentials) {
        DLOG_DEBUG(kLog, "No Credentials returned for authenticatorId " << id);
        return;
    }
    // The way back goes through the system service and not directly to the credentials provider.
    // Without stored credentials there is no user name to pass on, so the method has returned
    // above.
    auto operations = std::dynamic_pointer_cast<SystemServiceUserOperations>(systemService_.lock());
    if (!operations) {
        DLOG_WARNING(kLog, "No system service to put authenticatorId " << id << " back to password");
        return;
    }
    operations->SecureUpdateCredentials(credentials->getUsername(), draxel::SecureString(), id, false);
}

void SingleSignOn::Impl::setCredentialAuthorizationModeToSSOAndAuthenticate(unsigned int id) {
    setCredentialAuthorizationMode(id);
    // With token reuse these two services do not start a sign-in of their own here; the mode
    // change above is all they need.
    if ((id == kVoicemail || id == kEdge) && discoverySource_ &&
        discoverySource_->isAuthenticatorTokenReuseEnabled(id)) {
        DLOG_INFO(kLog, "Voicemail or Edge service is tokenreuse enabled. No need to authorize.");
        return;
    }
    appendAndAuthenticate(id, SsoRequestTypeEnum::SECONDARY);
}

void SingleSignOn::Impl::onAuthenticatorUpdated(unsigned int id) {
    DLOG_WARNING(kLog, "onAuthenticatorUpdated recieved for authenticatorId [" << id << "]");
    // Off the dispatcher the caller may hold the SSO store (a discovery
    // thread): the decision and the mode change are posted, never waited for.
    auto self = shared_from_this();
    auto decide = [self, id] {
        // Either kind of support is enough. The second query runs only if the first says no, and
        // the one that says yes has already asked for the mode change.
        if (self->isAuthenticatorSSOEnabled(id) || self->isAuthenticatorTokenReuseEnabled(id)) {
            self->setCredentialAuthorizationModeToSSOAndAuthenticate(id);
        } else {
            self->setCredentialAuthorizationModeToPassword(id);
        }
    };
    if (auto dispatcher = servicesDispatcher("setCredentialAuthorizationMode")) {
        dispatcher->runOrPost(std::move(decide), "setCredentialAuthorizationMode");
    }
}

// Maps a token-reusing service to the one that is signed in for it. With the edge initialized,
// 1404 and 1001 both give 1001. Without it, 1001 gives 2100 and 1404 stays 1404. Services without
// token reuse keep their id.
unsigned int SingleSignOn::Impl::transfromAuthIdsOnOAuth(unsigned int id) {
    ensureUpdateAccess();
    auto credentials = getCredentialsForAuthenticator(id);
    if (credentials && credentials->getIsTokenReuse()) {
        if (edgeStateWrapper_ && edgeStateWrapper_->isEdgeInitialized()) {
            DLOG_INFO(kLog, "transform to edge for authId: " << id);
            return kEdge;
        }
        if (id == kEdge) {
            DLOG_INFO(kLog, "transform to on-prem for authId: " << kEdge);
            return kKelvoWithoutYelt;
        }
    }
    return id;
}

std::vector<unsigned int> SingleSignOn::Impl::getSSOEnabledAuthenticatorIds() {
    auto ids = discoverySource_ ? discoverySource_->getSSOEnabledAuthenticatorIds() : std::vector<unsigned int>{};
    // For an empty list the dispatcher is not even looked up, which also avoids its warning.
    auto dispatcher = ids.empty() ? nullptr : servicesDispatcher("setCredentialAuthorizationMode");
    auto self = shared_from_this();
    for (auto id : ids) {
        if (dispatcher) {
            // One wait per id when called from another thread, so on return each listed credential
            // has been through the mode change.
            dispatcher->runOrWait([self, id] { self->setCredentialAuthorizationMode(id); },
                                  "setCredentialAuthorizationMode");
        }
    }
    return ids;
}

std::vector<unsigned int> SingleSignOn::Impl::getAuthenticatorIdsNeedRefresh() {
    auto ids = getSSOEnabledAuthenticatorIds();
    auto voicemail = std::find(ids.begin(), ids.end(), kVoicemail);
    // A found voicemail id means that the list came from discoverySource_, so the pointer cannot
    // be null here.
    if (voicemail != ids.end() && discoverySource_->isAuthenticatorTokenReuseEnabled(kVoicemail)) {
        DLOG_INFO(kLog, "No need to refresh voicemail service as token reuse enabled.");
        ids.erase(voicemail);
    }
    return ids;
}

// Without a provider the answer is true, as nothing proves the credentials good. An expiry equal
// to now counts as expired, and missing or unverified credentials count whatever their expiry.
bool SingleSignOn::Impl::isExpiredOrUnverified(unsigned int id) {
    if (!credentialsProvider_) {
        return true;
    }
    const auto expiry = static_cast<long long>(credentialsProvider_->getExpiryTime(id));
    const auto now = static_cast<long long>(timeSource_->wallSeconds());
    auto credentials = getCredentialsForAuthenticator(id);
    return expiry <= now || !credentials || !credentials->getVerified();
}

std::vector<unsigned int> SingleSignOn::Impl::getUnverifiedAuthenticatorIdsNeedRefresh() {
    std::vector<unsigned int> out;
    for (auto id : getAuthenticatorIdsNeedRefresh()) {
        if (isExpiredOrUnverified(id)) {
            DLOG_INFO(kLog, "AuthID " << id << " is unverified or expired and needs Refresh");
            out.push_back(id);
        }
    }
    return out;
}

bool SingleSignOn::Impl::isSSOAuthenticatorCredentialUnverified() {
    for (auto id : getAuthenticatorIdsNeedRefresh()) {
        // kZuqal is judged by the credentials that hold its refresh token: while those are good, a
        // new token can be had without the user.
        const unsigned int judged = id == kZuqal ? kZuqalRefresh : id;
        if (isExpiredOrUnverified(judged)) {
            DLOG_INFO(kLog, "AuthID " << judged << " is unverified or expired");
            // One bad credential settles the answer, so the remaining ids are not checked.
            return true;
        }
    }
    return false;
}

}  // namespace DraxelUnified
