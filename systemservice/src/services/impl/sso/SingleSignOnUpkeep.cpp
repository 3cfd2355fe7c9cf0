// How the engine keeps stored tokens valid without the user: refresh timers,
// refresh-token grants, the prompt schedule before the on-premises refresh
// token expires, re-authentication after network changes, unverified
// credentials or a late edge configuration, and the session-established
// check when the queue runs empty.

#include <algorithm>
#include <utility>

#include "draxel/TaskSafety.h"
#include "draxellogger/DraxelLogger.h"
#include "locationdiscovery/ssodiscovery/EdgeStateWrapper.h"
#include "servicesframework/PropertyNotifier.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "sso/SingleSignOnImpl.h"
#include "system/OAuthTimer.h"
#include "system/OAuthToken.h"
#include "system/Postman.h"
#include "systemservice/Credentials.h"
#include "systemservice/records/ConfigurationServiceProvider.h"
#include "systemservice/records/CredentialsProvider.h"
#include "zarvikcoreutils/ScopedTimer.h"
#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("SingleSignOn-Logger");

constexpr unsigned int kEdge = 1001;
constexpr unsigned int kKelvoIdentity = 1200;
constexpr unsigned int kNubra = 1201;
constexpr unsigned int kVoicemail = 1404;
constexpr unsigned int kZuqal = 1800;
constexpr unsigned int kZuqalRefresh = 1801;
constexpr unsigned int kOnPremRefresh = 1901;
constexpr unsigned int kKelvoWithoutYelt = 2100;
constexpr long kMaximumRefreshMs = 3600000;
// The longest lifetime worth computing with: at the smallest percentage (1 %)
// it still reaches the one-hour cap, and a server's larger number can no
// longer overflow the product.
constexpr long kLongestLifetimeSeconds = kMaximumRefreshMs / 1000 * 100;
constexpr long kNetworkSettleMs = 5000;
constexpr long kRestartPromptSeconds = 60;
constexpr double kDefaultPercentage = 0.75;

using Mode = CredentialsAuthorizationModeEnum;

unsigned int usedFrom(const std::shared_ptr<Credentials>& credentials, unsigned int id) {
    unsigned int from = credentials ? credentials->getUseCredentialsFrom() : id;
    if (from == 0) {
        from = id;
    }
    return from == kKelvoIdentity ? kKelvoWithoutYelt : from;
}

}  // namespace

// ---- Timer callbacks: on the services dispatcher, holding the engine weakly ----

class SingleSignOn::Impl::TimerCallback : public OAuthTimerCallBack {
public:
    TimerCallback(unsigned int id, std::function<void()> fired) : id_(id), fired_(std::move(fired)) {}
    void onTimerFired() override { fired_(); }
    unsigned getServiceID() override { return id_; }

private:
    unsigned int id_;
    std::function<void()> fired_;
};

std::shared_ptr<OAuthTimerCallBack> SingleSignOn::Impl::timerCallback(unsigned int id, std::function<void()> fired) {
    return std::make_shared<TimerCallback>(id, std::move(fired));
}

// ---- Refresh timers -----------------------------------------------------------------

double SingleSignOn::Impl::getTTLRefreshPercentage() {
    ZarvikCoreUtils::ScopedTimer timer("SingleSignOn.getTTLRefresh");
    const std::string value = config_ ? config_->getConfigValue(L"SSO_TTL_REFRESH_PERCENTAGE") : std::string();
    if (value.empty()) {
        return kDefaultPercentage;
    }
    const std::uint32_t percent = ZarvikCoreUtils::toUnsignedInt(value, 0);
    if (percent < 1 || percent > 100) {
        // Zero would refresh at once, over and over, until throttled.
        DLOG_WARNING(kLog,
                     "SSO_TTL_REFRESH_PERCENTAGE is not a whole number from 1 to 100; using " << kDefaultPercentage);
        return kDefaultPercentage;
    }
    return percent / 100.0;
}

