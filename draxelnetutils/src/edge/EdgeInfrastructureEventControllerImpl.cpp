/*
 * Reacts to reported edge failures on a reactor thread by refreshing the edge configuration.
 * Events enter through enqueue and reach processEvent, which picks the reaction by label. Failures
 * of a whole cluster and bad responses ask for a refetch directly, while failures that another
 * server covered are counted and lead to one only when they become frequent. Refetches are spaced
 * by a minimum period whatever asked for them. The times used for this have no lock, whereas the
 * hold flag and the limits can be set from other threads.
 */
#include "draxelnetutils/edge/EdgeInfrastructureEventControllerImpl.h"

#include <chrono>
#include <stdexcept>

#include "draxellogger/DraxelLogger.h"

namespace draxel {
namespace edge {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.netutils");

using Impl = EdgeInfrastructureEventControllerImpl;

Impl::EdgeInfrastructureEventControllerImpl(std::shared_ptr<GlobalEdgeState> globalEdgeState,
                                            std::shared_ptr<draxel::TimeSource> clock)
    : common::Reactor("Edge Infr Ctrl"), globalEdgeState_(std::move(globalEdgeState)), clock_(std::move(clock)) {}

// Stops the reactor while the members that processEvent uses still exist.
Impl::~EdgeInfrastructureEventControllerImpl() { stop(); }

void Impl::start() { startServingThread(); }

void Impl::stop() {
    // The reactor is stopped before the times are reset, because processEvent reads and writes
    // them without a lock.
    common::Reactor::stop();
    lastRefetchTime_ = 0;
    lastFailoverCheckTime_ = 0;
    successfulFailoverTimes_.clear();
}

std::time_t Impl::now() const { return draxel::wallSeconds(clock_.get()); }

void Impl::enqueue(std::unique_ptr<const EdgeInfrastructureEvent> event) {
    // A null event is dropped here, since the log line below already dereferences it.
    if (!event) return;
    DLOG_DEBUG(kLog, "enqueue event: " << event->toString());
    enqueueBase(std::unique_ptr<const common::Reactor::Event>(std::move(event)));
}

std::unique_ptr<EdgeInfrastructureEvent> Impl::createEdgeOauthExpiredEvent(const std::string& server) {
    return std::make_unique<EdgeOauthExpiredEvent>(server);
}
std::unique_ptr<EdgeInfrastructureEvent> Impl::createEdgeAuthenticationRequiredEvent(const std::string& server) {
    return std::make_unique<EdgeAuthenticationRequiredEvent>(server);
}
std::unique_ptr<EdgeInfrastructureEvent> Impl::createEdgeConnectionFailedEvent(const std::string& server,
                                                                               bool clusterFailed) {
    return std::make_unique<EdgeConnectionFailedEvent>(server, clusterFailed);
}
std::unique_ptr<EdgeInfrastructureEvent> Impl::createEdgeUnresolvedHostEvent(const std::string& server,
                                                                             bool clusterFailed) {
    return std::make_unique<EdgeUnresolvedHostEvent>(server, clusterFailed);
}
std::unique_ptr<EdgeInfrastructureEvent> Impl::createEdgeNextHopFailedEvent(const std::string& server) {
    return std::make_unique<EdgeNextHopFailedEvent>(server);
}
std::unique_ptr<EdgeInfrastructureEvent> Impl::createEdgeInternalServerErrorEvent(const std::string& server) {
    return std::make_unique<EdgeInternalServerErrorEvent>(server);
}
std::unique_ptr<EdgeInfrastructureEvent> Impl::createServiceUnavailableEvent(const std::string& server) {
    return std::make_unique<EdgeServiceUnavailableEvent>(server);
}

// Holding does not close the queue: events are still accepted, and processEvent discards those it
// takes while the flag is set.
void Impl::hold() { onHold_.store(true); }
void Impl::activate() { onHold_.store(false); }

void Impl::setMinimumRefetchPeriodInSeconds(unsigned int seconds) {
    DLOG_DEBUG(kLog, "setting minRefetchPeriod to: " << seconds << " seconds");
    // Read anew for each refetch request, so a changed period also applies to the time since the
    // last refetch.
    minRefetchPeriodInSeconds_.store(seconds);
}

void Impl::setFailoverMonitoringWindowsInSeconds(unsigned int seconds) {
    DLOG_DEBUG(kLog, "setting failoverMonitoringWindow to: " << seconds << " seconds");
    failoverMonitoringWindowInSeconds_.store(seconds);
}

void Impl::setSuccessfulFailoverThreshold(unsigned int threshold) {
    DLOG_DEBUG(kLog, "setting successfulFailoverThreshold to: " << threshold);
    successfulFailoverThreshold_.store(threshold);
}

void Impl::processEvent(std::unique_ptr<const common::Reactor::Event> event) {
    if (onHold_.load()) {
        DLOG_DEBUG(kLog, "Current state of EdgeInfrastructureEventController is onHold - ignoring events.");
        return;
    }
    DLOG_INFO(kLog, "EdgeInfrastructureEventController processing Event: " << (event ? event->toString() : ""));
    // The cast gives null both for an event of another kind and for a null event, and either one
    // ends in the exception below.
    const auto* edgeEvent = dynamic_cast<const EdgeInfrastructureEvent*>(event.get());
    if (edgeEvent == nullptr) {
        throw std::logic_error("Reactor::Event object received is not a EdgeInfrastructureEvent.");
    }
    const std::string& label = edgeEvent->label;
    if (label == "EdgeOauthExpired") {
        const std::shared_ptr<Credentials> credentials = globalEdgeState_->getEdgeCredentials();
        // Without stored credentials there is nothing to pass on, and the event ends here.
        if (credentials) {
            globalEdgeState_->notifyEdgeCredentials(credentials->username, credentials->password, false);
        }
    } else if (label == "EdgeAuthenticationRequired") {
        refetchEdgeConfigFromAvailableServers();
    } else if (label == "EdgeConnectionFailed") {
        // clusterFailed exists only in the derived class, and the label alone does not prove the
        // type, so the cast is tested.
        const auto* failed = dynamic_cast<const EdgeConnectionFailedEvent*>(edgeEvent);
        if (failed == nullptr) {
            DLOG_ERROR(kLog, "EdgeConnectionFailed event is null");
        } else {
            handleConnectionFailure(failed->server, failed->clusterFailed, EdgeConfigRequest::CONNECTION_FAILED);
        }
    } else if (label == "EdgeUnresolvedHost") {
        const auto* unresolved = dynamic_cast<const EdgeUnresolvedHostEvent*>(edgeEvent);
        if (unresolved == nullptr) {
            DLOG_ERROR(kLog, "EdgeUnresolvedHostEvent event is null");
        } else {
            handleConnectionFailure(unresolved->server, unresolved->clusterFailed,
                                    EdgeConfigRequest::FAILED_TO_RESOLVE_HOST);
        }
    } else if (label == "EdgeNextHopFailed" || label == "EdgeInternalServerErrorEvent" ||
               label == "EdgeServiceUnavailableEvent") {
        DLOG_ERROR(kLog, "Because of event " << label << " attempting to refresh edge config.");
        // These events carry no cluster flag: the server is noted as failed and a refetch is asked
        // for at once, without counting failovers.
        globalEdgeState_->addRecentlyFailedServer(edgeEvent->server, EdgeConfigRequest::UNSUCCESSFUL_RESPONSE);
        refetchEdgeConfigFromAvailableServers();
    } else {
        DLOG_WARNING(kLog, "unknown label: " << label);
    }
    DLOG_DEBUG(kLog, "finished processing event");
}

void Impl::handleConnectionFailure(const std::string& server, bool clusterFailed, EdgeConfigRequest::Result code) {
    DLOG_DEBUG(kLog, "clusterFailed: " << clusterFailed);
    // The server is noted as failed in both cases, and before any refetch begins.
    globalEdgeState_->addRecentlyFailedServer(server, code);
    if (clusterFailed) {
        refetchEdgeConfigFromAvailableServers();
    } else {
        // The cluster as a whole still works, so this failure counts as a failover that succeeded.
        handleSuccessfulFailovers();
    }
}

void Impl::refetchEdgeConfigFromAvailableServers() {
    const std::time_t current = now();
    const auto elapsed = static_cast<unsigned long>(current - lastRefetchTime_);
    // The limit itself is still too soon. With a period of 60 and the last refetch at 1000, a
    // request at 1060 is ignored and one at 1061 goes through. After a reset to 0 the elapsed time
    // is the whole clock value, so the next request normally passes.
    const bool tooSoon = elapsed <= minRefetchPeriodInSeconds_.load();
    DLOG_DEBUG(kLog,
               "result: " << (tooSoon ? "too soon" : "refetch") << " num seconds since last refetch: " << elapsed);
    if (tooSoon) {
        DLOG_DEBUG(kLog, "refetch done within " << 60 << " sec, ignoring this request");
        return;
    }
    DLOG_DEBUG(kLog, "about to re-fetch the edge configuration");
    // Stored before the fetch, so an attempt that fails also starts the waiting period and
    // repeated failures do not cause a burst of fetches.
    lastRefetchTime_ = current;
    // The held configuration is removed first and the new one requested after it; the result is
    // only logged.
    globalEdgeState_->removeEdgeConfig();
    const GlobalEdgeState::GetEdgeConfigurationResult result = globalEdgeState_->getEdgeConfiguration(true);
    DLOG_INFO(kLog, "Edge Configuration Result: " << result.result);
}

void Impl::handleSuccessfulFailovers() {
    const std::time_t current = now();
    // Recorded before the early return below, so failovers between two checks are still counted at
    // the next one.
    successfulFailoverTimes_.push_back(current);
    const unsigned int window = failoverMonitoringWindowInSeconds_.load();
    if (static_cast<unsigned long>(current - lastFailoverCheckTime_) <= window) {
        DLOG_DEBUG(kLog, "too soon since last check of failover count, returning false");
        return;
    }
    lastFailoverCheckTime_ = current;
    // With a window of 300, a threshold of 2 and the last check at 1000, failovers at 1005, 1200
    // and 1290 are only recorded. One at 1310 starts a check from 1010: 1005 falls outside, three
    // remain, and 3 > 2 asks for a refetch.
    const std::time_t startOfWindow = current - static_cast<std::time_t>(window);
    DLOG_DEBUG(kLog, "startOfWindow: " << startOfWindow);
    unsigned int count = 0;
    // Empties the whole list, including stamps inside the window, so a failover is counted in one
    // check at most.
    while (!successfulFailoverTimes_.empty()) {
        const std::time_t stamp = successfulFailoverTimes_.front();
        successfulFailoverTimes_.pop_front();
        if (stamp >= startOfWindow) {
            DLOG_DEBUG(kLog, "found timestamp in window: " << stamp);
            ++count;
        } else {
            DLOG_DEBUG(kLog, "timestamp is outside window: " << stamp);
        }
    }
    DLOG_DEBUG(kLog, "number of successful failovers in last " << window << " seconds is : " << count);
    const unsigned int threshold = successfulFailoverThreshold_.load();
    DLOG_DEBUG(kLog, "threshold : " << threshold);
    // The count must exceed the threshold, not just reach it. The refetch may still be ignored if
    // the last one was too recent.
    if (count > threshold) refetchEdgeConfigFromAvailableServers();
}

}  // namespace edge
}  // namespace draxel
