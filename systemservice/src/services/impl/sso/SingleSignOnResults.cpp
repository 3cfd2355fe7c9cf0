// What the engine does with a browser result: each token or code is followed
// (code exchange, who-am-I, user check) until verified credentials are
// stored; a result without a token moves to the next URL, the next service,
// a user-creation retry or the refresh failure of an automatic request.

#include <algorithm>
#include <cctype>
#include <utility>

#include "draxel/TaskSafety.h"
#include "draxellogger/DraxelLogger.h"
#include "locationdiscovery/ssodiscovery/EdgeStateWrapper.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "sso/SingleSignOnImpl.h"
#include "system/NubraToken.h"
#include "system/OAuthTimer.h"
#include "system/OAuthToken.h"
#include "system/Postman.h"
#include "system/ServiceEventManager.h"
#include "system/SingleSignOnClientSettings.h"
#include "system/WhoAmI.h"
#include "systemservice/Credentials.h"
#include "systemservice/ServiceEvent.h"
#include "systemservice/records/ConfigurationServiceProvider.h"
#include "systemservice/records/CredentialsProvider.h"
#include "systemservice/system/SystemServiceParts.h"
#include "systemservice_interface/SystemService.h"
#include "zarvikcoreutils/LogMasking.h"
#include "zarvikcoreutils/ScopedTimer.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("SingleSignOn-Logger");

constexpr unsigned int kEdge = 1001;
constexpr unsigned int kNubra = 1201;
constexpr unsigned int kZuqal = 1800;
constexpr unsigned int kZuqalRefresh = 1801;
constexpr unsigned int kOnPremRefresh = 1901;
constexpr long kZuqRetryMs = 150000;
constexpr long kLatestStoredSecond = 2147483647;

using Mode = CredentialsAuthorizationModeEnum;

bool equalIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

}  // namespace

long SingleSignOn::Impl::nowSeconds() const { return static_cast<long>(timeSource_->wallSeconds()); }

void SingleSignOn::Impl::storeLifetime(unsigned int id, long expiresIn) {
    // Both are stored in 32 bits: a lifetime from the server is clamped
    // before it is added, and an expiry past the field's last second (the
    // usual "never expires" 2147483647 among them) is that last second.
    const long lifetime = std::min<long>(expiresIn, kLatestStoredSecond);
    const long now = nowSeconds();
    const long expiry = lifetime >= kLatestStoredSecond - now ? kLatestStoredSecond : now + lifetime;
    credentialsProvider_->setExpiryTime(expiry, id);
    credentialsProvider_->setExpiresIn(lifetime, id);
}

// ---- Implicit grant ---------------------------------------------------------

void SingleSignOn::Impl::gotOAuthTokenInResult(std::shared_ptr<OAuthToken> token) {
    ZarvikCoreUtils::ScopedTimer timer("SingleSignOn.gotOauthTokenInResult");
    if (!checkIfInSSOFlow()) {
        return;
    }
    hideBrowser();
    holdWritesForResult();
    const unsigned int service = getCurrentService();
    if (!token || service == 0) {
        return;
    }
    DLOG_INFO(kLog, currentRequest_->getRequestId() << " Retrieved an oauth token for service: " << service);
    keepRefreshed(service, token->getExpiresIn());
    if (token->isEdgeToken()) {
        updateCredentialUsingEdgeOAuthToken(token);
    } else {
        updateCredential(token);
    }
}

void SingleSignOn::Impl::updateCredential(const std::shared_ptr<OAuthToken>& token) {
    DLOG_INFO(kLog, "WhoAmI->callWhoAmI");
    if (!whoAmI_) {
        DLOG_ERROR(kLog, "No who-am-I client");
        finishSSOAuthorizeRequest(500);
        return;
    }
    whoAmI_->whoAmI(token, currentRequest_->getHost(),
                    whileAsking([](Impl& self, std::shared_ptr<OAuthToken> t, std::string user) {
                        self.whoAmIDoneWithToken(t, user);
                    }));
}

