#pragma once
// The transition detection controller's face: the events that trigger a
// re-detection, the observer of its findings, and the controller interface
// that the detection machines, their timers and the event producers use.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "draxelnetutils/common/Reactor.h"
#include "draxelnetutils/edge/DetectionParameters.h"
#include "draxelnetutils/edge/EdgeDetectionRecords.h"

namespace draxel {
namespace edge {

// Told every finding of the detection machines, on the transition
// controller's reactor thread, while the controller's observer lock is held:
// an observer may register further observers but must not wait for the
// reactor thread. `sequence` comes from common::SequenceNumber; `eventName`
// is the machine event that led to the finding.
class InternalConnectivityObserver {
public:
    virtual ~InternalConnectivityObserver() = default;
    virtual void onInternalConnectivityAvailable(std::uint32_t sequence, const ServiceRecord& record,
                                                 const std::string& eventName) = 0;
    virtual void onInternalConnectivityUnavailable(std::uint32_t sequence, const std::string& eventName) = 0;
    virtual void onEdgeConnectivityAvailable(std::uint32_t sequence, const std::vector<EdgeServiceRecordData>& records,
                                             const std::string& eventName) = 0;
    virtual void onEdgeConnectivityUnavailable(std::uint32_t sequence, const std::string& eventName) = 0;
    virtual void onDirectAndEdgeConnectivityUnavailable(std::uint32_t sequence, const std::string& eventName) = 0;
    virtual void onDirectConnectivityUnavailableAndEdgeConnectivityAvailable(
        std::uint32_t sequence, const std::vector<EdgeServiceRecordData>& records, const std::string& eventName) = 0;
    virtual void onConfirmingDirectConnectivity(std::uint32_t sequence, const std::string& eventName) = 0;
};

class EdgeTransitionDetectionController {
public:
    // An event queued on the controller; routed by its label.
    class ControllerEvent : public common::Reactor::Event {
    public:
        ~ControllerEvent() override = default;
        const std::string& getLabel() const { return label_; }
        std::string toString() const override { return label_; }

    protected:
        explicit ControllerEvent(std::string label) : label_(std::move(label)) {}

    private:
        std::string label_;
    };

    class StartPollingFromOutsideEvent : public ControllerEvent {
    public:
        explicit StartPollingFromOutsideEvent(const DetectionParameters& parameters)
            : ControllerEvent("StartPollingFromOutside"), parameters_(parameters) {}
        const DetectionParameters& getDetectionParameters() const { return parameters_; }

    private:
        DetectionParameters parameters_;
    };

    class StartMonitoringFromInsideEvent : public ControllerEvent {
    public:
        explicit StartMonitoringFromInsideEvent(const DetectionParameters& parameters)
            : ControllerEvent("StartMonitoringFromInside"), parameters_(parameters) {}
        const DetectionParameters& getDetectionParameters() const { return parameters_; }

    private:
        DetectionParameters parameters_;
    };

    // Expiries of the machines' timers carry the generation of the machine
    // that armed them (0: any), so that an expiry of a machine that a reset
    // replaced never reaches its successor.
    class TimerExpiryEvent : public ControllerEvent {
    public:
        explicit TimerExpiryEvent(std::string timerId, std::uint64_t machineGeneration = 0)
            : ControllerEvent("TimerExpiry"), timerId_(std::move(timerId)), generation_(machineGeneration) {}
        const std::string& getTimerId() const { return timerId_; }
        std::uint64_t getMachineGeneration() const { return generation_; }

    private:
        std::string timerId_;
        std::uint64_t generation_;
    };

    class NetworkActivityEvent : public ControllerEvent {
    public:
        NetworkActivityEvent() : ControllerEvent("NetworkActivity") {}
    };

    class HintNetworkInterfaceDroppedEvent : public ControllerEvent {
    public:
        HintNetworkInterfaceDroppedEvent() : ControllerEvent("HintNetworkInterfaceDropped") {}
    };

    class HintNetworkStackNotReadyEvent : public ControllerEvent {
    public:
        HintNetworkStackNotReadyEvent() : ControllerEvent("HintNetworkStackNotReady") {}
    };

    class DelayedSensingTimerExpiryEvent : public ControllerEvent {
    public:
        explicit DelayedSensingTimerExpiryEvent(std::uint64_t machineGeneration = 0)
            : ControllerEvent("DelayedSensingTimerExpiry"), generation_(machineGeneration) {}
        std::uint64_t getMachineGeneration() const { return generation_; }

