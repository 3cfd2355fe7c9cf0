// The feature-set registry and the per-set objects, against the real
// services dispatcher pumped by the test thread, the registry's own worker,
// the real system service and the real configuration feature set 1300.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "FeatureSetInfoImpl.h"
#include "FeatureSetTestSupport.h"
#include "configservice/ConfigAdapter.h"
#include "configservice/ConfigFeatureSet.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/UnifiedException.h"
#include "system/ServiceEventManager.h"

using namespace DraxelUnified;
using namespace featuretest;
using Set = TestFeatureSets::Set;
using Failure = TestFeatureSets::Failure;
using Journal = std::vector<std::string>;

namespace {

// The journal writes ids in decimal, so "start:2001" stands for A, "start:2002" for B,
// "start:2003" for C and "start:2004" for D in the expectations below.
constexpr std::uint32_t A = 2001, B = 2002, C = 2003, D = 2004;
constexpr std::uint32_t kNotProvisioned = 2999;

// The other fields keep their defaults, so the set is provisioned, starts without failure and adds
// no event when it stops.
Set dependsOn(Ids dependencies) {
    Set set;
    set.dependencies = std::move(dependencies);
    return set;
}

Set notProvisioned() {
    Set set;
    set.provisioned = false;
    return set;
}

// The two counts are read through the implementation object on the test thread. They are settled
// when read after answerOf, because that flushes the registry's queue and the dispatcher before it
// returns.
class FeatureSetsTest : public FeatureSetFixture {
protected:
    std::int32_t count(std::uint32_t id) { return registry->GetFeatureSetInfoImpl(id)->getReferenceCount(); }
    std::int32_t explicitCount(std::uint32_t id) { return registry->GetFeatureSetInfoImpl(id)->getExplicitCount(); }
};

// OnStateChanged carries no value, so the recorder asks the info object for its state at the
// moment of the call. It therefore logs the sequence an observer on the dispatcher would see, not
// just the last state.
class StateRecorder : public FeatureSetInfoObserver {
public:
    explicit StateRecorder(std::shared_ptr<FeatureSetInfo> info) : info_(std::move(info)) {}
    void OnInfoChanged() override {}
    void OnGuidChanged() override {}
    void OnTypeChanged() override {}
    void OnProvisionedChanged() override {}
    void OnStateChanged() override { states.push_back(info_->getState()); }
    std::vector<FeatureSetStateEnum::FeatureSetState> states;

private:
    std::shared_ptr<FeatureSetInfo> info_;
};

}  // namespace

// Follows both counters of B through its life: 1 held by A with 0 explicit, then 2 with 1
// explicit, then 1 after A stops, then stopped. The state tells the two kinds of holder apart:
// STARTED_BY_INFERENCE while the explicit count is 0, STARTED once it is 1.
TEST_F(FeatureSetsTest, DependencyStartsByInferenceAndAnExplicitStartOnlyCounts) {
    defineSets({{A, dependsOn({B})}, {B, Set{}}});

    auto answer = answerOf([&](auto callback) { registry->Start(callback, ids({A})); });
    EXPECT_EQ(answer.kind, "started");
    // The answer names the ids that were asked for. B was started along the way but is not
    // reported.
    EXPECT_EQ(answer.ids, Ids({A}));
    EXPECT_EQ(provider->journal(), Journal({"start:2002", "start:2001"}));
    EXPECT_EQ(stateOf(A), FeatureSetStateEnum::STARTED);
    EXPECT_EQ(stateOf(B), FeatureSetStateEnum::STARTED_BY_INFERENCE);
    EXPECT_EQ(count(A), 1);
    EXPECT_EQ(explicitCount(A), 1);
    EXPECT_EQ(count(B), 1);
    EXPECT_EQ(explicitCount(B), 0);

    // An explicit start of the running dependency only counts.
    answerOf([&](auto callback) { registry->Start(callback, ids({B})); });
    // Still the two entries of the first request: B's provider is not called a second time, only
    // its counters move.
    EXPECT_EQ(provider->journal().size(), 2u);
    EXPECT_EQ(count(B), 2);
    EXPECT_EQ(explicitCount(B), 1);
    EXPECT_EQ(stateOf(B), FeatureSetStateEnum::STARTED);

    // Stopping A leaves B to its explicit holder.
    answerOf([&](auto callback) { registry->Stop(callback, ids({A})); });
    EXPECT_EQ(provider->journal(), Journal({"start:2002", "start:2001", "stop:2001"}));
    EXPECT_EQ(count(B), 1);
    EXPECT_EQ(stateOf(B), FeatureSetStateEnum::STARTED);
    EXPECT_EQ(stateOf(A), FeatureSetStateEnum::STOPPED);

    answerOf([&](auto callback) { registry->Stop(callback, ids({B})); });
    EXPECT_EQ(provider->journal().back(), "stop:2002");
    EXPECT_EQ(stateOf(B), FeatureSetStateEnum::STOPPED);
}

