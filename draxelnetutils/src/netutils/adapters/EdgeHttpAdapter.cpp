/*
 * Performs the HTTP GET that fetches edge configuration, translating between the edge module's
 * parameter, response and result types and those of the HTTP client. doGet() builds a request from
 * the parameters, runs it synchronously and passes the client's result through mapResult().
 * Exceptions derived from std::exception are turned into INTERNAL_ERROR.
 */
#include "draxelnetutils/netutils/adapters/EdgeHttpAdapter.h"

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/edge/EdgeUtils.h"
#include "draxelnetutils/http/EdgePolicy.h"
#include "draxelnetutils/http/Request.h"
#include "draxelnetutils/netutils/NetUtilsFactory.h"

namespace draxel {
namespace netutils {
namespace adapters {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.netutils.adapters");

constexpr std::int32_t kBasicAuthentication = 1;
constexpr std::int32_t kBearerAuthentication = 3;
constexpr std::int32_t kConnectionTimeoutMs = 10000;
constexpr std::int32_t kTransferTimeoutMs = 30000;

}  // namespace

// Folds the client's results into the smaller set the edge code knows. For instance, an
// unreachable host and a connection timeout both become CONNECTION_FAILED. Results without a case
// here become UNKNOWN_ERROR.
EdgeHttpAdapter::Result EdgeHttpAdapter::mapResult(http::HttpClientResult::Result result) {
    using http::HttpClientResult;
    switch (result) {
        case HttpClientResult::SUCCESS:
            return SUCCESS;
        case HttpClientResult::URL_NOT_SET_ERROR:
        case HttpClientResult::HTTP_CONFIGURATION_ERROR:
            return INTERNAL_ERROR;
        case HttpClientResult::UNRESOLVED_HOST_ERROR:
            return FAILED_TO_RESOLVE_HOST;
        case HttpClientResult::HOST_UNREACHABLE_ERROR:
        case HttpClientResult::CONNECTION_TIMEOUT_ERROR:
            return CONNECTION_FAILED;
        case HttpClientResult::CERTIFICATE_VALIDATION_ERROR:
        case HttpClientResult::CLIENT_CERTIFICATE_ERROR:
            return CERTIFICATE_VALIDATION_ERROR;
        case HttpClientResult::SSL_CONNECTION_ERROR:
            return SSL_CONNECTION_ERROR;
        default:
            return UNKNOWN_ERROR;
    }
}

EdgeHttpAdapter::Result EdgeHttpAdapter::doGet(const edge::HttpClientParams& params,
                                               edge::HttpClientResponse& response) {
    try {
        std::shared_ptr<http::BasicHttpClient> client = httpClient_;
        // A client built here lives for this one call and is not stored in httpClient_. The policy
        // keeps the configuration request itself off the edge, which it is only now finding out
        // about. A client already held is used with whatever policies it has.
        if (!client) {
            client = NetUtilsFactory().createBasicHttpClient();
            client->addPolicy(http::EdgePolicy::NEVER_USE_EDGE_POLICY);
        }

        auto request = std::make_shared<http::Request>(params.url);
        auto options = request->getOptions();
        auto credentials = std::make_shared<http::Credentials>();
        // A token takes precedence, and the user name and password are then not sent.
        if (!params.token.empty()) {
            credentials->token = params.token;
            options->authType = kBearerAuthentication;
        } else {
            credentials->username = params.username;
            credentials->password = params.password;
            options->authType = kBasicAuthentication;
        }
        options->credentials = credentials;
        options->method = http::HttpMethod::GET;
        options->followRedirects = false;
        options->useProvidedIdentity = true;
        // The certificate may name either the domain or its edge host. For the domain example.com
        // these are "example.com" and "pontra-edge.example.com".
        options->referenceIdentifiers = {params.domain, "pontra-edge." + params.domain};
        options->certIdentityValidationModel = http::IdentityMatchModel::STRICT_MATCH;
        options->headers->emplace_back("User-Agent", edge::EdgeUtils::getInstance()->getHttpUserAgent());
        options->connectionTimeout = kConnectionTimeoutMs;
        options->transferTimeout = kTransferTimeoutMs;
        options->acceptableTlsVersions = http::kAllTlsVersions;
        if (!params.cookie.isEmpty()) options->cookies.push_back(params.cookie);

        http::Response answer;
        const http::HttpClientResult::Result result = client->execute(request, answer);
        // The response is filled in whatever the result was, so callers must look at the returned
        // value first. SUCCESS speaks for the exchange alone, and the HTTP status has to be
        // checked in httpCode.
        response.httpCode = static_cast<unsigned int>(answer.statusCode);
        response.cookies = answer.cookies;
        response.body = answer.body;
        const Result mapped = mapResult(result);
        if (mapped != SUCCESS) DLOG_INFO(kLog, "Edge configuration GET failed: " << result << " -> " << mapped);
        return mapped;
    } catch (const std::exception& e) {
        DLOG_ERROR(kLog, "Edge configuration GET failed: " << e.what());
        return INTERNAL_ERROR;
    }
}

}  // namespace adapters
}  // namespace netutils
}  // namespace draxel
