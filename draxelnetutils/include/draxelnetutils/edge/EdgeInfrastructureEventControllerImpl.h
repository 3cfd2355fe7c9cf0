#pragma once
// The edge infrastructure event controller: on its reactor thread "Edge Infr
// Ctrl" it marks failing edge servers in the global edge state and fetches the
// edge configuration again when a whole cluster failed or failovers become
// frequent, never more often than the minimum refetch period.

#include <atomic>
#include <ctime>
#include <deque>
#include <memory>
#include <string>

#include "draxel/TimeSource.h"
#include "draxelnetutils/common/Reactor.h"
#include "draxelnetutils/edge/EdgeInfrastructureEventController.h"
#include "draxelnetutils/edge/GlobalEdgeState.h"

namespace draxel {
namespace edge {

class EdgeInfrastructureEventControllerImpl : public common::Reactor, public EdgeInfrastructureEventController {
public:
    // Nothing is started. The periods are measured in whole seconds of
    // `clock` (null: the system clock).
    explicit EdgeInfrastructureEventControllerImpl(std::shared_ptr<GlobalEdgeState> globalEdgeState,
                                                   std::shared_ptr<draxel::TimeSource> clock = nullptr);
    // Stops first.
    ~EdgeInfrastructureEventControllerImpl() override;

    // Starts the reactor thread. Any thread.
    void start();
    // Stops the reactor thread (queued events stay unprocessed) and forgets
    // the last refetch and failover check times. Any thread.
    void stop() override;

    // Queues the event for the reactor thread; null is ignored. Any thread.
    void enqueue(std::unique_ptr<const EdgeInfrastructureEvent> event) override;
    std::unique_ptr<EdgeInfrastructureEvent> createEdgeOauthExpiredEvent(const std::string& server) override;
    std::unique_ptr<EdgeInfrastructureEvent> createEdgeAuthenticationRequiredEvent(const std::string& server) override;
    std::unique_ptr<EdgeInfrastructureEvent> createEdgeConnectionFailedEvent(const std::string& server,
                                                                             bool clusterFailed) override;
    std::unique_ptr<EdgeInfrastructureEvent> createEdgeUnresolvedHostEvent(const std::string& server,
                                                                           bool clusterFailed) override;
    std::unique_ptr<EdgeInfrastructureEvent> createEdgeNextHopFailedEvent(const std::string& server) override;
    std::unique_ptr<EdgeInfrastructureEvent> createEdgeInternalServerErrorEvent(const std::string& server) override;
    std::unique_ptr<EdgeInfrastructureEvent> createServiceUnavailableEvent(const std::string& server) override;

    // While held, events are dropped unprocessed (never replayed). Any thread.
    void hold() override;
    void activate() override;

    // Tuning, any thread; read by the reactor thread at the next event.
    void setMinimumRefetchPeriodInSeconds(unsigned int seconds);
    void setFailoverMonitoringWindowsInSeconds(unsigned int seconds);
    void setSuccessfulFailoverThreshold(unsigned int threshold);

protected:
    // On the reactor thread. Throws std::logic_error for an event that is not
    // an EdgeInfrastructureEvent.
    void processEvent(std::unique_ptr<const common::Reactor::Event> event) override;

private:
    std::time_t now() const;
    void handleConnectionFailure(const std::string& server, bool clusterFailed, EdgeConfigRequest::Result code);
    void refetchEdgeConfigFromAvailableServers();
    void handleSuccessfulFailovers();

    // Touched on the reactor thread, and by stop() once that thread has ended.
    std::time_t lastRefetchTime_ = 0;
    std::time_t lastFailoverCheckTime_ = 0;
    std::atomic<unsigned int> minRefetchPeriodInSeconds_{60};
    std::atomic<unsigned int> failoverMonitoringWindowInSeconds_{90};
    std::atomic<unsigned int> successfulFailoverThreshold_{2};
    std::deque<std::time_t> successfulFailoverTimes_;  // reactor thread only
    const std::shared_ptr<GlobalEdgeState> globalEdgeState_;
    std::atomic<bool> onHold_{false};
    const std::shared_ptr<draxel::TimeSource> clock_;
};

}  // namespace edge
}  // namespace draxel