// The reference count decides when the provider is called: the first start takes it from 0 to 1
// and starts it, the second makes it 2. The first stop leaves 1, so the provider keeps running
// until the second stop brings it to 0.
TEST_F(FeatureSetsTest, TwoStartsOfOneSetStartItsProviderOnceAndNeedTwoStops) {
    defineSets({{A, Set{}}});
    // This request has no callback to wait for. Runs execute in order, so the answer to the second
    // start also shows that this one has ended.
    registry->Start(nullptr, ids({A}));
    answerOf([&](auto callback) { registry->Start(callback, ids({A})); });
    EXPECT_EQ(provider->journal(), Journal({"start:2001"}));
    EXPECT_EQ(count(A), 2);

    answerOf([&](auto callback) { registry->Stop(callback, ids({A})); });
    EXPECT_TRUE(provider->isStarted(A));
    EXPECT_EQ(stateOf(A), FeatureSetStateEnum::STARTED);
    answerOf([&](auto callback) { registry->Stop(callback, ids({A})); });
    EXPECT_FALSE(provider->isStarted(A));
    EXPECT_EQ(stateOf(A), FeatureSetStateEnum::STOPPED);
}

// Starting goes depth first through the dependency lists: A needs B and C, C needs D, which gives
// B, D, C, A. Stopping is the exact mirror, A, C, D, B, so no provider loses a dependency while it
// still runs.
TEST_F(FeatureSetsTest, ASetStopsBeforeItsDependenciesWhichStopInReverseOrder) {
    defineSets({{A, dependsOn({B, C})}, {B, Set{}}, {C, dependsOn({D})}, {D, Set{}}});
    answerOf([&](auto callback) { registry->Start(callback, ids({A})); });
    EXPECT_EQ(provider->journal(), Journal({"start:2002", "start:2004", "start:2003", "start:2001"}));
    provider->clearJournal();

    answerOf([&](auto callback) { registry->Stop(callback, ids({A})); });
    EXPECT_EQ(provider->journal(), Journal({"stop:2001", "stop:2003", "stop:2004", "stop:2002"}));
    for (std::uint32_t id : {A, B, C, D}) {
        EXPECT_EQ(stateOf(id), FeatureSetStateEnum::STOPPED) << id;
        EXPECT_EQ(count(id), 0) << id;
    }
}

