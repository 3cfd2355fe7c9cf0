/*
 * Stands in for the edge detection, transition and infrastructure controllers, so that tests can
 * see what the network layer reports and decide what it reads. The two recording classes take
 * ownership of each queued event, copy the facts of interest under a mutex and let the event go.
 * Their getters return copies under the same mutex, so a test may read while other threads still
 * queue. A detection double supplies service records and a transition controller, and a state
 * double hands out that detection object.
 */
#pragma once
// Small doubles of the edge detection controllers, for the parts of the
// network layer that report to them or read from them.

#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NullGlobalEdgeState.h"
#include "TestSupport.h"
#include "draxelnetutils/edge/EdgeDetectionController.h"
#include "draxelnetutils/edge/EdgeInfrastructureEventController.h"
#include "draxelnetutils/edge/EdgeTransitionDetectionController.h"

namespace edgedoubles {

// The calling thread's id, and the name a thread of this process bears now
// (a pool thread bears its pool's name while idle, its task's while busy).
inline long currentThreadId() { return static_cast<long>(::syscall(SYS_gettid)); }
// The kernel ends the name file with a newline, which has to go before the name can be compared
// with a plain string.
inline std::string threadNameOf(long tid) {
    std::string name = zarviktest::readFile("/proc/self/task/" + std::to_string(tid) + "/comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

// Records the label of every event queued, and the thread that queued it.
class RecordingTransitionController : public draxel::edge::EdgeTransitionDetectionController {
public:
    std::vector<std::string> labels() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return labels_;
    }
    // Entry i belongs to entry i of labels(), since both are added under one lock. The two getters
    // lock separately, so compare them once queueing has stopped.
    std::vector<long> threads() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }

    void enqueue(const ControllerEvent* event) override {
        // Takes over the raw pointer, so the event is freed on return, even if recording throws.
        // It is declared before the lock and so is destroyed after the mutex has been released.
        std::unique_ptr<const ControllerEvent> owned(event);
        std::lock_guard<std::mutex> lock(mutex_);
        labels_.push_back(owned->getLabel());
        threads_.push_back(currentThreadId());
    }
    using EdgeTransitionDetectionController::enqueue;

    // From here on the overrides do nothing or give a fixed answer. Notifications made through
    // them leave no trace in labels(); only queued events do.
    void start() override {}
    void stop() override {}
    void reset() override {}
    bool isIpAddressChanged() override { return false; }
    void registerForInternalConectivityChanges(std::weak_ptr<draxel::edge::InternalConnectivityObserver>) override {}
    void notifyDirectConnectAvailable(std::uint32_t, const draxel::edge::ServiceRecord&, const std::string&) override {}
    void notifyDirectConnectUnavailable(std::uint32_t, const std::string&) override {}
    void notifyEdgeConnectAvailable(std::uint32_t, const std::vector<draxel::edge::EdgeServiceRecordData>&,
                                    const std::string&) override {}
    void notifyEdgeConnectUnavailable(std::uint32_t, const std::string&) override {}
    void notifyDirectAndEdgeConnectUnavailable(std::uint32_t, const std::string&) override {}
    void notifyDirectConnectUnavailableAndEdgeConnectAvailable(std::uint32_t,
                                                               const std::vector<draxel::edge::EdgeServiceRecordData>&,
                                                               const std::string&) override {}
    void notifyConfirmingDirectConnectivity(std::uint32_t, const std::string&) override {}

private:
    // Mutable, so that the const getters can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> labels_;
    std::vector<long> threads_;
};

// A detection controller that answers its internal records through a
// function and hands out a transition controller.
class DetectionControllerDouble : public draxel::edge::EdgeDetectionController {
public:
    // Called anew for each query, so a test can change the answer between calls or count the
    // calls. Left empty, it yields an empty list.
    std::function<std::vector<draxel::edge::ServiceRecord>()> records;
    std::shared_ptr<draxel::edge::EdgeTransitionDetectionController> transition;

