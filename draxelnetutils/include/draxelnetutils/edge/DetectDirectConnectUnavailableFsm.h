#pragma once
// The inside detection machine: runs while the device is believed inside the
// enterprise network. On hints that the network may have changed it senses
// again: while the internal SRV records stay visible it reports direct
// connectivity as still available; once they are gone it checks the edge
// gateway's record, reports the outcome and goes idle so that the outside
// machine can take over. Bursts of stack-not-ready hints are coalesced by a
// delayed-sensing timer.
//
// Threads: as the outside machine, everything on the transition
// controller's reactor thread; the delayed-sensing timer only posts a
// "DelayedSensingTimerExpiry" event. Destroying the machine kills its timer.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "draxel/TimeSource.h"
#include "draxelnetutils/edge/DetectionParameters.h"
#include "draxelnetutils/edge/EdgeDetectionRecords.h"
#include "draxelnetutils/edge/NetworkTesters.h"

namespace draxel {
namespace edge {

class EdgeTransitionDetectionControllerImpl;

class DetectDirectConnectUnavailableFsm {
public:
    enum eEvent : int {
        START_MONITORING = 0,
        HINT_NETWORK_INTERFACE_DROPPED = 1,
        HINT_NETWORK_STACK_NOT_READY = 2,
        DELAYED_SENSING_TIMER_EXPIRY = 3,
        IP_INTERFACE_CHANGED = 4,
    };

    class FsmEvent {
    public:
        explicit FsmEvent(eEvent kind) : kind_(kind) {}
        virtual ~FsmEvent() = default;
        virtual std::string toString() const;
        virtual std::string getEventName() const = 0;
        eEvent getKind() const { return kind_; }

    private:
        eEvent kind_;
    };

    class StartMonitoringEvent : public FsmEvent {
    public:
        explicit StartMonitoringEvent(std::string label) : FsmEvent(START_MONITORING), label_(std::move(label)) {}
        std::string toString() const override;
        std::string getEventName() const override { return "StartMonitoring"; }

    private:
        std::string label_;
    };

    class HintNetworkInterfaceDroppedEvent : public FsmEvent {
    public:
        HintNetworkInterfaceDroppedEvent() : FsmEvent(HINT_NETWORK_INTERFACE_DROPPED) {}
        std::string getEventName() const override { return "HintNetworkInterfaceDropped"; }
    };

    class HintNetworkStackNotReadyEvent : public FsmEvent {
    public:
        HintNetworkStackNotReadyEvent() : FsmEvent(HINT_NETWORK_STACK_NOT_READY) {}
        std::string getEventName() const override { return "HintNetworkStackNotReady"; }
    };

    class DelayedSensingTimerExpiryEvent : public FsmEvent {
    public:
        DelayedSensingTimerExpiryEvent() : FsmEvent(DELAYED_SENSING_TIMER_EXPIRY) {}
        std::string getEventName() const override { return "DelayedSensingTimerExpiry"; }
    };

    class IpInterfaceChangedEvent : public FsmEvent {
    public:
        IpInterfaceChangedEvent() : FsmEvent(IP_INTERFACE_CHANGED) {}
        std::string getEventName() const override { return "IpInterfaceChanged"; }
    };

    struct Statistics {
        std::uint32_t CountFsmEventsCreated = 0;
        std::uint32_t CountFsmEventsProcessed = 0;
        std::uint32_t CountIdleStateEntered = 0;
        std::uint32_t CountMonitoringStateEntered = 0;
        std::uint32_t CountDelayedSensingTimersScheduled = 0;
        std::uint32_t CountDirectConnectAvailableNotified = 0;
        std::uint32_t CountDirectConnectUnavailableNotified = 0;
        std::uint32_t CountDirectAndEdgeConnectUnavailableNotified = 0;
        std::uint32_t CountDirectConnectUnavailableAndEdgeConnectAvailableNotified = 0;
    };

    class State;
    class IdleState;
    class MonitoringState;
    class DelayedSensingTimer;

    // `time` measures the monitoring quiet period and the delayed-sensing
    // deadlines and runs the machine's timer (real time when null).
    // `generation` tags the expiries of this machine's timer.
    explicit DetectDirectConnectUnavailableFsm(std::weak_ptr<EdgeTransitionDetectionControllerImpl> controller,
                                               std::shared_ptr<draxel::TimeSource> time = nullptr,
                                               std::uint64_t generation = 0);
    ~DetectDirectConnectUnavailableFsm();
    DetectDirectConnectUnavailableFsm(const DetectDirectConnectUnavailableFsm&) = delete;
    DetectDirectConnectUnavailableFsm& operator=(const DetectDirectConnectUnavailableFsm&) = delete;

    void start();
    void setDetectionParameters(const DetectionParameters& parameters);
    void processEvent(std::unique_ptr<const FsmEvent> event);

    const std::string& getName() const { return name_; }
    std::string getCurrentStateName() const;
    void getStatistics(Statistics& out) const { out = statistics_; }
    std::uint64_t getGeneration() const { return generation_; }
    // Replaces the delayed-sensing delay (5000 ms), the sensing time limit
    // (20000 ms) and the hint window (100 ms); kept across start().
    void setDelayedSensingDelayForTestOnly(std::chrono::milliseconds delay, std::chrono::milliseconds limit,
                                           std::chrono::milliseconds window);

    std::unique_ptr<StartMonitoringEvent> createStartMonitoringEvent(const std::string& label);
    std::unique_ptr<HintNetworkInterfaceDroppedEvent> createHintNetworkInterfaceDroppedEvent();
    std::unique_ptr<HintNetworkStackNotReadyEvent> createHintNetworkStackNotReadyEvent();
    std::unique_ptr<DelayedSensingTimerExpiryEvent> createDelayedSensingTimerExpiryEvent();
    std::unique_ptr<IpInterfaceChangedEvent> createIpInterfaceChangedEvent();

private:
    friend class IdleState;
    friend class MonitoringState;

    void setCurrentState(State* state);
    // Arms the delayed-sensing timer to fire at `deadline`.
    void scheduleDelayedSensingTimer(std::chrono::steady_clock::time_point deadline);
    void cancelTimer();

    void notifyDirectConnectAvailable(const ServiceRecord& record, const std::string& eventName);
    void notifyDirectConnectUnavailable(const std::string& eventName);
    void notifyDirectAndEdgeConnectUnavailable(const std::string& eventName);
    void notifyDirectConnectUnavailableAndEdgeConnectAvailable(const std::vector<EdgeServiceRecordData>& records,
                                                               const std::string& eventName);

    const std::string name_;
    std::unique_ptr<State> idle_;
    std::unique_ptr<State> monitoring_;
    State* current_ = nullptr;
    std::unique_ptr<DelayedSensingTimer> timer_;
    Statistics statistics_;
    const std::weak_ptr<EdgeTransitionDetectionControllerImpl> controller_;
    DetectionParameters parameters_;
    std::unique_ptr<InternalNetworkVisibilityTester> internalTester_;
    bool started_ = false;
    const std::shared_ptr<draxel::TimeSource> time_;
    const std::uint64_t generation_;
    std::chrono::milliseconds delayedSensingDelay_{5000};
    std::chrono::milliseconds sensingTimeLimit_{20000};
    std::chrono::milliseconds hintWindow_{100};
};

// One line per counter in the order: created, processed, idle entered,
// monitoring entered, timers scheduled, direct unavailable, direct available,
// direct unavailable and edge available, direct and edge unavailable.
std::ostream& operator<<(std::ostream& out, const DetectDirectConnectUnavailableFsm::Statistics& statistics);

}  // namespace edge
}  // namespace draxel