// The failure falls in the middle of A's dependency list on purpose. B has been counted by then
// and must be released, while D comes after the failing id and has not been counted for A.
// Releasing the whole list instead would take D from 1 to 0 and stop it under its own holder.
TEST_F(FeatureSetsTest, NonProvisionedDependencyRollsBackOnlyWhatTheAttemptCounted) {
    // D runs for its own holder; A needs B, then a set that is not
    // provisioned, then D.
    defineSets({{A, dependsOn({B, kNotProvisioned, D})}, {B, Set{}}, {D, Set{}}, {kNotProvisioned, notProvisioned()}});
    answerOf([&](auto callback) { registry->Start(callback, ids({D})); });
    // Drops D's own start from the journal, so that the expectation below holds the failed attempt
    // and its roll-back alone.
    provider->clearJournal();

    auto answer = answerOf([&](auto callback) { registry->Start(callback, ids({A})); });
    EXPECT_EQ(answer.kind, "startFailed");
    EXPECT_EQ(answer.ids, Ids({A}));
    EXPECT_EQ(answer.codes, std::vector<std::uint32_t>({3}));
    // B was started and released again; A's provider was never reached, so
    // it is not stopped either; D keeps its holder.
    EXPECT_EQ(provider->journal(), Journal({"start:2002", "stop:2002"}));
    EXPECT_EQ(stateOf(A), FeatureSetStateEnum::STOPPED);
    EXPECT_EQ(count(A), 0);
    EXPECT_EQ(count(B), 0);
    EXPECT_EQ(count(D), 1);
    EXPECT_TRUE(provider->isStarted(D));
    EXPECT_EQ(stateOf(D), FeatureSetStateEnum::STARTED);
}

// Same rule as for dependencies, but across the ids of one request: A has already started when
// 2999 fails, so it is stopped again, and B, which follows, is not reached.
TEST_F(FeatureSetsTest, NonProvisionedIdFailsTheRequestAndStopsWhatItStarted) {
    defineSets({{A, Set{}}, {kNotProvisioned, notProvisioned()}});
    auto answer = answerOf([&](auto callback) { registry->Start(callback, ids({A, kNotProvisioned, B})); });
    EXPECT_EQ(answer.kind, "startFailed");
    // A failure reports the whole requested list, including the ids that were started and rolled
    // back and the one that was not tried.
    EXPECT_EQ(answer.ids, Ids({A, kNotProvisioned, B}));
    EXPECT_EQ(answer.codes, std::vector<std::uint32_t>({3}));
    EXPECT_EQ(provider->journal(), Journal({"start:2001", "stop:2001"}));
    EXPECT_EQ(stateOf(A), FeatureSetStateEnum::STOPPED);
}

// A provider can fail in two ways, and both end in the same roll-back. An exception is reported as
// code 2, while an event the provider adds itself, here 42, is passed on with its own code.
TEST_F(FeatureSetsTest, FailingProviderEndsTheRequestWithItsCodeAndStopped) {
    struct Case {
        Failure failure;
        std::uint32_t code;
    };
    // Both cases use the same ids and the same registry, so the second one relies on the first
    // leaving A and B stopped with nothing counted.
    for (const Case& c : {Case{Failure::Throws, 2}, Case{Failure::AddsEvent, 42}}) {
        SCOPED_TRACE(c.code);
        provider->clearJournal();
        Set failing = dependsOn({B});
        // In either mode the provider journals the start first and then leaves without marking the
        // set as started, like one that broke off half-way.
        failing.startFailure = c.failure;
        defineSets({{A, failing}, {B, Set{}}});
        auto answer = answerOf([&](auto callback) { registry->Start(callback, ids({A})); });
        EXPECT_EQ(answer.kind, "startFailed");
        EXPECT_EQ(answer.codes, std::vector<std::uint32_t>({c.code}));
        // The provider was reached, so it is stopped; then its dependency.
        EXPECT_EQ(provider->journal(), Journal({"start:2002", "start:2001", "stop:2001", "stop:2002"}));
        EXPECT_EQ(stateOf(A), FeatureSetStateEnum::STOPPED);
        EXPECT_EQ(stateOf(B), FeatureSetStateEnum::STOPPED);
        EXPECT_EQ(count(A), 0);
    }
}