    private:
        std::uint64_t generation_;
    };

    class IpInterfaceChangedEvent : public ControllerEvent {
    public:
        // The delay is slept on the reactor thread before the event is routed.
        explicit IpInterfaceChangedEvent(std::uint32_t delayMilliseconds = 0)
            : ControllerEvent("IpInterfaceChanged"), delay_(delayMilliseconds) {}
        std::uint32_t getDelayInMilliseconds() const { return delay_; }

    private:
        std::uint32_t delay_;
    };

    class ApplicationWakeupEvent : public ControllerEvent {
    public:
        ApplicationWakeupEvent() : ControllerEvent("ApplicationWakeup") {}
    };

    virtual ~EdgeTransitionDetectionController() = default;

    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void reset() = 0;
    // Queues the event; the controller owns it from now on. Any thread.
    virtual void enqueue(const ControllerEvent* event) = 0;
    void enqueue(std::unique_ptr<const ControllerEvent> event) { enqueue(event.release()); }
    virtual bool isIpAddressChanged() = 0;
    // Held weakly, once per object; there is no unregistration.
    virtual void registerForInternalConectivityChanges(std::weak_ptr<InternalConnectivityObserver> observer) = 0;

    // Findings of the machines, called on the reactor thread; each is handed
    // to every live observer.
    virtual void notifyDirectConnectAvailable(std::uint32_t sequence, const ServiceRecord& record,
                                              const std::string& eventName) = 0;
    virtual void notifyDirectConnectUnavailable(std::uint32_t sequence, const std::string& eventName) = 0;
    virtual void notifyEdgeConnectAvailable(std::uint32_t sequence, const std::vector<EdgeServiceRecordData>& records,
                                            const std::string& eventName) = 0;
    virtual void notifyEdgeConnectUnavailable(std::uint32_t sequence, const std::string& eventName) = 0;
    virtual void notifyDirectAndEdgeConnectUnavailable(std::uint32_t sequence, const std::string& eventName) = 0;
    virtual void notifyDirectConnectUnavailableAndEdgeConnectAvailable(
        std::uint32_t sequence, const std::vector<EdgeServiceRecordData>& records, const std::string& eventName) = 0;
    virtual void notifyConfirmingDirectConnectivity(std::uint32_t sequence, const std::string& eventName) = 0;

    // Event factories; the caller hands the event to enqueue().
    std::unique_ptr<StartPollingFromOutsideEvent> createStartPollingFromOutsideEvent(
        const DetectionParameters& parameters) const {
        return std::make_unique<StartPollingFromOutsideEvent>(parameters);
    }
    std::unique_ptr<StartMonitoringFromInsideEvent> createStartMonitoringFromInsideEvent(
        const DetectionParameters& parameters) const {
        return std::make_unique<StartMonitoringFromInsideEvent>(parameters);
    }
    std::unique_ptr<TimerExpiryEvent> createTimerExpiryEvent(const std::string& timerId) const {
        return std::make_unique<TimerExpiryEvent>(timerId);
    }
    std::unique_ptr<NetworkActivityEvent> createNetworkActivityEvent() const {
        return std::make_unique<NetworkActivityEvent>();
    }
    std::unique_ptr<HintNetworkInterfaceDroppedEvent> createHintNetworkInterfaceDroppedEvent() const {
        return std::make_unique<HintNetworkInterfaceDroppedEvent>();
    }
    std::unique_ptr<HintNetworkStackNotReadyEvent> createHintNetworkStackNotReadyEvent() const {
        return std::make_unique<HintNetworkStackNotReadyEvent>();
    }
    std::unique_ptr<DelayedSensingTimerExpiryEvent> createDelayedSensingTimerExpiryEvent() const {
        return std::make_unique<DelayedSensingTimerExpiryEvent>();
    }
    std::unique_ptr<IpInterfaceChangedEvent> createIpInterfaceChangedEvent() const {
        return std::make_unique<IpInterfaceChangedEvent>();
    }
    std::unique_ptr<ApplicationWakeupEvent> createApplicationWakeupEvent() const {
        return std::make_unique<ApplicationWakeupEvent>();
    }
};

}  // namespace edge
}  // namespace draxel
