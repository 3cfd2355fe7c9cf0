#pragma once
// Many HTTP(S) requests at once over one libcurl multi handle. A caller
// enqueues a request and gets its id at once; preparation (edge rewriting,
// header, token, cookie and URL set-up, the host pre-check) runs on a small
// pool named from "MHttp-Q", and one processing thread named from "MHttp-P"
// drives every transfer and calls the request's listener when it ends.
// Failed transfers fail over to the request's next URL without the listener
// hearing of the first failure.
//
// Threads: every public operation may be called on any thread. Listener calls
// come on the processing thread, or on a preparation thread for failures
// found while preparing; exactly one per accepted request, except that a
// cancelled request is never answered.
//
// How waiting and enqueuing share the multi handle: libcurl allows one thread
// at a time on a multi handle, so only the processing thread calls libcurl's
// multi functions. Preparation threads hand a ready transfer over through the
// pending list (guarded by the transfers mutex) and wake the processing
// thread with curl_multi_wakeup, the one multi call libcurl allows from any
// thread. The processing thread therefore waits in curl_multi_poll without
// holding any lock, and an enqueue never waits for a transfer round.

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dnsutils/DnsHostResolver.h"
#include "draxel/Event.h"
#include "draxel/Mutex.h"
#include "draxel/Runnable.h"
#include "draxel/Thread.h"
#include "draxel/ThreadPool.h"
#include "draxelnetutils/common/PolicyDriven.h"
#include "draxelnetutils/http/CertVerifier.h"
#include "draxelnetutils/http/EdgeTransformer.h"
#include "draxelnetutils/http/HttpNetworkEventReporter.h"
#include "draxelnetutils/http/HttpRequestData.h"
#include "draxelnetutils/http/UnresolvedHostCache.h"

namespace draxel {
namespace http {

class MultiHttpClient : public common::PolicyDriven {
public:
    using common::PolicyDriven::PolicyDriven;
    ~MultiHttpClient() override = default;

    virtual void enableHttpPipelining() = 0;
    virtual void disableHttpPipelining() = 0;
    virtual HttpClientError::Error enqueueRequest(std::shared_ptr<Request> request, std::uint32_t& requestId) = 0;
    virtual HttpClientError::Error enqueueDownloadRequest(std::shared_ptr<Request> request, std::uint32_t& requestId,
                                                          const std::string& filePath) = 0;
    // Cancels every active transfer; none of them is answered. SUCCESS.
    virtual HttpClientError::Error cancelAllRequests() = 0;
    virtual void clearUnresolvedHostCache() = 0;
};

class MultiHttpClientImpl : public MultiHttpClient {
public:
    class RequestProcessing;

    MultiHttpClientImpl(const common::PolicySet::Policies& policies, std::shared_ptr<EdgeTransformer> edgeTransformer,
                        std::shared_ptr<CertVerifier> certVerifier,
                        std::shared_ptr<HttpNetworkEventReporter> networkEventReporter,
                        std::shared_ptr<dns::DnsHostResolver> hostResolver);
    // Cancels everything, stops and joins the processing thread.
    ~MultiHttpClientImpl() override;

    static std::shared_ptr<MultiHttpClientImpl> buildMultiHttpClientImpl(
        std::shared_ptr<EdgeTransformer> edgeTransformer, std::shared_ptr<CertVerifier> certVerifier,
        std::shared_ptr<HttpNetworkEventReporter> networkEventReporter);
    static std::shared_ptr<MultiHttpClientImpl> buildMultiHttpClientImpl(
        std::shared_ptr<EdgeTransformer> edgeTransformer, std::shared_ptr<CertVerifier> certVerifier,
        std::shared_ptr<HttpNetworkEventReporter> networkEventReporter,
        std::shared_ptr<dns::DnsHostResolver> hostResolver);

    void enableHttpPipelining() override;
    void disableHttpPipelining() override;
    HttpClientError::Error enqueueRequest(std::shared_ptr<Request> request, std::uint32_t& requestId) override;
    HttpClientError::Error enqueueDownloadRequest(std::shared_ptr<Request> request, std::uint32_t& requestId,
                                                  const std::string& filePath) override;
    HttpClientError::Error cancelAllRequests() override;
    void clearUnresolvedHostCache() override;
    void setCurlAnswerEvaluator(std::shared_ptr<CurlAnswerEvaluator> evaluator);

    // base + "-" + the low 16 bits of the multi handle's address (4 hex digits).
    std::string getUniqueThreadName(const std::string& base) const;

private:
    HttpClientError::Error enqueue(const std::shared_ptr<Request>& request, std::uint32_t& requestId,
                                   const std::string* downloadPath);
    HttpClientError::Error enqueueClientData(const std::shared_ptr<MultiHttpClientData>& data);

    std::shared_ptr<CertVerifier> certVerifier_;
    std::shared_ptr<EdgeTransformer> edgeTransformer_;
    std::shared_ptr<MultiCurlConnection> multiConnection_;
    std::atomic<bool> accepting_{true};
    std::shared_ptr<HttpNetworkEventReporter> reporter_;
    Mutex evaluatorMutex_;
    std::shared_ptr<CurlAnswerEvaluator> evaluator_ GUARDED_BY(evaluatorMutex_);
    std::shared_ptr<RequestProcessing> processing_;
    std::unique_ptr<Thread> thread_;
};

}  // namespace http
}  // namespace draxel