// The check behaves differently in the two directions. A start cannot go on without an answer and
// fails with code 2, but a stop has to release what is held even if the provider can no longer say
// whether it is provisioned.
TEST_F(FeatureSetsTest, AThrowingProvisioningCheckFailsAStartWithCodeTwoAndAStopGoesOn) {
    defineSets({{A, Set{}}});
    ASSERT_EQ(answerOf([&](auto callback) { registry->Start(callback, ids({A})); }).kind, "started");
    Set throwing;
    throwing.provisioningThrows = true;
    // A is redefined while it runs, so its check worked for the start and throws from here on. B
    // has the throwing check from its first start.
    defineSets({{A, throwing}, {B, throwing}});

    auto failed = answerOf([&](auto callback) { registry->Start(callback, ids({B})); });
    EXPECT_EQ(failed.kind, "startFailed");
    EXPECT_EQ(failed.codes, std::vector<std::uint32_t>({2}));

    // B's failed start must not have touched A, otherwise the stop below would have nothing to
    // release.
    ASSERT_EQ(count(A), 1);
    answerOf([&](auto callback) { registry->Stop(callback, ids({A})); });
    EXPECT_EQ(count(A), 0);
    EXPECT_EQ(stateOf(A), FeatureSetStateEnum::STOPPED);
}

// Start treats an unprovisioned id as a failure, while StartIfProvisioned drops it and goes on:
// from 2999 and 2002 only 2002 is started and named in the answer. An empty or null list has
// nothing to start and counts as success.
TEST_F(FeatureSetsTest, EmptyRequestsAndStartIfProvisioned) {
    defineSets({{B, Set{}}, {kNotProvisioned, notProvisioned()}});
    auto empty = answerOf([&](auto callback) { registry->Start(callback, ids({})); });
    EXPECT_EQ(empty.kind, "started");
    EXPECT_TRUE(empty.ids.empty());
    // The recorder dereferences the list it is given, so this also requires the registry to answer
    // a null request with a real list.
    auto nullList = answerOf([&](auto callback) { registry->Start(callback, nullptr); });
    EXPECT_EQ(nullList.kind, "started");

    auto answer = answerOf([&](auto callback) { registry->StartIfProvisioned(callback, ids({kNotProvisioned, B})); });
    EXPECT_EQ(answer.kind, "started");
    EXPECT_EQ(answer.ids, Ids({B}));
    EXPECT_TRUE(provider->isStarted(B));
}

// The events a provider adds while stopping go to the event manager if the request has a callback,
// and are dropped if it has none.
TEST_F(FeatureSetsTest, StopEventsReachTheEventManagerOnlyWithACallback) {
    Set noisy;
    noisy.stopAddsEvent = true;
    defineSets({{A, noisy}, {kNotProvisioned, notProvisioned()}});
    auto manager = service->getEventManager();
    // Counts the provider's stop event, code 43, afresh on each call, so events from other sources
    // do not disturb the totals.
    auto stopEvents = [&] {
        const auto events = manager->getEvents();
        return std::count_if(events->begin(), events->end(), [](const auto& e) { return e->getCode() == 43u; });
    };

    answerOf([&](auto callback) { registry->Start(callback, ids({A})); });
    registry->Stop(nullptr, ids({A}));
    // Without a callback there is no answer to wait for. The marker request that flush queues runs
    // after the stop, so its answer shows that the stop is over.
    flush();
    EXPECT_FALSE(provider->isStarted(A));
    EXPECT_EQ(stopEvents(), 0);

    answerOf([&](auto callback) { registry->Start(callback, ids({A})); });
    // A non-provisioned id in a stop is skipped; the stop still answers.
    auto answer = answerOf([&](auto callback) { registry->Stop(callback, ids({kNotProvisioned, A})); });
    EXPECT_EQ(answer.kind, "stopped");
    EXPECT_EQ(answer.ids, Ids({kNotProvisioned, A}));
    // The total covers both stops. It is 1 because the first one, without a callback, left nothing
    // behind.
    EXPECT_EQ(stopEvents(), 1);
}