void SingleSignOn::Impl::whoAmIDoneWithToken(const std::shared_ptr<OAuthToken>& token, const std::string& userId) {
    DLOG_INFO(kLog, "whoAmIDone about to update credentials");
    if (!token) {
        return;
    }
    const unsigned int service = getCurrentService();
    auto credentials = getCredentialsForAuthenticator(service);
    if (!validateTokenUsername(credentials ? credentials->getUsername() : std::string(),
                               credentials && credentials->getUserNameVerified(), userId)) {
        DLOG_INFO(kLog, "Token Validation Failed");
        return;
    }
    setServiceNeedsToBeRefreshed(service, false);
    startListeningToCredentialsVerifiedChanges(service);
    storeLifetime(service, token->getExpiresIn());
    credentialsProvider_->setCredentialsTokenReuse(service, false);
    credentialsProvider_->updateCredentials(userId, token->getAccessToken(), Mode::OAuth_SSO, service, true);
    finishSSOAuthorizeRequest();
}

void SingleSignOn::Impl::updateCredentialUsingEdgeOAuthToken(const std::shared_ptr<OAuthToken>& token) {
    auto edge = getCredentialsForAuthenticator(kEdge);
    if (edgeStateWrapper_ && edgeStateWrapper_->isEdgeConfigAvailable() && edge && edge->getVerified() &&
        getCurrentService() != kEdge && whoAmI_) {
        DLOG_INFO(kLog, "Edge Config is available, doing WhoAmI to verify the token");
        whoAmI_->whoAmI(token, currentRequest_->getHost(),
                        whileAsking([](Impl& self, std::shared_ptr<OAuthToken> t, std::string user) {
                            self.whoAmIDoneWithEdgeToken(t, user);
                        }));
        return;
    }
    updateEdgeCredentialAndGetEdgeConfig(token);
}

void SingleSignOn::Impl::whoAmIDoneWithEdgeToken(const std::shared_ptr<OAuthToken>& token, const std::string& userId) {
    if (!token) {
        return;
    }
    DLOG_INFO(kLog, "whoAmIDoneWithEdgeToken about to update credentials for " << currentRequest_->getRequestId());
    const unsigned int service = getCurrentService();
    auto credentials = getCredentialsForAuthenticator(service);
    if (!validateTokenUsername(credentials ? credentials->getUsername() : std::string(),
                               credentials && credentials->getUserNameVerified(), userId)) {
        DLOG_INFO(kLog, "Token Validation Failed");
        return;
    }
    setServiceNeedsToBeRefreshed(service, false);
    storeLifetime(service, token->getExpiresIn());
    credentialsProvider_->setCredentialsTokenReuse(service, false);
    credentialsProvider_->updateCredentials(token->getUserID(OAuthToken::UID), token->getAccessToken(),
                                            token->getSIPToken(), Mode::OAuth_SSO, service, true);
    startListeningToCredentialsVerifiedChanges(service);
    finishSSOAuthorizeRequest();
}

void SingleSignOn::Impl::updateEdgeCredentialAndGetEdgeConfig(const std::shared_ptr<OAuthToken>& token) {
    if (!currentRequest_) {
        return;
    }
    DLOG_INFO(kLog, "Updating Edge Credentials without whoAmI using userID from token response for "
                        << currentRequest_->getRequestId());
    const unsigned int service = getCurrentService();
    auto credentials = getCredentialsForAuthenticator(service);
    const std::string userId = token->getUserID(OAuthToken::UID);
    if (!validateTokenUsername(credentials ? credentials->getUsername() : std::string(),
                               credentials && credentials->getUserNameVerified(), userId)) {
        DLOG_INFO(kLog, "Token Validation Failed");
        return;
    }
    setServiceNeedsToBeRefreshed(service, false);
    storeLifetime(service, token->getExpiresIn());
    credentialsProvider_->setCredentialsTokenReuse(service, false);
    credentialsProvider_->updateCredentials(userId, token->getAccessToken(), token->getSIPToken(), Mode::OAuth_SSO,
                                            service, credentials && credentials->getVerified());
    startListeningToCredentialsVerifiedChanges(service);
    DLOG_INFO(kLog, "triggering edge token verification");
    if (edgeStateWrapper_) {
        edgeStateWrapper_->triggerEdgeTokenVerification();
    }
    finishSSOAuthorizeRequest();
}

// ---- On-premises and edge code grant --------------------------------------------

void SingleSignOn::Impl::gotUnifiedCommunicationCodeInResult(const draxel::SecureString& code) {
    ZarvikCoreUtils::ScopedTimer timer("SingleSignOn.gotUnifiedCommunicationCodeInResult");
    DLOG_DEBUG(kLog, "In gotUnifiedCommunicationCodeInResult");
    if (!checkIfInSSOFlow()) {
        return;
    }
    hideBrowser();
    if (!currentRequest_ || !postman_) {
        return;
    }
    holdWritesForResult();
    postman_->getUCOAuthResponceUsingCode(code, currentRequest_->getHost(), getCurrentService() == kEdge,
                                          whileAsking([](Impl& self, const draxel::SecureString& answer) {
                                              self.getUCOAuthResponceUsingCodeDone(answer);
                                          }));
}

