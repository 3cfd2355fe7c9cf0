#pragma once
// What a waiter for the edge configuration hears (see
// SystemServiceImpl::isEdgeConfigurationRetrievedOrNotOnEdge), and the result
// it is given.

#include <cstdint>
#include <string>

#include "draxelnetutils/edge/GlobalEdgeState.h"
#include "servicesframework/UnifiedBusinessObject.h"

namespace DraxelUnified {

struct EdgeConfigRetrieveResultEnum {
    // The edge layer's request results 0 to 10, with the same values.
    enum EdgeConfigRetrieveResult : std::int32_t {
        SUCCESS = 0,
        EDGE_CONNECTIVITY_UNAVAILABLE = 1,
        SERVICE_NAME_UNAVAILABLE = 2,
        EDGE_SERVER_CONNECTION_PARAMS_UNAVAILABLE = 3,
        EDGE_AUTHENTICATION_FAILED = 4,
        EDGE_SERVER_CERTIFICATE_VALIDATION_ERROR = 5,
        INVALID_EDGE_CONFIGURATION = 6,
        INTERNAL_ERROR = 7,
        REQUEST_SUBMITTED = 8,
        INVALID_ARGUMENT = 9,
        CREDENTIALS_NOT_SET = 10,
    };
};

// 0 to 10 unchanged; any other value (the edge layer's later codes) becomes
// INTERNAL_ERROR.
EdgeConfigRetrieveResultEnum::EdgeConfigRetrieveResult transformToEdgeConfigRetrievalEnum(
    draxel::edge::GlobalEdgeState::GetEdgeConfigurationResult::Result result);

// Implemented by the user interface. Called once per registration, on the
// services dispatcher thread, when the pending edge configuration request
// ends.
class EdgeConfigurationRetrievedCallback : public UnifiedCallback {
public:
    ~EdgeConfigurationRetrievedCallback() override = default;
    std::string getInterfaceName() const override { return "EdgeConfigurationRetrievedCallback"; }
    virtual void OnEdgeConfigurationRetrieved(EdgeConfigRetrieveResultEnum::EdgeConfigRetrieveResult result) = 0;
};

}  // namespace DraxelUnified
