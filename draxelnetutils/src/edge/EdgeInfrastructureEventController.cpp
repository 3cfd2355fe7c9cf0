/*
 * Defines the events that report trouble with an edge server, and the access point through which
 * callers create and enqueue them. The installed controller lives in a slot of the current process
 * context, guarded by the slot's own mutex. The base class methods look up that controller and
 * forward to it, so setInstance must have installed one first, or they throw std::logic_error. An
 * installed controller has to override these methods, because the base versions would otherwise
 * forward to themselves without end.
 */
#include "draxelnetutils/edge/EdgeInfrastructureEventController.h"

#include <stdexcept>

#include "draxel/ProcessContext.h"

namespace draxel {
namespace edge {

std::string EdgeInfrastructureEvent::toString() const { return "label: " + label + " server: " + server; }

// The label is what processEvent in the implementation compares to choose its reaction, so these
// strings and the ones there must change together. Some of them end in "Event" and others do not.
EdgeOauthExpiredEvent::EdgeOauthExpiredEvent(std::string server)
    : EdgeInfrastructureEvent("EdgeOauthExpired", std::move(server)) {}
EdgeAuthenticationRequiredEvent::EdgeAuthenticationRequiredEvent(std::string server)
    : EdgeInfrastructureEvent("EdgeAuthenticationRequired", std::move(server)) {}
// clusterFailed decides how the failure is handled: true leads to a refetch of the configuration,
// false is counted as a successful failover.
EdgeConnectionFailedEvent::EdgeConnectionFailedEvent(std::string server, bool failed)
    : EdgeInfrastructureEvent("EdgeConnectionFailed", std::move(server)), clusterFailed(failed) {}
EdgeUnresolvedHostEvent::EdgeUnresolvedHostEvent(std::string server, bool failed)
    : EdgeInfrastructureEvent("EdgeUnresolvedHost", std::move(server)), clusterFailed(failed) {}
EdgeNextHopFailedEvent::EdgeNextHopFailedEvent(std::string server)
    : EdgeInfrastructureEvent("EdgeNextHopFailed", std::move(server)) {}
EdgeInternalServerErrorEvent::EdgeInternalServerErrorEvent(std::string server)
    : EdgeInfrastructureEvent("EdgeInternalServerErrorEvent", std::move(server)) {}
EdgeServiceUnavailableEvent::EdgeServiceUnavailableEvent(std::string server)
    : EdgeInfrastructureEvent("EdgeServiceUnavailableEvent", std::move(server)) {}

namespace {

// The installed controller of the current process context, replaced by the
// network layer's start-up and reset.
struct InstanceSlot : draxel::ContextPart {
    // Guards the pointer only; calls on the controller itself are made without it.
    draxel::Mutex mutex;
    std::shared_ptr<EdgeInfrastructureEventController> instance GUARDED_BY(mutex);
};

// Looked up on each call, because the current process context decides which slot applies.
std::shared_ptr<InstanceSlot> slot() {
    return draxel::ProcessContext::current()->part<InstanceSlot>(
        draxel::contextkeys::kEdgeInfrastructureEventController);
}

}  // namespace

std::shared_ptr<EdgeInfrastructureEventController> EdgeInfrastructureEventController::getInstance() {
    const auto s = slot();
    draxel::ScopedLock lock(s->mutex);
    // The caller gets its own reference, so the controller stays alive during a call even if
    // setInstance replaces it meanwhile. The result is null when none is installed.
    return s->instance;
}

void EdgeInfrastructureEventController::setInstance(std::shared_ptr<EdgeInfrastructureEventController> instance) {
    std::shared_ptr<EdgeInfrastructureEventController> previous;
    const auto s = slot();
    {
        draxel::ScopedLock lock(s->mutex);
        // Moved out instead of overwritten, since overwriting could run the old controller's
        // destructor, and with it the stop of its thread, under the mutex.
        previous = std::move(s->instance);
        s->instance = std::move(instance);
    }
    // `previous` is released here, outside the lock.
}

std::shared_ptr<EdgeInfrastructureEventController> EdgeInfrastructureEventController::requireInstance() {
    // Turns a missing controller into an exception, so the forwarding methods below can use the
    // result without a test.
    auto instance = getInstance();
    if (!instance) {
        throw std::logic_error("No implementation provided for EdgeInfrastructureEventController");
    }
    return instance;
}

void EdgeInfrastructureEventController::enqueue(std::unique_ptr<const EdgeInfrastructureEvent> event) {
    // The temporary shared_ptr lives until the end of the statement and so keeps the controller
    // alive for the whole call.
    requireInstance()->enqueue(std::move(event));
}
std::unique_ptr<EdgeInfrastructureEvent> EdgeInfrastructureEventController::createEdgeOauthExpiredEvent(
    const std::string& server) {
    return requireInstance()->createEdgeOauthExpiredEvent(server);
}
std::unique_ptr<EdgeInfrastructureEvent> EdgeInfrastructureEventController::createEdgeAuthenticationRequiredEvent(
    const std::string& server) {
    return requireInstance()->createEdgeAuthenticationRequiredEvent(server);
}
std::unique_ptr<EdgeInfrastructureEvent> EdgeInfrastructureEventController::createEdgeConnectionFailedEvent(
    const std::string& server, bool clusterFailed) {
    return requireInstance()->createEdgeConnectionFailedEvent(server, clusterFailed);
}
std::unique_ptr<EdgeInfrastructureEvent> EdgeInfrastructureEventController::createEdgeUnresolvedHostEvent(
    const std::string& server, bool clusterFailed) {
    return requireInstance()->createEdgeUnresolvedHostEvent(server, clusterFailed);
}
std::unique_ptr<EdgeInfrastructureEvent> EdgeInfrastructureEventController::createEdgeNextHopFailedEvent(
    const std::string& server) {
    return requireInstance()->createEdgeNextHopFailedEvent(server);
}
std::unique_ptr<EdgeInfrastructureEvent> EdgeInfrastructureEventController::createEdgeInternalServerErrorEvent(
    const std::string& server) {
    return requireInstance()->createEdgeInternalServerErrorEvent(server);
}
std::unique_ptr<EdgeInfrastructureEvent> EdgeInfrastructureEventController::createServiceUnavailableEvent(
    const std::string& server) {
    return requireInstance()->createServiceUnavailableEvent(server);
}

}  // namespace edge
}  // namespace draxel