// The task names carry the ids in request order, each followed by a comma, so an empty list shows
// as []. The capture has to exist before the first request and keep Debug messages to find them.
TEST_F(FeatureSetsTest, RequestsAndCallbacksAreQueuedUnderTheirNames) {
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    // Only 1001 belongs to the test provider. The other id in the request, 1300, is served by the
    // real configuration feature set.
    defineSets({{1001, Set{}}});
    answerOf([&](auto callback) { registry->Start(callback, ids({1300, 1001})); });
    EXPECT_TRUE(capture.contains("&FeatureSetsImpl::StartImpl [1300,1001,]"));
    EXPECT_TRUE(capture.contains("&FeatureSetsImpl::StartedCallbackImpl [1300,1001,]"));
    answerOf([&](auto callback) { registry->StartIfProvisioned(callback, ids({})); });
    EXPECT_TRUE(capture.contains("&FeatureSetsImpl::StartIfProvisionedImpl []"));
    answerOf([&](auto callback) { registry->Stop(callback, ids({1001})); });
    EXPECT_TRUE(capture.contains("&FeatureSetsImpl::StopImpl [1001,]"));
    EXPECT_TRUE(capture.contains("&FeatureSetInfoImpl::UpdateStateImpl type:1001 state:3"));
}

// A from the test provider depends on a set from another adapter, so the registry has to find the
// right provider for each id. The real adapter writes no journal and is asked directly whether it
// runs.
TEST_F(FeatureSetsTest, RealConfigurationFeatureSetStartsBesideTestSets) {
    defineSets({{A, dependsOn({ConfigAdapter::kFeatureSetId})}});
    auto adapter = std::dynamic_pointer_cast<ConfigAdapter>(factory->getFeatureSet<ConfigFeatureSet>());
    ASSERT_TRUE(adapter);
    // If the real set were not provisioned, A's start would fail for that reason, so the test ends
    // here instead of reporting a misleading result below.
    ASSERT_TRUE(adapter->IsFeatureSetProvisioned(ConfigAdapter::kFeatureSetId));

    auto answer = answerOf([&](auto callback) { registry->Start(callback, ids({A})); });
    EXPECT_EQ(answer.kind, "started");
    EXPECT_TRUE(adapter->IsFeatureSetStarted(ConfigAdapter::kFeatureSetId));
    EXPECT_EQ(stateOf(ConfigAdapter::kFeatureSetId), FeatureSetStateEnum::STARTED_BY_INFERENCE);

    answerOf([&](auto callback) { registry->Stop(callback, ids({A})); });
    EXPECT_FALSE(adapter->IsFeatureSetStarted(ConfigAdapter::kFeatureSetId));
    EXPECT_EQ(stateOf(ConfigAdapter::kFeatureSetId), FeatureSetStateEnum::STOPPED);
}

// The synchronous calls give back the event vector itself instead of using a callback. An empty
// vector means success, and failures use the same codes as the queued requests, 3 for a set that
// is not provisioned. The provider's state can be checked without pumping.
TEST_F(FeatureSetsTest, SynchronousStartAndStopAnswerWithTheirEvents) {
    defineSets({{A, Set{}}, {kNotProvisioned, notProvisioned()}});
    auto started = registry->StartSynchronously(A);
    ASSERT_TRUE(started);
    EXPECT_TRUE(started->empty());
    EXPECT_TRUE(provider->isStarted(A));
    EXPECT_EQ(count(A), 1);

    EXPECT_TRUE(registry->StopSynchronously(A)->empty());
    EXPECT_FALSE(provider->isStarted(A));
    EXPECT_EQ(codes(registry->StartSynchronously(kNotProvisioned)), std::vector<std::uint32_t>({3}));

    // The real configuration feature set, synchronously on the dispatcher thread.
    EXPECT_TRUE(registry->StartSynchronously(ConfigAdapter::kFeatureSetId)->empty());
    EXPECT_TRUE(factory->IsFeatureSetStarted(ConfigAdapter::kFeatureSetId));
    EXPECT_TRUE(registry->StopSynchronously(ConfigAdapter::kFeatureSetId)->empty());
    EXPECT_FALSE(factory->IsFeatureSetStarted(ConfigAdapter::kFeatureSetId));
}

