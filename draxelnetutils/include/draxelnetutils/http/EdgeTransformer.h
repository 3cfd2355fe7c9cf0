#pragma once
// Rewrites requests for the edge gateway (implemented by the edge adapter).

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

namespace draxel {
namespace http {

class HttpRequestData;
class Response;
class RequestWrapper;

class EdgeTransformer {
public:
    struct TransformRequestResult {
        // 5 and 6 (edge token expired, the second with the voicemail-server
        // cookie mode) have no names.
        enum [[nodiscard]] Result : std::int32_t{
            SUCCESS = 0,
            INVALID_PARAMETERS = 1,
            MALFORMED_REQUEST = 2,
            EDGE_ENVIRONMENT_UNAVAILABLE = 3,
            EDGE_AUTHENTICATION_FAILED = 4,
            EDGE_SSL_CONNECTION_ERROR = 7,
            UNKNOWN = 8,
        };
    };

    virtual ~EdgeTransformer() = default;
    // Each answers SUCCESS when the request was rewritten for the edge.
    virtual TransformRequestResult::Result transformRequest(std::shared_ptr<HttpRequestData> requestData) = 0;
    virtual TransformRequestResult::Result transformRequestUsingRequestOAuthToken(
        std::shared_ptr<HttpRequestData> requestData) = 0;
    virtual TransformRequestResult::Result transformRequestUsingXEdgeAuth(
        std::shared_ptr<HttpRequestData> requestData) = 0;
    virtual TransformRequestResult::Result transformRequestUsingEdgeTokenAndPellanCookie(
        std::shared_ptr<HttpRequestData> requestData) = 0;
    // Non-zero = failure.
    virtual int removeTransformedCookies(Response& response, const std::string& url) = 0;
    virtual bool isRequestTransformed(const RequestWrapper& request) const = 0;
};

// The names above; 5, 6 and any other value as "Unexpected value (" N ")".
std::ostream& operator<<(std::ostream& out, EdgeTransformer::TransformRequestResult::Result result);

}  // namespace http
}  // namespace draxel
