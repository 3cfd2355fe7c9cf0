/*
 * Turns requests for lists of feature-set ids into runs that start or stop the sets in turn and
 * report the outcome. Posted requests and synchronous ones meet in the same run methods,
 * startRun() and StopImpl(), which take the recursive run lock themselves. Each request carries
 * one event vector: problems are appended to it, and in a start run a non-empty vector means
 * failure and leads to a rollback through StopImpl(). Results leave as separate tasks on the
 * services dispatcher, or as the returned vector for a synchronous caller, who has no callback.
 */
#include "FeatureSetsImpl.h"

#include <exception>
#include <utility>

#include "FeatureSetInfoImpl.h"
#include "ServiceEventImpl.h"
#include "draxel/Task.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/TaskDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "system/ServiceEventManager.h"
#include "systemservice/SystemServiceEventCodesEnum.h"
#include "systemservice/SystemServiceIdsEnum.h"
#include "systemservice/system/SystemServiceParts.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("feature-sets");

constexpr unsigned kWorkerThreads = 1;
constexpr long kWorkerIdleSeconds = 100;

// For failures the registry detects itself. The sets append their own events to the same vector,
// so a caller receives both kinds together.
std::shared_ptr<ServiceEvent> newEvent(const std::shared_ptr<UnifiedFactory>& factory, std::uint32_t code) {
    return std::make_shared<ServiceEventImpl>(factory, code, SystemServiceIdsEnum::SystemService,
                                              static_cast<ServiceEventSeverityEnum::ServiceEventSeverity>(3), true,
                                              true);
}

}  // namespace

FeatureSetsImpl::FeatureSetsImpl(std::shared_ptr<UnifiedFactory> factory)
    : UnifiedBusinessObjectImpl(std::move(factory), true, "FeatureSetsImpl"),
      dispatcher_(std::make_shared<Processing::TaskDispatcher>("FeatureSets", kWorkerThreads, kWorkerIdleSeconds)) {
    // Comes last so that the worker in dispatcher_ already exists when the object passes to the
    // services dispatcher.
    commitToServicesDispatcher();
}

FeatureSetsImpl::~FeatureSetsImpl() = default;