// The test thread is the one that pumps the dispatcher. If a synchronous call made here waited for
// A's run, that run would wait for the pump and the pump for the run, and neither would end. The
// call is therefore refused at once, with code 2 for a start and 1 for a stop.
TEST_F(FeatureSetsTest, SynchronousCallOnTheDispatcherIsRefusedWhileARunWaitsForIt) {
    // A's provider waits for the services dispatcher, as providers that
    // change business objects do.
    std::atomic<bool> entered{false};
    Set waiting;
    auto dispatcher = factory->getServicesDispatcher();
    waiting.onStart = [&entered, dispatcher] {
        entered = true;
        dispatcher->enqueueBlock([] {}, "provider waits for the dispatcher");
    };
    defineSets({{A, waiting}, {B, Set{}}});
    auto callback = std::make_shared<RecordingLifecycle>();
    registry->Start(callback, ids({A}));
    // Waits without pumping. Pumping here would let the provider's block run and A's start finish
    // before the refused calls are made.
    ASSERT_TRUE(zarviktest::waitFor([&] { return entered.load(); }));

    EXPECT_EQ(codes(registry->StartSynchronously(B)), std::vector<std::uint32_t>({2}));
    EXPECT_EQ(codes(registry->StopSynchronously(A)), std::vector<std::uint32_t>({1}));
    EXPECT_FALSE(provider->isStarted(B));

    // Now the dispatcher is pumped, the provider's block runs and A's start completes as if
    // nothing had happened. The count of 1 below shows that the refused stop released nothing.
    ASSERT_TRUE(pumpUntil([&] { return !callback->answers.empty(); }));
    EXPECT_EQ(callback->answers.front().kind, "started");
    EXPECT_EQ(count(A), 1);
}

// A caller on another thread may wait, because it does not keep the dispatcher from being pumped.
// B's start then follows A's in the journal and succeeds with no events.
TEST_F(FeatureSetsTest, SynchronousCallOffTheDispatcherWaitsForTheRunInProgress) {
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    Set slow;
    slow.onStart = [&] {
        entered = true;
        zarviktest::waitFor([&] { return release.load(); });
    };
    defineSets({{A, slow}, {B, Set{}}});
    registry->Start(nullptr, ids({A}));
    ASSERT_TRUE(zarviktest::waitFor([&] { return entered.load(); }));

    ServiceEventVectorPtr events;
    std::thread caller([&] { events = registry->StartSynchronously(B); });
    // Has to come before the join: the caller waits for A's run, and A's provider is holding that
    // run until it sees the flag.
    release = true;
    // Nothing pumps the dispatcher during the join, so the synchronous start must be able to end
    // without it. After the join the events can be read without a lock.
    caller.join();
    ASSERT_TRUE(events);
    EXPECT_TRUE(events->empty());
    EXPECT_EQ(provider->journal(), Journal({"start:2001", "start:2002"}));
}

