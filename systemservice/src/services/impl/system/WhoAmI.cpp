/*
 * Asks a sign-on server which user an access token belongs to and hands the user id to a callback.
 * A public call stores its callback and queues a background task; that task runs queryUserId,
 * which gets the answer through doQuery and cuts the id out with getUserNameFromResponse, then
 * posts the callback to the services dispatcher. Failures and exceptions inside the query become
 * an empty id, so the task still goes on to post an answer. mutex_ guards the two callbacks and
 * the two timeouts, and is held neither during the request nor during the callback.
 */
#include "system/WhoAmI.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <exception>
#include <utility>

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/http/EdgePolicy.h"
#include "draxelnetutils/http/HttpUtils.h"
#include "draxelnetutils/ip/IpUtils.h"
#include "draxelnetutils/netutils/NetUtilsFactory.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/TaskDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "system/OAuthToken.h"
#include "system/Postman.h"
#include "systemservice/Credentials.h"
#include "zarvikcoreutils/LogMasking.h"
#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("WhoAmI-Logger");

using draxel::http::HttpClientResult;

constexpr std::uint16_t kWhoAmIPort = 8443;
const char kUserIdMarker[] = "USERID=";
const char kUserIdEnd[] = "'/>";

}  // namespace

// For the text x USERID='jdoe'/> the marker is at 2, so begin is 2 + 7 + 1 = 10, end is 14, and
// the four characters between are the id. The sizeof of the marker counts its terminating null,
// hence the - 1.
std::string getUserNameFromResponse(const std::string& body) {
    const std::size_t marker = body.find(kUserIdMarker);
    if (marker == std::string::npos) return std::string();
    // The marker and the opening quote.
    const std::size_t begin = marker + sizeof(kUserIdMarker) - 1 + 1;
    // A body that stops right after the marker puts begin one past its size, because the quote is
    // counted without being looked at.
    if (begin > body.size()) return std::string();
    const std::size_t end = body.find(kUserIdEnd, begin);
    if (end == std::string::npos) return std::string();
    return body.substr(begin, end - begin);
}

WhoAmI::WhoAmI(std::shared_ptr<UnifiedFactory> unifiedFactory)
    : unifiedFactory_(std::move(unifiedFactory)),
      connectionTimeoutMs_(Postman::kConnectionTimeoutMs),
      transferTimeoutMs_(Postman::kTransferTimeoutMs) {}

// The limits are kept as 32-bit milliseconds, so a longer duration is capped at INT32_MAX; clamp
// needs no lower bound because only positive values reach it. Each argument is judged alone: a
// zero for one still lets the other change.
void WhoAmI::setTimeouts(std::chrono::milliseconds connection, std::chrono::milliseconds transfer) {
    const auto clamp = [](std::chrono::milliseconds value) {
        return static_cast<std::int32_t>(std::min<std::int64_t>(value.count(), INT32_MAX));
    };
    draxel::FastScopedLock lock(mutex_);
    if (connection.count() > 0) connectionTimeoutMs_ = clamp(connection);
    if (transfer.count() > 0) transferTimeoutMs_ = clamp(transfer);
}

WhoAmI::~WhoAmI() = default;

// Catches nothing itself; queryUserId turns an exception from here into a failed query. An empty
// token is not rejected, the request is made with it.
HttpClientResult::Result WhoAmI::doQuery(const draxel::SecureString& token, const std::string& url,
                                         draxel::http::Response& response) {
    if (url.empty()) {
        DLOG_ERROR(kLog, "Url is empty");
        return HttpClientResult::URL_NOT_SET_ERROR;
    }
    // Only the host is taken from url; the scheme, port and path of the request are fixed here.
    const std::string host = draxel::http::HttpUtils::extractHostFromHttpUrl(url);
    const std::string address =
        host.empty() ? std::string() : draxel::ip::IpUtils::appendPortToAddress(host, kWhoAmIPort);
    if (address.empty()) {
        DLOG_ERROR(kLog, "Unable to build the whoami server address");
        return HttpClientResult::URL_NOT_SET_ERROR;
    }
    auto request = std::make_shared<draxel::http::Request>("https://" + address + "/ssosp/user/whoami");
    auto options = request->getOptions();
    options->authType = 3;
    options->credentials = std::make_shared<draxel::http::Credentials>();
    options->credentials->token = token;
    {
        // Both limits are copied under one lock, so a request uses a matching pair. The lock ends
        // before execute, which can block for as long as those limits allow; holding it would
        // stall setTimeouts and new queries.
        draxel::FastScopedLock lock(mutex_);
        options->connectionTimeout = connectionTimeoutMs_;
        options->transferTimeout = transferTimeoutMs_;
    }
    draxel::netutils::NetUtilsFactory factory;
    auto client = factory.createBasicHttpClient();
    client->addPolicy(draxel::http::EdgePolicy::USE_EDGE_IF_REQUIRED_AUTHENTICATE_WITH_REQUEST_OAUTH_TOKEN_POLICY);
    return client->execute(request, response);
}

