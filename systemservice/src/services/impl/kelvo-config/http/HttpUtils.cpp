/*
 * Wraps a shared BasicHttpClient so that a GET comes back as one status code, one body and one
 * HttpUtilsResult. The three doGet overloads end in the longest, which tests the cancel flags and
 * its inputs, settles the final URL, puts temporary edge policies on the client, runs the request
 * and maps the network layer's result. Two stack guards hold the policy changes, so the client
 * gets its own policy back however the block is left. The cancel flags are read once before
 * sending and once after, because a transfer is not interrupted.
 */
#include "kelvo-config/http/HttpUtils.h"

#include <strings.h>

#include <cctype>
#include <climits>
#include <sstream>
#include <utility>

#include "../EnumNames.h"
#include "draxel/SecureString.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/http/EdgePolicy.h"
#include "draxelnetutils/http/Request.h"
#include "draxelnetutils/netutils/NetUtilsFactory.h"
#include "draxelnetutils/netutils/TomcatPortModifier.h"
#include "zarvikcoreutils/XmlParse.h"

namespace draxel {
namespace kelvo90 {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.config");

using draxel::common::Policy;
using draxel::http::EdgePolicy;
using draxel::http::HttpClientResult;

// Indexed by the numeric value of HttpUtilsResult::Result, so the order must follow the enum:
// entry 4 is "HOST_UNREACHABLE_ERROR" because that code is 4. REQUEST_CANCELLED (9) has no entry.
const char* const kResultNames[] = {
    "SUCCESS",
    "URL_NOT_SET_ERROR",
    "HTTP_CONFIGURATION_ERROR",
    "UNRESOLVED_HOST_ERROR",
    "HOST_UNREACHABLE_ERROR",
    "CONNECTION_TIMEOUT_ERROR",
    "CERTIFICATE_VALIDATION_ERROR",
    "EDGE_AUTHENTICATION_FAILED",
    "UNKNOWN_ERROR",
};

// Translates by name, not by number, so the two enums need not share values. REQUEST_CANCELLED is
// never produced here; doGet answers it itself.
HttpUtilsResult::Result mapToHttpUtilsResult(HttpClientResult::Result result) {
    HttpUtilsResult::Result mapped = HttpUtilsResult::UNKNOWN_ERROR;
    switch (result) {
        case HttpClientResult::SUCCESS:
            mapped = HttpUtilsResult::SUCCESS;
            break;
        case HttpClientResult::URL_NOT_SET_ERROR:
            mapped = HttpUtilsResult::URL_NOT_SET_ERROR;
            break;
        case HttpClientResult::HTTP_CONFIGURATION_ERROR:
            mapped = HttpUtilsResult::HTTP_CONFIGURATION_ERROR;
            break;
        case HttpClientResult::UNRESOLVED_HOST_ERROR:
            mapped = HttpUtilsResult::UNRESOLVED_HOST_ERROR;
            break;
        case HttpClientResult::HOST_UNREACHABLE_ERROR:
            mapped = HttpUtilsResult::HOST_UNREACHABLE_ERROR;
            break;
        case HttpClientResult::CONNECTION_TIMEOUT_ERROR:
            mapped = HttpUtilsResult::CONNECTION_TIMEOUT_ERROR;
            break;
        case HttpClientResult::CERTIFICATE_VALIDATION_ERROR:
            mapped = HttpUtilsResult::CERTIFICATE_VALIDATION_ERROR;
            break;
        case HttpClientResult::EDGE_AUTHENTICATION_FAILED:
            mapped = HttpUtilsResult::EDGE_AUTHENTICATION_FAILED;
            break;
        // A network result without a case above keeps the initial UNKNOWN_ERROR, so a new code in
        // the network layer counts as a failure until it is given a case.
        default:
            break;
    }
    if (mapped != HttpUtilsResult::SUCCESS) {
        DLOG_INFO(kLog, "draxel::http::HttpClientResult=[" << result << "] HttpUtilsResult=[" << mapped << "]");
    }
    return mapped;
}

// Whether the URL's scheme is https (case-insensitive). A URL without a
// scheme would go out as plain http.
bool isHttps(const std::string& url) {
    static const char kScheme[] = "https://";
    return url.size() >= sizeof(kScheme) - 1 && strncasecmp(url.c_str(), kScheme, sizeof(kScheme) - 1) == 0;
}

// The edge-usage policy of a GET with neverUseEdge: NEVER_USE_EDGE_POLICY in
// place of the client's own, and the client's own back on every way out.
class NeverUseEdgeForOneRequest {
public:
    // Reads the client's present policy before adding the new one, since afterwards it could no
    // longer be found under that nature. With active false or an unknown nature nothing is
    // touched, and the destructor does nothing either.
    NeverUseEdgeForOneRequest(const std::shared_ptr<draxel::http::BasicHttpClient>& client, bool active)
        : client_(client) {
        const Policy::PolicyNature::Nature nature = EdgePolicy::NEVER_USE_EDGE_POLICY->getNature();
        if (!active || nature == Policy::PolicyNature::UNKNOWN) return;
        nature_ = nature;
        previous_ = client_->getPolicy(nature);
        client_->addPolicy(EdgePolicy::NEVER_USE_EDGE_POLICY);
        applied_ = true;
    }
    ~NeverUseEdgeForOneRequest() {
        if (!applied_) return;
        // Null and UNKNOWN_POLICY both mean that the client had no policy of this nature. There is
        // nothing to add back then, so the temporary one is taken out instead.
        if (!previous_ || previous_ == Policy::UNKNOWN_POLICY) {
            client_->removePolicy(nature_);
        } else {
            client_->addPolicy(previous_);
        }
    }
    NeverUseEdgeForOneRequest(const NeverUseEdgeForOneRequest&) = delete;
    NeverUseEdgeForOneRequest& operator=(const NeverUseEdgeForOneRequest&) = delete;

private:
    std::shared_ptr<draxel::http::BasicHttpClient> client_;
    std::shared_ptr<Policy> previous_;
    Policy::PolicyNature::Nature nature_ = Policy::PolicyNature::UNKNOWN;
    bool applied_ = false;
};

}  // namespace

std::ostream& operator<<(std::ostream& out, HttpUtilsResult::Result result) {
    return printEnumName(out, result, kResultNames);
}

HttpUtils::HttpUtils() {
    DLOG_INFO(kLog, "Configuring HttpUtils with a Http Client from NetUtils factory.");
    httpClient = draxel::netutils::NetUtilsFactory().createBasicHttpClient();
}

// A null client is accepted here; each doGet with a URL then answers HTTP_CONFIGURATION_ERROR
// instead of dereferencing it.
HttpUtils::HttpUtils(std::shared_ptr<draxel::http::BasicHttpClient> client) : httpClient(std::move(client)) {
    DLOG_INFO(kLog, "Configuring HttpUtils with a custom Http Client.");
}

// Written by hand because std::atomic cannot be copied: the own flag is copied by value, while the
// sharedCancel pointer is copied so that both objects look at one flag.
HttpUtils::HttpUtils(const HttpUtils& other)
    : httpClient(other.httpClient), cancelled(other.cancelled.load()), sharedCancel(other.sharedCancel) {}

// Takes over the client and both cancel states of the other object; from then on this one follows
// the other's shared flag, or none if the other has none.
HttpUtils& HttpUtils::operator=(const HttpUtils& other) {
    if (this != &other) {
        httpClient = other.httpClient;
        cancelled.store(other.cancelled.load());
        sharedCancel = other.sharedCancel;
    }
    return *this;
}

HttpUtils::~HttpUtils() = default;

HttpUtilsResult::Result HttpUtils::doGet(const std::string& url, unsigned int& statusCode, std::string& body) {
    // The full overload needs an lvalue to write the verified authenticator into; here that
    // outcome is dropped with the local.
    AuthenticationInformation none;
    return doGet(url, statusCode, body, HttpUtilsConfiguration(), none);
}

HttpUtilsResult::Result HttpUtils::doGet(const std::string& url, unsigned int& statusCode, std::string& body,
                                         const HttpUtilsConfiguration& configuration) {
    AuthenticationInformation none;
    return doGet(url, statusCode, body, configuration, none);
}

HttpUtilsResult::Result HttpUtils::doGet(const std::string& url, unsigned int& statusCode, std::string& body,
                                         const HttpUtilsConfiguration& configuration,
                                         AuthenticationInformation& authentication) {
    if (isCancelled()) {
        DLOG_DEBUG(kLog, "HTTP get request cancelled");
        return HttpUtilsResult::REQUEST_CANCELLED;
    }
    statusCode = 0;
    // clear() only resets the length and may leave the old answer's bytes in the buffer, so they
    // are overwritten first.
    draxel::SecureStringUtils::DraxelZeroString(body);
    body.clear();
    if (url.empty()) {
        DLOG_ERROR(kLog, "url not set");
        return HttpUtilsResult::URL_NOT_SET_ERROR;
    }
    if (!httpClient) {
        DLOG_ERROR(kLog, "No HTTP client to send the request with.");
        return HttpUtilsResult::HTTP_CONFIGURATION_ERROR;
    }
    // The port is settled before the https test, so the test looks at the very URL that will be
    // sent.
    const std::string requestUrl = changeDefaultTomcatPort(url, configuration);
    if (authentication.isAuthenticatorSet() && !isHttps(requestUrl)) {
        DLOG_WARNING(kLog, "Credentials are only sent over https; the request was not sent.");
        return HttpUtilsResult::HTTP_CONFIGURATION_ERROR;
    }

    HttpUtilsResult::Result answer = HttpUtilsResult::SUCCESS;
    {
        // Built before neverUseEdge and therefore destroyed after it. If the client's policy P
        // cannot be enforced, this guard keeps P, the second keeps the temporary policy that
        // replaced it, and unwinding in reverse order ends with P back on the client.
        ScopedEdgePolicy scopedEdgePolicy(httpClient);
        auto options = std::make_shared<draxel::http::HttpRequestOptions>(requestUrl);
        NeverUseEdgeForOneRequest neverUseEdge(httpClient, configuration.neverUseEdge);

        if (configuration.hideRequestInLogs) {
            options->loggingOptions |= draxel::http::HttpRequestOptions::NO_URL_PATH;
        }
        if (!configuration.userAgent.empty()) {
            options->headers->emplace_back("User-Agent", configuration.userAgent);
        }
        options->method = draxel::http::HttpMethod::GET;
        if (authentication.isAuthenticatorSet()) {
            // The user's name is in the queries' paths and the files named after it.
            draxellogger::maskInMessages(authentication.username);
            auto credentials = std::make_shared<draxel::http::Credentials>();
            credentials->username = authentication.username;
            if (authentication.isOAuthAuthenticationAvailable()) {
                credentials->token = authentication.oauthToken;
                // Set before the request runs: it tells which credential was offered, not that the
                // server accepted it, and it stays set if the transfer fails.
                authentication.setVerifiedAuthenticator(AuthenticationInformation::OAUTH);
            } else {
                credentials->password = authentication.password;
                authentication.setVerifiedAuthenticator(AuthenticationInformation::BASIC);
            }
            options->credentials = credentials;
        }
        // Tested in the same order as the credentials above, so authType agrees with them: a
        // caller with both a token and a password sends the token and gets 3.
        if (authentication.isOAuthAuthenticationAvailable()) {
            options->authType = 3;
        } else if (authentication.isBasicAuthenticationAvailable()) {
            options->authType = 1;
        } else {
            options->authType = 0;
        }
        options->acceptableTlsVersions = draxel::http::kAllTlsVersions;
        // The client takes signed 32-bit milliseconds. Without the cap a value such as 3000000000
        // would turn negative in the cast; here it becomes 2147483647.
        const auto clampMs = [](unsigned int ms) {
            return static_cast<std::int32_t>(ms > static_cast<unsigned int>(INT32_MAX) ? INT32_MAX : ms);
        };
        options->transferTimeout = clampMs(configuration.transferTimeout);
        options->connectionTimeout = clampMs(configuration.connectionTimeout);
        // The answers are XML documents: nothing beyond what the XML reader takes is read.
        options->maxResponseBodyBytes = ZarvikCoreUtils::kDefaultXmlMaxBytes;

        auto request = std::make_shared<draxel::http::Request>(options);
        draxel::http::Response response;
        const HttpClientResult::Result result = httpClient->execute(request, response);

        // Catches a cancel that came during the transfer. The answer is thrown away, and the
        // caller sees status 0 and an empty body, as reset at the start.
        if (isCancelled()) {
            DLOG_DEBUG(kLog, "HTTP get request cancelled");
            draxel::SecureStringUtils::DraxelZeroString(response.body);
            answer = HttpUtilsResult::REQUEST_CANCELLED;
        } else {
            DLOG_DEBUG(kLog, "HTTP request returned with result: " << result);
            // A negative status becomes 0; a plain conversion would turn -1 into 4294967295.
            // Status and body are handed over even when the mapped result is an error, so callers
            // must look at the returned code first.
            statusCode = response.statusCode < 0 ? 0u : static_cast<unsigned int>(response.statusCode);
            body = response.body;
            // The caller now has its own copy of the body, so the one in the response is wiped
            // before it is released.
            draxel::SecureStringUtils::DraxelZeroString(response.body);
            answer = mapToHttpUtilsResult(result);
        }
    }
    return answer;
}

std::shared_ptr<draxel::http::BasicHttpClient> HttpUtils::getHttpClient() const { return httpClient; }

void HttpUtils::cancelAllKelvoRequests() {
    // Both flags are set: the own one stops this object even when nothing is shared, the shared
    // one reaches the copies.
    cancelled.store(true);
    if (sharedCancel) sharedCancel->store(true);
}

void HttpUtils::shareCancelWithCopies() {
    // The shared flag starts with the present state, so a cancel made before sharing carries over
    // to later copies. A second call keeps the existing flag; a new one would cut off the copies
    // already holding it.
    if (!sharedCancel) sharedCancel = std::make_shared<std::atomic<bool>>(cancelled.load());
}

bool HttpUtils::isCancelled() const { return cancelled.load() || (sharedCancel && sharedCancel->load()); }

std::string HttpUtils::changeDefaultTomcatPort(const std::string& url,
                                               const HttpUtilsConfiguration& configuration) const {
    if (configuration.keepDefaultPort) return url;
    return draxel::netutils::TomcatPortModifier().changeDefaultTomcatPort(url);
}

// Reads blanks, one optional sign, then digits up to the first other character: "  -42abc" gives
// -42, and "- 5" gives 0 because a digit must follow the sign. Callers cannot tell a real "0" from
// unreadable text.
int HttpUtils::stringToInt(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    if (at >= text.size() || std::isdigit(static_cast<unsigned char>(text[at])) == 0) return 0;
    long long value = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0) {
        value = value * 10 + (text[at] - '0');
        // Tested after each digit, so value stays far from the limit of long long however long the
        // text is. One more than INT_MAX is let through because -2147483648 is a valid int.
        if (value > static_cast<long long>(INT_MAX) + 1) return 0;
        ++at;
    }
    if (negative) value = -value;
    // Settles the one case left open by the loop: "2147483648" is refused here, while
    // "-2147483648" passes.
    if (value > INT_MAX || value < INT_MIN) return 0;
    return static_cast<int>(value);
}

