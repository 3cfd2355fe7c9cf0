/*
 * Gives log-ready names to two separate enumerations, the result of an HTTP exchange and the error
 * of a client call. Each operator maps an enumerator to its own spelling and falls back to the
 * bare number for anything else. Several names, such as SUCCESS and FILE_READ_ERROR, occur in
 * both, so the printed text alone does not tell which type it came from.
 */
#include "draxelnetutils/http/HttpClientResult.h"

namespace draxel {
namespace http {

std::ostream& operator<<(std::ostream& out, HttpClientResult::Result result) {
    using R = HttpClientResult;
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a value added without a case here.
    switch (result) {
        case R::SUCCESS:
            return out << "SUCCESS";
        case R::URL_NOT_SET_ERROR:
            return out << "URL_NOT_SET_ERROR";
        case R::HTTP_CONFIGURATION_ERROR:
            return out << "HTTP_CONFIGURATION_ERROR";
        case R::UNRESOLVED_HOST_ERROR:
            return out << "UNRESOLVED_HOST_ERROR";
        case R::HOST_UNREACHABLE_ERROR:
            return out << "HOST_UNREACHABLE_ERROR";
        case R::CONNECTION_TIMEOUT_ERROR:
            return out << "CONNECTION_TIMEOUT_ERROR";
        case R::CERTIFICATE_VALIDATION_ERROR:
            return out << "CERTIFICATE_VALIDATION_ERROR";
        case R::CLIENT_CERTIFICATE_ERROR:
            return out << "CLIENT_CERTIFICATE_ERROR";
        case R::REQUEST_CANCELLED:
            return out << "REQUEST_CANCELLED";
        case R::UNSUPPORTED_PROTOCOL_ERROR:
            return out << "UNSUPPORTED_PROTOCOL_ERROR";
        case R::COULDNT_RESOLVE_PROXY_ERROR:
            return out << "COULDNT_RESOLVE_PROXY_ERROR";
        case R::POLICY_NOT_ENFORCED_ERROR:
            return out << "POLICY_NOT_ENFORCED_ERROR";
        case R::POLICY_NOT_AVAILABLE_ERROR:
            return out << "POLICY_NOT_AVAILABLE_ERROR";
        case R::UNRESOLVED_PROXY_ERROR:
            return out << "UNRESOLVED_PROXY_ERROR";
        case R::REQUEST_LOST:
            return out << "REQUEST_LOST";
        case R::FILE_READ_ERROR:
            return out << "FILE_READ_ERROR";
        case R::EDGE_AUTHENTICATION_FAILED:
            return out << "EDGE_AUTHENTICATION_FAILED";
        case R::SSL_CONNECTION_ERROR:
            return out << "SSL_CONNECTION_ERROR";
        case R::FILE_WRITE_ERROR:
            return out << "FILE_WRITE_ERROR";
        case R::URL_FORMAT_ERROR:
            return out << "URL_FORMAT_ERROR";
        case R::UNKNOWN_ERROR:
            return out << "UNKNOWN_ERROR";
    }
    // A value of 99 with no enumerator prints as "99". The cast selects the integer overload, as
    // streaming result would recurse into this operator.
    return out << static_cast<std::int32_t>(result);
}

// Kept apart from the overload above by the argument type alone, so an error cast to a plain
// integer first prints as a number, not a name.
std::ostream& operator<<(std::ostream& out, HttpClientError::Error error) {
    using E = HttpClientError;
    switch (error) {
        case E::SUCCESS:
            return out << "SUCCESS";
        case E::URL_NOT_SET_ERROR:
            return out << "URL_NOT_SET_ERROR";
        case E::INVALID_PARAMETER_ERROR:
            return out << "INVALID_PARAMETER_ERROR";
        case E::REQUEST_NOT_SET_ERROR:
            return out << "REQUEST_NOT_SET_ERROR";
        case E::UNABLE_TO_CANCEL_REQUEST_ERROR:
            return out << "UNABLE_TO_CANCEL_REQUEST_ERROR";
        case E::UNABLE_TO_PROCESS_REQUEST_ERROR:
            return out << "UNABLE_TO_PROCESS_REQUEST_ERROR";
        case E::POLICY_NOT_ENFORCED_ERROR:
            return out << "POLICY_NOT_ENFORCED_ERROR";
        case E::POLICY_NOT_AVAILABLE_ERROR:
            return out << "POLICY_NOT_AVAILABLE_ERROR";
        case E::FILE_READ_ERROR:
            return out << "FILE_READ_ERROR";
        case E::UNRESOLVED_HOST_ERROR:
            return out << "UNRESOLVED_HOST_ERROR";
        case E::UNKNOWN_ERROR:
            return out << "UNKNOWN_ERROR";
    }
    // Same numeric fallback as for the results, and the cast prevents the same recursion.
    return out << static_cast<std::int32_t>(error);
}

}  // namespace http
}  // namespace draxel