std::string WhoAmI::queryUserId(const draxel::SecureString& token, const std::string& url, bool logUserName) {
    draxel::http::Response response;
    // Starts as a failure, so that an exception leaves a value other than SUCCESS and the code
    // below takes the failure branch with an empty id.
    HttpClientResult::Result result = HttpClientResult::URL_NOT_SET_ERROR;
    try {
        result = doQuery(token, url, response);
    } catch (const std::exception& e) {
        DLOG_ERROR(kLog, "The whoami request failed: " << e.what());
    } catch (...) {
        DLOG_ERROR(kLog, "The whoami request failed");
    }
    std::string userId;
    if (result == HttpClientResult::SUCCESS && !response.body.empty()) {
        userId = getUserNameFromResponse(response.body);
        if (logUserName) DLOG_WARNING(kLog, "Username = " << ZarvikCoreUtils::maskUserIdentifier(userId));
    } else {
        DLOG_WARNING(kLog, "Failed: Http request finished with response code: " << response.statusCode
                                                                                << " or an empty response body.");
    }
    if (kLog.isDebugEnabled()) {
        std::string shown = response.body;
        // Works on a copy and hides each occurrence of the id in it. An empty id gives nothing to
        // search for, so it is skipped.
        if (!userId.empty()) ZarvikCoreUtils::replaceAll(shown, userId, ZarvikCoreUtils::maskUserIdentifier(userId));
        DLOG_DEBUG(kLog, "Response.body: " << shown);
    }
    return userId;
}

void WhoAmI::whoAmI(std::shared_ptr<OAuthToken> token, const std::string& url, TokenCallback callback) {
    DLOG_DEBUG(kLog, "getBackgroundDispatcher()->enqueue");
    {
        // The callback is stored before the task is queued; the other way round, the task could
        // finish first and pick up an earlier callback or none.
        draxel::FastScopedLock lock(mutex_);
        tokenCallback_ = std::move(callback);
    }
    // The task holds this pointer, so the object lives until the query has ended even if its owner
    // lets go of it.
    auto self = shared_from_this();
    auto background = unifiedFactory_ ? unifiedFactory_->getBackgroundDispatcher() : nullptr;
    auto services = unifiedFactory_ ? unifiedFactory_->getServicesDispatcher() : nullptr;
    if (!background || !services) {
        DLOG_ERROR(kLog, "No dispatcher: the whoami query is not made");
        return;
    }
    // url is a reference to the caller's string, and the capture copies it because this method
    // returns before the task runs.
    background->enqueue(
        [self, token, url, services] {
            const std::string userId =
                self->queryUserId(token ? token->getAccessToken() : draxel::SecureString(), url, false);
            TokenCallback done;
            {
                draxel::FastScopedLock lock(self->mutex_);
                // Copied, not moved: an overlapping query of the same kind still has to find the
                // callback here. It is called later without the lock, so it may start a new query
                // on this object.
                done = self->tokenCallback_;
            }
            services->enqueue(
                [done, token, userId] {
                    if (done) done(token, userId);
                },
                "WhoAmI::callOnDoneWithToken", false);
        },
        "WhoAmI::doBackgroundWork");
}

// Takes the same path as whoAmI but has its own callback slot, so a query of one kind does not
// displace the callback of the other. It also asks queryUserId to log the masked user name.
void WhoAmI::whoAmICredential(std::shared_ptr<Credentials> credential, const std::string& url,
                              CredentialCallback callback) {
    DLOG_DEBUG(kLog, "getBackgroundDispatcher()->enqueue");
    {
        draxel::FastScopedLock lock(mutex_);
        credentialCallback_ = std::move(callback);
    }
    auto self = shared_from_this();
    auto background = unifiedFactory_ ? unifiedFactory_->getBackgroundDispatcher() : nullptr;
    auto services = unifiedFactory_ ? unifiedFactory_->getServicesDispatcher() : nullptr;
    if (!background || !services) {
        DLOG_ERROR(kLog, "No dispatcher: the whoami query is not made");
        return;
    }
    background->enqueue(
        [self, credential, url, services] {
            const std::string userId =
                self->queryUserId(credential ? credential->getSecureOAuthToken() : draxel::SecureString(), url, true);
            CredentialCallback done;
            {
                draxel::FastScopedLock lock(self->mutex_);
                done = self->credentialCallback_;
            }
            services->enqueue(
                [done, credential, userId] {
                    if (done) done(credential, userId);
                },
                "WhoAmI::callOnDoneWithCredential", false);
        },
        "WhoAmI::doBackgroundWork");
}

}  // namespace DraxelUnified
