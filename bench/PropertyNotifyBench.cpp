// A property change on a business object with N observers, notified on the
// services dispatcher, against a plain std::function signal.
//
//   BM_StdFunctionSignal        store the value, call N std::function slots
//   BM_FireObservers            setMajor + fireMajor, N VersionNumberObservers
//   BM_FireNotifierConnections  setMajor + fireMajor, N functions on the Major notifier
//   BM_PostedFire               the change posted as a task to the services dispatcher and
//                               pumped, N VersionNumberObservers

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "servicesframework/VersionNumberBaseImpl.h"

using namespace DraxelUnified;

namespace {

// Times how long one change of a property takes to reach N listeners, where each listener only
// increments a counter, so the figure is the cost of delivery and not of the listeners' work.
// Setup builds the factory, the object and its listeners before the timed loop; fireInline or the
// posted variant then sets a new value and fires it in every iteration. The listeners refer to the
// counter inside Setup, so the Setup must stay alive and in place for as long as anything can
// fire.
class CountingObserver : public VersionNumberObserver {
public:
    explicit CountingObserver(std::uint64_t& sink) : sink_(sink) {}
    void OnInfoChanged() override {}
    void OnGuidChanged() override {}
    void OnMajorChanged() override { ++sink_; }
    void OnMiddleChanged() override {}
    void OnMinorChanged() override {}
    void OnBuildChanged() override {}

private:
    std::uint64_t& sink_;
};

struct Setup {
    std::shared_ptr<UnifiedFactory> factory = std::make_shared<UnifiedFactory>();
    std::shared_ptr<VersionNumberBaseImpl> version;
    // The object is handed only weak pointers, so this vector holds the owning ones. Without it
    // each observer would die at the end of its loop pass and nothing would be left to notify.
    std::vector<std::shared_ptr<CountingObserver>> observers;
    std::uint64_t sink = 0;

    explicit Setup(int n, bool viaNotifier) {
        factory->Init();
        version = std::make_shared<VersionNumberBaseImpl>(factory);
        if (viaNotifier) {
            auto notifier = version->getVersionNumberNotifiers()->getMajorNotifier();
            for (int i = 0; i < n; ++i) {
                // Captures this, so a copied or moved Setup would leave these functions counting
                // into the old one.
                notifier->connect([this] { ++sink; });
            }
        } else {
            for (int i = 0; i < n; ++i) {
                observers.push_back(std::make_shared<CountingObserver>(sink));
                version->addObserver(std::weak_ptr<VersionNumberObserver>(observers.back()));
            }
        }
    }
    // Runs before the members are destroyed, so the version and the observers still exist while
    // the factory resets.
    ~Setup() { factory->Reset(); }
};

void BM_StdFunctionSignal(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::uint64_t sink = 0;
    std::uint32_t value = 0;
    std::vector<std::function<void()>> slots;
    for (int i = 0; i < n; ++i) {
        slots.emplace_back([&sink] { ++sink; });
    }
    std::uint32_t v = 0;
    for (auto _ : state) {
        // Stands in for setMajor; DoNotOptimize keeps the store from being dropped as unused.
        value = ++v;
        benchmark::DoNotOptimize(value);
        for (const auto& slot : slots) {
            slot();
        }
    }
    benchmark::DoNotOptimize(sink);
    // One item is one change, whatever N is: with 100 slots an iteration makes 100 calls but
    // counts once.
    state.SetItemsProcessed(state.iterations());
}

// One change fired inline to N observers, either directly or through the
// property notifier's connections.
void fireInline(benchmark::State& state, bool throughNotifierConnections) {
    Setup s(static_cast<int>(state.range(0)), throughNotifierConnections);
    std::uint32_t v = 0;
    for (auto _ : state) {
        s.version->setMajor(++v);
        s.version->fireMajor();
    }
    benchmark::DoNotOptimize(s.sink);
    state.SetItemsProcessed(state.iterations());
}

void BM_FireObservers(benchmark::State& state) { fireInline(state, false); }

void BM_FireNotifierConnections(benchmark::State& state) { fireInline(state, true); }

void BM_PostedFire(benchmark::State& state) {
    Setup s(static_cast<int>(state.range(0)), false);
    auto dispatcher = s.factory->getServicesDispatcher();
    auto version = s.version;
    std::uint32_t v = 0;
    for (auto _ : state) {
        const std::uint32_t next = ++v;
        // The task holds its own share of the object and a copy of the number, so both stay valid
        // however late it runs; that copying is part of the measured cost.
        dispatcher->enqueue(
            [version, next] {
                version->setMajor(next);
                version->fireMajor();
            },
            "Bench::propertyChange");
        // Pumping within the iteration puts posting and running into the same figure and keeps
        // tasks from piling up across iterations.
        dispatcher->pumpAll();
    }
    benchmark::DoNotOptimize(s.sink);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_StdFunctionSignal)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_FireObservers)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_FireNotifierConnections)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_PostedFire)->Arg(1)->Arg(10)->Arg(100);
