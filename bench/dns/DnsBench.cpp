// A lookups against a dnsmasq on loopback, on 1 and on 10 threads at once.
//
// LibraryALookup: DnsUtils::executeARecordQuery, which reuses its thread's
// libunbound context (one that caches nothing, so every lookup asks the
// server), chooses the name servers and parses the answer with ldns.
// BareResolveFreshContext: ub_resolve with a context made and deleted per
// lookup with the same settings (forwarder, loopback allowed), each thread
// with its own contexts: what a context per lookup costs.
// BareResolveSharedContext: one context per thread for all of that thread's
// lookups, which answers from its cache after the first (the peer of the
// library's path).
//
// The 10-thread rows compare parallel lookups: LibraryALookup/threads:10
// against BareResolveSharedContext/threads:10 (items per second).

#include <benchmark/benchmark.h>
#include <unbound.h>

#include <memory>
#include <vector>

#include "DnsTestServer.h"
#include "dnsutils/DnsUtils.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelplatform/InterfaceAvailability.h"

namespace {

dnstest::Dnsmasq* gServer = nullptr;

ub_ctx* makeContext() {
    ub_ctx* ctx = ub_ctx_create();
    ub_ctx_set_option(ctx, "do-not-query-localhost:", "no");
    ub_ctx_set_fwd(ctx, gServer->address().c_str());
    return ctx;
}

void LibraryALookup(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<draxel::dns::ARecord> records;
        if (draxel::dns::DnsUtils::executeARecordQuery("a.test.lan", records) != draxel::dns::DnsQueryResult::SUCCESS ||
            records.empty()) {
            state.SkipWithError("lookup failed");
            break;
        }
        benchmark::DoNotOptimize(records.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BareResolveFreshContext(benchmark::State& state) {
    for (auto _ : state) {
        ub_ctx* ctx = makeContext();
        ub_result* result = nullptr;
        const int rc = ub_resolve(ctx, "a.test.lan", 1, 1, &result);
        const bool ok = rc == 0 && result != nullptr && result->havedata;
        ub_resolve_free(result);
        ub_ctx_delete(ctx);
        if (!ok) {
            state.SkipWithError("lookup failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BareResolveSharedContext(benchmark::State& state) {
    ub_ctx* ctx = makeContext();
    for (auto _ : state) {
        ub_result* result = nullptr;
        const int rc = ub_resolve(ctx, "a.test.lan", 1, 1, &result);
        const bool ok = rc == 0 && result != nullptr && result->havedata;
        ub_resolve_free(result);
        if (!ok) {
            state.SkipWithError("lookup failed");
            break;
        }
    }
    ub_ctx_delete(ctx);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(LibraryALookup)->Threads(1)->Threads(10)->UseRealTime();
BENCHMARK(BareResolveFreshContext)->Threads(1)->Threads(10)->UseRealTime();
BENCHMARK(BareResolveSharedContext)->Threads(1)->Threads(10)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The lookup path logs at info level; measure the lookups, not the sink.
    draxellogger::setLevel(draxellogger::Level::Warning);
    draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::ForceAvailable);
    dnstest::Dnsmasq server(dnstest::standardRecords());
    gServer = &server;
    draxel::dns::DnsUtils::setCustomNameServerAddress(server.address());
    // The bare rows make their contexts on several threads at once: let
    // libunbound set up its process-wide state first, as the library does.
    ub_ctx_delete(makeContext());

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gServer = nullptr;
    return 0;
}
