#pragma once
// The process-wide answer to whether the enterprise network is reachable
// directly (internal connectivity) or through the edge gateway.

#include <cstdint>
#include <memory>
#include <ostream>

namespace draxel {
namespace edge {

// Told by the global edge state, on its own threads; neither call carries
// data, an observer asks the edge state for what it needs.
class GlobalEdgeStateObserver {
public:
    virtual ~GlobalEdgeStateObserver() = default;
    virtual void onGlobalEdgeStateConnectivityChanges() = 0;
    virtual void onGlobalEdgeConfigAvailable() = 0;
};

class GlobalEdgeState {
public:
    // The answer to an edge-configuration request.
    struct GetEdgeConfigurationResult {
        enum Result : std::int32_t {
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
            SSL_CONNECTION_ERROR = 11,
            TOO_MANY_REQUESTS = 12,
        };

        GetEdgeConfigurationResult() = default;
        explicit GetEdgeConfigurationResult(Result r) : result(r) {}

        Result result = INTERNAL_ERROR;
    };

    virtual ~GlobalEdgeState() = default;
    virtual bool isEdgeConnectivityAvailable() = 0;
    virtual bool isInternalConnectivityAvailable() = 0;
    // Adds the observer unless it is held already.
    virtual void registerForConnectivityChanges(std::shared_ptr<GlobalEdgeStateObserver> observer) = 0;
    // Removes the observer if it is held.
    virtual void unregister(std::shared_ptr<GlobalEdgeStateObserver> observer) = 0;
};

// The result's name; any other value as "Unexpected value (<n>)".
std::ostream& operator<<(std::ostream& out, GlobalEdgeState::GetEdgeConfigurationResult::Result result);

// Told once when an asynchronous edge-configuration request ends.
class GetEdgeConfigurationListener {
public:
    virtual ~GetEdgeConfigurationListener() = default;
    virtual void onEdgeConfigurationRetrieved(unsigned int requestId,
                                              const GlobalEdgeState::GetEdgeConfigurationResult& result) = 0;
};

}  // namespace edge
}  // namespace draxel
