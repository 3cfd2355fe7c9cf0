#pragma once
// The GET that edge detection uses to fetch the edge gateway configuration,
// run through a basic HTTP client that never rewrites it for the edge: no
// redirects, the server certificate checked strictly against the service
// domain and "pontra-edge." + the service domain, the edge user agent, Basic
// authentication (or the bearer token when there is one), 10 s to connect and
// 30 s in all.
//
// Threads: doGet() may be called on any thread, also concurrently (each call
// makes its own client unless a test client was set); it blocks for the whole
// exchange and never throws.

#include <memory>

#include "draxelnetutils/edge/EdgeConfigRequest.h"
#include "draxelnetutils/http/BasicHttpClient.h"

namespace draxel {
namespace netutils {
namespace adapters {

class EdgeHttpAdapter : public edge::EdgeConfigHttpClient {
public:
    EdgeHttpAdapter() = default;

    // Every later doGet() runs through `client` (tests only; set it before use).
    void setCustomHttpClientForTesting(std::shared_ptr<http::BasicHttpClient> client) {
        httpClient_ = std::move(client);
    }

    // SUCCESS whenever any HTTP answer arrived; the status, the cookies set
    // and the body are copied into `response` whatever the result.
    Result doGet(const edge::HttpClientParams& params, edge::HttpClientResponse& response) override;

    // The client's result as this interface's result.
    static Result mapResult(http::HttpClientResult::Result result);

private:
    std::shared_ptr<http::BasicHttpClient> httpClient_;
};

}  // namespace adapters
}  // namespace netutils
}  // namespace draxel
