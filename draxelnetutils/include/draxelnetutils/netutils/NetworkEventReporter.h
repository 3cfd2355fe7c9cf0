#pragma once
// What components notice about the network (a dropped interface, a stack
// that is not ready, traffic in progress, an IP interface change, a failure
// talking to the edge gateway) goes to a NetworkEventReporter. Off the
// caller's thread, each report is told by name to every registered
// NetworkEventCallback and, once the global edge state is built, becomes an
// event of edge detection (a hint to the transition detection controller or
// an infrastructure event of the installed edge infrastructure event
// controller).
//
// Threads: reporter operations may be called on any thread and never block
// on the work. Reports are processed in order on the single "NetEventReport"
// thread; callbacks are called in order on the single "NetEventRepObs"
// thread, outside every lock. The two orders are independent.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "draxel/ObserverList.h"
#include "draxel/Task.h"
#include "draxel/ThreadAnnotations.h"
#include "draxel/ThreadPool.h"

namespace draxel {
namespace netutils {

// Implemented by whoever wants the names of network events. Called on the
// "NetEventRepObs" thread.
class NetworkEventCallback {
public:
    virtual ~NetworkEventCallback() = default;
    virtual void onNetworkEvent(const std::string& eventName) = 0;
};

// The one process-wide fan-out of event names to the registered callbacks.
class NetworkEventReporterObserver {
public:
    NetworkEventReporterObserver() = default;
    virtual ~NetworkEventReporterObserver() = default;
    NetworkEventReporterObserver(const NetworkEventReporterObserver&) = delete;
    NetworkEventReporterObserver& operator=(const NetworkEventReporterObserver&) = delete;

    // Queues one notification per live callback on the notification thread,
    // then forgets the callbacks that are gone. Any thread.
    virtual void onNetworkEvent(const std::string& eventName);
    // Held weakly; a callback registered twice is told twice. Any thread.
    virtual void registerForNetworkEvents(const std::shared_ptr<NetworkEventCallback>& callback);
    // Forgets every callback.
    void resetForTesting();

    // The observer of the current process context, created on first use.
    static std::shared_ptr<NetworkEventReporterObserver> getInstance();

private:
    WeakObserverList<NetworkEventCallback> callbacks_;
};

// Calls one callback with one event name (on the notification thread).
class NetworkEventNotificationTask : public Task {
public:
    NetworkEventNotificationTask(std::shared_ptr<NetworkEventCallback> callback, std::string eventName);
    void execute() override;

private:
    std::shared_ptr<NetworkEventCallback> callback_;
    std::string eventName_;
};

class NetworkEventReporter {
public:
    virtual void hintNetworkInterfaceMightHaveDropped(const std::string& label) = 0;
    virtual void hintNetworkStackNotReady(const std::string& label) = 0;
    virtual void hintNetworkIsInUse(const std::string& label) = 0;
    virtual void hintHostOsIpInterfaceChanged(const std::string& label) = 0;
    // `label` names the failure ("draxelnetutils.edge.*" or
    // "edge.successful.failover.*"), `server` the edge host it concerns.
    virtual void edgeInfrastructureEvent(const std::string& label, const std::string& server) = 0;
    virtual ~NetworkEventReporter() = default;
};

// One report, processed on the "NetEventReport" thread.
class NetworkEventTask : public Task {
public:
    enum Type : std::int32_t {
        HINT_NETWORK_INTERFACE_MIGHT_HAVE_DROPPED = 0,
        HINT_NETWORK_STACK_NOT_READY = 1,
        HINT_NETWORK_IS_IN_USE = 2,
        HINT_HOST_OS_IP_INTERFACE_CHANGED = 3,
        EDGE_INFRASTRUCTURE_EVENT = 4,
    };

    NetworkEventTask(std::int32_t type, std::string label, std::shared_ptr<NetworkEventReporterObserver> observer);
    // Only for EDGE_INFRASTRUCTURE_EVENT; refused (logged) for other types.
    void setServerForEdgeEvent(const std::string& server);
    void execute() override;

private:
    void handleHint() const;
    void handleEdgeInfrastructureEvent() const;

    std::int32_t type_;
    std::string label_;
    std::string server_;
    std::shared_ptr<NetworkEventReporterObserver> observer_;
};

class NetworkEventReporterImpl : public NetworkEventReporter {
public:
    explicit NetworkEventReporterImpl(std::shared_ptr<NetworkEventReporterObserver> observer);

    void hintNetworkInterfaceMightHaveDropped(const std::string& label) override;
    void hintNetworkStackNotReady(const std::string& label) override;
    void hintNetworkIsInUse(const std::string& label) override;
    void hintHostOsIpInterfaceChanged(const std::string& label) override;
    void edgeInfrastructureEvent(const std::string& label, const std::string& server) override;

    // Drops every report still waiting (of every reporter: the thread is shared).
    static void stop();
    // Tests only: replace the processing pool by one without threads (reports
    // wait until enabled again, or until stop()) or by a working one.
    static void disableNetworkEventReporterForTesting();
    static void enableNetworkEventReporterForTesting();

private:
    void post(const std::shared_ptr<NetworkEventTask>& task);
    static std::shared_ptr<ThreadPool> eventProcessingThreadPool();

    std::shared_ptr<NetworkEventReporterObserver> observer_;
};

}  // namespace netutils
}  // namespace draxel