void SingleSignOn::Impl::getUCOAuthResponceUsingCodeDone(const draxel::SecureString& answer) {
    DLOG_INFO(kLog, "In getUCOAuthResponceUsingCodeDone");
    codeGrantToken_ = OAuthToken();
    codeGrantToken_.createUnifiedCommunicationResponse(answer);
    if (codeGrantToken_.isEmpty(OAuthToken::ACCESS_TOKEN)) {
        DLOG_WARNING(kLog, "Failed to get OAuthToken using grant code");
        finishSSOAuthorizeRequest(500);
        return;
    }
    DLOG_INFO(kLog, "Retrieved Valid Oauth Token");
    const unsigned int service = getCurrentService();
    keepRefreshed(service, codeGrantToken_.getExpiresIn());
    setServiceNeedsToBeRefreshed(service, false);
    if (service == kEdge) {
        fireEdgeWhoAmIDoneEvent();
        return;
    }
    postman_->getUCWhoAmI(
        codeGrantToken_.getAccessToken(), currentRequest_->getHost(),
        whileAsking([](Impl& self, const draxel::SecureString& body) { self.getUCWhoAmIDoneWithCode(body); }));
}

void SingleSignOn::Impl::fireEdgeWhoAmIDoneEvent() {
    if (onDispatcher()) {
        getUCWhoAmIDoneWithCode(draxel::SecureString());
        return;
    }
    auto dispatcher = factory_ ? factory_->getServicesDispatcher() : nullptr;
    if (dispatcher) {
        dispatcher->enqueue(whileAsking([](Impl& self) { self.getUCWhoAmIDoneWithCode(draxel::SecureString()); }),
                            "SingleSignOn::Impl::fireEdgeWhoAmIDoneEvent");
    }
}

void SingleSignOn::Impl::getUCWhoAmIDoneWithCode(const draxel::SecureString& answer) {
    DLOG_INFO(kLog, "In getUCWhoAmIDoneWithCode");
    codeGrantToken_.createUnifiedCommunicationResponse(answer);
    const unsigned int service = getCurrentService();
    auto credentials = getCredentialsForAuthenticator(service);
    const std::string userId = codeGrantToken_.getUserID(OAuthToken::CODE);
    if (!validateTokenUsername(credentials ? credentials->getUsername() : std::string(),
                               credentials && credentials->getUserNameVerified(), userId)) {
        DLOG_INFO(kLog, "Failed to get userId");
        return;
    }
    DLOG_INFO(kLog, "Found UserID for user in Response");
    storeLifetime(service, codeGrantToken_.getExpiresIn());
    credentialsProvider_->setCredentialsTokenReuse(service, true);
    credentialsProvider_->updateCredentials(userId, codeGrantToken_.getAccessToken(), Mode::OAuth_SSO, service, true);
    startListeningToCredentialsVerifiedChanges(service);
    storeLifetime(kOnPremRefresh, codeGrantToken_.getRefreshTokenExpiresIn());
    credentialsProvider_->updateCredentials(userId, codeGrantToken_.getRefreshToken(), Mode::Password, kOnPremRefresh,
                                            true);
    if (initUCRefreshTokenAboutToExpirePromptTimeMgr()) {
        setUpUCRefreshTokenAboutToExpirePromptTimer(promptTimeMgr_->getRemainingTimeToNextPrompt());
    }
    finishSSOAuthorizeRequest();
}

// ---- Cloud identity code grant -------------------------------------------------

void SingleSignOn::Impl::gotZuqalCodeInResult(const draxel::SecureString& code) {
    ZarvikCoreUtils::ScopedTimer timer("SingleSignOn.gotZuqalCodeInResult");
    DLOG_DEBUG(kLog, "In gotZuqalCodeInResult");
    if (!checkIfInSSOFlow()) {
        return;
    }
    hideBrowser();
    if (!currentRequest_ || !postman_) {
        return;
    }
    removeZuqalProvisioningNotification();
    holdWritesForResult();
    postman_->getOAuthResponceUsingCode(code, currentRequest_->getHost(),
                                        whileAsking([](Impl& self, const draxel::SecureString& answer) {
                                            self.getOAuthResponceUsingCodeDone(answer);
                                        }));
}

