// The library's parse of an edge configuration answer (document, XPath
// look-ups, services sorted, servers and routes read into the configuration).
// Its peer, edge_config_xpath_bench, does the same XPath work with libxml2
// alone, in a separate program so that it runs on libxml2's own allocator.

#include <benchmark/benchmark.h>

#include <string>

#include "EdgeConfigAnswer.h"
#include "draxelnetutils/edge/EdgeConfigRequest.h"

namespace {

void BM_EdgeConfigParse(benchmark::State& state) {
    draxel::edge::HttpClientResponse response;
    response.httpCode = 200;
    response.body = edgebench::answer();
    for (auto _ : state) {
        draxel::edge::EdgeConfigResponse parsed(response);
        draxel::edge::EdgeConfig config;
        auto result = parsed.parse(config);
        benchmark::DoNotOptimize(result);
        if (result != draxel::edge::EdgeConfigResponse::SUCCESS) {
            state.SkipWithError("the answer did not parse");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_EdgeConfigParse);
