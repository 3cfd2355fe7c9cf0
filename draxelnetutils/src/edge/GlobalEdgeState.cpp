/*
 * Writes the two GlobalEdgeState result enumerations to a stream as their enumerator names. Each
 * operator is a plain switch that returns from the matching case; a value without a case falls out
 * of the switch and is printed as a number. Neither keeps any state, so concurrent calls matter
 * just as far as they share a stream.
 */
#include "draxelnetutils/edge/GlobalEdgeState.h"

namespace draxel {
namespace edge {

std::ostream& operator<<(std::ostream& out, GlobalEdgeState::GetEdgeConfigurationResult::Result result) {
    using R = GlobalEdgeState::GetEdgeConfigurationResult;
    // There is no default case, so a compiler with switch warnings can point out an enumerator
    // that was added to the header but not here.
    switch (result) {
        case R::SUCCESS:
            return out << "SUCCESS";
        case R::EDGE_CONNECTIVITY_UNAVAILABLE:
            return out << "EDGE_CONNECTIVITY_UNAVAILABLE";
        case R::SERVICE_NAME_UNAVAILABLE:
            return out << "SERVICE_NAME_UNAVAILABLE";
        case R::EDGE_SERVER_CONNECTION_PARAMS_UNAVAILABLE:
            return out << "EDGE_SERVER_CONNECTION_PARAMS_UNAVAILABLE";
        case R::EDGE_AUTHENTICATION_FAILED:
            return out << "EDGE_AUTHENTICATION_FAILED";
        case R::EDGE_SERVER_CERTIFICATE_VALIDATION_ERROR:
            return out << "EDGE_SERVER_CERTIFICATE_VALIDATION_ERROR";
        case R::INVALID_EDGE_CONFIGURATION:
            return out << "INVALID_EDGE_CONFIGURATION";
        case R::INTERNAL_ERROR:
            return out << "INTERNAL_ERROR";
        case R::REQUEST_SUBMITTED:
            return out << "REQUEST_SUBMITTED";
        case R::INVALID_ARGUMENT:
            return out << "INVALID_ARGUMENT";
        case R::CREDENTIALS_NOT_SET:
            return out << "CREDENTIALS_NOT_SET";
        case R::SSL_CONNECTION_ERROR:
            return out << "SSL_CONNECTION_ERROR";
        case R::TOO_MANY_REQUESTS:
            return out << "TOO_MANY_REQUESTS";
    }
    // Reached for a number that matches no case. The cast to int is needed: streaming the
    // enumerator itself would call this operator again without end.
    return out << "Unexpected value (" << static_cast<int>(result) << ")";
}

std::ostream& operator<<(std::ostream& out, GlobalEdgeState::TerminateEdgeSessionResult::Result result) {
    using R = GlobalEdgeState::TerminateEdgeSessionResult;
    switch (result) {
        case R::SUCCESS:
            return out << "SUCCESS";
        case R::INVALID_CREDENTIALS:
            return out << "INVALID_CREDENTIALS";
        case R::EDGE_CONNECTIVITY_UNAVAILABLE:
            return out << "EDGE_CONNECTIVITY_UNAVAILABLE";
        case R::UNKNOWN_ERROR:
            return out << "UNKNOWN_ERROR";
    }
    return out << "Unexpected value (" << static_cast<int>(result) << ")";
}

}  // namespace edge
}  // namespace draxel