void SingleSignOn::Impl::getOAuthResponceUsingCodeDone(const draxel::SecureString& answer) {
    DLOG_INFO(kLog, "In getOAuthResponceUsingCodeDone");
    codeGrantToken_ = OAuthToken();
    codeGrantToken_.createFromZuqalResponse(answer);
    if (codeGrantToken_.isEmpty(OAuthToken::ACCESS_TOKEN)) {
        DLOG_WARNING(kLog, "Failed to get OAuthToken using grant code");
        finishSSOAuthorizeRequest(500);
        return;
    }
    DLOG_INFO(kLog, "Retrieved Valid Oauth Token");
    const unsigned int service = getCurrentService();
    keepRefreshed(service, codeGrantToken_.getExpiresIn());
    setServiceNeedsToBeRefreshed(service, false);
    postman_->getWhoAmI(
        codeGrantToken_.getAccessToken(), currentRequest_->getHost(),
        whileAsking([](Impl& self, const draxel::SecureString& body) { self.getWhoAmIDoneWithCode(body); }));
}

void SingleSignOn::Impl::getWhoAmIDoneWithCode(const draxel::SecureString& answer) {
    DLOG_INFO(kLog, "getWhoAmIDoneWithCode");
    codeGrantToken_.createFromZuqalResponse(answer);
    const std::string uuid = codeGrantToken_.getUUID();
    if (uuid.empty()) {
        DLOG_WARNING(kLog, "Failed to get UUID");
        finishSSOAuthorizeRequest(605);
        return;
    }
    DLOG_INFO(kLog, "Found UUID for user in Response");
    const unsigned int service = getCurrentService();
    credentialsProvider_->updateCredentials(uuid, codeGrantToken_.getAccessToken(), Mode::OAuth_SSO, service, true);
    startListeningToCredentialsVerifiedChanges(service);
    const long refreshLifetime = codeGrantToken_.getRefreshTokenExpiresIn() / 4 * 3;
    storeLifetime(kZuqalRefresh, refreshLifetime);
    credentialsProvider_->updateCredentials(uuid, codeGrantToken_.getRefreshToken(), Mode::Password, kZuqalRefresh,
                                            true);
    getNubraExchangeToken(codeGrantToken_.getAccessToken());
}

// ---- Cloud messenger token ----------------------------------------------------------

void SingleSignOn::Impl::getNubraExchangeToken(const draxel::SecureString& accessToken) {
    DLOG_INFO(kLog, "getNubraExchangeToken");
    auto nubra = getCredentialsForAuthenticator(kNubra);
    if (nubra && nubra->getVerified() && credentialsProvider_->getExpiryTime(kNubra) >= nowSeconds()) {
        DLOG_INFO(kLog, "Nubra Credential not due for renewal");
        finishSSOAuthorizeRequest();
        return;
    }
    DLOG_INFO(kLog, "Enqueuing nubra token exchange");
    std::string url = config_ ? config_->getConfigValue(L"presenceserverurl") : std::string();
    if (url.empty()) {
        url = SingleSignOnClientSettings::messengerLoginUrl();
    }
    postman_->getNubraTokenFromAccessToken(
        accessToken, url,
        whileAsking([](Impl& self, const draxel::SecureString& body) { self.getNubraTokenFromAccessTokenDone(body); }));
}

void SingleSignOn::Impl::getNubraTokenFromAccessTokenDone(const draxel::SecureString& answer) {
    DLOG_INFO(kLog, "getNubraTokenFromAccessTokenDone");
    auto token = NubraToken::createFromHTML(answer);
    if (token && !token->getToken().empty()) {
        DLOG_INFO(kLog, "Got Nubra Token");
        updateNubraCredential(token);
        return;
    }
    DLOG_WARNING(kLog, "Failed to get Nubra Token ");
    finishSSOAuthorizeRequest(602);
}

void SingleSignOn::Impl::gotNubraTokenInResult(std::shared_ptr<NubraToken> token) {
    ZarvikCoreUtils::ScopedTimer timer("SingleSignOn.gotNubraTokenInResult");
    if (!checkIfInSSOFlow()) {
        return;
    }
    hideBrowser();
    holdWritesForResult();
    if (token && currentRequest_ && getCurrentService() == kNubra) {
        updateNubraCredential(token);
    }
}

