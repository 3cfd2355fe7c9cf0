/*
 * Starts and stops one feature set by reference counting and publishes its state to observers. The
 * first Start takes one reference on each dependency and then calls the factory's provider; the
 * Stop that brings the count to zero stops the provider first and releases the dependencies after
 * it. A failed start is undone by rollBack, which gives back just what that attempt took. Counts
 * change at once on the calling thread, whereas the published state follows through tasks on the
 * services dispatcher. Start and Stop take no lock, so callers must keep runs from overlapping.
 */
#include "FeatureSetInfoImpl.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "FeatureSetsImpl.h"
#include "ServiceEventImpl.h"
#include "draxel/Task.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice/SystemServiceEventCodesEnum.h"
#include "systemservice/SystemServiceIdsEnum.h"
#include "zarvikcoreutils/ScopedTimer.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("feature-set-info");

const char* boolText(bool value) { return value ? "true" : "false"; }

}  // namespace

FeatureSetInfoImpl::FeatureSetInfoImpl(std::shared_ptr<UnifiedFactory> factory, std::uint32_t type)
    : UnifiedBusinessObjectImpl(std::move(factory), true, "FeatureSetInfoImpl"), type_(type) {
    commitToServicesDispatcher();
}

// --- published properties ----------------------------------------------------

void FeatureSetInfoImpl::init() const {
    // The provisioned flag is looked up once, on first use. The mark is set before the factory is
    // asked, so a getter reached from within that lookup returns at once instead of recursing.
    if (initialised_) {
        return;
    }
    initialised_ = true;
    provisioned_ = getFactory()->IsFeatureSetProvisioned(type_);
}

std::uint32_t FeatureSetInfoImpl::getType() const {
    EnsureUpdateAccess(true);
    return type_;
}

void FeatureSetInfoImpl::setType(std::uint32_t type) {
    EnsureUpdateAccess(true);
    // Running init() first ties the provisioned flag to the type held before this change; a later
    // init() does not look it up again for the new type.
    init();
    type_ = type;
}

FeatureSetInfoImpl::State FeatureSetInfoImpl::getState() const {
    EnsureUpdateAccess(true);
    init();
    return state_;
}

void FeatureSetInfoImpl::setState(State state) {
    EnsureUpdateAccess(true);
    init();
    state_ = state;
}

bool FeatureSetInfoImpl::getProvisioned() const {
    EnsureUpdateAccess(true);
    init();
    return provisioned_;
}

void FeatureSetInfoImpl::setProvisioned(bool provisioned) {
    EnsureUpdateAccess(true);
    // Without this call, the first getter afterwards would run the lazy lookup and overwrite the
    // value stored here.
    init();
    provisioned_ = provisioned;
}

std::shared_ptr<FeatureSetInfoNotifiers> FeatureSetInfoImpl::getFeatureSetInfoNotifiers() {
    initNotifiers();
    return std::dynamic_pointer_cast<FeatureSetInfoNotifiers>(notifiers());
}

