#pragma once
// An edge configuration HTTP client for tests over a bare libcurl handle.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "draxelnetutils/edge/EdgeConfigRequest.h"

namespace zarviktest {

// HTTPS GETs against the test authority; every host name is connected to
// 127.0.0.1 on the URL's port, so the gateways' own names are verified.
class LoopbackEdgeHttpClient : public draxel::edge::EdgeConfigHttpClient {
public:
    explicit LoopbackEdgeHttpClient(std::string caFile) : caFile_(std::move(caFile)) {}
    Result doGet(const draxel::edge::HttpClientParams& params, draxel::edge::HttpClientResponse& response) override;
    // Holds the next request before it is sent (as a certificate prompt
    // would hold it) until release().
    void holdNext();
    bool waitUntilHeld();
    void release();
    // Lets every request wait `delay` before it is sent (a slow server).
    void setDelay(std::chrono::milliseconds delay);
    // The URL of the last request.
    std::string lastUrl();
    std::atomic<int> calls{0};

private:
    std::string caFile_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool hold_ = false;
    bool held_ = false;
    bool released_ = false;
    std::string lastUrl_;
    std::chrono::milliseconds delay_{0};
};

}  // namespace zarviktest