void SingleSignOn::Impl::updateNubraCredential(const std::shared_ptr<NubraToken>& token) {
    if (!currentRequest_) {
        return;
    }
    DLOG_INFO(kLog, "updateNubraCredential from request " << currentRequest_->getRequestId());
    auto credentials = getCredentialsForAuthenticator(kNubra);
    const std::string userName = token->getUserName();
    if (!validateTokenUsername(credentials ? credentials->getUsername() : std::string(),
                               credentials && credentials->getUserNameVerified(), userName)) {
        return;
    }
    storeLifetime(kNubra, token->getTimeToLiveSec() / 4 * 3);
    credentialsProvider_->updateCredentials(userName, token->getToken(), Mode::Nubra_SSO, kNubra, true);
    startListeningToCredentialsVerifiedChanges(kNubra);
    if (config_) {
        config_->setConfigValue(L"XmppQueltoCluster", token->getQueltoCluster());
        config_->setConfigValue(L"BoshURL", token->getBoshUrl());
        config_->setConfigValue(L"ServiceURL", token->getServiceUrl());
        config_->setConfigValue(L"nubraUserName", userName);
    }
    finishSSOAuthorizeRequest();
}

// ---- The user check ------------------------------------------------------------------

bool SingleSignOn::Impl::validateTokenUsername(const std::string& storedName, bool storedNameVerified,
                                               const std::string& receivedName) {
    if (receivedName.empty()) {
        DLOG_WARNING(kLog, "Username invalid, returning false, calling noTokenInResult(SSOWhoAmIFailure)");
        if (!expectingNavigation_) {
            // No page will come to end it (a refresh-token flow): the service
            // ends here, or the request would stay current for good and every
            // later request would only queue behind it.
            DLOG_INFO(kLog, "No navigation is expected: the failed user check ends the service");
            if (currentRequest_ && currentRequest_->isAutomaticUserUnattendedFlow()) {
                noTokenInResultRefresh();
            } else {
                finishSSOAuthorizeRequest(605);
            }
            return false;
        }
        noTokenInResult(makeServiceErrorVector(605));
        return false;
    }
    if (storedNameVerified && !equalIgnoringCase(storedName, receivedName)) {
        DLOG_WARNING(kLog, "Username invalid, returning false");
        hideBrowser();
        if (currentRequest_ && currentRequest_->isFirstPrimaryAuthenticationFlow()) {
            releaseSSODoneCallback(604);
            return false;
        }
        addSystemServiceEvent(604);
        // Another user's token ends the request with 604 (its done callback,
        // if any, hears it) so that the queue goes on.
        finishSSOAuthorizeRequest(604);
        return false;
    }
    DLOG_INFO(kLog, "Username valid");
    return true;
}

// ---- No token ---------------------------------------------------------------------------

void SingleSignOn::Impl::noTokenInResult(std::shared_ptr<ServiceEventList> errors) {
    ZarvikCoreUtils::ScopedTimer timer("SingleSignOn.noTokenInResult");
    DLOG_INFO(kLog, "No token in Result");
    if (!expectingNavigation_) {
        DLOG_WARNING(kLog, "Navigation not allowed as NavigateTo has not been called");
        return;
    }
    if (cancelled_ || !currentRequest_) {
        DLOG_INFO(kLog, "CancelSSO called - Causes no op of navigation result");
        return;
    }
    const unsigned int service = getCurrentService();
    DLOG_INFO(kLog, "No token in Result for service " << service << " from " << currentRequest_->getRequestId());
    if (!currentRequest_->isAutomaticUserUnattendedFlow()) {
        DLOG_INFO(kLog, "Is not an automaticUserUnattendedFlow");
        noTokenInResultSignOn(std::move(errors));
        return;
    }
    if (service == kZuqal && currentRequest_->shouldRaiseServiceEventOnFail()) {
        DLOG_INFO(kLog, "Zuq User Creation flow");
        setUpZuqRetryForPendingUserCreation();
        return;
    }
    DLOG_INFO(kLog, "Is an automaticUserUnattendedFlow");
    noTokenInResultRefresh();
}

void SingleSignOn::Impl::noTokenInResultSignOn(std::shared_ptr<ServiceEventList> errors) {
    ZarvikCoreUtils::ScopedTimer timer("SingleSignOn.noTokenInResultSignOn");
    if (errors && !errors->empty()) {
        currentRequest_->finishedCurrentUrl();
        if (currentRequest_->haveTriedAllUrlsForCurrentService()) {
            DLOG_INFO(kLog,
                      "haveTriedAllUrlsForCurrentService, still noTokenInResultSignOn called with navigation error");
            hideBrowser();
            finishSSOAuthorizeRequest(std::move(errors));
            return;
        }
        DLOG_INFO(kLog, "noTokenInResultSignOn called with navigation error and have failover url to try");
        authorizeNext();
        return;
    }
    DLOG_INFO(kLog, "No Token found in result from manual flow without errors, showing the browser");
    if (!browserShown_) {
        showBrowser();
    }
}

