/*
 * Holds the current view of whether the internal server and the edge server can be reached, and
 * tells observers when it changes. Readings come either from the two sensors, which refresh and
 * senseAgain evaluate, or from numbered findings delivered to the on... callbacks. Both paths
 * change the state under dataMutex_, release it, and then queue notices on the two pools. A
 * visibility change also sends the transition controller a monitoring or polling event. The
 * onHold_ flag stops all this work until setDomains supplies domains that differ from the stored
 * ones. Where locks nest, onHoldMutex_ is taken before dataMutex_ or the observers' mutex.
 */
#include "draxelnetutils/edge/EdgeDetectionControllerImpl.h"

#include <algorithm>
#include <iterator>
#include <sstream>

#include "draxeldiagnostics/Diagnostics.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/common/DefaultPoliciesStore.h"
#include "draxelnetutils/common/SequenceNumber.h"
#include "draxelnetutils/edge/DetectionParameters.h"

namespace draxel {
namespace edge {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.edge");

using Impl = EdgeDetectionControllerImpl;

namespace {

constexpr unsigned kPoolIdleSeconds = 60;

// A record counts as found only when it has both a label and an endpoint; keepInternalRecord drops
// anything less.
bool hasEndpoint(const ServiceRecord& record) { return !record.label.empty() && !record.endpoints.empty(); }

void addVisibilityRecord(const char* name, bool visible) {
    DraxelDiagnostics::DiagnosticsWrapper::AddRecord(DraxelDiagnostics::RECORD_NORMAL,
                                                     DraxelDiagnostics::SECTION_DISCOVERY, name,
                                                     visible ? "Visible" : "Not Visible", 0, std::string());
}

// Records a and b come out as "[a], [b]"; an empty list gives an empty string.
std::string printRecords(const std::vector<EdgeServiceRecordData>& records) {
    std::ostringstream out;
    for (std::size_t i = 0; i < records.size(); ++i) {
        out << (i == 0 ? "" : ", ") << "[" << records[i] << "]";
    }
    return out.str();
}

}  // namespace

// ---------------------------------------------------------------- tasks

void NetworkSensingEventTask::execute() {
    // The try sits inside the loop, so an observer that throws a std::exception does not keep the
    // later ones from being told.
    for (const auto& observer : observers_) {
        DLOG_DEBUG(kLog, "Notifying observer of onNetworkSensingEvent.");
        try {
            observer->onNetworkSensingEvent(event_);
        } catch (const std::exception& e) {
            DLOG_ERROR(kLog, "A network sensing observer failed: " << e.what());
        }
    }
}

void VisibilityChangedTask::execute() {
    // Failures are handled per observer here too, for the same reason as in
    // NetworkSensingEventTask.
    for (const auto& observer : observers_) {
        DLOG_DEBUG(kLog, "Notifying observer of onVisibilityChange.");
        try {
            observer->onVisibilityChange();
        } catch (const std::exception& e) {
            DLOG_ERROR(kLog, "A visibility change observer failed: " << e.what());
        }
    }
}

// ---------------------------------------------------------------- construction

std::shared_ptr<Impl> Impl::build(const std::string& internalDomain, const std::string& externalDomain) {
    // Both registrations need a weak_ptr to the controller, which does not exist until make_shared
    // has returned, so they cannot be done in the constructor. A controller made without build()
    // would miss policy changes. The pointers are weak because edgeVisibility_ is a member of the
    // controller, and a shared pointer there would keep its own owner alive.
    auto controller = std::make_shared<Impl>(internalDomain, externalDomain);
    {
        draxel::ScopedLock lock(controller->dataMutex_);
        controller->edgeVisibility_.setPolicyDriver(std::weak_ptr<common::PolicyDriven>(controller));
    }
    common::DefaultPoliciesStore::registerForDefaultPoliciesChanges(
        std::weak_ptr<common::DefaultPoliciesStoreObserver>(controller));
    return controller;
}

// Neither sensor is evaluated here. The first query or sensing call does that, so construction
// announces nothing to observers.
Impl::EdgeDetectionControllerImpl(const std::string& internalDomain, const std::string& externalDomain)
    : common::PolicyDriven(true),
      edgeVisibility_(false),
      internalNetworkSensor_(std::make_shared<EnterpriseNetworkSensor>(
          EnterpriseNetworkSensorStrategy::FIND_ANY_INTERNAL_RECORD_WITH_LATCHING, internalDomain)),
      edgeServiceSensor_(std::make_shared<PontraEdgeServiceSensor>(
          PontraEdgeServiceSensorStrategy::FIND_PONTRA_EDGE_RECORD, externalDomain)),
      internalDomain_(internalDomain),
      externalDomain_(externalDomain),
      visibilityPool_(1, 1, "EdgeVisiChange", kPoolIdleSeconds),
      sensingPool_(1, 1, "EdgeNetSense", kPoolIdleSeconds) {}

Impl::~EdgeDetectionControllerImpl() = default;

void Impl::setInternalNetworkSensor(std::shared_ptr<EnterpriseNetworkSensor> sensor) {
    // Replaces the sensor but keeps the readings and their flags, so the new one is first used by
    // the next look that initData takes. A null sensor is accepted: initData then keeps the
    // visibility it has.
    draxel::ScopedLock lock(dataMutex_);
    internalNetworkSensor_ = std::move(sensor);
}

void Impl::setEdgeServiceSensorExternal(std::shared_ptr<PontraEdgeServiceSensor> sensor) {
    // As with the internal sensor, the present reading stays until the next look. With a null
    // sensor, gatherEdgeConnectivityInfo returns without changing anything.
    draxel::ScopedLock lock(dataMutex_);
    edgeServiceSensor_ = std::move(sensor);
}

// ---------------------------------------------------------------- queries

bool Impl::isOnPremServerAvailable() {
    // Senses only when a reading is still lacking, and otherwise answers from the stored one. On
    // hold, refresh returns at once and the answer is the false that putOnHold has stored.
    refresh(false);
    bool visible = false;
    {
        draxel::ScopedLock lock(dataMutex_);
        visible = internalVisibility_;
    }
    // The diagnostics call is made after dataMutex_ has been released, so it does not hold up
    // other threads.
    addVisibilityRecord("Internal Visibility", visible);
    return visible;
}

bool Impl::isEdgeAvailable() {
    refresh(false);
    bool visible = false;
    {
        draxel::ScopedLock lock(dataMutex_);
        // This is the value after the policy filter, so a sensed edge can still be reported as
        // unavailable.
        visible = edgeVisibility_.isVisible();
    }
    addVisibilityRecord("Edge Visibility", visible);
    return visible;
}

std::vector<EdgeServiceRecordData> Impl::getEdgeServiceRecordData() {
    refresh(false);
    // The list is copied into the result while the lock is held, so the caller's copy is not
    // affected by later findings.
    draxel::ScopedLock lock(dataMutex_);
    return edgeRecords_;
}

std::vector<ServiceRecord> Impl::getInternalServiceRecords(bool refreshFirst) {
    // Passing true forces a new internal look. The edge is looked at again only if it has no
    // reading yet or if that look finds the internal server gone.
    refresh(refreshFirst);
    draxel::ScopedLock lock(dataMutex_);
    return internalRecords_;
}

// ---------------------------------------------------------------- observers

void Impl::registerVisibilityChangeObserver(std::shared_ptr<VisibilityChangeObserver> observer) {
    // Null is refused here because VisibilityChangedTask calls through the pointers without
    // testing them.
    if (!observer) return;
    draxel::ScopedLock lock(visibilityObserversMutex_);
    // The set is keyed by pointer, so an observer registered twice is kept once and told once.
    visibilityObservers_.insert(std::move(observer));
}

void Impl::unregisterVisibilityChangeObserver(std::shared_ptr<VisibilityChangeObserver> observer) {
    std::shared_ptr<VisibilityChangeObserver> released;  // let go outside the lock
    draxel::ScopedLock lock(visibilityObserversMutex_);
    const auto at = visibilityObservers_.find(observer);
    if (at != visibilityObservers_.end()) {
        released = *at;
        visibilityObservers_.erase(at);
    }
    // After this line `released` may drop the last reference, so an observer's destructor runs
    // with the mutex free.
    lock.unlock();
}

void Impl::registerNetworkSensingObserver(std::shared_ptr<NetworkSensingObserver> observer) {
    if (!observer) return;
    draxel::ScopedLock lock(sensingObserversMutex_);
    sensingObservers_.insert(std::move(observer));
}

void Impl::unregisterNetworkSensingObserver(std::shared_ptr<NetworkSensingObserver> observer) {
    // Declared ahead of the lock and filled before the erase, so the set's reference outlives the
    // locked section, as in unregisterVisibilityChangeObserver.
    std::shared_ptr<NetworkSensingObserver> released;
    draxel::ScopedLock lock(sensingObserversMutex_);
    const auto at = sensingObservers_.find(observer);
    if (at != sensingObservers_.end()) {
        released = *at;
        sensingObservers_.erase(at);
    }
    lock.unlock();
}

std::vector<std::shared_ptr<VisibilityChangeObserver>> Impl::snapshotVisibilityObservers() {
    // Tasks work on a copy so that observers can register or unregister from inside a callback
    // without meeting this mutex. The copied pointers keep the observers alive until the task is
    // done, which also means that one unregistered after the copy was made may still be called.
    draxel::ScopedLock lock(visibilityObserversMutex_);
    return {visibilityObservers_.begin(), visibilityObservers_.end()};
}

std::vector<std::shared_ptr<NetworkSensingObserver>> Impl::snapshotSensingObservers() {
    draxel::ScopedLock lock(sensingObserversMutex_);
    return {sensingObservers_.begin(), sensingObservers_.end()};
}

// ---------------------------------------------------------------- transition controller

void Impl::setNetworkTransitionDetectionController(std::shared_ptr<EdgeTransitionDetectionController> controller) {
    {
        // Only the pointer swap is locked; the registration below calls into the other controller
        // and is made with the mutex free.
        draxel::ScopedLock lock(transitionMutex_);
        transitionController_ = controller;
    }
    // While on hold the registration is left out, and setDomains makes it when it lifts the hold.
    // shared_from_this() needs this object to be owned by a shared_ptr, as build() arranges.
    if (controller && !onHold_.load()) {
        controller->registerForInternalConectivityChanges(
            std::weak_ptr<InternalConnectivityObserver>(shared_from_this()));
    }
}

std::shared_ptr<EdgeTransitionDetectionController> Impl::getNetworkTransitionDetectionController() {
    draxel::ScopedLock lock(transitionMutex_);
    return transitionController_;
}

void Impl::enqueueProperEdgeTransitionEvent() {
    if (onHold_.load()) return;
    DLOG_INFO(kLog, "About to enqueue Proper Edge Transition Event.");
    const std::shared_ptr<EdgeTransitionDetectionController> controller = getNetworkTransitionDetectionController();
    if (!controller) {
        DLOG_ERROR(kLog, "EdgeTransitionDetectionController not initialised!. ");
        return;
    }
    // Domain and sensor are copied under one lock, so the event carries a matching pair even if
    // setDomains runs meanwhile. The lock is released before isOnPremServerAvailable, which may
    // sense and send notices of its own.
    DetectionParameters parameters;
    {
        draxel::ScopedLock lock(dataMutex_);
        parameters.domainName = internalDomain_;
        parameters.internalNetworkSensor = internalNetworkSensor_;
    }
    // The present internal visibility picks the event: inside the network the controller watches
    // for the server being lost, outside it polls for the server coming back.
    if (isOnPremServerAvailable()) {
        DLOG_DEBUG(kLog, "OnPremServer available. About to create and enqueue StartMonitoringFromInside Event. ");
        controller->enqueue(controller->createStartMonitoringFromInsideEvent(parameters));
    } else {
        DLOG_DEBUG(kLog, "OnPremServer unavailable. About to create and enqueue StartPollingFromOutside Event. ");
        controller->enqueue(controller->createStartPollingFromOutsideEvent(parameters));
    }
}

// ---------------------------------------------------------------- sensing

void Impl::refresh(bool force) {
    // Fills in readings that are lacking, or takes a new internal look when forced. If both sides
    // already have a reading and force is false, it changes nothing and sends no notice.
    if (onHold_.load()) return;
    bool ran = false;
    bool internalChanged = false;
    bool edgeChanged = false;
    {
        draxel::ScopedLock lock(dataMutex_);
        // The old values are kept under the same lock as the look, so a difference found below
        // comes from this look and not from a finding delivered by another thread.
        const bool oldInternal = internalVisibility_;
        const PolicyDrivenEdgeVisibility oldEdge = edgeVisibility_;
        if (force || !internalDataInitialized_ || !edgeDataInitialized_) {
            initData(force);
            ran = true;
            internalChanged = oldInternal != internalVisibility_;
            edgeChanged = oldEdge != edgeVisibility_;
        }
    }
    // The hold may have been set while the sensors were being evaluated, in which case the fresh
    // reading has to be wiped again. This must stay outside the dataMutex_ block, because
    // cleanUpWhenOnHold takes onHoldMutex_, which comes first in the lock order.
    if (cleanUpWhenOnHold() || !ran) return;
    // This leads back into refresh through isOnPremServerAvailable. The nested call normally finds
    // both flags set and returns without sensing, which ends the recursion.
    if (internalChanged || edgeChanged) notifyObserversOnVisibilityChanged();
    // Sent after every look that ran, even when nothing changed; the event's flags tell the
    // observers which case it is.
    notifyObserversOnNetworkSensingEvent(internalChanged, edgeChanged, "GatherInitialVisibility");
}

void Impl::senseAgain(const std::string& eventName) {
    // Takes a new reading of both sides whatever is stored, and passes eventName on to the sensing
    // observers as the reason.
    if (onHold_.load()) return;
    bool internalChanged = false;
    bool edgeChanged = false;
    {
        draxel::ScopedLock lock(dataMutex_);
        const bool oldInternal = internalVisibility_;
        const PolicyDrivenEdgeVisibility oldEdge = edgeVisibility_;
        // A finding of the machines taken before this reading is older: its
        // sequence number is refused from now on (the edge side takes a new
        // number as it is gathered).
        lastInternalSequence_ = common::SequenceNumber::getSequenceNumber();
        // Both flags are dropped instead of calling initData(true), because force by itself renews
        // only the internal side.
        internalDataInitialized_ = false;
        edgeDataInitialized_ = false;
        initData(false);
        internalChanged = oldInternal != internalVisibility_;
        edgeChanged = oldEdge != edgeVisibility_;
    }
    DLOG_INFO(kLog, "Sensed the network again (" << eventName << "): internal visibility changed: " << internalChanged
                                                 << ", edge visibility changed: " << edgeChanged);
    if (cleanUpWhenOnHold()) return;
    if (internalChanged || edgeChanged) notifyObserversOnVisibilityChanged();
    notifyObserversOnNetworkSensingEvent(internalChanged, edgeChanged, eventName);
}

// Must be called with dataMutex_ held, as refresh and senseAgain do; it changes the shared state
// without locking.
void Impl::initData(bool force) {
    bool leftInternal = false;
    if (force || !internalDataInitialized_) {
        // Only an earlier reading counts as having been inside. When the flag is not set,
        // wasInternal is false, and the edge look below is decided by edgeDataInitialized_ alone.
        const bool wasInternal = internalDataInitialized_ && internalVisibility_;
        internalDataInitialized_ = true;
        ServiceRecord record;
        if (internalNetworkSensor_) {
            internalVisibility_ = internalNetworkSensor_->evaluate(record);
        } else {
            DLOG_WARNING(kLog,
                         "The internalNetworkSensor_ object was NULL. The default value of internalVisibility_ "
                         "will be used:"
                             << internalVisibility_);
        }
        // Runs after each internal look, so a record from an earlier look does not survive one
        // that brings no usable record.
        keepInternalRecord(record,
                           "No internal service records have been found while initialising data in "
                           "EdgeDetectionController.");
        // With a previous reading of true and a new one of false this becomes true, and the edge
        // is gathered again below although edgeDataInitialized_ is set. From false to false it
        // stays false and the edge reading is kept.
        leftInternal = wasInternal && !internalVisibility_;
    }
    // A look that no longer finds the internal server it found before (the
    // user has left the network) looks for the edge server again too: the
    // edge reading is otherwise the one taken inside, and a discovery that
    // falls back to the edge straight after this look would act on it before
    // the transition controller's own test has reported.
    if (!edgeDataInitialized_ || leftInternal) {
        edgeDataInitialized_ = true;
        gatherEdgeConnectivityInfo();
    }
}

void Impl::gatherEdgeConnectivityInfo() {
    // The number is drawn before the sensor is evaluated, so a finding numbered during the
    // evaluation ranks as newer and is still accepted once the lock is free.
    const std::uint32_t sequence = common::SequenceNumber::getSequenceNumber();
    if (!edgeServiceSensor_) {
        DLOG_ERROR(kLog, "PontraEdgeServiceSensor is NULL!");
        // Without a sensor the visibility, the records and lastEdgeSequence_ stay as they were.
        return;
    }
    lastEdgeSequence_ = sequence;
    std::vector<EdgeServiceRecordData> found;
    edgeVisibility_.setVisible(edgeServiceSensor_->evaluate(std::back_inserter(found)));
    // Read back instead of using the sensor's result, because the policy filter may turn a sensed
    // true into false.
    const bool visible = edgeVisibility_.isVisible();
    DLOG_INFO(kLog, "Finished evaluation with PontraEdgeServiceSensor. Edge Connectivity is " << visible);
    if (visible && found.empty()) {
        DLOG_WARNING(kLog,
                     "Unexpected Condition: Edge Server information is not available, setting Edge "
                     "connectivity to be unavailable");
        // Visible with no records would leave callers with an edge they have no target for, so the
        // reading is lowered to unavailable.
        edgeVisibility_.setVisible(false);
        return;
    }
    // Adds to the held records without removing any: holding A, B and finding B, C gives A, B, C.
    // updateEdgeConnectivity, by contrast, drops held records that a finding does not list.
    for (const auto& target : found) {
        if (std::find(edgeRecords_.begin(), edgeRecords_.end(), target) == edgeRecords_.end()) {
            edgeRecords_.push_back(target);
        }
    }
}

bool Impl::acceptSequence(std::uint32_t sequence, std::uint32_t& last) {
    DLOG_DEBUG(kLog, "Processing event: " << sequence);
    // Numbers must rise strictly. With last at 7, both 5 and 7 are refused, while 8 is accepted
    // and becomes the new last. The internal and edge sides each pass their own counter, so they
    // are ordered independently.
    if (sequence <= last) {
        DLOG_WARNING(kLog, "Events arrived out of sequence (current: " << sequence << " last processed event: " << last
                                                                       << "), ignoring.");
        return false;
    }
    last = sequence;
    return true;
}

bool Impl::updateInternalConnectivity(std::uint32_t sequence, bool visible) {
    // A refused finding and one that repeats the present state both return false, so neither leads
    // to a visibility notice. The caller must hold dataMutex_.
    if (!acceptSequence(sequence, lastInternalSequence_)) return false;
    const bool changed = internalVisibility_ != visible;
    internalVisibility_ = visible;
    return changed;
}

Impl::UpdateEdgeConnectivityResult Impl::updateEdgeConnectivity(std::uint32_t sequence, bool available,
                                                                const std::vector<EdgeServiceRecordData>& targets) {
    UpdateEdgeConnectivityResult result;
    // A refused finding leaves the edge visibility and the records untouched.
    if (!acceptSequence(sequence, lastEdgeSequence_)) return result;
    // The filtered current state against the unfiltered finding: while the
    // policy forbids the edge, a finding of availability counts as a change.
    result.edgeConnectivityChanged = edgeVisibility_.isVisible() != available;
    // Only the visibility falls when the edge is lost; the records already held are kept.
    if (!available) {
        edgeVisibility_.setVisible(false);
    } else {
        // Held records that are still listed keep their order, and new ones follow. Holding A, B
        // and finding C, B gives B, C. Finding B, A gives A, B again, so a mere change of order is
        // not taken for an update.
        std::vector<EdgeServiceRecordData> merged;
        for (const auto& current : edgeRecords_) {
            if (std::find(targets.begin(), targets.end(), current) != targets.end()) merged.push_back(current);
        }
        for (const auto& target : targets) {
            if (std::find(edgeRecords_.begin(), edgeRecords_.end(), target) == edgeRecords_.end()) {
                merged.push_back(target);
            }
        }
        // Set before the test of isVisible below, which then tells whether the policy lets the
        // edge through.
        edgeVisibility_.setVisible(true);
        if (merged != edgeRecords_) {
            edgeRecords_ = std::move(merged);
            // The records are stored even while the policy hides the edge, but
            // serviceRecordsUpdated is then not set.
            if (edgeVisibility_.isVisible()) {
                result.serviceRecordsUpdated = true;
            } else {
                DLOG_DEBUG(kLog, "not setting edgeSrvRecordsChanged when Edge is disabled");
            }
        }
    }
    DLOG_INFO(kLog, "Edge Connectivity Changed: " << result.edgeConnectivityChanged
                                                  << " Srv Records Updated: " << result.serviceRecordsUpdated
                                                  << " Srv Records: " << printRecords(edgeRecords_));
    return result;
}

void Impl::keepInternalRecord(const ServiceRecord& record, const char* warning) {
    // Replaces the list, so after this call it holds one record or none. The caller supplies the
    // warning, which tells a failed look from an incomplete finding in the log.
    internalRecords_.clear();
    if (hasEndpoint(record)) {
        internalRecords_.push_back(record);
    } else {
        DLOG_WARNING(kLog, warning);
    }
}

// ---------------------------------------------------------------- findings

void Impl::finishFinding(bool notifyVisibility, bool internalChanged, bool edgeChanged, const std::string& name) {
    // Common end of the findings, called after dataMutex_ is released. The visibility notice
    // depends on the caller's flag, while the sensing event goes out even for a finding that
    // changed nothing.
    if (cleanUpWhenOnHold()) return;
    if (notifyVisibility) notifyObserversOnVisibilityChanged();
    notifyObserversOnNetworkSensingEvent(internalChanged, edgeChanged, name);
}

void Impl::onInternalConnectivityAvailable(std::uint32_t sequence, const ServiceRecord& record,
                                           const std::string& eventName) {
    if (onHold_.load()) return;
    bool changed = false;
    {
        draxel::ScopedLock lock(dataMutex_);
        // A finding counts as a reading: with the flag set, a later refresh(false) does not
        // evaluate the internal sensor on top of it.
        internalDataInitialized_ = true;
        keepInternalRecord(record,
                           "No internal service records are available after receiving the "
                           "onInternalConnectivityAvailable callback.");
        changed = updateInternalConnectivity(sequence, true);
    }
    finishFinding(changed, changed, false, eventName);
}

void Impl::onInternalConnectivityUnavailable(std::uint32_t sequence, const std::string& eventName) {
    if (onHold_.load()) return;
    bool changed = false;
    {
        draxel::ScopedLock lock(dataMutex_);
        internalDataInitialized_ = true;
        internalRecords_.clear();
        changed = updateInternalConnectivity(sequence, false);
    }
    // One value serves both as the reason for the visibility notice and as the internal flag of
    // the event, since the edge side is not touched here.
    finishFinding(changed, changed, false, eventName);
}

void Impl::onEdgeConnectivityAvailable(std::uint32_t sequence, const std::vector<EdgeServiceRecordData>& targets,
                                       const std::string& eventName) {
    if (onHold_.load()) return;
    UpdateEdgeConnectivityResult result;
    {
        draxel::ScopedLock lock(dataMutex_);
        edgeDataInitialized_ = true;
        result = updateEdgeConnectivity(sequence, true, targets);
    }
    // New records alone are enough for a visibility notice, but the event's edge flag is set only
    // when the availability itself changed.
    finishFinding(result.edgeConnectivityChanged || result.serviceRecordsUpdated, false, result.edgeConnectivityChanged,
                  eventName);
}

void Impl::onEdgeConnectivityUnavailable(std::uint32_t sequence, const std::string& eventName) {
    if (onHold_.load()) return;
    UpdateEdgeConnectivityResult result;
    {
        draxel::ScopedLock lock(dataMutex_);
        edgeDataInitialized_ = true;
        // The target list is not read when the edge is unavailable, so an empty one will do.
        result = updateEdgeConnectivity(sequence, false, {});
    }
    finishFinding(result.edgeConnectivityChanged || result.serviceRecordsUpdated, false, result.edgeConnectivityChanged,
                  eventName);
}

void Impl::onDirectAndEdgeConnectivityUnavailable(std::uint32_t sequence, const std::string& eventName) {
    if (onHold_.load()) return;
    bool internalChanged = false;
    UpdateEdgeConnectivityResult result;
    {
        draxel::ScopedLock lock(dataMutex_);
        internalDataInitialized_ = true;
        edgeDataInitialized_ = true;
        internalRecords_.clear();
        // One number is tested against two counters, so the halves can fare differently. With
        // sequence 9, a last internal number of 10 and a last edge number of 8, the internal half
        // is refused and the edge half accepted. Both run under one lock so that no reader sees
        // the state between them.
        internalChanged = updateInternalConnectivity(sequence, false);
        result = updateEdgeConnectivity(sequence, false, {});
    }
    finishFinding(internalChanged || result.edgeConnectivityChanged || result.serviceRecordsUpdated, internalChanged,
                  result.edgeConnectivityChanged, eventName);
}

void Impl::onDirectConnectivityUnavailableAndEdgeConnectivityAvailable(
    std::uint32_t sequence, const std::vector<EdgeServiceRecordData>& targets, const std::string& eventName) {
    if (onHold_.load()) return;
    bool internalChanged = false;
    UpdateEdgeConnectivityResult result;
    {
        draxel::ScopedLock lock(dataMutex_);
        internalDataInitialized_ = true;
        edgeDataInitialized_ = true;
        internalRecords_.clear();
        // Losing the internal server and gaining the edge are stored together, so a query cannot
        // catch the moment in which neither would be available.
        internalChanged = updateInternalConnectivity(sequence, false);
        result = updateEdgeConnectivity(sequence, true, targets);
    }
    // A single call for both sides gives one visibility notice even when both have changed.
    finishFinding(internalChanged || result.edgeConnectivityChanged || result.serviceRecordsUpdated, internalChanged,
                  result.edgeConnectivityChanged, eventName);
}

void Impl::onConfirmingDirectConnectivity(std::uint32_t sequence, const std::string& eventName) {
    if (onHold_.load()) return;
    {
        draxel::ScopedLock lock(dataMutex_);
        // The result is not needed: the call only moves the last internal number forward, so that
        // findings older than this confirmation are refused. The visibility and the records stay
        // as they are.
        acceptSequence(sequence, lastInternalSequence_);
    }
    finishFinding(false, false, false, eventName);
}

// ---------------------------------------------------------------- notices

void Impl::notifyObserversOnVisibilityChanged() {
    std::size_t count = 0;
    {
        draxel::ScopedLock lock(visibilityObserversMutex_);
        count = visibilityObservers_.size();
    }
    DLOG_DEBUG(kLog, "Notifying Observers, onVisibilityChanged, count is " << count);
    if (onHold_.load()) return;
    // The transition event is enqueued before the observers are copied, so an observer that
    // unregisters in the meantime is no longer told. No lock may be held here, because the call
    // can lead into refresh and its notices.
    enqueueProperEdgeTransitionEvent();
    auto observers = snapshotVisibilityObservers();
    visibilityPool_.enqueue(std::make_shared<VisibilityChangedTask>(std::move(observers)), false, false);
}

void Impl::notifyObserversOnNetworkSensingEvent(bool internalChanged, bool edgeChanged, const std::string& name) {
    auto observers = snapshotSensingObservers();
    // The two visibilities are read when the notice is built, so they can already include a later
    // finding, while the changed flags describe the caller's own.
    bool internalVisible = false;
    bool edgeVisible = false;
    {
        draxel::ScopedLock lock(dataMutex_);
        internalVisible = internalVisibility_;
        edgeVisible = edgeVisibility_.isVisible();
    }
    DLOG_INFO(kLog, "Notifying Observers, onNetworkSensingEvent, number of observers: "
                        << observers.size() << " internalVisibilityChanged:" << internalChanged
                        << " edgeVisibilityChanged: " << edgeChanged << " internalVisibility: " << internalVisible
                        << " edgeVisibility: " << edgeVisible << " eventName: " << name);
    // Tested once more just before queuing, because putOnHold empties the queue once and a task
    // added later would stay in it.
    if (onHold_.load()) return;
    NetworkSensingEvent event(internalChanged, edgeChanged, internalVisible, edgeVisible, name);
    sensingPool_.enqueue(std::make_shared<NetworkSensingEventTask>(std::move(observers), std::move(event)), false,
                         false);
}

void Impl::onDefaultPoliciesStoreUpdate() {
    DLOG_DEBUG(kLog, "Default Policy Store has been updated");
    // The filtered visibility is compared before and after the base class has handled the update.
    // The lock is released in between, so the base class is called without dataMutex_.
    bool before = false;
    {
        draxel::ScopedLock lock(dataMutex_);
        before = edgeVisibility_.isVisible();
    }
    common::PolicyDriven::onDefaultPoliciesStoreUpdate();
    bool after = false;
    {
        draxel::ScopedLock lock(dataMutex_);
        after = edgeVisibility_.isVisible();
    }
    // A policy change that does not alter the filtered result, for example while the edge is not
    // reachable anyway, sends no notice.
    if (before != after) {
        DLOG_INFO(kLog, "Edge Visibility Changed due to Policy, notifying observers");
        notifyObserversOnVisibilityChanged();
        notifyObserversOnNetworkSensingEvent(false, true, "EdgeCapabilityChange");
    }
}

// ---------------------------------------------------------------- life cycle

void Impl::setDomains(const std::string& internalDomain, const std::string& externalDomain) {
    bool unchanged = false;
    std::string oldInternal;
    std::string oldExternal;
    {
        draxel::ScopedLock lock(dataMutex_);
        // Both domains must be equal; a change of just one rebuilds both sensors and discards all
        // readings.
        unchanged = internalDomain == internalDomain_ && externalDomain == externalDomain_;
        oldInternal = internalDomain_;
        oldExternal = externalDomain_;
    }
    if (unchanged) {
        // The same domains are set again while neither server is available, so the stored negative
        // answer is not trusted and a new internal look is forced.
        if (!isOnPremServerAvailable() && !isEdgeAvailable()) {
            DLOG_INFO(kLog, "Both OnPrem and Edge are unavailable, force to do dns query");
            refresh(true);
        }
        DLOG_DEBUG(kLog, "No change in domain, returning");
        return;
    }
    {
        draxel::ScopedLock holdLock(onHoldMutex_);
        // putOnHold wipes everything learnt under the old domains, and the next line lifts the
        // hold again. onHoldMutex_ is kept throughout, so a thread in cleanUpWhenOnHold waits and
        // then finds the flag false; otherwise it would call stop() and drop the observers.
        // putOnHold takes the same mutex again, so it has to be re-entrant.
        putOnHold();
        onHold_.store(false);
        DLOG_INFO(kLog, "Domains are changed: Previous values: internal domain: "
                            << oldInternal << ", external domain: " << oldExternal << " New values: internal domain: "
                            << internalDomain << ", external domain: " << externalDomain);
        draxel::ScopedLock lock(dataMutex_);
        internalDomain_ = internalDomain;
        externalDomain_ = externalDomain;
        internalNetworkSensor_ = std::make_shared<EnterpriseNetworkSensor>(
            EnterpriseNetworkSensorStrategy::FIND_ANY_INTERNAL_RECORD_WITH_LATCHING, internalDomain);
        edgeServiceSensor_ = std::make_shared<PontraEdgeServiceSensor>(
            PontraEdgeServiceSensorStrategy::FIND_PONTRA_EDGE_RECORD, externalDomain);
    }
    const std::shared_ptr<EdgeTransitionDetectionController> controller = getNetworkTransitionDetectionController();
    if (controller) {
        // The reset comes before the new registration, and both are made after the locks above
        // have been released.
        controller->reset();
        controller->registerForInternalConectivityChanges(
            std::weak_ptr<InternalConnectivityObserver>(shared_from_this()));
    }
    // Takes the first look with the new sensors and sends the resulting notices.
    refresh(false);
}

void Impl::stop() {
    DLOG_DEBUG(kLog, "Stopping EdgeDetectionController");
    std::set<std::shared_ptr<VisibilityChangeObserver>> released;  // let go outside every lock
    {
        draxel::ScopedLock holdLock(onHoldMutex_);
        putOnHold();
        // The global edge state holds this controller and is held here as an
        // observer: releasing it breaks the cycle. It registers again when
        // it is activated.
        draxel::ScopedLock lock(visibilityObserversMutex_);
        // Only the visibility observers are dropped; the sensing observers stay registered across
        // a stop.
        released.swap(visibilityObservers_);
    }
}

void Impl::putOnHold() {
    draxel::ScopedLock holdLock(onHoldMutex_);
    // The flag goes up before the queues are emptied, so threads that test it stop adding tasks
    // first.
    onHold_.store(true);
    visibilityPool_.clearQueue();
    sensingPool_.clearQueue();
    // A look in progress holds dataMutex_, so the wipe waits for it and also clears what it wrote.
    draxel::ScopedLock lock(dataMutex_);
    internalDomain_.clear();
    externalDomain_.clear();
    internalNetworkSensor_.reset();
    edgeServiceSensor_.reset();
    // From here the state is as if nothing had been sensed. The last sequence numbers are kept on
    // purpose of order: findings older than the last accepted ones are still refused after the
    // hold.
    internalDataInitialized_ = false;
    edgeDataInitialized_ = false;
    internalVisibility_ = false;
    edgeVisibility_.setVisible(false);
    edgeRecords_.clear();
    internalRecords_.clear();
}

bool Impl::cleanUpWhenOnHold() {
    // The flag is read under the mutex, so a hold that setDomains sets and lifts in one go is not
    // mistaken for a lasting one. stop() and putOnHold() lock the same mutex again below. Callers
    // must not hold dataMutex_.
    draxel::ScopedLock holdLock(onHoldMutex_);
    if (!onHold_.load()) return false;
    stop();
    return true;
}

void Impl::resetForTesting() {
    {
        // Unlike putOnHold, this keeps the domains, the sensors and the hold flag, and sets the
        // sequence counters to 0 so that numbers from 1 upwards are accepted again.
        draxel::ScopedLock lock(dataMutex_);
        internalDataInitialized_ = false;
        edgeDataInitialized_ = false;
        internalVisibility_ = false;
        edgeVisibility_.setVisible(false);
        edgeRecords_.clear();
        internalRecords_.clear();
        lastInternalSequence_ = 0;
        lastEdgeSequence_ = 0;
    }
    visibilityPool_.clearQueue();
    sensingPool_.clearQueue();
}

}  // namespace edge
}  // namespace draxel