// A set whose start is already under way is not entered again, which ends the recursion. For the
// pair, A asks for B, B asks for A and finds it starting, so B's provider starts first and then
// A's. One stop of A must undo all of it.
TEST_F(FeatureSetsTest, DependencyCyclesEndAndStopCompletely) {
    struct Case {
        const char* name;
        std::map<std::uint32_t, Set> sets;
        Journal started;
        Journal stopped;
    };
    const Case cases[] = {
        {"self", {{A, dependsOn({A})}}, {"start:2001"}, {"stop:2001"}},
        {"pair", {{A, dependsOn({B})}, {B, dependsOn({A})}}, {"start:2002", "start:2001"}, {"stop:2001", "stop:2002"}},
        {"triangle",
         {{A, dependsOn({B})}, {B, dependsOn({C})}, {C, dependsOn({A})}},
         {"start:2003", "start:2002", "start:2001"},
         {"stop:2001", "stop:2002", "stop:2003"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defineSets(c.sets);
        provider->clearJournal();
        EXPECT_EQ(answerOf([&](auto callback) { registry->Start(callback, ids({A})); }).kind, "started");
        EXPECT_EQ(provider->journal(), c.started);
        provider->clearJournal();
        answerOf([&](auto callback) { registry->Stop(callback, ids({A})); });
        EXPECT_EQ(provider->journal(), c.stopped);
        for (const auto& entry : c.sets) {
            // A count left over from the edge that closes the cycle would keep the set running
            // after its last holder is gone, and would also spoil the next case, which reuses the
            // ids.
            EXPECT_EQ(count(entry.first), 0) << entry.first;
        }
    }
}

// A ends up with a count of 2, one for the request and one for B, although B took its hold while A
// was still starting. Stopping A leaves 1, and stopping B releases the last one.
TEST_F(FeatureSetsTest, ASetItsProviderStartsSynchronouslyCountsItAsItsDependency) {
    // A's provider starts B, which depends on A, from inside A's start.
    Set a;
    // Runs on the registry's worker inside A's start, so B is started directly on its info object
    // and not through a queued request, which would run after A's. The provider calls onStart with
    // its lock released, so B's nested start can take it.
    a.onStart = [this] {
        registry->GetFeatureSetInfoImpl(B)->Start(false, registry, std::make_shared<ServiceEventVector>());
    };
    defineSets({{A, a}, {B, dependsOn({A})}});
    EXPECT_EQ(answerOf([&](auto callback) { registry->Start(callback, ids({A})); }).kind, "started");
    EXPECT_EQ(count(A), 2);
    EXPECT_EQ(count(B), 1);
    // Stopping A leaves it running for B; stopping B then stops both.
    answerOf([&](auto callback) { registry->Stop(callback, ids({A})); });
    EXPECT_TRUE(provider->isStarted(A));
    answerOf([&](auto callback) { registry->Stop(callback, ids({B})); });
    EXPECT_FALSE(provider->isStarted(A));
    EXPECT_FALSE(provider->isStarted(B));
}

TEST_F(FeatureSetsTest, InfoObjectsBelongToTheDispatcherAndPublishStateChanges) {
    defineSets({{A, Set{}}});
    auto info = registry->GetFeatureSetInfo(A);
    EXPECT_EQ(info, registry->GetFeatureSetInfo(A));
    EXPECT_EQ(info->getType(), A);
    EXPECT_TRUE(info->getProvisioned());
    // Provisioning is read once.
    Set gone = notProvisioned();
    // Changes the provider's answer behind the info object, which must keep the value it read
    // first. The original definition is put back before the set is started.
    provider->define(A, gone);
    EXPECT_TRUE(info->getProvisioned());
    provider->define(A, Set{});

    auto recorder = std::make_shared<StateRecorder>(info);
    // The info object is given a weak pointer, so the local recorder has to stay alive until both
    // requests are done.
    info->addObserver(std::weak_ptr<FeatureSetInfoObserver>(recorder));
    answerOf([&](auto callback) { registry->Start(callback, ids({A})); });
    answerOf([&](auto callback) { registry->Stop(callback, ids({A})); });
    // Both passing states are seen too, so every change reaches the observers on its own and is
    // not merged into the final one.
    EXPECT_EQ(recorder->states, std::vector<FeatureSetStateEnum::FeatureSetState>(
                                    {FeatureSetStateEnum::STARTING, FeatureSetStateEnum::STARTED,
                                     FeatureSetStateEnum::STOPPING, FeatureSetStateEnum::STOPPED}));

    // Info objects may be fetched on the dispatcher's thread only. The exception is caught inside
    // the other thread, since one that leaves a std::thread ends the process, and the flag is read
    // after the join.
    bool threw = false;
    std::thread other([&] {
        try {
            registry->GetFeatureSetInfo(A);
        } catch (const DispatcherAccessException&) {
            threw = true;
        }
    });
    other.join();
    EXPECT_TRUE(threw);
}