void FeatureSetInfoImpl::addObserver(std::weak_ptr<FeatureSetInfoObserver> observer) {
    // An observer that is already gone is handed on as an empty weak pointer.
    UnifiedBusinessObjectImpl::addObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

void FeatureSetInfoImpl::removeObserver(std::weak_ptr<FeatureSetInfoObserver> observer) {
    UnifiedBusinessObjectImpl::removeObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

void FeatureSetInfoImpl::fireOnStateChanged() { fireObservers(&FeatureSetInfoObserver::OnStateChanged); }
void FeatureSetInfoImpl::fireOnTypeChanged() { fireObservers(&FeatureSetInfoObserver::OnTypeChanged); }
void FeatureSetInfoImpl::fireOnProvisionedChanged() { fireObservers(&FeatureSetInfoObserver::OnProvisionedChanged); }

void FeatureSetInfoImpl::UpdateState(State state) {
    const std::string name = "&FeatureSetInfoImpl::UpdateStateImpl type:" + std::to_string(type_) +
                             " state:" + std::to_string(static_cast<int>(state));
    // The task holds a shared pointer to this object, so it stays alive until the update has run.
    // Until then getState() may still give the earlier state, even though the counts have moved
    // on.
    getFactory()->getServicesDispatcher()->enqueue(std::make_shared<FunctorTask<State, FeatureSetInfoImpl>>(
        shared_from_this(), &FeatureSetInfoImpl::UpdateStateImpl, state, name));
}

void FeatureSetInfoImpl::UpdateStateImpl(State state) {
    // A repeated state is dropped without a notification. Start relies on this when a second
    // explicit start queues STARTED again.
    if (getState() == state) {
        return;
    }
    setState(state);
    fireOnStateChanged();
}

// --- runs --------------------------------------------------------------------

void FeatureSetInfoImpl::appendEvent(const ServiceEventVectorPtr& events, std::uint32_t code) const {
    events->push_back(std::make_shared<ServiceEventImpl>(getFactory(), code, SystemServiceIdsEnum::SystemService,
                                                         static_cast<ServiceEventSeverityEnum::ServiceEventSeverity>(3),
                                                         true, true));
}

// The events vector doubles as the failure signal: whatever its severity, an event found after a
// dependency or the provider has run means failure. Callers must therefore pass a non-null vector
// that is empty on entry, and learn of success by finding it still empty.
void FeatureSetInfoImpl::Start(bool byInference, const std::shared_ptr<FeatureSetsImpl>& registry,
                               const ServiceEventVectorPtr& events) {
    const std::string id = std::to_string(type_);
    ZarvikCoreUtils::ScopedTimer timer("FeatureSetInfo.Start_" + id);
    DLOG_INFO(kLog, "Start requested for Feature Set " << id << " (byInference:" << boolText(byInference) << ")");
    if (starting_) {
        // Reached again through its own dependencies: counting it here would
        // keep the cycle running after its last real holder has gone.
        DLOG_ERROR(kLog, "Feature Set " << id << " is part of a dependency cycle; dependency ignored");
        return;
    }
    // Further starts count on this set alone and leave the dependencies untouched, so a running
    // set holds one reference on each of them however often it is started. An explicit start
    // followed by an inferred one gives referenceCount_ 2 and explicitCount_ 1.
    if (referenceCount_ != 0) {
        ++referenceCount_;
        DLOG_INFO(kLog,
                  "Feature Set " << id << " already started, so reference count incremented to " << referenceCount_);
        if (!byInference) {
            ++explicitCount_;
            UpdateState(FeatureSetStateEnum::STARTED);
        }
        return;
    }
    DLOG_INFO(kLog, "Feature Set " << id << " not yet started, so commencing actual start process");
    std::vector<std::uint32_t> counted;
    bool providerReached = false;
    starting_ = true;
    try {
        // Fetched before the count is raised: if this throws, referenceCount_ is still 0 and
        // rollBack has nothing to undo.
        const std::vector<std::uint32_t> dependencies = getFactory()->GetFeatureSetDependencies(type_);
        ++referenceCount_;
        if (!byInference) {
            ++explicitCount_;
            UpdateState(FeatureSetStateEnum::STARTING);
        }
        DLOG_INFO(kLog, "Starting dependencies for Feature Set " << id);
        for (std::uint32_t dependency : dependencies) {
            // With dependencies 2, 3 and 4, where 3 is not provisioned, counted holds only 2 here.
            // The roll-back releases 2 and leaves 4, which was never reached, alone.
            if (!getFactory()->IsFeatureSetProvisioned(dependency)) {
                DLOG_ERROR(kLog, "Non-provisioned dependency feature set " << dependency << " encountered");
                appendEvent(events, SystemServiceEventCodesEnum::FeatureSetNotProvisioned);
                starting_ = false;
                rollBack(byInference, false, counted, registry, events);
                return;
            }
            auto info = registry->GetFeatureSetInfoImpl(dependency);
            // Read before the call, because a set that is still starting returns without counting
            // and without adding an event. Entering it in counted would make a roll-back release a
            // reference that was never taken.
            const bool cycle = info->starting_;
            info->Start(true, registry, events);
            if (!events->empty()) {
                // A failed dependency has already released itself.
                starting_ = false;
                rollBack(byInference, false, counted, registry, events);
                return;
            }
            if (!cycle) {
                counted.push_back(dependency);
            }
        }
        DLOG_INFO(kLog, "Completed starting dependencies for Feature Set " << id);
        DLOG_INFO(kLog, "Starting Feature Set " << id);
        // The cycle guard covers the dependency walk only: a set the provider
        // starts from its own start counts this one as its dependency.
        starting_ = false;
        {
            ZarvikCoreUtils::ScopedTimer providerTimer("FeatureSetInfo.Start_" + id + "_CallingStartFeatureSet");
            // Set before the call, so a provider that throws or reports errors halfway through its
            // start is still asked to stop.
            providerReached = true;
            getFactory()->StartFeatureSet(type_, events);
        }
        if (events->empty()) {
            DLOG_INFO(kLog, "Starting Feature Set " << id << " successfully completed");
            UpdateState(byInference ? FeatureSetStateEnum::STARTED_BY_INFERENCE : FeatureSetStateEnum::STARTED);
            return;
        }
        DLOG_ERROR(kLog, "Starting Feature Set "
                             << id
                             << " failed normally due to errors, commencing stop process to roll back state and "
                                "dependencies");
    } catch (const std::exception& e) {
        // The exception may come from the dependency walk, with the guard still set; left so, each
        // later Start would be taken for a cycle and ignored.
        starting_ = false;
        DLOG_ERROR(kLog, "Starting Feature Set "
                             << id
                             << " failed abnormally due to an exception, commencing stop process to roll back state "
                                "and dependencies: "
                             << e.what());
        appendEvent(events, SystemServiceEventCodesEnum::UnknownStartFeatureSetFailure);
    } catch (...) {
        starting_ = false;
        DLOG_ERROR(kLog, "Starting Feature Set "
                             << id
                             << " failed abnormally due to an exception, commencing stop process to roll back state "
                                "and dependencies");
        appendEvent(events, SystemServiceEventCodesEnum::UnknownStartFeatureSetFailure);
    }
    rollBack(byInference, providerReached, counted, registry, events);
}

// Undoes one failed start attempt. Stop() would not do, since it walks the full dependency list
// and would also lower the counts of sets this attempt never reached, taking references that
// belong to other holders. The events already present do not hinder the release, as Stop() never
// tests them.
void FeatureSetInfoImpl::rollBack(bool byInference, bool providerReached, const std::vector<std::uint32_t>& counted,
                                  const std::shared_ptr<FeatureSetsImpl>& registry,
                                  const ServiceEventVectorPtr& events) {
    const std::string id = std::to_string(type_);
    if (referenceCount_ <= 0) {
        // The failure came before this attempt counted itself.
        return;
    }
    --referenceCount_;
    if (!byInference) {
        --explicitCount_;
    }
    DLOG_INFO(kLog, "Rolling back Feature Set " << id << ", reference count decremented to " << referenceCount_);
    UpdateState(FeatureSetStateEnum::STOPPING);
    if (providerReached) {
        stopProvider(events);
    }
    UpdateState(FeatureSetStateEnum::STOPPED);
    // Last started, first released, as in Stop().
    for (auto it = counted.rbegin(); it != counted.rend(); ++it) {
        registry->GetFeatureSetInfoImpl(*it)->Stop(true, registry, events);
    }
}

void FeatureSetInfoImpl::stopProvider(const ServiceEventVectorPtr& events) {
    const std::string id = std::to_string(type_);
    ZarvikCoreUtils::ScopedTimer providerTimer("FeatureSetInfo.Stop_" + id + "_CallingStopFeatureSet");
    // Exceptions are logged and end here, so both callers go on to publish STOPPED and release the
    // dependencies. No event is added for them.
    try {
        getFactory()->StopFeatureSet(type_, events);
    } catch (const std::exception& e) {
        DLOG_ERROR(kLog, "Stopping Feature Set " << id << " threw: " << e.what());
    } catch (...) {
        DLOG_ERROR(kLog, "Stopping Feature Set " << id << " threw an unknown exception");
    }
}

// Takes back one Start. The byInference value must match that of the start being undone, because
// explicitCount_ is lowered without a check of its own.
void FeatureSetInfoImpl::Stop(bool byInference, const std::shared_ptr<FeatureSetsImpl>& registry,
                              const ServiceEventVectorPtr& events) {
    const std::string id = std::to_string(type_);
    ZarvikCoreUtils::ScopedTimer timer("FeatureSetInfo.Stop_" + id);
    DLOG_INFO(kLog, "Stop requested for Feature Set " << id);
    // A surplus stop is ignored, which also ends the walk round a dependency cycle: if 1 and 2
    // depend on each other, stopping 1 stops 2, whose own release of 1 finds the count at 0 and
    // returns.
    if (referenceCount_ <= 0) {
        return;
    }
    --referenceCount_;
    if (!byInference) {
        --explicitCount_;
    }
    DLOG_INFO(kLog, "Feature Set " << id << " reference count decremented to " << referenceCount_);
    if (referenceCount_ > 0) {
        DLOG_INFO(kLog, "Feature Set " << id << " still has references so no actual stop performed");
        // Only dependent sets hold it now. After one explicit and one inferred start, an explicit
        // stop leaves the counts at 1 and 0, and the state goes from STARTED to
        // STARTED_BY_INFERENCE.
        if (explicitCount_ == 0) {
            UpdateState(FeatureSetStateEnum::STARTED_BY_INFERENCE);
        }
        return;
    }
    DLOG_INFO(kLog, "Stopping Feature Set " << id);
    UpdateState(FeatureSetStateEnum::STOPPING);
    stopProvider(events);
    UpdateState(FeatureSetStateEnum::STOPPED);
    DLOG_INFO(kLog, "Stopping Feature Set " << id << " successfully completed");
    DLOG_INFO(kLog, "Stopping dependencies for Feature Set " << id);
    std::vector<std::uint32_t> dependencies;
    try {
        dependencies = getFactory()->GetFeatureSetDependencies(type_);
    } catch (const std::exception& e) {
        DLOG_ERROR(kLog, "Dependencies of Feature Set " << id << " not known: " << e.what());
    } catch (...) {
        DLOG_ERROR(kLog, "Dependencies of Feature Set " << id << " not known");
    }
    // Runs after this set's provider has been asked to stop, so the set does not lose its
    // dependencies while running. A dependency with other holders merely loses one reference and
    // keeps running.
    for (auto it = dependencies.rbegin(); it != dependencies.rend(); ++it) {
        registry->GetFeatureSetInfoImpl(*it)->Stop(true, registry, events);
    }
    DLOG_INFO(kLog, "Completed stopping dependencies for Feature Set " << id);
}

}  // namespace DraxelUnified