ScopedEdgePolicy::ScopedEdgePolicy(std::shared_ptr<draxel::http::BasicHttpClient>& client) : httpClient(client) {
    if (!httpClient) return;
    for (const auto& policy : httpClient->getAllPolicies()) {
        if (!policy || policy->getNature() != Policy::PolicyNature::EDGE_USAGE) continue;
        DLOG_DEBUG(kLog, "An Edge nature policy was found checking if Edge is able to be enforced.");
        const auto* edgePolicy = dynamic_cast<const EdgePolicy*>(policy.get());
        // An edge-usage policy that is not an EdgePolicy fails the cast and is treated like one
        // that cannot be enforced: it is replaced for the lifetime of this object.
        if (edgePolicy != nullptr && edgePolicy->verifyEnforceability()) {
            DLOG_DEBUG(kLog, "Edge is enforceable, not modifying the policy set.");
            continue;
        }
        previousPolicy = policy;
        DLOG_DEBUG(kLog,
                   "Adding EdgePolicy::NEVER_USE_EDGE_POLICY to avoid issues when looking for Edge when it is not "
                   "available.");
        httpClient->addPolicy(EdgePolicy::NEVER_USE_EDGE_POLICY);
    }
}

ScopedEdgePolicy::~ScopedEdgePolicy() {
    // previousPolicy is set only when the constructor replaced something, so otherwise the
    // client's policy set is left alone.
    if (!previousPolicy || !httpClient) return;
    DLOG_DEBUG(kLog, "Reinstating previous policy.");
    httpClient->addPolicy(previousPolicy);
}

}  // namespace kelvo90
}  // namespace draxel

namespace DraxelUnified {

BlacklistAddress& operator<<(BlacklistAddress& address, const draxel::kelvo90::HttpUtilsResult::Result& result) {
    std::ostringstream text;
    // Goes through the stream operator so that the entry gets the printed name, not the number the
    // enum would convert to.
    text << result;
    return address << text.str();
}

}  // namespace DraxelUnified
