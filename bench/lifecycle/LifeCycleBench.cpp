// A whole password sign-in, Start to OnSignedIn (start-up handler already
// started, full discovery, login through the test authenticator, login
// feature set started), against the discovery alone, Discover to its
// callback, in the same run against the same loopback site and cloud
// lookup server. Alternating rounds; the medians and their ratio are
// printed at the end. Sign-out between sign-ins is not timed.

#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "DiscoveryHandlerImpl.h"
#include "LifeCycleSiteFixture.h"

namespace lifecycletest {
namespace {

class CountingDiscoveryCallback : public DraxelUnified::DiscoveryCallback {
public:
    void OnDiscoveryFinished(unsigned int) override { ++finished; }
    void OnDiscoveryFailed(DraxelUnified::ServiceEventVectorPtr) override { ++other; }
    void OnEmailAddressRequired() override { ++other; }
    void OnCredentialsRequired(unsigned int) override { ++other; }
    void OnAuthenticationFailed(DraxelUnified::ServiceEventVectorPtr, unsigned int) override { ++other; }
    int finished = 0;
    int other = 0;
};

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

using Clock = std::chrono::steady_clock;

class LifeCycleBench : public LifeCycleSiteTest {
protected:
    // Start to OnSignedIn; the sign-out afterwards is not timed.
    void signInOnce(benchmark::State& state) {
        auto callback = newCallback();
        const auto begin = Clock::now();
        lifeCycle->Start(callback);
        while (callback->calls.empty()) pump();
        signInMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
        state.PauseTiming();
        if (callback->calls != Strings{"signedIn"}) {
            state.SkipWithError("no sign-in");
        }
        lifeCycle->Stop();
        while (callback->calls.size() < 2) pump();
        system->setFastLoginEnabled(false);
        settle();
        state.ResumeTiming();
    }
    void discoverOnce(benchmark::State& state) {
        auto callback = std::make_shared<CountingDiscoveryCallback>();
        const auto begin = Clock::now();
        system->getDiscoveryHandlerImpl()->Discover(callback);
        while (callback->finished + callback->other == 0) pump();
        discoverMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
        state.PauseTiming();
        if (callback->finished != 1) state.SkipWithError("discovery failed");
        settle();
        state.ResumeTiming();
    }
    std::vector<double> signInMs;
    std::vector<double> discoverMs;
};

TEST_F(LifeCycleBench, StartToSignedInAgainstDiscoverToItsCallback) {
    storeCredentials();
    // One sign-in first: it starts the start-up handler and warms the caches.
    auto first = newCallback();
    ASSERT_EQ(signIn(first), Strings{"signedIn"});
    lifeCycle->Stop();
    ASSERT_TRUE(waitForOutcome(first, 2));
    system->setFastLoginEnabled(false);
    settle();

    for (int round = 0; round < 4; ++round) {
        benchmark::RegisterBenchmark(("start_to_signed_in/round" + std::to_string(round)).c_str(),
                                     [this](benchmark::State& state) {
                                         for (auto _ : state) signInOnce(state);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(15);
        benchmark::RegisterBenchmark(("discover_to_callback/round" + std::to_string(round)).c_str(),
                                     [this](benchmark::State& state) {
                                         for (auto _ : state) discoverOnce(state);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(15);
    }
    int argc = 1;
    char name[] = "lifecycle_signin_benchmark";
    char* argv[] = {name, nullptr};
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const double signIn = median(signInMs);
    const double discover = median(discoverMs);
    std::printf("median Start->OnSignedIn %.2f ms, median Discover->callback %.2f ms, ratio %.2f (%zu and %zu runs)\n",
                signIn, discover, discover > 0 ? signIn / discover : 0.0, signInMs.size(), discoverMs.size());
}

}  // namespace
}  // namespace lifecycletest