void SingleSignOn::Impl::keepRefreshed(unsigned int id, long expiresIn) {
    ZarvikCoreUtils::ScopedTimer timer("SingleSignOn.keepRefreshed");
    if (id == 0) {
        DLOG_ERROR(kLog, "authenticatorId is invalid: " << id);
        return;
    }
    if (expiresIn <= 0) {
        DLOG_ERROR(kLog, "Expiration time is zero");
        return;
    }
    if (!oauthTimer_) {
        DLOG_ERROR(kLog, "Timer is null");
        return;
    }
    const long lifetime = std::min(expiresIn, kLongestLifetimeSeconds);
    long ms = static_cast<long>(getTTLRefreshPercentage() * static_cast<double>(lifetime) * 1000.0);
    ms = std::min(ms, kMaximumRefreshMs);
    DLOG_DEBUG(kLog, "Scheduling OAuthTimer for authenticatorId: " << id << " lasting: " << ms);
    oauthTimer_->scheduleTimer(
        timerCallback(id, draxel::safeTask(this,
                                           [id](Impl& engine) {
                                               DLOG_DEBUG(kLog, "OAuth token about to expire for serviceID: " << id);
                                               engine.appendAndAuthenticate(id, SsoRequestTypeEnum::TIMED);
                                           })),
        ms);
}

void SingleSignOn::Impl::postKeepRefreshed(unsigned int id, long expiresIn) {
    auto dispatcher = factory_ ? factory_->getServicesDispatcher() : nullptr;
    if (!dispatcher) {
        keepRefreshed(id, expiresIn);
        return;
    }
    auto self = shared_from_this();
    dispatcher->enqueue([self, id, expiresIn] { self->keepRefreshed(id, expiresIn); }, "keepRefreshed");
}

void SingleSignOn::Impl::recreateTimersFromCachedCredentials() {
    DLOG_INFO(kLog, "Recreating timers from cached credentials");
    const long now = nowSeconds();
    for (auto id : getAuthenticatorIdsNeedRefresh()) {
        if (id == kNubra) {
            continue;
        }
        const long expiry = credentialsProvider_->getExpiryTime(id);
        if (expiry < now) {
            continue;
        }
        DLOG_INFO(kLog, "Recreating timer for AuthID [" << id << "] for ttl [" << expiry - now << "]");
        keepRefreshed(id, expiry - now);
    }
    if (!initUCRefreshTokenAboutToExpirePromptTimeMgr()) {
        return;
    }
    const long seconds = promptTimeMgr_->firstPromptTime <= now && now <= promptTimeMgr_->expiryTime
                             ? kRestartPromptSeconds
                             : promptTimeMgr_->getRemainingTimeToNextPrompt();
    setUpUCRefreshTokenAboutToExpirePromptTimer(seconds);
}

// ---- Refresh-token grants -----------------------------------------------------------

void SingleSignOn::Impl::getResponseUsingRefreshToken(unsigned int refreshId) {
    DLOG_INFO(kLog, "In getResponseUsingRefreshToken.");
    auto credentials = getCredentialsForAuthenticator(refreshId);
    const draxel::SecureString refreshToken = credentials ? credentials->getSecurePassword() : draxel::SecureString();
    const std::string host = currentRequest_ ? currentRequest_->getHost() : std::string();
    if (refreshId == kZuqalRefresh) {
        postman_->getOAuthResponceUsingRefreshToken(refreshToken, host,
                                                    whileAsking([](Impl& self, const draxel::SecureString& a, bool r) {
                                                        self.getOAuthResponceUsingRefreshTokenDone(a, r);
                                                    }));
        return;
    }
    if (getCurrentService() == kEdge) {
        postman_->getUCOAuthResponceUsingRefreshToken(
            refreshToken, host, true, whileAsking([](Impl& self, const draxel::SecureString& a, bool r) {
                self.getUCOAuthRespByRefreshTokenDoneInEdge(a, r);
            }));
        return;
    }
    postman_->getUCOAuthResponceUsingRefreshToken(refreshToken, host, false,
                                                  whileAsking([](Impl& self, const draxel::SecureString& a, bool r) {
                                                      self.getUCOAuthResponceUsingRefreshTokenDone(a, r);
                                                  }));
}

