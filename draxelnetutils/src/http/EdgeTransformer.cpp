/*
 * Writes the outcome of an edge transformation as its enumerator name, which lets EdgePolicy
 * stream it straight into its log message.
 */
#include "draxelnetutils/http/EdgeTransformer.h"

namespace draxel {
namespace http {

std::ostream& operator<<(std::ostream& out, EdgeTransformer::TransformRequestResult::Result result) {
    using R = EdgeTransformer::TransformRequestResult;
    switch (result) {
        case R::SUCCESS:
            return out << "SUCCESS";
        case R::INVALID_PARAMETERS:
            return out << "INVALID_PARAMETERS";
        case R::MALFORMED_REQUEST:
            return out << "MALFORMED_REQUEST";
        case R::EDGE_ENVIRONMENT_UNAVAILABLE:
            return out << "EDGE_ENVIRONMENT_UNAVAILABLE";
        case R::EDGE_AUTHENTICATION_FAILED:
            return out << "EDGE_AUTHENTICATION_FAILED";
        case R::EDGE_SSL_CONNECTION_ERROR:
            return out << "EDGE_SSL_CONNECTION_ERROR";
        case R::UNKNOWN:
            return out << "UNKNOWN";
    }
    // Handles numbers without an enumerator, so 42 prints "Unexpected value (42)". The cast is
    // needed: streaming result itself would call this operator again without end.
    return out << "Unexpected value (" << static_cast<std::int32_t>(result) << ")";
}

}  // namespace http
}  // namespace draxel
