#pragma once
// The transition detection controller: owns the outside and inside detection
// machines and drives them from one event queue served by its reactor thread
// "Edge Tran Ctrl". Events are routed by label to one or both machines; the
// machines' findings go to the registered internal connectivity observers.
//
// Threads:
// - enqueue() may be called on any thread.
// - start(), stop() and reset() may be called on any thread. Replacing the
//   machines is serialised with event processing (the processing lock): an
//   event is never handled by a machine being replaced, and a machine is
//   destroyed only when no event uses it. Called on the reactor thread (from
//   an observer), reset() runs once the current event is done.
// - Observers are called on the reactor thread with the observer lock held
//   (recursive: an observer may register further observers).
// - The state and statistics accessors take the processing lock, so they
//   wait for the event in hand.

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "draxel/Mutex.h"
#include "draxelnetutils/common/Reactor.h"
#include "draxelnetutils/edge/DetectDirectConnectAvailableFsm.h"
#include "draxelnetutils/edge/DetectDirectConnectUnavailableFsm.h"
#include "draxelnetutils/edge/EdgeTransitionDetectionController.h"
#include "draxelnetutils/edge/NetworkTesters.h"

namespace draxel {
namespace edge {

// IP interface changes on this platform: nothing is watched; every question
// answers that the address may have changed.
class IpInterfaceChangeMonitor {
public:
    explicit IpInterfaceChangeMonitor(EdgeTransitionDetectionController& controller) : controller_(controller) {}
    void start() {}
    void stop() {}
    bool isIpAddressChanged() const { return true; }

private:
    [[maybe_unused]] EdgeTransitionDetectionController& controller_;  // the controller the monitor reports to
};

class EdgeTransitionDetectionControllerImpl
    : public EdgeTransitionDetectionController,
      public common::Reactor,
      public std::enable_shared_from_this<EdgeTransitionDetectionControllerImpl> {
public:
    // Constructed stopped and without machines.
    static std::shared_ptr<EdgeTransitionDetectionControllerImpl> build();
    // Use build(); public only for std::make_shared.
    EdgeTransitionDetectionControllerImpl();
    // Stops, then destroys both machines (killing their timers).
    ~EdgeTransitionDetectionControllerImpl() override;

    // New started machines (both Idle), the serving thread, the monitor.
    void start() override;
    // Ends the serving thread after the event in hand; the machines stay.
    void stop() override;
    // Discards every queued event (also one the serving thread has taken but
    // not begun) and replaces both machines by new, started
    // ones; when stopped, runs start().
    void reset() override;
    void enqueue(const ControllerEvent* event) override;
    using EdgeTransitionDetectionController::enqueue;
    bool isIpAddressChanged() override;
    void registerForInternalConectivityChanges(std::weak_ptr<InternalConnectivityObserver> observer) override;

    void notifyDirectConnectAvailable(std::uint32_t sequence, const ServiceRecord& record,
                                      const std::string& eventName) override;
    void notifyDirectConnectUnavailable(std::uint32_t sequence, const std::string& eventName) override;
    void notifyEdgeConnectAvailable(std::uint32_t sequence, const std::vector<EdgeServiceRecordData>& records,
                                    const std::string& eventName) override;
    void notifyEdgeConnectUnavailable(std::uint32_t sequence, const std::string& eventName) override;
    void notifyDirectAndEdgeConnectUnavailable(std::uint32_t sequence, const std::string& eventName) override;
    void notifyDirectConnectUnavailableAndEdgeConnectAvailable(std::uint32_t sequence,
                                                               const std::vector<EdgeServiceRecordData>& records,
                                                               const std::string& eventName) override;
    void notifyConfirmingDirectConnectivity(std::uint32_t sequence, const std::string& eventName) override;

    // Current state names ("Null" without a machine or a state).
    std::string getDetectDirectConnectAvailableFsmState();
    std::string getDetectDirectConnectUnavailableFsmState();
    // Copy the counters when the machine exists; `out` untouched otherwise.
    void getDetectDirectConnectAvailableFsmStatistics(DetectDirectConnectAvailableFsm::Statistics& out);
    void getDetectDirectConnectUnavailableFsmStatistics(DetectDirectConnectUnavailableFsm::Statistics& out);

    // Test seams. The durations go to the inside machine and to the machines
    // later resets create. Substitute testers replace the machines' own
    // probes while set; the clock is used by machines created afterwards.
    void setDelayedSensingDelayForTestOnly(std::chrono::milliseconds delay, std::chrono::milliseconds limit,
                                           std::chrono::milliseconds window);
    void setMockInternalNetworkVisibilityTester(std::shared_ptr<InternalNetworkVisibilityTester> tester);
    void setMockDirectConnectivityTester(std::shared_ptr<NetworkTester> tester);
    // The time source of the machines created from now on (their quiet
    // periods, deadlines and timers); real time until set.
    void setTimeSourceForTestOnly(std::shared_ptr<draxel::TimeSource> time);
    std::shared_ptr<InternalNetworkVisibilityTester> getMockInternalNetworkVisibilityTester() const;
    std::shared_ptr<NetworkTester> getMockDirectConnectivityTester() const;

protected:
    void processEvent(std::unique_ptr<const common::Reactor::Event> event) override;

private:
    // Caller holds processingMutex_.
    void replaceMachines() REQUIRES(processingMutex_);
    void route(const ControllerEvent& event) REQUIRES(processingMutex_);
    bool onServingThreadLocked() const REQUIRES(processingMutex_);
    template <typename Call>
    void notifyObservers(const char* text, const Call& call);

    // Guards the machines, their replacement and the fields below; held for
    // the whole handling of one event.
    mutable draxel::Mutex processingMutex_;
    std::unique_ptr<DetectDirectConnectAvailableFsm> outside_ GUARDED_BY(processingMutex_);
    std::unique_ptr<DetectDirectConnectUnavailableFsm> inside_ GUARDED_BY(processingMutex_);
    std::unique_ptr<IpInterfaceChangeMonitor> monitor_ GUARDED_BY(processingMutex_);
    bool stopped_ GUARDED_BY(processingMutex_) = true;
    bool processing_ GUARDED_BY(processingMutex_) = false;
    pthread_t processingThread_ GUARDED_BY(processingMutex_){};
    bool resetPending_ GUARDED_BY(processingMutex_) = false;
    std::uint64_t nextGeneration_ GUARDED_BY(processingMutex_) = 1;
    // Counts resets; an event carries the count of its enqueue() and is
    // dropped when a reset came in between, also when the serving thread had
    // already taken it from the queue.
    std::atomic<std::uint64_t> resets_{0};
    std::shared_ptr<draxel::TimeSource> time_;
    bool testDurationsSet_ = false;
    std::chrono::milliseconds testDelay_{0};
    std::chrono::milliseconds testLimit_{0};
    std::chrono::milliseconds testWindow_{0};

    // Guards the substitute testers.
    mutable draxel::Mutex mockMutex_;
    std::shared_ptr<InternalNetworkVisibilityTester> mockInternalTester_ GUARDED_BY(mockMutex_);
    std::shared_ptr<NetworkTester> mockDirectTester_ GUARDED_BY(mockMutex_);

    // Guards the observer set; held while the observers are called.
    draxel::Mutex observersMutex_;
    std::set<std::weak_ptr<InternalConnectivityObserver>, std::owner_less<std::weak_ptr<InternalConnectivityObserver>>>
        observers_ GUARDED_BY(observersMutex_);
};

// Neither class is used by the rest of the system.
class IpInterfaceChangeLocalAddress {
public:
    void addLocalIPAddress(const std::string& address) { addresses_.push_back(address); }
    const std::vector<std::string>& getLocalIPAddresses() const { return addresses_; }
    bool operator==(const IpInterfaceChangeLocalAddress& other) const { return addresses_ == other.addresses_; }
    bool operator!=(const IpInterfaceChangeLocalAddress& other) const { return !(*this == other); }

private:
    std::vector<std::string> addresses_;
};

// Debounces IP interface change events: run() keeps dispatching (at most
// once per period, and only when events are pending) until one period has
// passed without a new event. Deadlines on the steady clock.
class IpInterfaceChangedEventFilter {
public:
    explicit IpInterfaceChangedEventFilter(std::uint32_t periodSeconds = 4);

    void addEvent();
    // When not running: one pending event, deadline one period from now.
    void reset();
    bool isRunning();
    // Calls `function` (outside the lock) when events are pending.
    template <typename Function>
    void dispatchEvents(const Function& function, bool running) {
        bool call = false;
        {
            draxel::FastScopedLock lock(mutex_);
            if (pending_ != 0) {
                pending_ = 0;
                call = true;
            }
            running_ = running;
        }
        if (call) function();
    }
    template <typename Function>
    void run(const Function& function) {
        {
            draxel::FastScopedLock lock(mutex_);
            running_ = true;
        }
        while (beforeDeadline()) {
            dispatchEvents(function, true);
            sleepOnePeriod();
        }
        dispatchEvents(function, false);
    }

private:
    bool beforeDeadline();
    void sleepOnePeriod() const;

    const std::uint32_t period_;
    draxel::FastMutex mutex_;
    bool running_ GUARDED_BY(mutex_) = false;
    std::int32_t pending_ GUARDED_BY(mutex_) = 1;
    std::chrono::steady_clock::time_point deadline_ GUARDED_BY(mutex_);
};

}  // namespace edge
}  // namespace draxel
