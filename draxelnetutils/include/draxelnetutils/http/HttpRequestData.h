#pragma once
// The state of one request execution (HttpRequestData), the state a client
// shares between executions (HttpClientData) with the one libcurl easy
// handle it lends to one request at a time, and the evaluation of libcurl's
// result codes.
//
// Threads: a request data record is used by the thread executing its
// transfer; its connection fields are guarded by the connection mutex, its
// failover lists by the failover mutex. A client data record is shared by the
// tasks of one client: provideEasyCURLConnection() blocks until the easy
// connection is free, so its transfers run one after the other.

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "draxel/Event.h"
#include "draxel/FastMutex.h"
#include "draxel/Mutex.h"
#include "draxelnetutils/common/Policy.h"
#include "draxelnetutils/http/CertVerifier.h"
#include "draxelnetutils/http/EdgeTransformer.h"
#include "draxelnetutils/http/HttpClientResult.h"
#include "draxelnetutils/http/HttpNetworkEvent.h"
#include "draxelnetutils/http/Request.h"
#include "draxelnetutils/http/RequestWrapper.h"
#include "draxelnetutils/ip/IpFamilyPreferencePolicy.h"

namespace draxel {
namespace http {

class HttpClientData;

// The TLS identity data of a request, read and written by the TLS set-up and
// the certificate callback on the transferring thread.
struct SSLData {
    std::string identifierToDisplay;
    std::string referenceIdentifier;
    std::vector<std::string> customReferenceIdentifiers;
    IdentityMatchModel::Model identityMatchModel = IdentityMatchModel::SOFT_MATCH;
    std::shared_ptr<CertVerifier> certVerifier;
    bool displayFromUrl = false;
    bool referenceFromUrl = false;
};

// A libcurl easy handle and its error buffer.
class EasyCURLConnection {
public:
    EasyCURLConnection();
    ~EasyCURLConnection();
    EasyCURLConnection(const EasyCURLConnection&) = delete;
    EasyCURLConnection& operator=(const EasyCURLConnection&) = delete;

    CURL* getHandle() const { return handle_; }
    char* getErrorBuffer() { return errorBuffer_; }
    // Replaces the handle by a new one; everything libcurl kept for the old
    // one (connections, copies of credentials) is released, and so wiped.
    // Only by the request that holds the connection.
    void renew();

    // What the TLS connection of the last transfer was verified against
    // (versions, identity model and identities, verifier). A kept-alive
    // connection is reused only by a request with the same requirements.
    const std::string& getTlsRequirements() const { return tlsRequirements_; }
    void setTlsRequirements(const std::string& requirements) { tlsRequirements_ = requirements; }

    // The identity (a salted digest of host and credentials) whose password
    // the handle's connection carried, empty when none; renew() clears it.
    const std::string& getIdentity() const { return identity_; }
    void setIdentity(const std::string& identity) { identity_ = identity; }

private:
    CURL* handle_ = nullptr;
    std::string tlsRequirements_;
    std::string identity_;
    char errorBuffer_[CURL_ERROR_SIZE] = {};
};

// A libcurl multi handle with pipelining, and the mutex its users share.
class MultiCurlConnection {
public:
    MultiCurlConnection();
    ~MultiCurlConnection();
    MultiCurlConnection(const MultiCurlConnection&) = delete;
    MultiCurlConnection& operator=(const MultiCurlConnection&) = delete;

    CURLM* getHandle() const { return handle_; }
    Mutex& getMutex() { return mutex_; }

private:
    CURLM* handle_ = nullptr;
    Mutex mutex_;
};

class HttpRequestData;

// libcurl result codes as client results; which codes let the next URL be tried.
class CurlAnswerEvaluator {
public:
    virtual ~CurlAnswerEvaluator() = default;
    virtual bool representServerFailure(CURLcode code) const;
    virtual HttpClientResult::Result curlCodeToResult(CURLcode code, HttpRequestData* requestData) const;
};

class HttpRequestData {
public:
    HttpRequestData(std::shared_ptr<Request> request, std::shared_ptr<CertVerifier> certVerifier);
    // Hands a borrowed connection back first.
    ~HttpRequestData();
    HttpRequestData(const HttpRequestData&) = delete;
    HttpRequestData& operator=(const HttpRequestData&) = delete;

    static std::uint32_t getNextRequestId();
    std::string formattedRequestID() const { return "#" + std::to_string(requestId_); }
    std::uint32_t getRequestId() const { return requestId_; }

    Response& getResponse() { return response_; }
    const Response& getResponse() const { return response_; }
    RequestWrapper& getRequestWrapper() { return wrapper_; }
    const RequestWrapper& getRequestWrapper() const { return wrapper_; }
    std::shared_ptr<Request> getRequest() const { return wrapper_.request; }
    // The request's options; null when the request has none.
    std::shared_ptr<HttpRequestOptions> getOptions() const;
    SSLData& getSSLData() { return sslData_; }

    std::uint32_t getBytesReceived() const { return bytesReceived_; }
    void addBytesReceived(std::uint32_t count) { bytesReceived_ += count; }

    EdgeTransformer::TransformRequestResult::Result getEdgeTransformResult() const { return edgeTransformResult_; }
    void setEdgeTransformResult(EdgeTransformer::TransformRequestResult::Result result) {
        edgeTransformResult_ = result;
    }

