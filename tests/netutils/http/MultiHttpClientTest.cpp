// The multi-request client against real loopback servers: many concurrent
// requests, the unresolved-host pre-check with and without a proxy, failover
// from a stalled URL, one request enqueued twice, a thread that cannot start,
// downloads, and cancelling everything while transfers run.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ForwardProxy.h"
#include "HttpClientTestKit.h"
#include "HttpTestEnvironment.h"
#include "HttpsTestServer.h"
#include "RawHttpServer.h"
#include "draxel/ProcessContext.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/http/MultiHttpClient.h"
#include "draxelnetutils/http/Proxy.h"
#include "draxelnetutils/netutils/GlobalInit.h"

using namespace draxel::http;
using httptest::RecordingListener;

namespace {

struct FixedResolver : draxel::dns::DnsHostResolver {
    std::atomic<int> lookups{0};
    bool isResolvable(const std::string&) override {
        ++lookups;
        return false;
    }
};

class MultiClient : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(draxel::netutils::GlobalInit(), 0);
        auto& ca = httptest::authority();
        server_.reset(new zarviktest::HttpsTestServer(
            httptest::workDirectory(),
            zarviktest::HttpsServerOptions::withCertificate(ca.leaf().certificate, ca.leaf().key)));
        verifier_ = std::make_shared<httptest::OpenSslTestVerifier>(ca.rootCertificate());
        resolver_ = std::make_shared<FixedResolver>();
        client_ = MultiHttpClientImpl::buildMultiHttpClientImpl(std::make_shared<httptest::PassThroughTransformer>(),
                                                                verifier_, nullptr, resolver_);
    }

    std::shared_ptr<Request> request(const std::string& url, std::shared_ptr<HttpClientListener> listener) {
        auto r = std::make_shared<Request>(url);
        r->getOptions()->connectionTimeout = 20000;
        r->setListener(std::move(listener));
        return r;
    }

    std::unique_ptr<zarviktest::HttpsTestServer> server_;
    std::shared_ptr<httptest::OpenSslTestVerifier> verifier_;
    std::shared_ptr<FixedResolver> resolver_;
    std::shared_ptr<MultiHttpClientImpl> client_;
};

}  // namespace

TEST_F(MultiClient, ManyConcurrentRequestsAllCompleteOnTheProcessingThread) {
    auto listener = std::make_shared<RecordingListener>();
    std::set<std::uint32_t> ids;
    for (int i = 0; i < 60; ++i) {
        std::uint32_t id = 0;
        ASSERT_EQ(client_->enqueueRequest(request(server_->url("/slow?ms=50&i=" + std::to_string(i)), listener), id),
                  HttpClientError::SUCCESS);
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 60u);
    ASSERT_TRUE(listener->waitForAnswers(60));
    for (const auto& a : listener->answers()) {
        EXPECT_EQ(a.kind, "response");
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.thread.rfind("MHttp-P-", 0), 0u) << a.thread;
        ids.erase(a.id);
    }
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(server_->received().size(), 60u);
    EXPECT_EQ(resolver_->lookups, 0);  // IP literal URLs need no look-up
}

TEST_F(MultiClient, MissingJvmIsReportedAtMostOncePerProcess) {
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    auto listener = std::make_shared<RecordingListener>();
    // One after another, so the processing loop runs a pass for each.
    for (int i = 0; i < 5; ++i) {
        std::uint32_t id = 0;
        ASSERT_EQ(client_->enqueueRequest(request(server_->url("/ok?i=" + std::to_string(i)), listener), id),
                  HttpClientError::SUCCESS);
        ASSERT_TRUE(listener->waitForAnswers(static_cast<std::size_t>(i) + 1));
    }
    EXPECT_LE(capture.count("zarvik_jvm_cached is NULL"), 1u);
    EXPECT_TRUE(capture.contains("*-----* HTTP response code 200"));
}

TEST_F(MultiClient, UnresolvedHostFailsBeforeLibcurlUnlessAProxyIsUsed) {
    auto listener = std::make_shared<RecordingListener>();
    std::uint32_t id = 0;
    ASSERT_EQ(client_->enqueueRequest(request("http://gone.zarvik.test/x", listener), id), HttpClientError::SUCCESS);
    ASSERT_TRUE(listener->waitForAnswers(1));
    EXPECT_EQ(listener->answers()[0].result, HttpClientResult::UNRESOLVED_HOST_ERROR);
    EXPECT_NE(listener->answers()[0].thread.rfind("MHttp-P", 0), 0u);  // told on a preparation thread
    ASSERT_EQ(client_->enqueueRequest(request("http://gone.zarvik.test/y", listener), id), HttpClientError::SUCCESS);
    ASSERT_TRUE(listener->waitForAnswers(2));
    EXPECT_EQ(resolver_->lookups, 1);  // the second failed from the cache

    zarviktest::ForwardProxy proxy(httptest::workDirectory());
    zarviktest::HttpsTestServer plain(httptest::workDirectory(), {});
    auto viaProxy = request(plain.url("/via-proxy", "gone.zarvik.test"), listener);
    auto own = std::make_shared<Proxy>();
    own->setProxyServer(proxy.address(), ProxyType::HTTP);
    viaProxy->setProxy(own);
    ASSERT_EQ(client_->enqueueRequest(viaProxy, id), HttpClientError::SUCCESS);
    ASSERT_TRUE(listener->waitForAnswers(3));
    // The proxy could not resolve the name either, but the request reached it.
    EXPECT_TRUE(proxy.sawRequestFor("gone.zarvik.test")) << proxy.logText();
}

