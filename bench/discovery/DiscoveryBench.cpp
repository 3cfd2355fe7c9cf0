// Discover to its callback on the pumping dispatcher thread, for an
// enterprise domain with two SRV names in the call-control site's dnsmasq
// that the cloud lookup server says is no cloud customer, on the internal
// network; against a bare program doing the same round trips in the same
// rounds: the name-server A query, one HTTPS GET with a fresh handshake
// through libcurl (the same certificate check against the test authority)
// and the two SRV queries in parallel through libunbound (one context kept,
// with the library's settings). Every discovery follows a data reset
// (untimed), so it asks everything again. Also timed: the encrypted
// discovery cache write that one discovery makes.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <unbound.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "CallControlTestSupport.h"
#include "CloudLookupServer.h"
#include "DiscoveryHandlerImpl.h"
#include "GlobalEdgeStateTestAccess.h"
#include "TestSupport.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelplatform/InterfaceAvailability.h"
#include "locationdiscovery/DiscoveryCacheManager.h"
#include "locationdiscovery/casdiscovery/CasLookupResult.h"
#include "locationdiscovery/casdiscovery/NubraCasLookupSettings.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice/service/SystemServiceImpl.h"
#include "zarvikcoreutils/FileUtils.h"

namespace {

using namespace DraxelUnified;

// Counts the answers; the dispatcher thread only.
class CountingCallback : public DiscoveryCallback {
public:
    void OnDiscoveryFinished(unsigned int id) override { answer("finished " + std::to_string(id)); }
    void OnDiscoveryFailed(ServiceEventVectorPtr) override { answer("failed"); }
    void OnEmailAddressRequired() override { answer("email"); }
    void OnCredentialsRequired(unsigned int) override { answer("credentials"); }
    void OnAuthenticationFailed(ServiceEventVectorPtr, unsigned int) override { answer("authentication"); }
    bool done = false;
    std::string last;

private:
    void answer(const std::string& call) {
        last = call;
        done = true;
    }
};

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

class DiscoveryBench : public calltest::CallControlTest {
protected:
    void SetUp() override {
        CallControlTest::SetUp();
        if (HasFatalFailure()) return;
        draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::ForceAvailable);
        zarviktest::SiteOptions options;
        options.servers = {zarviktest::SiteServerSetup::named("imp.cc.lan")};
        options.dnsOptions = {"--srv-host=_lorviklogin._tcp.cc.lan,imp.cc.lan,5222,0,10",
                              "--srv-host=_lorviklogin._tcp.cc.lan,imp.cc.lan,5223,10,10"};
        startSite(options);
        startConfigService();
        if (HasFatalFailure()) return;
        cloud_ = std::make_unique<zarviktest::CloudLookupServer>(dir().path(), authority().leaf());
        cloud_->setAnswer("cc.lan", zarviktest::CloudLookupServer::notCustomer());
        NubraCasLookupSettings::setPresenceBaseUrl(cloud_->baseUrl());
        installEdgeState(false, true);
        draxel::netutils::GlobalEdgeStateControllerTestAccess::installBuilt(edgeState());
        zarviktest::writeFile(resources_.path() + "/AuthenticatorMap.xml",
                              "<?xml version=\"1.0\"?>\n<authenticators>\n"
                              "  <authenticator networkservice=\"LORVIK_LORVIKLOGIN\" id=\"1200\"/>\n"
                              "</authenticators>\n");
        ZarvikCoreUtils::FileUtils::setResourcesDirectory(resources_.path());
        system_ = std::make_shared<SystemServiceImpl>(factory());
        factory()->setService<SystemService>(SystemServiceImpl::kTypeId, system_);
        handler_ = system_->getDiscoveryHandlerImpl();
        ASSERT_TRUE(handler_);
        factory()->setAuthenticatorName(1200, "PresenceServer");
        auto config = configuration();
        ASSERT_TRUE(config->setConfig(L"servicesDomain", L"cc.lan"));
        ASSERT_TRUE(config->setConfig(L"VoiceServicesDomain", L"cc.lan"));
        factory()->getServicesDispatcher()->pumpAll();
        draxellogger::setLevel(draxellogger::Level::Warning);
    }
    void TearDown() override {
        draxellogger::setLevel(draxellogger::Level::Info);
        factory()->getServicesDispatcher()->pumpAll();
        handler_.reset();
        factory()->setService<SystemService>(SystemServiceImpl::kTypeId, std::shared_ptr<SystemService>());
        system_.reset();
        draxel::netutils::GlobalEdgeStateControllerTestAccess::clearBuilt();
        NubraCasLookupSettings::useDefaults();
        ZarvikCoreUtils::FileUtils::setResourcesDirectory("");
        draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::Detect);
        cloud_.reset();
        CallControlTest::TearDown();
    }

    // Pumps the dispatcher until `done`.
    void pumpUntil(const bool& done) {
        auto dispatcher = factory()->getServicesDispatcher();
        while (!done) {
            dispatcher->waitForDispatcherTask(1000);
            while (dispatcher->getQueueSize() > 0 && !done) dispatcher->pumpNext();
        }
    }
    // The data reset, run on this (the dispatcher) thread or, while the last
    // discovery still holds its lock, queued: waited for either way.
    void reset() {
        handler_->resetDiscoveryData();
        while (handler_->getResetDiscoveryDataStatus() != 0) {
            factory()->getServicesDispatcher()->waitForDispatcherTask(10);
            factory()->getServicesDispatcher()->pumpAll();
        }
        factory()->getServicesDispatcher()->pumpAll();
    }
    // One discovery after a reset; the reset is not timed.
    std::string discover(benchmark::State* state) {
        if (state) state->PauseTiming();
        reset();
        auto callback = std::make_shared<CountingCallback>();
        if (state) state->ResumeTiming();
        handler_->Discover(callback);
        pumpUntil(callback->done);
        return callback->last;
    }

    // The same round trips without the library, step by step.
    static void bareAQuery(ub_ctx* ctx) {
        ub_result* a = nullptr;
        if (ub_resolve(ctx, "cc.lan.", 1, 1, &a) != 0 || a == nullptr) throw std::runtime_error("A query failed");
        ub_resolve_free(a);
    }
    void bareCloudLookup(const std::string& cloudUrl) {
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, cloudUrl.c_str());
        curl_easy_setopt(easy, CURLOPT_CAINFO, authority().rootCertificate().c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
        const CURLcode code = curl_easy_perform(easy);
        curl_easy_cleanup(easy);
        if (code != CURLE_OK) throw std::runtime_error("cloud lookup failed");
    }
    static void bareSrvQueries(ub_ctx* ctx) {
        int pending = 0;
        const auto answered = [](void* arg, int, ub_result* result) {
            --*static_cast<int*>(arg);
            ub_resolve_free(result);
        };
        for (const char* name : {"_morvane-yelt._tcp.cc.lan", "_lorviklogin._tcp.cc.lan"}) {
            if (ub_resolve_async(ctx, name, 33, 1, &pending, answered, nullptr) != 0) {
                throw std::runtime_error("SRV query failed");
            }
            ++pending;
        }
        while (pending > 0) {
            if (ub_wait(ctx) != 0) throw std::runtime_error("SRV wait failed");
        }
    }
    void bareRoundTrips(ub_ctx* ctx, const std::string& cloudUrl) {
        bareAQuery(ctx);
        bareCloudLookup(cloudUrl);
        bareSrvQueries(ctx);
    }

    zarviktest::TempDir resources_{"discovery-bench"};
    std::unique_ptr<zarviktest::CloudLookupServer> cloud_;
    std::shared_ptr<SystemServiceImpl> system_;
    std::shared_ptr<DiscoveryHandlerImpl> handler_;
};

}  // namespace

