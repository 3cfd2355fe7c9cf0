/*
 * Builds HTTP clients, edge configuration requests and network event reporters with their
 * collaborators already wired in. The createBasicHttpClient overloads fill in whichever
 * certificate verifier or thread pool the caller left out, and they all end in the two-argument
 * overload. Both kinds of client get new adapters around the edge utilities instance, a
 * certificate verifier and a new event reporter. Each reporter made here is handed the observer
 * from getInstance(), so callbacks registered there hear about events from any of these clients.
 */
#include "draxelnetutils/netutils/NetUtilsFactory.h"

#include "draxelnetutils/edge/EdgeUtils.h"
#include "draxelnetutils/netutils/HttpCertAdapter.h"
#include "draxelnetutils/netutils/adapters/EdgeHttpAdapter.h"
#include "draxelnetutils/netutils/adapters/EdgeUtilsAdapter.h"
#include "draxelnetutils/netutils/adapters/HttpEventReporterAdapter.h"
#include "draxelnetutils/version/Version.h"

namespace draxel {
namespace netutils {

namespace {

constexpr unsigned kIdleSeconds = 60;

}  // namespace

// Runs for every factory object, so the version is printed again when code constructs a
// short-lived factory, as EdgeHttpAdapter::doGet does when it holds no client.
NetUtilsFactory::NetUtilsFactory() { version::Version::printVersion(); }

std::shared_ptr<ThreadPool> NetUtilsFactory::newDefaultThreadPool() {
    // Every call makes a new pool, so two clients created without a pool argument do not share
    // worker threads.
    return std::make_shared<ThreadPool>(MIN_DEFAULT_THREADPOOL_SIZE, MAX_DEFAULT_THREADPOOL_SIZE, "AsyncHttpReq",
                                        kIdleSeconds);
}

std::shared_ptr<http::BasicHttpClient> NetUtilsFactory::createBasicHttpClient(
    std::shared_ptr<cert::CertVerifier> certVerifier, std::shared_ptr<ThreadPool> threadPool) {
    return http::BasicHttpClientImpl::buildBasicHttpClientImpl(
        std::make_shared<adapters::EdgeUtilsAdapter>(edge::EdgeUtils::getInstance()),
        std::make_shared<adapters::HttpCertAdapter>(std::move(certVerifier)), std::move(threadPool),
        std::make_shared<adapters::HttpEventReporterAdapter>(createNetworkEventReporter()));
}

std::shared_ptr<http::BasicHttpClient> NetUtilsFactory::createBasicHttpClient() {
    return createBasicHttpClient(cert::CertVerifierFactory::createCertVerifier(), newDefaultThreadPool());
}

std::shared_ptr<http::BasicHttpClient> NetUtilsFactory::createBasicHttpClient(
    std::shared_ptr<cert::CertVerifier> certVerifier) {
    return createBasicHttpClient(std::move(certVerifier), newDefaultThreadPool());
}

std::shared_ptr<http::BasicHttpClient> NetUtilsFactory::createBasicHttpClient(std::shared_ptr<ThreadPool> threadPool) {
    return createBasicHttpClient(cert::CertVerifierFactory::createCertVerifier(), std::move(threadPool));
}

std::shared_ptr<http::MultiHttpClient> NetUtilsFactory::createMultiHttpClient() {
    return http::MultiHttpClientImpl::buildMultiHttpClientImpl(
        std::make_shared<adapters::EdgeUtilsAdapter>(edge::EdgeUtils::getInstance()),
        std::make_shared<adapters::HttpCertAdapter>(cert::CertVerifierFactory::createCertVerifier()),
        std::make_shared<adapters::HttpEventReporterAdapter>(createNetworkEventReporter()));
}

// The adapter performs the GET for this request, using a client it builds with
// NEVER_USE_EDGE_POLICY unless it already holds one.
std::shared_ptr<edge::EdgeConfigRequest> NetUtilsFactory::createEdgeConfigRequest() {
    return std::make_shared<edge::EdgeConfigRequestImpl>(std::make_shared<adapters::EdgeHttpAdapter>());
}

std::shared_ptr<NetworkEventReporter> NetUtilsFactory::createNetworkEventReporter() {
    return std::make_shared<NetworkEventReporterImpl>(NetworkEventReporterObserver::getInstance());
}

}  // namespace netutils
}  // namespace draxel