    std::shared_ptr<EasyCURLConnection> getCurlConnection() const;
    void consumeEasyCURLConnection(std::shared_ptr<EasyCURLConnection> connection,
                                   std::shared_ptr<HttpClientData> lender);
    void returnEasyCURLConnection();

    void setIpFamilyPreferencePolicy(std::shared_ptr<ip::IpFamilyPreferencePolicy> policy) {
        ipFamilyPolicy_ = std::move(policy);
    }
    void setIfPolicyFailureCanBeIgnored(bool canBeIgnored) { ipPolicyFailureCanBeIgnored_ = canBeIgnored; }
    HttpClientResult::Result enforceIpFamilyPreferencePolicy();

    void setFailoverUrls(const std::deque<std::string>& urls);
    bool hasFailoverUrl() const;
    std::vector<std::pair<std::string, HttpClientResult::Result>> getFailedUrlInfo() const;
    void switchUrls(HttpClientResult::Result result);
    void switchToNextUrl(HttpClientResult::Result result);

    // Set by a transfer callback that failed (an exception inside it); the
    // transfer was aborted and is reported as failed, never failed over.
    void setCallbackFailed() { callbackFailed_.store(true); }
    bool hasCallbackFailed() const { return callbackFailed_.load(); }

private:
    Response response_;
    RequestWrapper wrapper_;
    std::uint32_t requestId_;
    SSLData sslData_;
    std::uint32_t bytesReceived_ = 0;
    EdgeTransformer::TransformRequestResult::Result edgeTransformResult_ =
        EdgeTransformer::TransformRequestResult::UNKNOWN;
    std::shared_ptr<EasyCURLConnection> connection_ GUARDED_BY(connectionMutex_);
    bool borrowed_ GUARDED_BY(connectionMutex_) = false;
    mutable FastMutex connectionMutex_;
    std::shared_ptr<HttpClientData> lender_ GUARDED_BY(connectionMutex_);
    std::shared_ptr<ip::IpFamilyPreferencePolicy> ipFamilyPolicy_;
    bool ipPolicyFailureCanBeIgnored_ = true;
    std::deque<std::string> failoverUrls_ GUARDED_BY(failoverMutex_);
    std::vector<std::pair<std::string, HttpClientResult::Result>> failedUrls_ GUARDED_BY(failoverMutex_);
    mutable FastMutex failoverMutex_;
    std::atomic<bool> callbackFailed_{false};
};

class HttpClientData : public std::enable_shared_from_this<HttpClientData> {
public:
    static std::shared_ptr<HttpClientData> build(std::shared_ptr<HttpNetworkEventReporter> reporter,
                                                 std::shared_ptr<EdgeTransformer> transformer);
    virtual ~HttpClientData();

    // Waits until the easy connection is free, then lends it to `requestData`
    // (nothing when it already holds one). May be called on any thread.
    void provideEasyCURLConnection(const std::shared_ptr<HttpRequestData>& requestData);
    void onEasyCURLConnectionReturned();

    std::shared_ptr<EasyCURLConnection> getEasyCURLConnection() const { return connection_; }
    std::shared_ptr<common::Policy> getEdgePolicy() const;
    void setEdgePolicy(std::shared_ptr<common::Policy> policy);
    bool getEdgeUsagePolicyCanBeIgnored() const { return edgePolicyCanBeIgnored_.load(); }
    void setEdgeUsagePolicyCanBeIgnored(bool canBeIgnored) { edgePolicyCanBeIgnored_.store(canBeIgnored); }
    std::shared_ptr<CurlAnswerEvaluator> getCurlAnswerEvaluator() const;
    void setCurlAnswerEvaluator(std::shared_ptr<CurlAnswerEvaluator> evaluator);
    HttpNetworkEvent& getNetworkEvent() { return networkEvent_; }
    std::shared_ptr<EdgeTransformer> getEdgeTransformer() const { return transformer_; }

protected:
    HttpClientData(std::shared_ptr<HttpNetworkEventReporter> reporter, std::shared_ptr<EdgeTransformer> transformer);

private:
    HttpNetworkEvent networkEvent_;
    std::shared_ptr<EdgeTransformer> transformer_;
    mutable Mutex policyMutex_;  // recursive: the replaced policy's and evaluator's destructors run under it
    std::shared_ptr<common::Policy> edgePolicy_ GUARDED_BY(policyMutex_);
    std::atomic<bool> edgePolicyCanBeIgnored_{false};
    std::shared_ptr<Event> connectionFree_;
    std::shared_ptr<EasyCURLConnection> connection_;
    std::shared_ptr<CurlAnswerEvaluator> evaluator_ GUARDED_BY(policyMutex_);
};

class MultiHttpClientData : public HttpClientData {
public:
    static std::shared_ptr<MultiHttpClientData> build(std::shared_ptr<HttpNetworkEventReporter> reporter,
                                                      std::shared_ptr<EdgeTransformer> transformer,
                                                      std::shared_ptr<HttpRequestData> requestData);
    std::shared_ptr<HttpRequestData> getHttpRequestData() const { return requestData_; }
    void provideEasyCURLConnection() { HttpClientData::provideEasyCURLConnection(requestData_); }

private:
    MultiHttpClientData(std::shared_ptr<HttpNetworkEventReporter> reporter,
                        std::shared_ptr<EdgeTransformer> transformer, std::shared_ptr<HttpRequestData> requestData);
    std::shared_ptr<HttpRequestData> requestData_;
};

}  // namespace http
}  // namespace draxel
