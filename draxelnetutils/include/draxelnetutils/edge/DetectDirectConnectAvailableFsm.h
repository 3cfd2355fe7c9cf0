#pragma once
// The outside detection machine: runs while the device is believed outside
// the enterprise network. It polls for the internal SRV records and, while
// they stay invisible, for the edge gateway's record; when the internal
// records appear it confirms direct reachability with a few TCP connect
// tests before reporting direct connectivity.
//
// Threads: every operation except the test timer's expiry runs on the
// transition controller's reactor thread, one event at a time; the machine
// has no lock. The timer fires on a timer thread and only posts a
// "TimerExpiry" event to the controller. Destroying the machine kills its
// timer first (waiting for a running expiry).

#include <cstdint>
#include <memory>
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

class DetectDirectConnectAvailableFsm {
public:
    enum eEvent : int {
        START_POLLING = 0,
        TIMER_EXPIRY = 1,
        NETWORK_ACCESS_OPPORTUNITY = 2,
        IP_INTERFACE_CHANGED = 3,
        APPLICATION_WAKEUP = 4,
    };

    class FsmEvent {
    public:
        explicit FsmEvent(eEvent kind) : kind_(kind) {}
        virtual ~FsmEvent() = default;
        // "FsmEvent: " and the kind number.
        virtual std::string toString() const;
        virtual std::string getEventName() const = 0;
        eEvent getKind() const { return kind_; }

    private:
        eEvent kind_;
    };

    class StartPollingEvent : public FsmEvent {
    public:
        explicit StartPollingEvent(std::string label) : FsmEvent(START_POLLING), label_(std::move(label)) {}
        std::string toString() const override;
        std::string getEventName() const override { return "StartPolling"; }
        const std::string& getLabel() const { return label_; }

    private:
        std::string label_;
    };

    class TimerExpiryEvent : public FsmEvent {
    public:
        explicit TimerExpiryEvent(std::string timerId) : FsmEvent(TIMER_EXPIRY), timerId_(std::move(timerId)) {}
        std::string getEventName() const override { return "TimerExpiry"; }
        const std::string& getTimerId() const { return timerId_; }

    private:
        std::string timerId_;
    };

    class NetworkAccessOpportunityEvent : public FsmEvent {
    public:
        NetworkAccessOpportunityEvent() : FsmEvent(NETWORK_ACCESS_OPPORTUNITY) {}
        std::string getEventName() const override { return "NetworkAccessOpportunity"; }
    };

    class IpInterfaceChangedEvent : public FsmEvent {
    public:
        IpInterfaceChangedEvent() : FsmEvent(IP_INTERFACE_CHANGED) {}
        std::string getEventName() const override { return "IpInterfaceChanged"; }
    };

    class ApplicationWakeupEvent : public FsmEvent {
    public:
        ApplicationWakeupEvent() : FsmEvent(APPLICATION_WAKEUP) {}
        std::string getEventName() const override { return "ApplicationWakeup"; }
    };

    struct Statistics {
        std::uint32_t CountFsmEventsCreated = 0;
        std::uint32_t CountFsmEventsProcessed = 0;
        std::uint32_t CountIdleStateEntered = 0;
        std::uint32_t CountPollingStateEntered = 0;
        std::uint32_t CountConfirmingStateEntered = 0;
        std::uint32_t CountDirectConnectAvailableNotified = 0;
        std::uint32_t CountEdgeConnectAvailableNotified = 0;
        std::uint32_t CountEdgeConnectUnavailableNotified = 0;
        std::uint32_t CountConfirmingDirectConnectivityNotified = 0;
    };

    class State;
    class IdleState;
    class PollingState;
    class ConfirmingState;
    class TestTimer;

    // Timer ids.
    static const std::string SCHEDULE_CONFIRM_TEST;  // "ScheduleConfirmTest"
    static const std::string SCHEDULE_POLL_RETRY;    // "SchedulePollRetry"

    // `time` measures the quiet period and runs the machine's timer (real
    // time when null); `generation` tags the expiries of this machine's timer.
    explicit DetectDirectConnectAvailableFsm(std::weak_ptr<EdgeTransitionDetectionControllerImpl> controller,
                                             std::shared_ptr<draxel::TimeSource> time = nullptr,
                                             std::uint64_t generation = 0);
    ~DetectDirectConnectAvailableFsm();
    DetectDirectConnectAvailableFsm(const DetectDirectConnectAvailableFsm&) = delete;
    DetectDirectConnectAvailableFsm& operator=(const DetectDirectConnectAvailableFsm&) = delete;

    // Creates the states; Idle becomes current without its entry action.
    void start();
    // Copies the parameters and rebuilds the internal visibility tester.
    void setDetectionParameters(const DetectionParameters& parameters);
    // Consumes the event; before start() it is dropped.
    void processEvent(std::unique_ptr<const FsmEvent> event);

    const std::string& getName() const { return name_; }
    // "Null" before start().
    std::string getCurrentStateName() const;
    void getStatistics(Statistics& out) const { out = statistics_; }
    std::uint64_t getGeneration() const { return generation_; }

    // Event factories; each counts in CountFsmEventsCreated.
    std::unique_ptr<StartPollingEvent> createStartPollingEvent(const std::string& label);
    std::unique_ptr<TimerExpiryEvent> createTimerExpiryEvent(const std::string& timerId);
    std::unique_ptr<NetworkAccessOpportunityEvent> createNetworkAccessOpportunityEvent();
    std::unique_ptr<IpInterfaceChangedEvent> createIpInterfaceChangedEvent();
    std::unique_ptr<ApplicationWakeupEvent> createApplicationWakeupEvent();

private:
    friend class IdleState;
    friend class PollingState;
    friend class ConfirmingState;

    void cancelTimer();
    // Arms a new one-shot test timer; a failure is logged.
    void armTimer(const std::string& timerId, std::int32_t milliseconds);
    void setCurrentState(State* state);

    void notifyConfirmingDirectConnectivity(const std::string& eventName);
    void notifyDirectConnectAvailable(const ServiceRecord& record, const std::string& eventName);
    void notifyEdgeConnectAvailable(const std::vector<EdgeServiceRecordData>& records, const std::string& eventName);
    void notifyEdgeConnectUnavailable(const std::string& eventName);

    bool testInternalNetworkVisibility();
    bool testPontraEdgeVisibility(const std::string& eventName);
    bool testDirectConnectivity();

    const std::string name_;
    std::unique_ptr<State> idle_;
    std::unique_ptr<State> polling_;
    std::unique_ptr<State> confirming_;
    State* current_ = nullptr;
    std::unique_ptr<TestTimer> timer_;
    Statistics statistics_;
    const std::weak_ptr<EdgeTransitionDetectionControllerImpl> controller_;
    DetectionParameters parameters_;
    std::unique_ptr<InternalNetworkVisibilityTester> internalTester_;
    std::unique_ptr<NetworkTester> directTester_;
    bool started_ = false;
    const std::shared_ptr<draxel::TimeSource> time_;
    const std::uint64_t generation_;
};

// One line per counter: name, ": ", value.
std::ostream& operator<<(std::ostream& out, const DetectDirectConnectAvailableFsm::Statistics& statistics);

}  // namespace edge
}  // namespace draxel
