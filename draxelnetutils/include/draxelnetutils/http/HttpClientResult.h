#pragma once
// Result codes of HTTP requests and error codes of the asynchronous entry
// points of the HTTP clients.

#include <cstdint>
#include <ostream>

namespace draxel {
namespace http {

struct HttpClientResult {
    // 11 has no name.
    enum [[nodiscard]] Result : std::int32_t{
        SUCCESS = 0,
        URL_NOT_SET_ERROR = 1,
        HTTP_CONFIGURATION_ERROR = 2,
        UNRESOLVED_HOST_ERROR = 3,
        HOST_UNREACHABLE_ERROR = 4,
        CONNECTION_TIMEOUT_ERROR = 5,
        CERTIFICATE_VALIDATION_ERROR = 6,
        CLIENT_CERTIFICATE_ERROR = 7,
        REQUEST_CANCELLED = 8,
        UNSUPPORTED_PROTOCOL_ERROR = 9,
        COULDNT_RESOLVE_PROXY_ERROR = 10,
        POLICY_NOT_ENFORCED_ERROR = 12,
        POLICY_NOT_AVAILABLE_ERROR = 13,
        UNRESOLVED_PROXY_ERROR = 14,
        REQUEST_LOST = 15,
        FILE_READ_ERROR = 16,
        EDGE_AUTHENTICATION_FAILED = 17,
        SSL_CONNECTION_ERROR = 18,
        FILE_WRITE_ERROR = 19,
        URL_FORMAT_ERROR = 20,
        UNKNOWN_ERROR = 21,
    };
};
// The name; 11 and values above 21 as the number.
std::ostream& operator<<(std::ostream& out, HttpClientResult::Result result);

struct HttpClientError {
    enum [[nodiscard]] Error : std::int32_t{
        SUCCESS = 0,
        URL_NOT_SET_ERROR = 1,
        INVALID_PARAMETER_ERROR = 2,
        REQUEST_NOT_SET_ERROR = 3,
        UNABLE_TO_CANCEL_REQUEST_ERROR = 4,
        UNABLE_TO_PROCESS_REQUEST_ERROR = 5,
        POLICY_NOT_ENFORCED_ERROR = 6,
        POLICY_NOT_AVAILABLE_ERROR = 7,
        FILE_READ_ERROR = 8,
        UNRESOLVED_HOST_ERROR = 9,
        UNKNOWN_ERROR = 10,
    };
};
// The name; values above 10 as the number.
std::ostream& operator<<(std::ostream& out, HttpClientError::Error error);

}  // namespace http
}  // namespace draxel