void SingleSignOn::Impl::getUCOAuthResponceUsingRefreshTokenDone(const draxel::SecureString& answer, bool rejected) {
    refreshGrantToken_ = OAuthToken();
    refreshGrantToken_.createUnifiedCommunicationResponse(answer);
    if (refreshGrantToken_.isEmpty(OAuthToken::ACCESS_TOKEN)) {
        handleRefreshTokenFailure(rejected, !answer.empty(), kOnPremRefresh);
        return;
    }
    DLOG_INFO(kLog, "Got a UC OAuth token from the UC refresh token. refresh token expires in: "
                        << refreshGrantToken_.getRefreshTokenExpiresIn());
    const unsigned int service = getCurrentService();
    postKeepRefreshed(service, refreshGrantToken_.getExpiresIn());
    setServiceNeedsToBeRefreshed(service, false);
    postman_->getUCWhoAmI(
        refreshGrantToken_.getAccessToken(), currentRequest_->getHost(),
        whileAsking([](Impl& self, const draxel::SecureString& body) { self.getUCWhoAmIDoneWithRefreshToken(body); }));
}

void SingleSignOn::Impl::getUCWhoAmIDoneWithRefreshToken(const draxel::SecureString& answer) {
    DLOG_INFO(kLog, "In getUCWhoAmIDoneWithRefreshToken");
    refreshGrantToken_.createUnifiedCommunicationResponse(answer);
    const unsigned int service = getCurrentService();
    auto credentials = getCredentialsForAuthenticator(service);
    std::string userId = refreshGrantToken_.getUserID(OAuthToken::CODE);
    if (userId.empty() && credentials) {
        userId = credentials->getUsername();
    }
    if (!validateTokenUsername(credentials ? credentials->getUsername() : std::string(),
                               credentials && credentials->getUserNameVerified(), userId)) {
        DLOG_INFO(kLog, "Failed to get userId");
        return;
    }
    DLOG_INFO(kLog, "Found UserID for user in Response");
    storeLifetime(service, refreshGrantToken_.getExpiresIn());
    credentialsProvider_->setCredentialsTokenReuse(service, true);
    credentialsProvider_->updateCredentials(userId, refreshGrantToken_.getAccessToken(), Mode::OAuth_SSO, service,
                                            true);
    startListeningToCredentialsVerifiedChanges(service);
    finishSSOAuthorizeRequest();
}

// The exchange posts this answer to the services dispatcher, so the whole
// continuation runs there; the tail keeps its own task.
void SingleSignOn::Impl::getUCOAuthRespByRefreshTokenDoneInEdge(const draxel::SecureString& answer, bool rejected) {
    DLOG_INFO(kLog, "In getUCOAuthRespByRefreshTokenDoneInEdge");
    auto dispatcher = factory_ ? factory_->getServicesDispatcher() : nullptr;
    refreshGrantToken_ = OAuthToken();
    refreshGrantToken_.createUnifiedCommunicationResponse(answer);
    if (refreshGrantToken_.isEmpty(OAuthToken::ACCESS_TOKEN)) {
        const bool answered = !answer.empty();
        auto task = whileAsking(
            [rejected, answered](Impl& self) { self.handleRefreshTokenFailure(rejected, answered, kOnPremRefresh); });
        if (dispatcher) {
            dispatcher->enqueue(std::move(task), "getUCOAuthRespByRefreshTokenDoneInEdgeImpl");
        }
        return;
    }
    std::string userId = refreshGrantToken_.getUserID(OAuthToken::CODE);
    if (userId.empty()) {
        auto edge = getCredentialsForAuthenticator(kEdge);
        userId = edge ? edge->getUsername() : std::string();
    }
    DLOG_INFO(kLog, "Got a UC OAuth token from the UC refresh token under edge mode. refresh token expires in: "
                        << refreshGrantToken_.getRefreshTokenExpiresIn());
    const unsigned int service = getCurrentService();
    storeLifetime(service, refreshGrantToken_.getExpiresIn());
    credentialsProvider_->setCredentialsTokenReuse(service, true);
    credentialsProvider_->updateCredentials(userId, refreshGrantToken_.getAccessToken(), Mode::OAuth_SSO, service,
                                            true);
    auto tail = whileAsking([](Impl& self) {
        DLOG_INFO(kLog, "In getUCOAuthRespByRefreshTokenDoneInEdgeImpl");
        self.postKeepRefreshed(kEdge, self.refreshGrantToken_.getExpiresIn());
        self.setServiceNeedsToBeRefreshed(kEdge, false);
        self.startListeningToCredentialsVerifiedChanges(kEdge);
        if (self.edgeStateWrapper_) {
            self.edgeStateWrapper_->triggerEdgeTokenVerification();
        }
        self.finishSSOAuthorizeRequest();
    });
    if (dispatcher) {
        dispatcher->enqueue(std::move(tail), "getUCOAuthRespByRefreshTokenDoneInEdgeImpl");
    }
}