void FeatureSetsImpl::addObserver(std::weak_ptr<FeatureSetsObserver> observer) {
    // An observer that has already expired reaches the base class as an empty weak pointer.
    UnifiedBusinessObjectImpl::addObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

void FeatureSetsImpl::removeObserver(std::weak_ptr<FeatureSetsObserver> observer) {
    UnifiedBusinessObjectImpl::removeObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

std::shared_ptr<FeatureSetsNotifiers> FeatureSetsImpl::getFeatureSetsNotifiers() {
    // Must precede notifiers(), whose result is cast below; the caller gets null if that object is
    // not a FeatureSetsNotifiers.
    initNotifiers();
    return std::dynamic_pointer_cast<FeatureSetsNotifiers>(notifiers());
}

std::shared_ptr<FeatureSetInfo> FeatureSetsImpl::GetFeatureSetInfo(std::uint32_t id) {
    EnsureUpdateAccess(true);
    return GetFeatureSetInfoImpl(id);
}

std::shared_ptr<FeatureSetInfoImpl> FeatureSetsImpl::GetFeatureSetInfoImpl(std::uint32_t id) {
    {
        // The inner block ends the lock before the constructor below runs. Another thread may
        // therefore insert the same id in between, which the emplace at the end settles.
        draxel::ScopedLock lock(mapLock_);
        auto found = featureSetInfos_.find(id);
        if (found != featureSetInfos_.end()) {
            return found->second;
        }
    }
    // Built outside the map lock; the first insertion wins.
    auto created = std::make_shared<FeatureSetInfoImpl>(getFactory(), id);
    draxel::ScopedLock lock(mapLock_);
    // emplace() leaves an existing entry alone, so a thread that lost the race returns the
    // winner's object and drops its own. This matters because the holder counts live in the
    // object: two objects for one id would count separately, and the provider could be started
    // twice.
    return featureSetInfos_.emplace(id, std::move(created)).first->second;
}

std::string FeatureSetsImpl::idListText(const std::vector<std::uint32_t>& ids) {
    std::string text = "[";
    for (std::uint32_t id : ids) {
        text += std::to_string(id) + ",";
    }
    return text + "]";
}

// --- posting -----------------------------------------------------------------

void FeatureSetsImpl::post(const char* runName, Run run, std::shared_ptr<FeatureSetLifecycleCallback> callback,
                           std::shared_ptr<std::vector<std::uint32_t>> ids) {
    // The task name and the runs dereference the list without a test. An empty list still makes a
    // full run, so a callback is told of success with no ids.
    if (!ids) {
        ids = std::make_shared<std::vector<std::uint32_t>>();
    }
    // The id vector is shared with the caller, not copied, so it must stay unchanged until the
    // request is finished. The event vector is new for each request; startRun() relies on it being
    // empty at the beginning.
    LifecycleParams params(std::move(callback), ids, std::make_shared<ServiceEventVector>());
    const std::string name = std::string(runName) + " " + idListText(*ids);
    // shared_from_this() requires the registry to be owned by a shared_ptr already, so nothing may
    // be posted from the constructor.
    dispatcher_->enqueue(
        std::make_shared<FunctorTask<LifecycleParams, FeatureSetsImpl>>(shared_from_this(), run, params, name));
}

void FeatureSetsImpl::Start(std::shared_ptr<FeatureSetLifecycleCallback> callback,
                            std::shared_ptr<std::vector<std::uint32_t>> ids) {
    post("&FeatureSetsImpl::StartImpl", &FeatureSetsImpl::StartImpl, std::move(callback), std::move(ids));
}

void FeatureSetsImpl::StartIfProvisioned(std::shared_ptr<FeatureSetLifecycleCallback> callback,
                                         std::shared_ptr<std::vector<std::uint32_t>> ids) {
    post("&FeatureSetsImpl::StartIfProvisionedImpl", &FeatureSetsImpl::StartIfProvisionedImpl, std::move(callback),
         std::move(ids));
}

void FeatureSetsImpl::Stop(std::shared_ptr<FeatureSetLifecycleCallback> callback,
                           std::shared_ptr<std::vector<std::uint32_t>> ids) {
    post("&FeatureSetsImpl::StopImpl", &FeatureSetsImpl::StopImpl, std::move(callback), std::move(ids));
}

void FeatureSetsImpl::postCallback(const char* name, Run callbackRun, LifecycleParams params) {
    // This is what keeps the rollback in startRun() and the synchronous runs silent: both pass a
    // null callback.
    if (!params.callback) {
        return;
    }
    // Built before the enqueue because params is moved from there, after which its id list can no
    // longer be read.
    const std::string taskName = std::string(name) + " " + idListText(*params.ids);
    getFactory()->getServicesDispatcher()->enqueue(std::make_shared<FunctorTask<LifecycleParams, FeatureSetsImpl>>(
        shared_from_this(), callbackRun, std::move(params), taskName));
}

// --- runs --------------------------------------------------------------------

FeatureSetsImpl::Provisioning FeatureSetsImpl::provisioningOf(std::uint32_t id) {
    // An exception becomes a third answer instead of ending the run, and the callers treat it
    // differently: a start fails on Unknown, while a stop goes ahead.
    try {
        return getFactory()->IsFeatureSetProvisioned(id) ? Provisioning::Yes : Provisioning::No;
    } catch (const std::exception& e) {
        DLOG_ERROR(kLog, "Provisioning of feature set " << id << " not known: " << e.what());
    } catch (...) {
        DLOG_ERROR(kLog, "Provisioning of feature set " << id << " not known");
    }
    return Provisioning::Unknown;
}

void FeatureSetsImpl::StartImpl(LifecycleParams params) { startRun(params, false); }

void FeatureSetsImpl::StartIfProvisionedImpl(LifecycleParams params) { startRun(params, true); }

// Works through the ids in order and gives up at the first one that leaves an event. Example: ids
// 1300 and 1001, of which 1001 is not provisioned. A plain start brings up 1300, adds an event for
// 1001, stops 1300 again and reports failure with [1300,1001,]. With onlyProvisioned, 1001 is
// skipped and success is reported with [1300,].
void FeatureSetsImpl::startRun(const LifecycleParams& params, bool onlyProvisioned) {
    const char* runName = onlyProvisioned ? "StartIfProvisionedImpl" : "StartImpl";
    DLOG_DEBUG(kLog, " FeatureSetsImpl." << runName << " obtaining lock");
    // Taken again by a synchronous caller that already holds it, and once more by StopImpl() in
    // the rollback; both depend on the mutex being recursive.
    draxel::ScopedLock lock(lock_);
    DLOG_DEBUG(kLog, " FeatureSetsImpl." << runName << " obtained lock.");
    DLOG_INFO(kLog, (onlyProvisioned ? "Starting Feature Sets if provisioned" : "Starting Feature Sets"));
    // Holds just the ids this run has started: the rollback must not release holders that other
    // requests added, and the success callback reports this list.
    auto started = std::make_shared<std::vector<std::uint32_t>>();
    const std::shared_ptr<FeatureSetsImpl> self = shared_from_this();
    for (std::uint32_t id : *params.ids) {
        if (onlyProvisioned) {
            DLOG_INFO(kLog, "Starting Feature Set " << id << "if provisioned");
        } else {
            DLOG_INFO(kLog, "Starting Feature Set " << id);
        }
        const Provisioning provisioning = provisioningOf(id);
        const bool provisioned = provisioning == Provisioning::Yes;
        if (provisioned) {
            // False marks an explicit holder, the kind StopImpl() drops again. Start() does not
            // throw; its failures show up as events, which the test below picks up.
            GetFeatureSetInfoImpl(id)->Start(false, self, params.events);
        } else if (provisioning == Provisioning::Unknown) {
            // The check itself failed: an exception in a start, not a set
            // known to be unprovisioned.
            params.events->push_back(
                newEvent(getFactory(), SystemServiceEventCodesEnum::UnknownStartFeatureSetFailure));
        } else if (onlyProvisioned) {
            DLOG_WARNING(kLog, "Non-provisioned feature set " << id << " encountered");
        } else {
            DLOG_ERROR(kLog, "Non-provisioned feature set " << id << " encountered");
            params.events->push_back(newEvent(getFactory(), SystemServiceEventCodesEnum::FeatureSetNotProvisioned));
        }
        // One test covers a failed check, an unprovisioned id and a failed Start(). Since the
        // vector began empty and each earlier id passed here, the events belong to the current id.
        if (!params.events->empty()) {
            DLOG_ERROR(kLog, (onlyProvisioned ? "Starting Featuresets if provisioned failed with errors"
                                              : "Starting Featuresets failed with errors"));
            // The null callback suppresses a stopped notice, and the shared event vector collects
            // what the stops add. The run lock is still held, so no other run gets in between the
            // failure and the end of the rollback.
            StopImpl(LifecycleParams(nullptr, started, params.events));
            // Posted after the rollback, so the events are complete. It passes the ids as
            // requested, not just those that had been started.
            postCallback("&FeatureSetsImpl::StartFailedCallbackImpl", &FeatureSetsImpl::StartFailedCallbackImpl,
                         params);
            return;
        }
        if (provisioned) {
            // Reached only without events. A set whose Start() failed has already undone its own
            // count and must not be stopped a second time by the rollback.
            started->push_back(id);
        }
        if (onlyProvisioned) {
            DLOG_INFO(kLog, "Starting Feature Set " << id << " if provisioned completed");
        } else {
            DLOG_INFO(kLog, "Starting Feature Set " << id << " completed");
        }
    }
    DLOG_INFO(kLog,
              (onlyProvisioned ? "Starting Feature Sets if provisioned completed" : "Starting Feature Sets completed"));
    postCallback("&FeatureSetsImpl::StartedCallbackImpl", &FeatureSetsImpl::StartedCallbackImpl,
                 LifecycleParams(params.callback, started, params.events));
}

// Unlike a start run, this goes on to the next id whatever events the stops add, so one failing
// provider does not keep the others running.
void FeatureSetsImpl::StopImpl(LifecycleParams params) {
    DLOG_DEBUG(kLog, " FeatureSetsImpl.StopImpl obtaining lock");
    draxel::ScopedLock lock(lock_);
    DLOG_DEBUG(kLog, " FeatureSetsImpl.StopImpl obtained lock.");
    DLOG_INFO(kLog, "Stopping Feature Sets");
    const std::shared_ptr<FeatureSetsImpl> self = shared_from_this();
    for (std::uint32_t id : *params.ids) {
        // A set whose provisioning cannot be told is stopped all the same:
        // skipping it would leave it running.
        if (provisioningOf(id) != Provisioning::No) {
            // Drops one explicit holder. The set keeps running while other requests or dependent
            // sets still hold it.
            GetFeatureSetInfoImpl(id)->Stop(false, self, params.events);
        } else {
            DLOG_ERROR(kLog, "An attempt to stop a featureset which is not provisioned, was ignored");
        }
    }
    DLOG_INFO(kLog, "Stopping Feature Sets Completed");
    // Passes the full request, so the callback's list also contains ids that were ignored above.
    postCallback("&FeatureSetsImpl::StoppedCallbackImpl", &FeatureSetsImpl::StoppedCallbackImpl, params);
}

ServiceEventVectorPtr FeatureSetsImpl::runSynchronously(std::uint32_t id, bool start) {
    // Count and value: a vector with one element, id. The null callback leaves the returned events
    // as the only report.
    LifecycleParams params(nullptr, std::make_shared<std::vector<std::uint32_t>>(1, id),
                           std::make_shared<ServiceEventVector>());
    const bool onDispatcher = getFactory()->getServicesDispatcher()->checkForUpdateAccess();
    if (onDispatcher) {
        // A run in progress may be waiting for this very thread (a provider
        // posting to the dispatcher and waiting): waiting for the run here
        // would never end.
        if (!lock_.tryLock()) {
            DLOG_ERROR(kLog, "Synchronous " << (start ? "start" : "stop") << " of feature set " << id
                                            << " refused on the services dispatcher while a run is in progress");
            params.events->push_back(
                newEvent(getFactory(), start ? SystemServiceEventCodesEnum::UnknownStartFeatureSetFailure
                                             : SystemServiceEventCodesEnum::Unknown));
            return params.events;
        }
    } else {
        lock_.lock();
    }
    // The lock was taken by hand in one of two ways, so no scope releases it. Both exits must
    // unlock, or later runs on other threads would wait forever.
    try {
        if (start) {
            StartImpl(params);
        } else {
            StopImpl(params);
        }
    } catch (...) {
        lock_.unlock();
        throw;
    }
    lock_.unlock();
    return params.events;
}

ServiceEventVectorPtr FeatureSetsImpl::StartSynchronously(std::uint32_t id) { return runSynchronously(id, true); }

ServiceEventVectorPtr FeatureSetsImpl::StopSynchronously(std::uint32_t id) { return runSynchronously(id, false); }

void FeatureSetsImpl::Destroy() { getFactory()->Destroy(); }

// --- callbacks (services dispatcher) -------------------------------------------

void FeatureSetsImpl::StartedCallbackImpl(LifecycleParams params) { params.callback->OnFeatureSetsStarted(params.ids); }

// The callback is used without a test here and in the two other callback methods; postCallback()
// queues them only for a non-null one, and a direct caller must ensure the same.
void FeatureSetsImpl::StartFailedCallbackImpl(LifecycleParams params) {
    params.callback->OnFeatureSetsStartFailed(params.ids, params.events);
}

void FeatureSetsImpl::StoppedCallbackImpl(LifecycleParams params) {
    auto service = std::dynamic_pointer_cast<SystemServiceParts>(
        getFactory()->getService(SystemServiceParts::kSystemServiceTypeId));
    auto manager = service ? service->getEventManager() : nullptr;
    // OnFeatureSetsStopped() carries no events, so they go to the event manager, and before the
    // callback is told. Without a service or manager they are dropped, but the callback is still
    // called.
    if (manager) {
        for (const auto& event : *params.events) {
            manager->addEvent(event);
        }
    }
    params.callback->OnFeatureSetsStopped(params.ids);
}

}  // namespace DraxelUnified
