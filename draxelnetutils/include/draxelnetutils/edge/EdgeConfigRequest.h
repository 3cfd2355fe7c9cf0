#pragma once
// The conversation with one edge server: a blocking HTTPS GET of
// "get_edge_config" (the whole configuration, an XML document) or
// "get_edge_refresh" (a fresh "X-Auth" cookie only), every outcome mapped to
// one result code, and the parser of the XML answer.
//
// The request keeps no state beyond its HTTP port; execute() may be called
// from any thread and blocks it for the whole exchange. Retries and failover
// belong to the caller.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "draxel/SecureString.h"
#include "draxelnetutils/common/Cookie.h"
#include "draxelnetutils/edge/EdgeConfig.h"
#include "draxelnetutils/edge/EdgeUtils.h"  // the edge user agent, for the requests' callers

namespace draxel {
namespace edge {

struct EdgeConfigParams {
    std::string host;
    unsigned int port = 0;
    std::string username;
    SecureString password;
    SecureString token;  // when set, user name and password are not needed
    std::string domain;  // the user's enterprise domain
    std::vector<std::string> serviceNames;
    bool fromRefreshTask = false;
    bool refresh = false;   // "get_edge_refresh" instead of "get_edge_config"
    common::Cookie cookie;  // the current "X-Auth" cookie, sent with a refresh
    bool ttlZero = false;   // "ttl=0": ends the edge session
};

struct HttpClientParams {
    std::string url;
    std::string username;
    SecureString password;
    SecureString token;
    std::string domain;
    common::Cookie cookie;
};

struct HttpClientResponse {
    unsigned int httpCode = 0;
    std::vector<common::Cookie> cookies;  // one per Set-Cookie header
    std::string body;
};

// The HTTP port. The adapter sends an HTTPS GET to params.url without edge
// rewriting or redirects (10 s to connect, 30 s in all), authenticates with
// Basic (no token) or the token, checks the server certificate against the
// identities `domain` and "pontra-edge." + `domain`, sends the edge user
// agent and the cookie, and answers SUCCESS whenever any HTTP answer arrived.
class EdgeConfigHttpClient {
public:
    enum [[nodiscard]] Result : std::int32_t{
        SUCCESS = 0,
        CERTIFICATE_VALIDATION_ERROR = 1,
        CONNECTION_FAILED = 2,
        SSL_CONNECTION_ERROR = 3,
        FAILED_TO_RESOLVE_HOST = 4,
        INTERNAL_ERROR = 5,
        UNKNOWN_ERROR = 6,
    };
    virtual Result doGet(const HttpClientParams& params, HttpClientResponse& response) = 0;
    virtual ~EdgeConfigHttpClient() = default;
};

std::ostream& operator<<(std::ostream& os, EdgeConfigHttpClient::Result result);

class EdgeConfigRequest {
public:
    // The numbers are recorded per failed server by the edge state.
    enum [[nodiscard]] Result : std::int32_t{
        SUCCESS = 0,
        ILLEGAL_ARGUMENT = 1,
        FAILED_TO_PARSE_RESPONSE = 2,
        CERTIFICATE_VALIDATION_ERROR = 3,
        CONNECTION_FAILED = 4,
        SSL_CONNECTION_ERROR = 5,
        FAILED_TO_RESOLVE_HOST = 6,
        AUTHENTICATION_FAILED = 7,
        UNSUCCESSFUL_RESPONSE = 8,
        INTERNAL_ERROR = 9,
        FAILED_TO_REFRESH_COOKIE = 10,
        TOO_MANY_REQUESTS = 11,
        UNKNOWN_ERROR = 12,
    };
    virtual ~EdgeConfigRequest() = default;
    // Fills `config`; for a successful "get_edge_config" also `answerXml` with
    // the raw body (the caller caches it).
    virtual Result execute(const EdgeConfigParams& params, EdgeConfig& config, std::string& answerXml) = 0;
};

std::ostream& operator<<(std::ostream& os, EdgeConfigRequest::Result result);

class EdgeConfigRequestImpl : public EdgeConfigRequest {
public:
    explicit EdgeConfigRequestImpl(std::shared_ptr<EdgeConfigHttpClient> httpClient);

    Result execute(const EdgeConfigParams& params, EdgeConfig& config, std::string& answerXml) override;
    // "https://host:port/<domain, Base64url without padding>/get_edge_config"
    // (or "/get_edge_refresh[?ttl=0]") with one "service_name=" per service.
    static std::string createRequestUrl(const EdgeConfigParams& params);

private:
    static bool isRequestParamValid(const EdgeConfigParams& params);

    std::shared_ptr<EdgeConfigHttpClient> httpClient_;
};

// The parser of a "get_edge_config" answer.
class EdgeConfigResponse {
public:
    enum Result : std::int32_t { SUCCESS = 0, PARSING_FAILURE = 1, ELEMENT_DOES_NOT_EXIST = 2 };

    explicit EdgeConfigResponse(const HttpClientResponse& response);
    // Fills `config` step by step; a failed parse leaves what the steps before
    // the failure stored (the caller discards it).
    Result parse(EdgeConfig& config);

private:
    [[maybe_unused]] unsigned int httpCode_;  // kept with the answer; the parser reads only the body
    std::vector<common::Cookie> cookies_;
    std::string body_;
};

std::ostream& operator<<(std::ostream& os, EdgeConfigResponse::Result result);

}  // namespace edge
}  // namespace draxel