void SingleSignOn::Impl::getOAuthResponceUsingRefreshTokenDone(const draxel::SecureString& answer, bool rejected) {
    refreshGrantToken_ = OAuthToken();
    refreshGrantToken_.createFromZuqalResponse(answer);
    if (refreshGrantToken_.isEmpty(OAuthToken::ACCESS_TOKEN)) {
        handleRefreshTokenFailure(rejected, !answer.empty(), kZuqalRefresh);
        return;
    }
    DLOG_INFO(kLog, "Got an OAuth token from the refresh token");
    const unsigned int service = getCurrentService();
    postKeepRefreshed(service, refreshGrantToken_.getExpiresIn());
    setServiceNeedsToBeRefreshed(service, false);
    postman_->getWhoAmI(
        refreshGrantToken_.getAccessToken(), currentRequest_->getHost(),
        whileAsking([](Impl& self, const draxel::SecureString& body) { self.getWhoAmIDoneWithRefreshToken(body); }));
}

void SingleSignOn::Impl::getWhoAmIDoneWithRefreshToken(const draxel::SecureString& answer) {
    refreshGrantToken_.createFromZuqalResponse(answer);
    std::string uuid = refreshGrantToken_.getUUID();
    if (uuid.empty()) {
        auto zuqal = getCredentialsForAuthenticator(kZuqal);
        uuid = zuqal ? zuqal->getUsername() : std::string();
    }
    if (uuid.empty()) {
        DLOG_WARNING(kLog, "Failed to get UUID for service : " << getCurrentService());
        refreshTokenFlowFailed();
        return;
    }
    credentialsProvider_->updateCredentials(uuid, refreshGrantToken_.getAccessToken(), Mode::OAuth_SSO, kZuqal, true);
    startListeningToCredentialsVerifiedChanges(getCurrentService());
    getNubraExchangeToken(refreshGrantToken_.getAccessToken());
}

void SingleSignOn::Impl::handleRefreshTokenFailure(bool rejected, bool serverAnswered, unsigned int refreshId) {
    if (rejected) {
        DLOG_WARNING(kLog,
                     "Failed to get valid access token because refresh token was expired, revoked, malformed, "
                     "or invalid.");
        credentialsProvider_->updateCredentials("", draxel::SecureString(), Mode::Password, refreshId, false);
        authorizeNext();
        return;
    }
    if (serverAnswered) {
        DLOG_WARNING(kLog, "Failed to get valid access token from refresh token, maybe server issue.");
        refreshTokenFlowFailed();
        return;
    }
    DLOG_WARNING(kLog, "Failed to get valid access token from refresh token for network issue.");
    finishSSOAuthorizeRequest();
}

void SingleSignOn::Impl::refreshTokenFlowFailed() {
    if (currentRequest_ && currentRequest_->isAutomaticUserUnattendedFlow()) {
        noTokenInResultRefresh();
        return;
    }
    finishSSOAuthorizeRequest(500);
}

// ---- The refresh-token prompt schedule ---------------------------------------------------

SingleSignOn::Impl::RefreshTokenAboutToExpirePromptTimeMgr::RefreshTokenAboutToExpirePromptTimeMgr(
    std::uint32_t id, std::int32_t lifetimeSeconds, std::int32_t expiry, std::shared_ptr<draxel::TimeSource> time)
    : serviceId(id), lifetime(lifetimeSeconds), expiryTime(expiry), timeSource_(std::move(time)) {
    if (expiryTime > 0) {
        lastPromptTime = expiryTime - 3600;
        if (lifetime >= 1296000) {
            firstPromptTime = expiryTime - 259200;
        } else if (lifetime >= 432000) {
            firstPromptTime = expiryTime - 86400;
        } else {
            firstPromptTime = expiryTime - 3600;
        }
    }
}

