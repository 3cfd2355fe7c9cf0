#pragma once
// The edge detection controller: senses both sides through the DNS sensors on
// first use, then follows the findings of the detection machines, filters the
// edge answer through the edge capability policy, and tells its observers on
// worker threads of their own.

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "draxel/Mutex.h"
#include "draxel/Task.h"
#include "draxel/ThreadAnnotations.h"
#include "draxel/ThreadPool.h"
#include "draxelnetutils/common/PolicyDriven.h"
#include "draxelnetutils/edge/EdgeDetectionController.h"
#include "draxelnetutils/edge/EdgeDetectionRecords.h"
#include "draxelnetutils/edge/EdgeTransitionDetectionController.h"
#include "draxelnetutils/edge/NetworkSensors.h"

namespace draxel {
namespace edge {

// Tells every observer of the snapshot, in order, of one finding.
class NetworkSensingEventTask : public draxel::Task {
public:
    NetworkSensingEventTask(std::vector<std::shared_ptr<NetworkSensingObserver>> observers, NetworkSensingEvent event)
        : observers_(std::move(observers)), event_(std::move(event)) {}
    // Runs on the "EdgeNetSense" pool thread.
    void execute() override;

private:
    const std::vector<std::shared_ptr<NetworkSensingObserver>> observers_;
    const NetworkSensingEvent event_;
};

// Tells every observer of the snapshot, in order, that a visibility changed.
class VisibilityChangedTask : public draxel::Task {
public:
    explicit VisibilityChangedTask(std::vector<std::shared_ptr<VisibilityChangeObserver>> observers)
        : observers_(std::move(observers)) {}
    // Runs on the "EdgeVisiChange" pool thread.
    void execute() override;

private:
    const std::vector<std::shared_ptr<VisibilityChangeObserver>> observers_;
};

// Locking: the data lock guards the visibility state, the sensors and the
// domains; each observer set has a lock of its own; the on-hold lock
// serialises stop(), the on-hold check and a change of domains. All are
// recursive and may nest in the order on-hold lock, data lock, set locks.
// No observer is ever called on the caller's thread or under any of them.
class EdgeDetectionControllerImpl : public EdgeDetectionController,
                                    public InternalConnectivityObserver,
                                    public std::enable_shared_from_this<EdgeDetectionControllerImpl>,
                                    public common::PolicyDriven {
public:
    struct UpdateEdgeConnectivityResult {
        bool serviceRecordsUpdated = false;
        bool edgeConnectivityChanged = false;
    };

    // Builds a running controller with a latching internal sensor for
    // `internalDomain` and an edge sensor for `externalDomain`, registered for
    // changes of the default policies. Senses nothing yet.
    static std::shared_ptr<EdgeDetectionControllerImpl> build(const std::string& internalDomain,
                                                              const std::string& externalDomain);
    // Use build(); public only for std::make_shared.
    EdgeDetectionControllerImpl(const std::string& internalDomain, const std::string& externalDomain);
    ~EdgeDetectionControllerImpl() override;

    // Replace a sensor (null: the side keeps its visibility when sensed). Any thread.
    void setInternalNetworkSensor(std::shared_ptr<EnterpriseNetworkSensor> sensor);
    void setEdgeServiceSensorExternal(std::shared_ptr<PontraEdgeServiceSensor> sensor);

    // The queries sense both sides on first use (blocking on DNS on the
    // calling thread) and answer false while on hold. Any thread.
    bool isEdgeAvailable() override;
    bool isOnPremServerAvailable() override;
    std::vector<EdgeServiceRecordData> getEdgeServiceRecordData() override;
    // With `refresh`, senses the internal side again first.
    std::vector<ServiceRecord> getInternalServiceRecords(bool refresh) override;
    // Senses both sides now (the internal records and the edge record, on
    // the calling thread, bounded by the DNS layer's time-outs), whatever
    // was sensed before, and announces a change as the first reading does
    // (the sensing notice carries `eventName`). The reading counts as newer
    // than every finding of the machines reported before it. Nothing while
    // on hold. Any thread.
    void senseAgain(const std::string& eventName);
    // Starts the inside machine when the internal network is visible, the
    // outside machine otherwise; an error log without a transition controller.
    void enqueueProperEdgeTransitionEvent() override;
    // Strong references, one per object. A stop() drops the visibility
    // observers (the global edge state registers itself again when it is
    // activated); network sensing observers stay registered.
    void registerVisibilityChangeObserver(std::shared_ptr<VisibilityChangeObserver> observer) override;
    void unregisterVisibilityChangeObserver(std::shared_ptr<VisibilityChangeObserver> observer) override;
    void registerNetworkSensingObserver(std::shared_ptr<NetworkSensingObserver> observer) override;
    void unregisterNetworkSensingObserver(std::shared_ptr<NetworkSensingObserver> observer) override;
    // Unchanged domains: senses the internal side again when nothing is
    // visible. Changed domains: leaves the hold, builds new sensors, resets
    // the transition controller and senses both sides again.
    void setDomains(const std::string& internalDomain, const std::string& externalDomain) override;
    // Registers this controller with it as internal connectivity observer
    // (unless on hold).
    void setNetworkTransitionDetectionController(
        std::shared_ptr<EdgeTransitionDetectionController> controller) override;
    std::shared_ptr<EdgeTransitionDetectionController> getNetworkTransitionDetectionController() override;
    // Puts the controller on hold: undelivered notices are dropped, the
    // domains, sensors, visibilities and records are cleared (the last
    // sequence numbers stay) and the visibility observers are released.
    void stop() override;

    // Findings of the detection machines, on the transition controller's
    // thread; ignored while on hold.
    void onInternalConnectivityAvailable(std::uint32_t sequence, const ServiceRecord& record,
                                         const std::string& eventName) override;
    void onInternalConnectivityUnavailable(std::uint32_t sequence, const std::string& eventName) override;
    void onEdgeConnectivityAvailable(std::uint32_t sequence, const std::vector<EdgeServiceRecordData>& targets,
                                     const std::string& eventName) override;
    void onEdgeConnectivityUnavailable(std::uint32_t sequence, const std::string& eventName) override;
    void onDirectAndEdgeConnectivityUnavailable(std::uint32_t sequence, const std::string& eventName) override;
    void onDirectConnectivityUnavailableAndEdgeConnectivityAvailable(std::uint32_t sequence,
                                                                     const std::vector<EdgeServiceRecordData>& targets,
                                                                     const std::string& eventName) override;
    void onConfirmingDirectConnectivity(std::uint32_t sequence, const std::string& eventName) override;

    // Forgets what was sensed and the last sequence numbers, and drops the
    // undelivered notices.
    void resetForTesting() override;
    // Called by the default policies store on the thread that changed a
    // policy; announces a change of the filtered edge visibility.
    void onDefaultPoliciesStoreUpdate() override;

private:
    struct Changes {
        bool internal = false;
        bool edge = false;
        bool records = false;
    };

    void refresh(bool force);
    void initData(bool force) REQUIRES(dataMutex_);
    void gatherEdgeConnectivityInfo() REQUIRES(dataMutex_);
    bool updateInternalConnectivity(std::uint32_t sequence, bool visible) REQUIRES(dataMutex_);
    UpdateEdgeConnectivityResult updateEdgeConnectivity(std::uint32_t sequence, bool available,
                                                        const std::vector<EdgeServiceRecordData>& targets)
        REQUIRES(dataMutex_);
    bool acceptSequence(std::uint32_t sequence, std::uint32_t& last) REQUIRES(dataMutex_);
    void keepInternalRecord(const ServiceRecord& record, const char* warning) REQUIRES(dataMutex_);
    // stop() without releasing the visibility observers (a change of domains
    // keeps them).
    void putOnHold();
    // The on-hold check after a locked update: stops again when on hold.
    bool cleanUpWhenOnHold();
    // Posts the notices of one finding (visibility when `notifyVisibility`).
    void finishFinding(bool notifyVisibility, bool internalChanged, bool edgeChanged, const std::string& name);
    std::vector<std::shared_ptr<VisibilityChangeObserver>> snapshotVisibilityObservers();
    std::vector<std::shared_ptr<NetworkSensingObserver>> snapshotSensingObservers();
    void notifyObserversOnVisibilityChanged();
    void notifyObserversOnNetworkSensingEvent(bool internalChanged, bool edgeChanged, const std::string& name);

    mutable draxel::Mutex dataMutex_;
    bool internalDataInitialized_ GUARDED_BY(dataMutex_) = false;
    bool edgeDataInitialized_ GUARDED_BY(dataMutex_) = false;
    std::uint32_t lastInternalSequence_ GUARDED_BY(dataMutex_) = 0;
    std::uint32_t lastEdgeSequence_ GUARDED_BY(dataMutex_) = 0;
    bool internalVisibility_ GUARDED_BY(dataMutex_) = false;
    PolicyDrivenEdgeVisibility edgeVisibility_ GUARDED_BY(dataMutex_);
    std::vector<EdgeServiceRecordData> edgeRecords_ GUARDED_BY(dataMutex_);
    std::vector<ServiceRecord> internalRecords_ GUARDED_BY(dataMutex_);
    std::shared_ptr<EnterpriseNetworkSensor> internalNetworkSensor_ GUARDED_BY(dataMutex_);
    std::shared_ptr<PontraEdgeServiceSensor> edgeServiceSensor_ GUARDED_BY(dataMutex_);
    std::string internalDomain_ GUARDED_BY(dataMutex_);
    std::string externalDomain_ GUARDED_BY(dataMutex_);

    draxel::Mutex visibilityObserversMutex_;
    std::set<std::shared_ptr<VisibilityChangeObserver>> visibilityObservers_ GUARDED_BY(visibilityObserversMutex_);
    draxel::Mutex sensingObserversMutex_;
    std::set<std::shared_ptr<NetworkSensingObserver>> sensingObservers_ GUARDED_BY(sensingObserversMutex_);

    draxel::Mutex transitionMutex_;
    std::shared_ptr<EdgeTransitionDetectionController> transitionController_ GUARDED_BY(transitionMutex_);

    draxel::ThreadPool visibilityPool_;
    draxel::ThreadPool sensingPool_;

    // Recursive: a domain change holds it across putOnHold(), which takes it too.
    draxel::Mutex onHoldMutex_;
    // Written under onHoldMutex_, read without it by the notices and queries.
    std::atomic<bool> onHold_{false};
};

}  // namespace edge
}  // namespace draxel
