// Cost of a service event's description with two arguments (template lookup
// and marker filling), and of the event manager taking in 10,000 events one
// by one while system-service observers listen (each addition notifies the
// list change and the unread count and recomputes the current event).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "ServiceEventImpl.h"
#include "TemplateEngine.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/AccessGuard.h"
#include "servicesframework/UnifiedFactory.h"
#include "system/ServiceEventManager.h"
#include "system/SystemServiceMulticastObserver.h"
#include "systemservice/records/SystemServiceObserver.h"

using namespace DraxelUnified;

namespace {

using Severity = ServiceEventSeverityEnum::ServiceEventSeverity;

// Two of the callbacks raise the counter and the rest are empty, so an observer adds almost
// nothing of its own to the measured cost of being notified.
class CountingObserver : public SystemServiceObserver {
public:
    long calls = 0;
    void OnInfoChanged() override {}
    void OnGuidChanged() override {}
    void OnBulkUpdateInProgressChanged() override {}
    void OnLifeCycleChanged() override {}
    void OnFeatureSetsChanged() override {}
    void OnAuthenticationHandlerChanged() override {}
    void OnManualConnectionSettingsChanged() override {}
    void OnDiscoveryHandlerChanged() override {}
    void OnStartupHandlerChanged() override {}
    // List changes and unread-count changes share one counter, so the total is of notifications
    // received, not of events added.
    void OnServiceEventsChanged(ServiceEventList, ServiceEventList) override { ++calls; }
    void OnServiceEventHandlerChanged() override {}
    void OnSystemServiceCapabilitiesChanged() override {}
    void OnProductInformationChanged() override {}
    void OnServerHealthInformationChanged(ServerHealthList, ServerHealthList) override {}
    void OnCombinedServerHealthStatusChanged() override {}
    void OnUnreadErrorsCountChanged() override { ++calls; }
    void OnServerAddressesChanged(ServerAddressList, ServerAddressList) override {}
    void OnLocaleChanged() override {}
    void OnPrimaryConfigStoresChanged(StringList, StringList) override {}
    void OnUserProfileEmailAddressChanged() override {}
    void OnSuggestedUsernameChanged() override {}
    void OnInvalidCertificateHandlerChanged() override {}
    void OnHistoryUserIdChanged() override {}
    void OnGlobalEdgeStateChanged() override {}
    void OnConfigRefetchHandlerChanged() override {}
    void OnFastLoginEnabledChanged() override {}
};

// Member order matters: factory and list are initialised before the constructor body uses them,
// and members are destroyed in reverse, manager first and factory last. The multicast observer is
// given the address of list, so a Setup must stay where it was built; copying or moving it would
// leave that pointer on the old object.
struct Setup {
    Setup() {
        // Logging off: the figures are the manager's own cost, not the log sink's.
        draxellogger::setLevel(draxellogger::Level::Off);
        auto guard = std::make_shared<AccessGuard>(factory->getServicesDispatcher());
        // Passing the list by address lets a benchmark append observers after the Setup is built.
        // The same guard goes to the multicast observer and to the manager.
        multicast = std::make_shared<SystemServiceMulticastObserver>(&list, guard);
        manager = std::make_shared<ServiceEventManager>(factory, multicast, guard);
        manager->unsuppressSignOutEvent();
    }
    std::shared_ptr<UnifiedFactory> factory = std::make_shared<UnifiedFactory>();
    ObserverWeakVector list;
    std::shared_ptr<SystemServiceMulticastObserver> multicast;
    std::shared_ptr<ServiceEventManager> manager;
};

void BM_DescriptionWithTwoArguments(benchmark::State& state) {
    Setup setup;
    // The number pair is given as 1000, 101 here but as 101, 1000 to the event's constructor, so
    // change both together. The two markers match the two arguments set below.
    setup.manager->setEventDescription(1000, 101, L"The certificate of {$1} ({$2}) was rejected.");
    auto event = std::make_shared<ServiceEventImpl>(setup.factory, 101, 1000, static_cast<Severity>(4), true, true);
    event->setDescriptionArguments({"server.example.test", "Example Server"});
    setup.manager->addEvent(event);
    for (auto _ : state) {
        benchmark::DoNotOptimize(event->getEventDescription());
    }
}
BENCHMARK(BM_DescriptionWithTwoArguments);

// Uses the same text and values as the benchmark above but with no event or manager, so the gap
// between the two results shows what the event adds around the template work.
void BM_TemplateBuildTwoArguments(benchmark::State& state) {
    const std::wstring text = L"The certificate of {$1} ({$2}) was rejected.";
    const std::vector<std::string> values = {"server.example.test", "Example Server"};
    for (auto _ : state) {
        benchmark::DoNotOptimize(TemplateEngine::build(text, values));
    }
}
BENCHMARK(BM_TemplateBuildTwoArguments);

// 10,000 events added one by one; `range(0)` observers listen. Reported per
// event added.
void BM_AddTenThousandEvents(benchmark::State& state) {
    constexpr int kEvents = 10000;
    for (auto _ : state) {
        state.PauseTiming();
        Setup setup;
        // Holds a shared pointer to each observer for the whole iteration, whatever kind of
        // reference the list keeps.
        std::vector<std::shared_ptr<CountingObserver>> observers;
        for (int i = 0; i < state.range(0); ++i) {
            observers.push_back(std::make_shared<CountingObserver>());
            setup.list.push_back(observers.back());
        }
        std::vector<std::shared_ptr<ServiceEventImpl>> events;
        events.reserve(kEvents);
        for (int i = 0; i < kEvents; ++i) {
            // Severity cycles through 0 to 7 and the fifth argument through 1000 down to 994. For
            // i = 9 they are 1 and 998, and a pairing recurs only after 56 events.
            events.push_back(std::make_shared<ServiceEventImpl>(setup.factory, 1001, 1000, static_cast<Severity>(i % 8),
                                                                1000 - i % 7, true, true));
        }
        state.ResumeTiming();
        for (const auto& event : events) {
            setup.manager->addEvent(event);
        }
        benchmark::DoNotOptimize(setup.manager->getUnreadErrorsCount());
        state.PauseTiming();
        // Emptying the manager happens with the timer stopped, so it isn't charged to the
        // additions.
        setup.manager->clearEvents();
        state.ResumeTiming();
    }
    // Three iterations report 30,000 items, which makes the rate per event, not per batch.
    state.SetItemsProcessed(state.iterations() * kEvents);
}
// The run with 0 observers is the baseline for the run with 4. The fixed count keeps the library
// from repeating the costly untimed preparation until a minimum time is reached.
BENCHMARK(BM_AddTenThousandEvents)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