void SingleSignOn::Impl::noTokenInResultRefresh() {
    ZarvikCoreUtils::ScopedTimer timer("SingleSignOn.noTokenInResultRefresh");
    DLOG_DEBUG(kLog, "No Token found in result from automatic refresh");
    currentRequest_->finishedCurrentUrl();
    if (!currentRequest_->haveTriedAllUrlsForCurrentService()) {
        DLOG_INFO(kLog, "noTokenInResult called but have failover url to try");
    } else {
        DLOG_INFO(kLog, "noTokenInResult called and have tried all failover urls");
        const unsigned int service = getCurrentService();
        if (currentRequest_->shouldMarkStateExpiredOnFail()) {
            if (sessionExpiredCallback_) {
                DLOG_INFO(kLog, "Calling back to set SSO session state to EXPIRED and unverify credentials");
                credentialsProvider_->verifyCredentials(service, false);
                addSystemServiceEvent(606);
                sessionExpiredCallback_();
            } else {
                DLOG_WARNING(kLog, "SSO onSSOSessionExpiredCallback not set");
            }
        } else {
            DLOG_INFO(kLog,
                      "Not a flow where we should set the credentials to EXPIRED. Failing to get token and "
                      "leaving state as is.");
        }
        if (currentRequest_->shouldRaiseServiceEventOnFail()) {
            DLOG_INFO(kLog, "Raising a service event to say the service failed to authorize.");
            addSystemServiceEvent(500);
        }
        setExpectingNavigation(false);
        currentRequest_->finishedCurrentService();
    }
    DLOG_INFO(kLog, "About to call authorizeNext");
    authorizeNext();
}

// ---- Cloud user creation ----------------------------------------------------------------

void SingleSignOn::Impl::setUpZuqRetryForPendingUserCreation() {
    if (userCreationRetries_ > 2) {
        DLOG_WARNING(kLog, "Failed to retrieve code because user is being provisioning.");
        removeZuqalProvisioningNotification();
        noTokenInResultRefresh();
        return;
    }
    DLOG_INFO(kLog, "Setting up timer to see if user gets provisioned.");
    if (userCreationRetries_ == 0) {
        provisioningEvent_ = makeServiceErrorVector(701)->front();
        auto impl = std::dynamic_pointer_cast<SystemServiceParts>(systemService_.lock());
        auto manager = impl ? impl->getEventManager() : nullptr;
        if (manager) {
            manager->addEvent(provisioningEvent_);
        }
    }
    ++userCreationRetries_;
    keepZuqalRefreshedForUserCreation();
    setExpectingNavigation(false);
    currentRequest_->finishedCurrentService();
    authorizeNext();
}

void SingleSignOn::Impl::keepZuqalRefreshedForUserCreation() {
    if (!oauthTimer_) {
        DLOG_ERROR(kLog, "Timer is null");
        return;
    }
    DLOG_INFO(kLog, "Scheduling OAuthTimer for Zuqal lasting: " << kZuqRetryMs);
    auto retry = draxel::safeTask(
        this, [](Impl& engine) { engine.appendAndAuthenticate(kZuqal, SsoRequestTypeEnum::SECONDARY); });
    oauthTimer_->scheduleTimer(timerCallback(kZuqal,
                                             [retry]() mutable {
                                                 DLOG_INFO(kLog, "Zuq Retry about to fire: " << kZuqal);
                                                 retry();
                                             }),
                               kZuqRetryMs);
}

void SingleSignOn::Impl::removeZuqalProvisioningNotification() {
    if (!currentRequest_ || getCurrentService() != kZuqal || !currentRequest_->shouldRaiseServiceEventOnFail() ||
        userCreationRetries_ <= 0) {
        return;
    }
    DLOG_INFO(kLog, "Removing Informational Notification from Server Health for Just In Time User Creation.");
    auto impl = std::dynamic_pointer_cast<SystemServiceParts>(systemService_.lock());
    auto manager = impl ? impl->getEventManager() : nullptr;
    if (manager && provisioningEvent_) {
        manager->removeEvent(provisioningEvent_);
    }
    provisioningEvent_.reset();
}

}  // namespace DraxelUnified
