// The edge gateway's configuration answer: the input is the XML body.

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "draxelnetutils/edge/EdgeConfigRequest.h"

// Wraps the input as the body of an HTTP answer, parses it into a configuration and checks that
// configuration only on SUCCESS.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zarvikfuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    draxel::edge::HttpClientResponse response;
    // Fixed at 200, so that only the body varies between runs.
    response.httpCode = 200;
    response.body = zarvikfuzz::text(data, size);
    draxel::edge::EdgeConfig config;
    const auto result = draxel::edge::EdgeConfigResponse(response).parse(config);
    if (result == draxel::edge::EdgeConfigResponse::SUCCESS) {
        FUZZ_CHECK(config.getHttpEdgeService().isServiceAvailable(), "a parsed answer without HTTP edge servers");
        for (const auto& service : config.getOnPremServices()) {
            // Compares whole services: two listed under one name with different contents would
            // fail here.
            FUZZ_CHECK(config.getOnPremService(service.name) == service, "a service is not found by its name");
        }
    }
    return 0;
}
