#pragma once
// The process-wide answer to whether the enterprise network is reachable
// directly (internal connectivity) or through the edge gateway.

#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <string>

#include "draxelnetutils/edge/EdgeConfig.h"
#include "draxelnetutils/edge/EdgeConfigRequest.h"
#include "draxelnetutils/edge/EdgeDetectionController.h"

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

class GetEdgeConfigurationListener;

// The source of the user's edge credentials (service discovery implements it).
class CredentialsManager {
public:
    virtual ~CredentialsManager() = default;
    virtual std::shared_ptr<Credentials> getCredentials() = 0;
    virtual void onCredentialsVerified(std::shared_ptr<Credentials> credentials) = 0;
    virtual void onCredentialsFailed(std::shared_ptr<Credentials> credentials) = 0;
    virtual bool hasEdgeInitCompleted() = 0;
};

class GlobalEdgeState : public VisibilityChangeObserver {
public:
    // The answer to an edge-configuration request.
    struct [[nodiscard]] GetEdgeConfigurationResult {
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
        GetEdgeConfigurationResult(EdgeConfig config, Result r) : edgeConfig(std::move(config)), result(r) {}

        EdgeConfig edgeConfig;  // empty unless the result is SUCCESS
        Result result = INTERNAL_ERROR;
    };

    // The answer to ending the edge session. 3 (no configuration was held)
    // has no name.
    struct TerminateEdgeSessionResult {
        enum [[nodiscard]] Result : std::int32_t{
            SUCCESS = 0,
            INVALID_CREDENTIALS = 1,
            EDGE_CONNECTIVITY_UNAVAILABLE = 2,
            UNKNOWN_ERROR = 4,
        };
    };

    virtual ~GlobalEdgeState() = default;
    virtual bool isEdgeConnectivityAvailable() = 0;
    virtual bool isInternalConnectivityAvailable() = 0;
    // Adds the observer unless it is held already.
    virtual void registerForConnectivityChanges(std::shared_ptr<GlobalEdgeStateObserver> observer) = 0;
    // Removes the observer if it is held.
    virtual void unregister(std::shared_ptr<GlobalEdgeStateObserver> observer) = 0;
    virtual std::shared_ptr<Credentials> getEdgeCredentials() = 0;
    // With useCache: answers from the cached configuration file and fetches
    // in the background; without: as getEdgeConfiguration({}).
    virtual GetEdgeConfigurationResult getEdgeConfiguration(bool useCache) = 0;
    // Sets requestId; REQUEST_SUBMITTED means the listener is told exactly once.
    virtual GetEdgeConfigurationResult getEdgeConfigurationAsync(
        unsigned int& requestId, std::shared_ptr<GetEdgeConfigurationListener> listener) = 0;
    // Blocks the caller for the whole server loop.
    virtual GetEdgeConfigurationResult getEdgeConfiguration(const std::set<std::string>& serviceNames) = 0;
    virtual GetEdgeConfigurationResult getEdgeConfigurationAsync(
        const std::set<std::string>& serviceNames, unsigned int& requestId,
        std::shared_ptr<GetEdgeConfigurationListener> listener) = 0;
    virtual std::string getEdgeDomain() const = 0;
    virtual void setEdgeDomain(const std::string& domain) = 0;
    virtual void removeEdgeConfig() = 0;
    virtual TerminateEdgeSessionResult::Result terminateEdgeSession() = 0;
    virtual std::shared_ptr<EdgeDetectionController> getEdgeDetectionController() const = 0;
    virtual void setEdgeConfigRequest(std::shared_ptr<EdgeConfigRequest> request) = 0;
    virtual void setEdgeDetectionController(std::shared_ptr<EdgeDetectionController> controller) = 0;
    virtual void setCredentialsManager(std::shared_ptr<CredentialsManager> manager) = 0;
    virtual void addRecentlyFailedServer(const std::string& host, EdgeConfigRequest::Result code) = 0;
    virtual bool isEdgeConfigAvailable() = 0;
    virtual void setCachedEdgeConfig(const EdgeConfig& config) = 0;
    // Hands a copy of the user name and password to the credentials manager
    // as verified or as failed.
    virtual void notifyEdgeCredentials(const std::string& username, const SecureString& password, bool verified) = 0;
};

// The result's name; any other value as "Unexpected value (<n>)".
std::ostream& operator<<(std::ostream& out, GlobalEdgeState::GetEdgeConfigurationResult::Result result);
// The four names; any other value (3 included) as "Unexpected value (<n>)".
std::ostream& operator<<(std::ostream& out, GlobalEdgeState::TerminateEdgeSessionResult::Result result);

// Told once when an asynchronous edge-configuration request ends.
class GetEdgeConfigurationListener {
public:
    virtual ~GetEdgeConfigurationListener() = default;
    virtual void onEdgeConfigurationRetrieved(unsigned int requestId,
                                              const GlobalEdgeState::GetEdgeConfigurationResult& result) = 0;
};

}  // namespace edge
}  // namespace draxel