std::int32_t SingleSignOn::Impl::RefreshTokenAboutToExpirePromptTimeMgr::getRemainingTimeToNextPrompt() const {
    const auto now = static_cast<std::int64_t>(timeSource_->wallSeconds());
    auto toward = [now](std::int64_t at) -> std::int64_t {
        if (at - now > 86399) {
            return 86400;
        }
        if (at > now) {
            return std::max<std::int64_t>(at - now, 300);
        }
        return -1;
    };
    std::int64_t remaining = toward(firstPromptTime);
    if (remaining < 0) {
        remaining = toward(lastPromptTime);
    }
    if (remaining < 0) {
        remaining = 0;
    }
    DLOG_DEBUG(kLog, "Current time: " << now << ", first prompt time: " << firstPromptTime << ", last prompt time: "
                                      << lastPromptTime << ", remaining time to next prompt: " << remaining);
    return static_cast<std::int32_t>(remaining);
}

bool SingleSignOn::Impl::initUCRefreshTokenAboutToExpirePromptTimeMgr() {
    const long lifetime = credentialsProvider_->getExpiresIn(kOnPremRefresh);
    const long expiry = credentialsProvider_->getExpiryTime(kOnPremRefresh);
    if (lifetime <= 0 || expiry < nowSeconds()) {
        promptTimeMgr_.reset();
        return false;
    }
    promptTimeMgr_ = std::make_unique<RefreshTokenAboutToExpirePromptTimeMgr>(
        kOnPremRefresh, static_cast<std::int32_t>(lifetime), static_cast<std::int32_t>(expiry), timeSource_);
    return true;
}

void SingleSignOn::Impl::setUpUCRefreshTokenAboutToExpirePromptTimer(long seconds) {
    if (!oauthTimer_) {
        DLOG_ERROR(kLog, "Timer is null.");
        return;
    }
    if (!promptTimeMgr_) {
        DLOG_ERROR(kLog, "Refresh token about to expire prompt time manager is null.");
        return;
    }
    const long remaining = std::max<long>(promptTimeMgr_->expiryTime - nowSeconds(), 0);
    DLOG_INFO(kLog, "Refresh token for authenticator: " << promptTimeMgr_->serviceId << ", "
                                                        << "expires in: " << promptTimeMgr_->lifetime << " seconds, "
                                                        << "expiry time: " << promptTimeMgr_->expiryTime << ", "
                                                        << "remaining time: " << remaining << " seconds.");
    if (seconds <= 0) {
        DLOG_WARNING(kLog, "Refresh token remaining time to next about to expire prompt is invalid: " << seconds);
        return;
    }
    const long ms = seconds * 1000;
    DLOG_INFO(kLog, "Scheduling OAuthTimer for next refresh token about to expire prompt, lasting: " << ms);
    const std::uint32_t id = promptTimeMgr_->serviceId;
    oauthTimer_->scheduleTimer(
        timerCallback(id, draxel::safeTask(this,
                                           [id](Impl& engine) {
                                               DLOG_DEBUG(kLog,
                                                          "Refresh token about to expire prompt timer for serviceID: "
                                                              << id << " is fired.");
                                               engine.checkPromptAndSetTimerForNextRefreshTokenAboutToExpirePrompt();
                                           })),
        ms);
}

void SingleSignOn::Impl::checkPromptAndSetTimerForNextRefreshTokenAboutToExpirePrompt() {
    if (!promptTimeMgr_) {
        // The refresh token expired or lost its lifetime since the timer was
        // armed: there is nothing to prompt for.
        DLOG_INFO(kLog, "Refresh token about to expire prompt time manager is gone; no prompt.");
        return;
    }
    const long now = nowSeconds();
    if (promptTimeMgr_->firstPromptTime <= now && now <= promptTimeMgr_->expiryTime) {
        if (promptCallback_) {
            promptCallback_();
        } else {
            DLOG_WARNING(kLog, "Refresh token about to expire prompt callback is invalid.");
        }
    }
    if (promptTimeMgr_) {
        setUpUCRefreshTokenAboutToExpirePromptTimer(promptTimeMgr_->getRemainingTimeToNextPrompt());
    }
}

long SingleSignOn::Impl::getRefreshTokenRemainingTime() const {
    if (!promptTimeMgr_) {
        return 0;
    }
    const long now = nowSeconds();
    return promptTimeMgr_->expiryTime > now ? promptTimeMgr_->expiryTime - now : 0;
}

// ---- Network sensing and edge configuration -------------------------------------------------