TEST_F(MultiClient, StalledFirstUrlFailsOverAndTheListenerSeesOnlyTheSecond) {
    zarviktest::RawHttpServer stalled("", zarviktest::RawHttpServer::After::Stall);
    auto listener = std::make_shared<RecordingListener>();
    auto r = request(stalled.url("/stall"), listener);
    r->getOptions()->transferTimeout = 1000;
    // Failover URLs belong to the request data; a caller-built evaluator
    // sees them through the client's enqueue, so the test feeds them here.
    struct FailoverEvaluator : CurlAnswerEvaluator {
        std::string next;
        HttpClientResult::Result curlCodeToResult(CURLcode code, HttpRequestData* data) const override {
            if (data != nullptr && code == CURLE_OPERATION_TIMEDOUT && !data->hasFailoverUrl() &&
                data->getFailedUrlInfo().empty()) {
                data->setFailoverUrls({next});
            }
            return CurlAnswerEvaluator::curlCodeToResult(code, data);
        }
    };
    auto evaluator = std::make_shared<FailoverEvaluator>();
    evaluator->next = server_->url("/second");
    client_->setCurlAnswerEvaluator(evaluator);
    std::uint32_t id = 0;
    ASSERT_EQ(client_->enqueueRequest(r, id), HttpClientError::SUCCESS);
    ASSERT_TRUE(listener->waitForAnswers(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(listener->answers().size(), 1u);
    EXPECT_EQ(listener->answers()[0].kind, "response");
    EXPECT_EQ(listener->answers()[0].body, "hello");
    EXPECT_EQ(stalled.requests(), 1);
}

TEST_F(MultiClient, OneRequestTwiceGivesTwoIdsAndTwoTransfersAndDownloadsWork) {
    auto listener = std::make_shared<RecordingListener>();
    auto r = request(server_->url("/twice"), listener);
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    ASSERT_EQ(client_->enqueueRequest(r, first), HttpClientError::SUCCESS);
    ASSERT_EQ(client_->enqueueRequest(r, second), HttpClientError::SUCCESS);
    EXPECT_NE(first, second);
    ASSERT_TRUE(listener->waitForAnswers(2));
    EXPECT_EQ(server_->received().size(), 2u);

    const std::string target = httptest::workDirectory() + "/multi-download.bin";
    std::uint32_t id = 0;
    ASSERT_EQ(client_->enqueueDownloadRequest(request(server_->url("/large?bytes=200000"), listener), id, target),
              HttpClientError::SUCCESS);
    ASSERT_TRUE(listener->waitForAnswers(3));
    std::ifstream in(target, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), std::string(200000, 'x'));
}

TEST_F(MultiClient, CancelAllDuringTransfersCallsNoListenerAndFreesNothingInUse) {
    auto listener = std::make_shared<RecordingListener>();
    for (int i = 0; i < 20; ++i) {
        std::uint32_t id = 0;
        ASSERT_EQ(client_->enqueueRequest(
                      request(server_->url("/large?bytes=2000000&chunk=20000&delay_ms=20"), listener), id),
                  HttpClientError::SUCCESS);
    }
    ASSERT_TRUE(server_->waitForRequests(5));
    EXPECT_EQ(client_->cancelAllRequests(), HttpClientError::SUCCESS);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    client_.reset();
    for (const auto& a : listener->answers()) EXPECT_NE(a.kind, "response") << a.id;
    EXPECT_TRUE(listener->answers().empty());
}

TEST(MultiClientStart, ThreadThatCannotStartRefusesEveryRequest) {
    draxel::setContextValue(draxel::contextkeys::kMultiHttpThreadStartFails, true);
    auto client = MultiHttpClientImpl::buildMultiHttpClientImpl(nullptr, nullptr, nullptr);
    draxel::setContextValue(draxel::contextkeys::kMultiHttpThreadStartFails, false);
    std::uint32_t id = 0;
    EXPECT_EQ(client->enqueueRequest(std::make_shared<Request>("https://a.test/"), id),
              HttpClientError::UNABLE_TO_PROCESS_REQUEST_ERROR);
    EXPECT_EQ(client->cancelAllRequests(), HttpClientError::SUCCESS);
}