    bool isEdgeAvailable() override { return false; }
    bool isOnPremServerAvailable() override { return false; }
    std::vector<draxel::edge::EdgeServiceRecordData> getEdgeServiceRecordData() override { return {}; }
    // The flag is ignored: both values get the same records.
    std::vector<draxel::edge::ServiceRecord> getInternalServiceRecords(bool) override {
        return records ? records() : std::vector<draxel::edge::ServiceRecord>{};
    }
    void enqueueProperEdgeTransitionEvent() override {}
    void registerVisibilityChangeObserver(std::shared_ptr<draxel::edge::VisibilityChangeObserver>) override {}
    void unregisterVisibilityChangeObserver(std::shared_ptr<draxel::edge::VisibilityChangeObserver>) override {}
    void registerNetworkSensingObserver(std::shared_ptr<draxel::edge::NetworkSensingObserver>) override {}
    void unregisterNetworkSensingObserver(std::shared_ptr<draxel::edge::NetworkSensingObserver>) override {}
    void setDomains(const std::string&, const std::string&) override {}
    // Replaces the public field, so a test can either assign the controller directly or let the
    // tested code install it.
    void setNetworkTransitionDetectionController(
        std::shared_ptr<draxel::edge::EdgeTransitionDetectionController> controller) override {
        transition = std::move(controller);
    }
    std::shared_ptr<draxel::edge::EdgeTransitionDetectionController> getNetworkTransitionDetectionController()
        override {
        return transition;
    }
    void stop() override {}
};

// Returns a null detection controller until a test fills the field.
struct StateWithDetection : NullGlobalEdgeState {
    std::shared_ptr<draxel::edge::EdgeDetectionController> detection;
    std::shared_ptr<draxel::edge::EdgeDetectionController> getEdgeDetectionController() const override {
        return detection;
    }
};

// One event that reached the infrastructure controller.
struct InfrastructureRecord {
    std::string label;
    std::string server;
    int clusterFailed = -1;  // -1: the event has no flag
    // Compares all three fields, so whole vectors of records can be checked against an expected
    // list in one assertion.
    bool operator==(const InfrastructureRecord& o) const {
        return label == o.label && server == o.server && clusterFailed == o.clusterFailed;
    }
};

// Lets a failed assertion print a readable record, such as label(server,-1) for an event without
// the flag.
inline std::ostream& operator<<(std::ostream& out, const InfrastructureRecord& r) {
    return out << r.label << "(" << r.server << "," << r.clusterFailed << ")";
}

// Makes the real event classes and records what is queued.
class RecordingInfrastructureController : public draxel::edge::EdgeInfrastructureEventController {
public:
    using Event = draxel::edge::EdgeInfrastructureEvent;

    std::vector<InfrastructureRecord> records() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }

    // Holding and activating have no effect here, so events are recorded in the order they are
    // queued, whatever state the caller asked for.
    void hold() override {}
    void activate() override {}
    void enqueue(std::unique_ptr<const Event> event) override {
        InfrastructureRecord record{event->label, event->server, -1};
        // Only these two event types are checked for a clusterFailed flag. The cast gives null for
        // other types, so their records keep -1, while a flag of true becomes 1 and false becomes
        // 0.
        if (const auto* failed = dynamic_cast<const draxel::edge::EdgeConnectionFailedEvent*>(event.get())) {
            record.clusterFailed = failed->clusterFailed ? 1 : 0;
        }
        if (const auto* unresolved = dynamic_cast<const draxel::edge::EdgeUnresolvedHostEvent*>(event.get())) {
            record.clusterFailed = unresolved->clusterFailed ? 1 : 0;
        }
        // The record is built from the event before locking, so the mutex covers only the append.
        std::lock_guard<std::mutex> lock(mutex_);
        records_.push_back(record);
    }
    // The create functions only build events. Nothing is recorded until the caller passes the
    // result to enqueue(), so an event that is made and then dropped does not show up in
    // records().
    std::unique_ptr<Event> createEdgeOauthExpiredEvent(const std::string& s) override {
        return std::make_unique<draxel::edge::EdgeOauthExpiredEvent>(s);
    }
    std::unique_ptr<Event> createEdgeAuthenticationRequiredEvent(const std::string& s) override {
        return std::make_unique<draxel::edge::EdgeAuthenticationRequiredEvent>(s);
    }
    // The flag is handed to the event unchanged; enqueue() reads it back from the finished event.
    std::unique_ptr<Event> createEdgeConnectionFailedEvent(const std::string& s, bool f) override {
        return std::make_unique<draxel::edge::EdgeConnectionFailedEvent>(s, f);
    }
    std::unique_ptr<Event> createEdgeUnresolvedHostEvent(const std::string& s, bool f) override {
        return std::make_unique<draxel::edge::EdgeUnresolvedHostEvent>(s, f);
    }
    std::unique_ptr<Event> createEdgeNextHopFailedEvent(const std::string& s) override {
        return std::make_unique<draxel::edge::EdgeNextHopFailedEvent>(s);
    }
    std::unique_ptr<Event> createEdgeInternalServerErrorEvent(const std::string& s) override {
        return std::make_unique<draxel::edge::EdgeInternalServerErrorEvent>(s);
    }
    std::unique_ptr<Event> createServiceUnavailableEvent(const std::string& s) override {
        return std::make_unique<draxel::edge::EdgeServiceUnavailableEvent>(s);
    }

private:
    mutable std::mutex mutex_;
    std::vector<InfrastructureRecord> records_;
};

}  // namespace edgedoubles