void SingleSignOn::Impl::onNetworkSensingEvent(const draxel::edge::NetworkSensingEvent& /*event*/) {
    DLOG_DEBUG(kLog, "Networking Sensing event fired");
    if (!oauthTimer_) {
        DLOG_ERROR(kLog, "Timer is null");
        return;
    }
    // The timer of id 0 is replaced by each event: a burst gives one check.
    oauthTimer_->scheduleTimer(timerCallback(0, draxel::safeTask(this,
                                                                 [](Impl& engine) {
                                                                     DLOG_DEBUG(kLog, "Network event timer fire.");
                                                                     engine.checkCredentialsNeedsRefresh();
                                                                 })),
                               kNetworkSettleMs);
}

void SingleSignOn::Impl::registerNetworkSensingEventObserver() {
    DLOG_DEBUG(kLog, "registerNetworkSensingEventObserver");
    if (edgeStateWrapper_) {
        edgeStateWrapper_->registerForNetworkSensing(shared_from_this());
    }
}

void SingleSignOn::Impl::removeNetworkSensingEventObserver() {
    DLOG_DEBUG(kLog, "removeNetworkSensingEventObserver");
    if (edgeStateWrapper_) {
        edgeStateWrapper_->unregisterForNetworkSensing(shared_from_this());
    }
}

void SingleSignOn::Impl::checkCredentialsNeedsRefresh() {
    const auto ids = getAuthenticatorIdsNeedRefresh();
    DLOG_DEBUG(kLog, "Checking if credentials are verified: " << SSOAuthorizeRequest::getConcatStringFromVector(ids));
    if (ids.empty()) {
        return;
    }
    Type type = SsoRequestTypeEnum::TIMED;
    std::vector<unsigned int> list;
    auto add = [&list](unsigned int id) {
        if (std::find(list.begin(), list.end(), id) == list.end()) {
            list.push_back(id);
        }
    };
    for (auto id : ids) {
        if (id == kEdge && credentialsProvider_->doesCredentialsNeedsToBeRefreshed(kEdge)) {
            add(kEdge);
        }
        auto credentials = getCredentialsForAuthenticator(id);
        const unsigned int from = usedFrom(credentials, id);
        if (std::find(list.begin(), list.end(), from) != list.end()) {
            continue;
        }
        if (credentialsProvider_->doesCredentialsNeedsToBeRefreshed(from)) {
            add(from);
        }
        if (!credentials || !credentials->getVerified()) {
            type = SsoRequestTypeEnum::UNVERIFIED_TOKEN;
        }
    }
    if (list.empty()) {
        return;
    }
    DLOG_INFO(kLog, "The size of authIds which need to be reAuthenticated: " << list.size());
    reAuthenticateCredentials(list, nullptr, false, type);
}

void SingleSignOn::Impl::onGlobalEdgeConfigAvailable() {
    // Called by the edge layer on its own thread: the credentials are read on
    // the dispatcher, where they live.
    auto dispatcher = servicesDispatcher("SingleSignOn::onGlobalEdgeConfigAvailable");
    if (!dispatcher) {
        return;
    }
    dispatcher->runOrPost(
        draxel::safeTask(
            this,
            [](Impl& self) {
                auto voicemail = self.getCredentialsForAuthenticator(kVoicemail);
                if (!voicemail || voicemail->getIsTokenReuse() || !voicemail->getIsSSOEnabled()) {
                    return;
                }
                if (voicemail->getSecureOAuthToken().empty() ||
                    self.credentialsProvider_->doesCredentialsNeedsToBeRefreshed(kVoicemail)) {
                    DLOG_INFO(kLog, "Voicemail credential requires authorization after Edge Config has been retrieved");
                    self.appendAndAuthenticate(kVoicemail, SsoRequestTypeEnum::SECONDARY);
                }
            }),
        "SingleSignOn::onGlobalEdgeConfigAvailable");
}

// ---- Verified listeners ---------------------------------------------------------------------

void SingleSignOn::Impl::registerForSSOCredentialVerifiedChanges() {
    DLOG_INFO(kLog, "Registering For SSO Credential Verified Changes");
    for (auto id : getAuthenticatorIdsNeedRefresh()) {
        startListeningToCredentialsVerifiedChanges(id);
        if (id == kZuqal) {
            startListeningToCredentialsVerifiedChanges(kNubra);
        }
    }
}

