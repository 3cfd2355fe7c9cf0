#pragma once
// The basic HTTP client: one request at a time, synchronously on the
// caller's thread or as a task on the client's thread pool with the result
// delivered to the request's listener. Around each transfer it enforces the
// client's edge-usage and IP-family policies, fails over to the request's
// next URL on server failures and reports the outcome as network events.
//
// Threads: every operation may be called on any thread. execute() blocks for
// the whole transfer. The client lends its one libcurl easy handle to one
// request at a time, so its transfers (synchronous and asynchronous) run one
// after the other. The handle keeps its connection alive for the next
// transfer, also one that carried a password (Basic or NTLM, to the server
// or to a proxy): that connection is reused only by a transfer to the same
// host with the same credentials. Before a transfer of another identity
// (other host, other user or password, or none) the handle is replaced, so
// the old connection and libcurl's copies of its credentials are released
// (and wiped) and no credentials ride a connection made for someone else.
// Listener calls come on the pool thread; exactly one of
// onResponseReceived / onRequestFailure per accepted asynchronous request,
// also when it is cancelled (REQUEST_CANCELLED) or dropped unrun
// (REQUEST_LOST).

#include <memory>
#include <string>

#include "draxel/Task.h"
#include "draxel/ThreadPool.h"
#include "draxelnetutils/common/PolicyDriven.h"
#include "draxelnetutils/http/CertVerifier.h"
#include "draxelnetutils/http/EdgeTransformer.h"
#include "draxelnetutils/http/HttpClientResult.h"
#include "draxelnetutils/http/HttpNetworkEventReporter.h"
#include "draxelnetutils/http/HttpRequestData.h"
#include "draxelnetutils/http/Request.h"

namespace draxel {
namespace http {

class BasicHttpClient : public common::PolicyDriven {
public:
    using common::PolicyDriven::PolicyDriven;
    ~BasicHttpClient() override = default;

    virtual HttpClientResult::Result execute(std::shared_ptr<Request> request, Response& response) = 0;
    virtual HttpClientError::Error executeAsync(std::shared_ptr<Request> request, std::uint32_t& requestId) = 0;
    virtual HttpClientError::Error downloadAsync(std::shared_ptr<Request> request, std::uint32_t& requestId,
                                                 const std::string& filePath) = 0;
    virtual HttpClientError::Error uploadAsync(std::shared_ptr<Request> request, std::uint32_t& requestId,
                                               const std::string& filePath) = 0;
};

class BasicHttpClientImpl : public BasicHttpClient {
public:
    // A client with NEVER_USE_EDGE_POLICY, IGNORE_SOFT_FAILURE_POLICY and
    // DUAL_STACK_POLICY, overridden by the process-wide defaults current now.
    // Without a verifier every TLS connection is refused.
    static std::shared_ptr<BasicHttpClientImpl> buildBasicHttpClientImpl(
        std::shared_ptr<EdgeTransformer> edgeTransformer, std::shared_ptr<CertVerifier> certVerifier,
        std::shared_ptr<ThreadPool> threadPool, std::shared_ptr<HttpNetworkEventReporter> networkEventReporter);
    ~BasicHttpClientImpl() override;

    HttpClientResult::Result execute(std::shared_ptr<Request> request, Response& response) override;
    HttpClientError::Error executeAsync(std::shared_ptr<Request> request, std::uint32_t& requestId) override;
    HttpClientError::Error downloadAsync(std::shared_ptr<Request> request, std::uint32_t& requestId,
                                         const std::string& filePath) override;
    HttpClientError::Error uploadAsync(std::shared_ptr<Request> request, std::uint32_t& requestId,
                                       const std::string& filePath) override;

    void setCurlAnswerEvaluator(std::shared_ptr<CurlAnswerEvaluator> evaluator);
    std::shared_ptr<EasyCURLConnection> getEasyCURLConnection() const;

    // The transfer loop shared by both paths, on the executing thread.
    static HttpClientResult::Result executeImpl(const std::shared_ptr<HttpClientData>& clientData,
                                                const std::shared_ptr<HttpRequestData>& requestData);

    class AsyncTask : public Task {
    public:
        AsyncTask(std::shared_ptr<HttpClientData> clientData, std::shared_ptr<HttpRequestData> requestData);
        // Unrun: the listener hears REQUEST_LOST.
        ~AsyncTask() override;
        void execute() override;

    private:
        void answerEdgeTokenExpired(EdgeTransformer::TransformRequestResult::Result code);
        std::shared_ptr<HttpClientData> clientData_;
        std::shared_ptr<HttpRequestData> requestData_;
        bool started_ = false;
    };

private:
    BasicHttpClientImpl(std::shared_ptr<EdgeTransformer> edgeTransformer, std::shared_ptr<CertVerifier> certVerifier,
                        std::shared_ptr<ThreadPool> threadPool,
                        std::shared_ptr<HttpNetworkEventReporter> networkEventReporter);
    HttpClientError::Error enqueueRequest(const std::shared_ptr<Request>& request,
                                          HTTPFileOperation::Method fileOperation, const std::string& filePath,
                                          std::uint32_t& requestId);
    void applyIpFamilyPolicy(HttpRequestData& requestData);

    std::shared_ptr<CertVerifier> certVerifier_;
    std::shared_ptr<ThreadPool> threadPool_;
    std::shared_ptr<HttpClientData> clientData_;
};

}  // namespace http
}  // namespace draxel
