#pragma once
// The one place other subsystems obtain HTTP clients, edge configuration
// requests and network event reporters from: every client is wired with the
// edge request transformer over the process-wide edge utility, the
// certificate adapter over a certificate verifier and a network event
// reporter over the process-wide observer.
//
// Threads: no state; any thread, concurrently. Nothing is cached between
// calls: each call builds new objects.

#include <memory>

#include "draxel/ThreadPool.h"
#include "draxelnetutils/cert/CertVerifier.h"
#include "draxelnetutils/edge/EdgeConfigRequest.h"
#include "draxelnetutils/http/BasicHttpClient.h"
#include "draxelnetutils/http/MultiHttpClient.h"
#include "draxelnetutils/netutils/NetworkEventReporter.h"

namespace draxel {
namespace netutils {

class NetUtilsFactory {
public:
    // Bounds of the "AsyncHttpReq" pool made for a basic client given none.
    static constexpr unsigned MIN_DEFAULT_THREADPOOL_SIZE = 0;
    static constexpr unsigned MAX_DEFAULT_THREADPOOL_SIZE = 10;

    // Logs the network library's version banner (once per process).
    NetUtilsFactory();

    // A basic client over the given verifier and pool for asynchronous requests.
    std::shared_ptr<http::BasicHttpClient> createBasicHttpClient(std::shared_ptr<cert::CertVerifier> certVerifier,
                                                                 std::shared_ptr<ThreadPool> threadPool);
    // With a new verifier and a new "AsyncHttpReq" pool (0 to 10 threads,
    // 60 s idle) of its own.
    std::shared_ptr<http::BasicHttpClient> createBasicHttpClient();
    std::shared_ptr<http::BasicHttpClient> createBasicHttpClient(std::shared_ptr<cert::CertVerifier> certVerifier);
    std::shared_ptr<http::BasicHttpClient> createBasicHttpClient(std::shared_ptr<ThreadPool> threadPool);
    // A multi-request client with a new verifier.
    std::shared_ptr<http::MultiHttpClient> createMultiHttpClient();
    // An edge configuration request over a new edge HTTP adapter.
    std::shared_ptr<edge::EdgeConfigRequest> createEdgeConfigRequest();
    // A new reporter over NetworkEventReporterObserver::getInstance().
    std::shared_ptr<NetworkEventReporter> createNetworkEventReporter();

private:
    static std::shared_ptr<ThreadPool> newDefaultThreadPool();
};

}  // namespace netutils
}  // namespace draxel