void SingleSignOn::Impl::startListeningToCredentialsVerifiedChanges(unsigned int id) {
    if (verifiedListeners_.count(id) != 0) {
        return;
    }
    auto credentials = getCredentialsForAuthenticator(id);
    auto notifiers = credentials ? credentials->getCredentialsNotifiers() : nullptr;
    auto notifier = notifiers ? notifiers->getVerifiedNotifier() : nullptr;
    if (!notifier) {
        DLOG_ERROR(kLog, "Failed to listen as creds not found for authenticator:  " << id);
        return;
    }
    DLOG_INFO(kLog, "Adding credential verified listener for authenticatorId: " << id);
    std::weak_ptr<Credentials> weakCredentials = credentials;
    verifiedListeners_[id] = notifier->connect(draxel::safeTask(
        this, [weakCredentials, id](Impl& self) { self.onCredentialsVerifiedChanged(weakCredentials, id); }));
}

void SingleSignOn::Impl::stopListeningToAllCredentialsVerifiedChanges() {
    for (auto& entry : verifiedListeners_) {
        if (auto connection = entry.second.lock()) {
            connection->disconnect();
        }
    }
    verifiedListeners_.clear();
}

// `id` is the authenticator listened to: credentials shared by several
// authenticators carry the id of the one that owns them.
void SingleSignOn::Impl::onCredentialsVerifiedChanged(const std::weak_ptr<Credentials>& weakCredentials,
                                                      unsigned int id) {
    auto credentials = weakCredentials.lock();
    if (!credentials) {
        return;
    }
    DLOG_INFO(kLog, "onCredentialsVerifiedChanged for credential:" << id);
    if (credentials->getVerified() || !credentialsProvider_->isPreviousVerified(id)) {
        return;
    }
    DLOG_DEBUG(kLog, "Credentials gone from verified to unverified.");
    if (id == kNubra) {
        auto refresh = getCredentialsForAuthenticator(kZuqalRefresh);
        if (refresh && refresh->getVerified() && !refresh->getSecurePassword().empty()) {
            DLOG_INFO(kLog,
                      "The nubra credential has become unverified and we are using the p2p sign in, so "
                      "refreshing the token using the RefreshToken flow.");
            appendAndAuthenticate(kZuqal, SsoRequestTypeEnum::UNVERIFIED_TOKEN);
            return;
        }
    }
    const unsigned int from = usedFrom(credentials, id);
    DLOG_INFO(kLog, "Need to do authorizeNext for credential:" << from);
    appendAndAuthenticate(from, SsoRequestTypeEnum::UNVERIFIED_TOKEN);
}

// ---- The session check ------------------------------------------------------------------------

void SingleSignOn::Impl::establishSSOSessionIfAppropriate() {
    const auto ids = getAuthenticatorIdsNeedRefresh();
    DLOG_INFO(kLog,
              "Checking if all the credentials are verified: " << SSOAuthorizeRequest::getConcatStringFromVector(ids));
    if (ids.empty()) {
        return;
    }
    bool anyNeedsRefresh = false;
    bool allFresh = true;
    for (auto id : ids) {
        auto credentials = getCredentialsForAuthenticator(id);
        if (!credentials) {
            continue;
        }
        const bool needsRefresh = credentialsProvider_->doesCredentialsNeedsToBeRefreshed(id);
        const bool verified = credentials->getVerified();
        if (needsRefresh || !verified) {
            DLOG_INFO(kLog,
                      "AuthID " << id << " needsRefresh: " << needsRefresh << " or is not verified: " << !verified);
            allFresh = false;
        }
        anyNeedsRefresh = anyNeedsRefresh || needsRefresh;
    }
    if (anyNeedsRefresh) {
        if (!networkSensingRegistered_) {
            registerNetworkSensingEventObserver();
            networkSensingRegistered_ = true;
        }
        return;
    }
    if (!allFresh) {
        return;
    }
    if (networkSensingRegistered_) {
        removeNetworkSensingEventObserver();
        networkSensingRegistered_ = false;
    }
    DLOG_INFO(kLog, "Calling back to establish SSO Session");
    if (sessionEstablishedCallback_) {
        sessionEstablishedCallback_(std::make_shared<ServiceEventList>());
    }
}

// ---- Dropped requests -----------------------------------------------------------------------------

void SingleSignOn::Impl::answerDroppedRequests() {
    releaseDoneOnce(currentRequest_, makeServiceErrorVector(601));
    for (const auto& request : queue_) {
        releaseDoneOnce(request, makeServiceErrorVector(601));
    }
}

}  // namespace DraxelUnified
