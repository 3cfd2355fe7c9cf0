#pragma once
// Failures of the edge infrastructure noticed by the HTTP layer, and the
// process-wide controller that reacts to them.

#include <memory>
#include <string>

#include "draxel/Mutex.h"
#include "draxelnetutils/common/Reactor.h"

namespace draxel {
namespace edge {

class EdgeInfrastructureEvent : public common::Reactor::Event {
public:
    EdgeInfrastructureEvent(std::string label, std::string server)
        : label(std::move(label)), server(std::move(server)) {}
    // "label: <label> server: <server>"
    std::string toString() const override;

    const std::string label;
    const std::string server;  // the edge host the failure concerns
};

class EdgeOauthExpiredEvent : public EdgeInfrastructureEvent {
public:
    explicit EdgeOauthExpiredEvent(std::string server);
};

class EdgeAuthenticationRequiredEvent : public EdgeInfrastructureEvent {
public:
    explicit EdgeAuthenticationRequiredEvent(std::string server);
};

// clusterFailed: the request failed on every edge server it could try;
// false: a successful failover to another edge server followed.
class EdgeConnectionFailedEvent : public EdgeInfrastructureEvent {
public:
    EdgeConnectionFailedEvent(std::string server, bool clusterFailed);
    const bool clusterFailed;
};

class EdgeUnresolvedHostEvent : public EdgeInfrastructureEvent {
public:
    EdgeUnresolvedHostEvent(std::string server, bool clusterFailed);
    const bool clusterFailed;
};

class EdgeNextHopFailedEvent : public EdgeInfrastructureEvent {
public:
    explicit EdgeNextHopFailedEvent(std::string server);
};

class EdgeInternalServerErrorEvent : public EdgeInfrastructureEvent {
public:
    explicit EdgeInternalServerErrorEvent(std::string server);
};

class EdgeServiceUnavailableEvent : public EdgeInfrastructureEvent {
public:
    explicit EdgeServiceUnavailableEvent(std::string server);
};

// The access point. The base's operations forward to the installed
// instance and throw std::logic_error("No implementation provided for
// EdgeInfrastructureEventController") when none is installed; an
// implementation overrides all of them.
class EdgeInfrastructureEventController {
public:
    virtual ~EdgeInfrastructureEventController() = default;

    // Drop every event without acting until activate().
    virtual void hold() = 0;
    virtual void activate() = 0;
    // Takes the event over.
    virtual void enqueue(std::unique_ptr<const EdgeInfrastructureEvent> event);
    // Each allocates the matching event; the caller enqueues it.
    virtual std::unique_ptr<EdgeInfrastructureEvent> createEdgeOauthExpiredEvent(const std::string& server);
    virtual std::unique_ptr<EdgeInfrastructureEvent> createEdgeAuthenticationRequiredEvent(const std::string& server);
    virtual std::unique_ptr<EdgeInfrastructureEvent> createEdgeConnectionFailedEvent(const std::string& server,
                                                                                     bool clusterFailed);
    virtual std::unique_ptr<EdgeInfrastructureEvent> createEdgeUnresolvedHostEvent(const std::string& server,
                                                                                   bool clusterFailed);
    virtual std::unique_ptr<EdgeInfrastructureEvent> createEdgeNextHopFailedEvent(const std::string& server);
    virtual std::unique_ptr<EdgeInfrastructureEvent> createEdgeInternalServerErrorEvent(const std::string& server);
    virtual std::unique_ptr<EdgeInfrastructureEvent> createServiceUnavailableEvent(const std::string& server);

    // A copy of the installed instance (possibly empty). Thread-safe.
    static std::shared_ptr<EdgeInfrastructureEventController> getInstance();
    static void setInstance(std::shared_ptr<EdgeInfrastructureEventController> instance);

private:
    static std::shared_ptr<EdgeInfrastructureEventController> requireInstance();
};

}  // namespace edge
}  // namespace draxel