TEST_F(DiscoveryBench, DiscoverToItsCallbackAgainstTheBareRoundTrips) {
    // One discovery first: what it asks is what the bare rounds repeat.
    ASSERT_EQ("finished 1200", discover(nullptr));
    ASSERT_EQ("finished 1200", discover(nullptr));
    const auto lookups = cloud_->received();
    ASSERT_EQ(2u, lookups.size()) << "one cloud lookup per discovery after a reset";
    const std::string cloudUrl = cloud_->baseUrl() + lookups.back().target;

    ub_ctx* ctx = ub_ctx_create();
    // Asynchronous queries on a thread of the context's, not a forked
    // process: a child forked from this many-threaded process exits through
    // the static destructors (the thread pools'), which can hang on a lock
    // another thread held at the fork.
    ub_ctx_async(ctx, 1);
    ub_ctx_set_option(ctx, "do-not-query-localhost:", "no");
    ub_ctx_set_option(ctx, "cache-max-ttl:", "0");
    ub_ctx_set_option(ctx, "cache-max-negative-ttl:", "0");
    ub_ctx_set_option(ctx, "infra-host-ttl:", "0");
    ub_ctx_set_fwd(ctx, site().dns().address().c_str());
    bareRoundTrips(ctx, cloudUrl);

    int failures = 0;
    for (int round = 0; round < 4; ++round) {
        benchmark::RegisterBenchmark(("library/round" + std::to_string(round)).c_str(),
                                     [this, &failures](benchmark::State& state) {
                                         for (auto _ : state) failures += discover(&state) == "finished 1200" ? 0 : 1;
                                     })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(30);
        benchmark::RegisterBenchmark(("bare/round" + std::to_string(round)).c_str(),
                                     [this, ctx, cloudUrl](benchmark::State& state) {
                                         for (auto _ : state) bareRoundTrips(ctx, cloudUrl);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(30);
    }
    // The bare steps one by one.
    benchmark::RegisterBenchmark("bare_step/a_query",
                                 [ctx](benchmark::State& state) {
                                     for (auto _ : state) bareAQuery(ctx);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(30);
    benchmark::RegisterBenchmark("bare_step/cloud_lookup",
                                 [this, cloudUrl](benchmark::State& state) {
                                     for (auto _ : state) bareCloudLookup(cloudUrl);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(30);
    benchmark::RegisterBenchmark("bare_step/srv_queries",
                                 [ctx](benchmark::State& state) {
                                     for (auto _ : state) bareSrvQueries(ctx);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(30);
    // The encrypted discovery cache write of one discovery.
    const ServiceInformation presence(ServiceRecord::LORVIK,
                                      {ConnectionInformation(5222, "imp.cc.lan", "_lorviklogin", "internal", "_tcp"),
                                       ConnectionInformation(5223, "imp.cc.lan", "_lorviklogin", "internal", "_tcp")});
    benchmark::RegisterBenchmark("discovery_cache_write",
                                 [presence](benchmark::State& state) {
                                     DiscoveryCacheManager cache;
                                     for (auto _ : state) {
                                         cache.writeToCache("cc.lan", "cc.lan", {presence},
                                                            CasLookupResult(CasLookupResult::NOT_NUBRA_CUSTOMER));
                                     }
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(30);
    int argc = 1;
    char name[] = "discovery_benchmark";
    char* argv[] = {name, nullptr};
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    ub_ctx_delete(ctx);
    EXPECT_EQ(0, failures) << "discoveries that did not finish with the presence server";
    std::printf("cloud lookups: %zu\n", cloud_->received().size());
}
