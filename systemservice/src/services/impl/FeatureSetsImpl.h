#pragma once
// The feature-set registry: starts and stops feature sets by id for the
// start-up handler and the rest of the system service. Each id has one
// FeatureSetInfoImpl that counts its holders and brings its dependencies up
// and down; a start that fails midway is rolled back. Outcomes go to a
// FeatureSetLifecycleCallback on the services dispatcher thread.
//
// Threads: Start(), StartIfProvisioned() and Stop() may be called on any
// thread and only post; their runs execute one at a time, in request order,
// on the registry's own worker thread "FeatureSets", each holding the run
// lock from start to end, so providers are never called concurrently by the
// registry. StartSynchronously() and StopSynchronously() run on the calling
// thread under the same lock and so wait for a run in progress; called on the
// services dispatcher thread while a run is in progress they do not wait (the
// run may itself be waiting for the dispatcher) but are refused at once: the
// answer then holds one event, code 2 for a start, code 1 for a stop, and
// nothing was started or stopped. Callbacks and state updates are posted to
// the services dispatcher; a run never waits for them. The per-id map has its
// own lock, held only for a lookup or an insertion, never while a provider
// runs.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "draxel/Mutex.h"
#include "draxel/ThreadAnnotations.h"
#include "servicesframework/ServiceEventTypes.h"
#include "servicesframework/UnifiedBusinessObjectImpl.h"
#include "systemservice/FeatureSets.h"
#include "systemservice/records/FeatureSetLifecycleCallback.h"

namespace DraxelUnified {

class FeatureSetInfoImpl;
class UnifiedFactory;
namespace Processing {
class TaskDispatcher;
}

// One request: its callback (may be null), ids and the event vector that
// everything the request does appends to. Copies share the three pointers.
struct LifecycleParams {
    LifecycleParams(std::shared_ptr<FeatureSetLifecycleCallback> callback,
                    std::shared_ptr<std::vector<std::uint32_t>> ids, ServiceEventVectorPtr events)
        : callback(std::move(callback)), ids(std::move(ids)), events(std::move(events)) {}
    std::shared_ptr<FeatureSetLifecycleCallback> callback;
    std::shared_ptr<std::vector<std::uint32_t>> ids;
    ServiceEventVectorPtr events;
};

class FeatureSetsImpl : public UnifiedBusinessObjectImpl,
                        public virtual FeatureSets,
                        public std::enable_shared_from_this<FeatureSetsImpl> {
public:
    // Any thread (built detached). Creates the worker "FeatureSets" (one
    // thread, 100 s idle).
    explicit FeatureSetsImpl(std::shared_ptr<UnifiedFactory> factory);
    ~FeatureSetsImpl() override;

    void initNotifiers() override;
    using UnifiedBusinessObjectImpl::addObserver;
    using UnifiedBusinessObjectImpl::commitToServicesDispatcher;
    using UnifiedBusinessObjectImpl::removeObserver;
    void addObserver(std::weak_ptr<FeatureSetsObserver> observer) override;
    void removeObserver(std::weak_ptr<FeatureSetsObserver> observer) override;
    std::shared_ptr<FeatureSetsNotifiers> getFeatureSetsNotifiers() override;

    // Dispatcher thread (throws the dispatcher-access exception elsewhere):
    // the object of `id`, created on first use.
    std::shared_ptr<FeatureSetInfo> GetFeatureSetInfo(std::uint32_t id) override;
    // Any thread: the object of `id`, created on first use.
    std::shared_ptr<FeatureSetInfoImpl> GetFeatureSetInfoImpl(std::uint32_t id) EXCLUDES(mapLock_);

    // Any thread; post the run and return. A null `ids` counts as empty.
    // Start: a non-provisioned id or any event fails the request (what it
    // started is stopped again, OnFeatureSetsStartFailed with all ids and
    // events). StartIfProvisioned: non-provisioned ids are skipped. Stop:
    // never fails; without a callback its events are dropped, with one they
    // go to the system service's event manager first.
    void Start(std::shared_ptr<FeatureSetLifecycleCallback> callback,
               std::shared_ptr<std::vector<std::uint32_t>> ids) override;
    void StartIfProvisioned(std::shared_ptr<FeatureSetLifecycleCallback> callback,
                            std::shared_ptr<std::vector<std::uint32_t>> ids) override;
    void Stop(std::shared_ptr<FeatureSetLifecycleCallback> callback,
              std::shared_ptr<std::vector<std::uint32_t>> ids) override;

    // The start (stop) run for one id on the calling thread, without a
    // callback; the events it collected, empty on success. See the header
    // comment for a call on the dispatcher thread while a run is in progress.
    ServiceEventVectorPtr StartSynchronously(std::uint32_t id) override;
    ServiceEventVectorPtr StopSynchronously(std::uint32_t id) override;

    // Destroys every distinct feature-set adapter of the factory once.
    void Destroy() override;

    // The runs, on the worker thread (or a synchronous caller).
    void StartImpl(LifecycleParams params) EXCLUDES(mapLock_);
    void StartIfProvisionedImpl(LifecycleParams params) EXCLUDES(mapLock_);
    void StopImpl(LifecycleParams params) EXCLUDES(mapLock_);
    // The callbacks, on the services dispatcher thread.
    void StartedCallbackImpl(LifecycleParams params);
    void StartFailedCallbackImpl(LifecycleParams params);
    void StoppedCallbackImpl(LifecycleParams params);

    // "[1300,1001,]" for ids 1300 and 1001; "[]" for none.
    static std::string idListText(const std::vector<std::uint32_t>& ids);

private:
    using Run = void (FeatureSetsImpl::*)(LifecycleParams);
    void post(const char* runName, Run run, std::shared_ptr<FeatureSetLifecycleCallback> callback,
              std::shared_ptr<std::vector<std::uint32_t>> ids);
    void postCallback(const char* name, Run callbackRun, LifecycleParams params);
    void startRun(const LifecycleParams& params, bool onlyProvisioned) EXCLUDES(mapLock_);
    ServiceEventVectorPtr runSynchronously(std::uint32_t id, bool start) EXCLUDES(mapLock_);
    // The factory's answer; Unknown when asking it threw.
    enum class Provisioning { Yes, No, Unknown };
    Provisioning provisioningOf(std::uint32_t id);

    draxel::Mutex mapLock_;
    std::map<std::uint32_t, std::shared_ptr<FeatureSetInfoImpl>> featureSetInfos_ GUARDED_BY(mapLock_);
    std::shared_ptr<Processing::TaskDispatcher> dispatcher_;
    // Held for the whole of every run; recursive.
    draxel::Mutex lock_;
};

}  // namespace DraxelUnified
