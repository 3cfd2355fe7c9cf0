/*
 * Redirects an HTTP request through the edge by changing its options in place. The public
 * transformRequest variants differ only in how the edge is to be authenticated, and all lead to
 * the three-argument transformRequest(). That method replaces the URL, adds cookies or a token,
 * sets failover URLs and drops identities meant for the original host. After the exchange,
 * removeTransformedCookies() undoes the cookie rewriting in the response, and
 * isRequestTransformed() tells whether a request was redirected.
 */
#include "draxelnetutils/netutils/adapters/EdgeUtilsAdapter.h"

#include <algorithm>
#include <sstream>

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/http/CurlHttpUtils.h"
#include "draxelnetutils/http/HttpRequestData.h"
#include "draxelnetutils/http/HttpUtils.h"
#include "draxelnetutils/http/Request.h"
#include "zarvikcoreutils/StringUtils.h"

namespace draxel {
namespace netutils {
namespace adapters {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.netutils.adapters");

using TransformResult = http::EdgeTransformer::TransformRequestResult;
using UrlResult = edge::EdgeUtils::TransformHttpUrlResult;
using CookiesResult = edge::EdgeUtils::GetHttpCookiesResult;

constexpr std::int32_t kBearerAuthentication = 3;
// The edge token expired (5), in the voicemail-server cookie mode (6).
constexpr auto kEdgeTokenExpired = static_cast<TransformResult::Result>(5);
constexpr auto kEdgeTokenExpiredPellanMode = static_cast<TransformResult::Result>(6);

std::string plain(const SecureString& secret) {
    SecureStringReader reader;
    secret.getUnsecureString(reader);
    return std::string(reader.c_str(), reader.getBufSize());
}

// Joins the URLs for a log line. With NO_URL_PATH set, each one is cut to its base URL followed by
// "/[...]", so paths stay out of the log. The caller handles NO_URL itself.
std::string loggableUrls(const std::deque<std::string>& urls, const http::HttpRequestOptions& options) {
    std::ostringstream text;
    for (const auto& url : urls) {
        if (options.isLoggingOptionSet(http::HttpRequestOptions::NO_URL_PATH)) {
            text << http::HttpUtils::extractBaseUrlFromHttpUrl(url) << "/[...]";
        } else {
            text << url;
        }
        text << ' ';
    }
    return text.str();
}

}  // namespace

EdgeUtilsAdapter::EdgeUtilsAdapter(std::shared_ptr<edge::EdgeUtils> edgeUtils) : edgeUtils_(std::move(edgeUtils)) {}

// Translates edge URL results into transformer results. The numbers of the two enumerations do not
// line up, so a plain cast would be wrong: 6 becomes kEdgeTokenExpired, whose value is 5, and 7
// becomes kEdgeTokenExpiredPellanMode, whose value is 6. The results 1 to 3 all count as an
// unavailable edge environment.
TransformResult::Result EdgeUtilsAdapter::mapResult(UrlResult::Result result) {
    switch (static_cast<int>(result)) {
        case 0:
            return TransformResult::SUCCESS;
        case 1:
        case 2:
        case 3:
            return TransformResult::EDGE_ENVIRONMENT_UNAVAILABLE;
        case 4:
            return TransformResult::MALFORMED_REQUEST;
        case 5:
            return TransformResult::EDGE_AUTHENTICATION_FAILED;
        case 6:
            return kEdgeTokenExpired;
        case 7:
            return kEdgeTokenExpiredPellanMode;
        case 8:
            return TransformResult::EDGE_SSL_CONNECTION_ERROR;
        default:
            return TransformResult::UNKNOWN;
    }
}

TransformResult::Result EdgeUtilsAdapter::mapResult(CookiesResult::Result result) {
    switch (static_cast<int>(result)) {
        case 0:
            return TransformResult::SUCCESS;
        case 1:
            return TransformResult::EDGE_ENVIRONMENT_UNAVAILABLE;
        default:
            return TransformResult::UNKNOWN;
    }
}

// Puts the edge token into the request as bearer credentials, replacing any credentials and
// authentication type already there. When it returns false, the request has not been touched, and
// the caller falls back to cookies.
bool EdgeUtilsAdapter::attachTokenIfAvailable(const std::shared_ptr<http::HttpRequestData>& requestData) {
    const auto options = requestData ? requestData->getOptions() : nullptr;
    if (!options || !edgeUtils_) return false;
    const SecureString token = edgeUtils_->getOAuthToken();
    if (token.empty()) return false;
    DLOG_DEBUG(kLog, "Proceeding to set Oauth token");
    auto credentials = std::make_shared<http::Credentials>();
    credentials->token = token;
    options->credentials = credentials;
    options->authType = kBearerAuthentication;
    return true;
}

// Sends the edge token in a header of its own, which leaves the request's own credentials free for
// the target server. Callers use the negated return value as setCookieOrOAuthToken, so the token
// or cookies are added in the usual way only if this header was not.
bool EdgeUtilsAdapter::addXEdgeAuthHeader(const std::shared_ptr<http::HttpRequestData>& requestData) {
    const auto options = requestData ? requestData->getOptions() : nullptr;
    const SecureString token = edgeUtils_ ? edgeUtils_->getOAuthToken() : SecureString();
    if (!options || token.empty()) {
        DLOG_WARNING(kLog, "Edge OAuthToken is empty, can not set X-EdgeAuth field in the request header");
        return false;
    }
    std::string value = "Bearer " + plain(token);
    options->headers->emplace_back("X-EdgeAuth", value);
    // The header list holds its own copy, so wiping this local string does not affect the request.
    SecureStringUtils::DraxelZeroString(value);
    return true;
}

// Does the actual redirection. With setCookieOrOAuthToken true, it attaches the edge token or,
// failing that, the edge cookies. With false, the request is taken to carry its authentication
// already, and only the token's validity is checked. pellanCookieMode affects nothing but which
// token-expired result is returned. The URL is replaced after these checks, so a return for an
// expired token leaves options->url as it was.
TransformResult::Result EdgeUtilsAdapter::transformRequest(const std::shared_ptr<http::HttpRequestData>& requestData,
                                                           bool setCookieOrOAuthToken, bool pellanCookieMode) {
    const auto options = requestData ? requestData->getOptions() : nullptr;
    if (options) {
        DLOG_DEBUG(kLog, "About to transformRequest with Url [" << http::CurlHttpUtils::loggableUrl(*options) << "]");
    }
    if (!options) {
        DLOG_WARNING(kLog, "Fail to transform the Url due to empty request options.");
        return TransformResult::INVALID_PARAMETERS;
    }
    if (!edgeUtils_) return TransformResult::EDGE_ENVIRONMENT_UNAVAILABLE;

    const UrlResult transformed = edgeUtils_->transformHttpUrl(options->url);
    if (transformed.result != UrlResult::SUCCESS) {
        DLOG_WARNING(kLog, "Failed to transform the Url.");
        return mapResult(transformed.result);
    }
    if (!options->isLoggingOptionSet(http::HttpRequestOptions::NO_URL)) {
        DLOG_DEBUG(kLog, "Transformed Urls:" << loggableUrls(transformed.urls, *options));
    }

    // Needs the original URL, so it has to run before options->url is replaced. It also precedes
    // the adding of edge cookies, which keeps those out of the rewriting. The rewritten cookies
    // are appended and the original ones stay.
    auto rewrittenCookies = edgeUtils_->transformHttpCookies(options->cookies, options->url, transformed);
    options->cookies.insert(options->cookies.end(), rewrittenCookies.begin(), rewrittenCookies.end());

    const auto tokenExpired = [pellanCookieMode] {
        // Goes through mapResult() so that the codes match those from the URL transformation: 7
        // gives 6 in Pellan mode, and 6 gives 5 otherwise.
        return mapResult(static_cast<UrlResult::Result>(pellanCookieMode ? 7 : 6));
    };
    if (!setCookieOrOAuthToken) {
        // An empty token is no failure here. Only a token that exists but is not verified counts
        // as expired.
        if (!edgeUtils_->getOAuthToken().empty() && !edgeUtils_->getVerified()) {
            DLOG_INFO(kLog, "The token is expired for Edge. setCookieOrOAuthToken is false.");
            return tokenExpired();
        }
    } else if (!attachTokenIfAvailable(requestData)) {
        // There is no token to attach, so the edge's session cookies authenticate the request
        // instead.
        const CookiesResult edgeCookies = edgeUtils_->getHttpCookies();
        if (edgeCookies.result != CookiesResult::SUCCESS) {
            DLOG_WARNING(kLog, "Failed to getHttpCookies for Edge.");
            return mapResult(edgeCookies.result);
        }
        options->cookies.insert(options->cookies.end(), edgeCookies.cookies.begin(), edgeCookies.cookies.end());
    } else if (!edgeUtils_->getVerified()) {
        DLOG_INFO(kLog, "The token is expired for Edge. setCookieOrOAuthToken is true.");
        return tokenExpired();
    }

    const std::string userAgent = edgeUtils_->getHttpUserAgent();
    // Name and value must both match exactly, so transforming the same request again does not add
    // this header twice.
    const bool hasAgent = std::any_of(options->headers->begin(), options->headers->end(), [&](const auto& header) {
        return header.first == "User-Agent" && header.second == userAgent;
    });
    if (!hasAgent) options->headers->emplace_back("User-Agent", userAgent);

    if (transformed.urls.empty()) {
        DLOG_WARNING(kLog, "No transformed URLs available in the transformHttpUrl response. Unexpected condition");
    } else {
        // The first URL becomes the target and the rest are kept for failover, in order. With
        // three URLs, the second and third go to setFailoverUrls().
        options->url = transformed.urls.front();
        options->acceptableTlsVersions = http::kAllTlsVersions;
        if (transformed.urls.size() > 1) {
            DLOG_DEBUG(kLog, "Adding " << transformed.urls.size()
                                       << " transformed URLs for the backup EDGE servers as failover URLs");
            requestData->setFailoverUrls(std::deque<std::string>(transformed.urls.begin() + 1, transformed.urls.end()));
        }
    }

    // The connection now goes to an edge host, so names given for the original host would no
    // longer fit the certificate that host presents. They are cleared here and in the next block.
    http::SSLData& ssl = requestData->getSSLData();
    if (!ssl.identifierToDisplay.empty()) {
        DLOG_INFO(kLog,
                  "identifierToDisplay was specified, but the Edge hostname will be used as the request has been "
                  "transformed");
        ssl.identifierToDisplay.clear();
        ssl.displayFromUrl = false;
    }
    if (!ssl.customReferenceIdentifiers.empty()) {
        DLOG_INFO(kLog,
                  "custom reference identifiers were specified, but the Edge hostname will be used as the request has "
                  "been transformed");
        ssl.customReferenceIdentifiers.clear();
        ssl.referenceIdentifier.clear();
        ssl.referenceFromUrl = false;
    }
    return TransformResult::SUCCESS;
}

// Default variant: attaches the edge token, or the edge cookies if there is no token.
TransformResult::Result EdgeUtilsAdapter::transformRequest(std::shared_ptr<http::HttpRequestData> requestData) {
    return transformRequest(requestData, true, false);
}

TransformResult::Result EdgeUtilsAdapter::transformRequestUsingRequestOAuthToken(
    std::shared_ptr<http::HttpRequestData> requestData) {
    // False leaves the token already in the request in place, so nothing is attached and no
    // cookies are fetched.
    return transformRequest(requestData, false, false);
}

TransformResult::Result EdgeUtilsAdapter::transformRequestUsingXEdgeAuth(
    std::shared_ptr<http::HttpRequestData> requestData) {
    const bool added = addXEdgeAuthHeader(requestData);
    return transformRequest(requestData, !added, false);
}

// Chooses the authentication by what the request already carries. Bearer requests get the edge
// token in their credentials. Requests without cookies get the X-EdgeAuth header, or the usual
// token or cookies if that fails. Requests with cookies take the usual way too, but report an
// expired token with the Pellan code. Null request data reaches the last call, which returns
// INVALID_PARAMETERS.
TransformResult::Result EdgeUtilsAdapter::transformRequestUsingEdgeTokenAndPellanCookie(
    std::shared_ptr<http::HttpRequestData> requestData) {
    const auto options = requestData ? requestData->getOptions() : nullptr;
    if (options && options->authType == kBearerAuthentication) return transformRequest(requestData, true, false);
    if (options && options->cookies.empty()) {
        const bool added = addXEdgeAuthHeader(requestData);
        return transformRequest(requestData, !added, true);
    }
    return transformRequest(requestData, true, true);
}

// The returned int is a TransformResult code, not a number of cookies.
int EdgeUtilsAdapter::removeTransformedCookies(http::Response& response, const std::string& url) {
    if (!edgeUtils_) return TransformResult::EDGE_ENVIRONMENT_UNAVAILABLE;
    const UrlResult::Result result = edgeUtils_->removeTransformedCookies(response.cookies, url);
    if (result != UrlResult::SUCCESS) DLOG_WARNING(kLog, "Failed to remove tranformed cookies in Response.");
    return mapResult(result);
}

// Compares the part after the host in both URLs, ignoring case. The edge puts the original path
// inside a longer one, so "/info" turned into "/a/b/info" counts as transformed. Equal paths do
// not count, even if the hosts differ, and neither does an unrelated path.
bool EdgeUtilsAdapter::isRequestTransformed(const http::RequestWrapper& request) const {
    const auto options = request.request ? request.request->getOptions() : nullptr;
    if (!options) return false;
    const std::string original = ZarvikCoreUtils::toLowercase(http::HttpUtils::extractRequestFromHttpUrl(request.url));
    const std::string current = ZarvikCoreUtils::toLowercase(http::HttpUtils::extractRequestFromHttpUrl(options->url));
    if (original == current) return false;
    return current.find(original) != std::string::npos;
}

}  // namespace adapters
}  // namespace netutils
}  // namespace draxel
