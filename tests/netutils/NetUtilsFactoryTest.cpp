// What the network utilities factory builds, exercised against loopback
// servers: each default basic client has its own "AsyncHttpReq" pool, the
// certificate verifier is the factory-made real one unless the caller gives
// one, the multi client is wired alike, and edge configuration requests run
// through the edge HTTP adapter.

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "EdgeGateway.h"
#include "HttpsTestServer.h"
#include "TestCertificateAuthority.h"
#include "TestSupport.h"
#include "draxelnetutils/cert/CertificateValidityCache.h"
#include "draxelnetutils/cert/InvalidCertManagementPolicy.h"
#include "draxelnetutils/cert/PlatformCertVerifier.h"
#include "draxelnetutils/edge/EdgeUtils.h"
#include "draxelnetutils/netutils/GlobalInit.h"
#include "draxelnetutils/netutils/NetUtilsFactory.h"

namespace {

using draxel::http::HttpClientResult;
using draxel::http::Request;
using draxel::http::Response;
using draxel::netutils::NetUtilsFactory;

// Created by the first call and shared by the tests after it. The object is never deleted, so the
// reference stays valid for the authority and the servers that take its path.
zarviktest::TempDir& directory() {
    static auto* dir = new zarviktest::TempDir("netfactory");  // lives as long as the process
    return *dir;
}

// Calling directory() inside the initializer makes the temporary directory exist before the
// authority, whichever test asks first. One authority serves the whole process, so the tests that
// need certificates share one root.
zarviktest::TestCertificateAuthority& authority() {
    static auto* ca = new zarviktest::TestCertificateAuthority(directory().path() + "/ca");
    return *ca;
}

// Counts answers of asynchronous requests.
class CountingListener : public draxel::http::HttpClientListener {
public:
    // Stored negated so that one list of ints can hold both kinds of answer: a positive number is
    // an HTTP status such as 200, a negative one is a failed result.
    void onRequestFailure(std::uint32_t, HttpClientResult::Result result) override {
        record(-static_cast<int>(result));
    }
    void onResponseReceived(std::uint32_t, const Response& response) override { record(response.statusCode); }
    // Progress is not an answer, so it must not raise the count that waitFor() looks at.
    void onProgressUpdated(std::uint32_t, draxel::http::ProgressData) override {}

    // The count is the total since the listener was built, not since the last wait. A listener
    // used for three requests in turn is therefore waited on with 1, 2 and 3. Returns false if the
    // total is not reached within 30 seconds.
    bool waitFor(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is checked under the lock before sleeping, so an answer recorded before
        // this call is not missed.
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return answers_.size() >= count; });
    }
    std::vector<int> answers() {
        std::lock_guard<std::mutex> lock(mutex_);
        return answers_;
    }

private:
    void record(int value) {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_.push_back(value);
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> answers_;
};

// The trusted root and the validity cache are set through static calls and outlast a single test,
// which is why they are handled both before and after the test body.
class NetUtilsFactoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal assertion here keeps the test body from running when global initialisation
        // fails.
        ASSERT_EQ(draxel::netutils::GlobalInit(), 0);
        draxel::cert::OpenSslPlatformCertVerifier::setTrustedCertificatesFile(authority().rootCertificate());
        // Emptied after the root is set, so that no entry made under an earlier trust setting is
        // there when the test starts.
        draxel::cert::CertificateValidityCache::clear();
    }
    void TearDown() override {
        draxel::cert::CertificateValidityCache::clear();
        draxel::cert::OpenSslPlatformCertVerifier::setTrustedCertificatesFile("");
    }

    // Hands back only the client's result and drops the response, so callers judge whether the
    // exchange was allowed and not which status came back.
    static HttpClientResult::Result get(draxel::http::BasicHttpClient& client, const std::string& url) {
        Response response;
        return client.execute(std::make_shared<Request>(url), response);
    }
    // Sends one request and blocks until the listener's running total reaches expectedAnswers. A
    // failed ASSERT leaves only this helper; the calling test goes on with its next line.
    static void runAsync(draxel::http::BasicHttpClient& client, const std::string& url,
                         const std::shared_ptr<CountingListener>& listener, std::size_t expectedAnswers) {
        auto request = std::make_shared<Request>(url);
        request->setListener(listener);
        std::uint32_t id = 0;
        ASSERT_EQ(client.executeAsync(request, id), draxel::http::HttpClientError::SUCCESS);
        ASSERT_TRUE(listener->waitFor(expectedAnswers));
    }

    NetUtilsFactory factory_;
};

TEST_F(NetUtilsFactoryTest, EachBasicClientWithoutAPoolGetsItsOwn) {
    zarviktest::HttpsTestServer server(directory().path(), zarviktest::HttpsServerOptions());
    auto listener = std::make_shared<CountingListener>();
    auto first = factory_.createBasicHttpClient();
    auto second = factory_.createBasicHttpClient();
    // One after the other: a shared pool would serve both from one idle thread.
    runAsync(*first, server.url("/ok"), listener, 1);
    runAsync(*second, server.url("/ok"), listener, 2);
    EXPECT_EQ(listener->answers(), (std::vector<int>{200, 200}));
    // Both answers are in, yet two threads must be alive, one for each client; with a shared pool
    // the count would stay at 1. The check relies on no other live pool using this thread name.
    EXPECT_TRUE(zarviktest::waitFor([] { return zarviktest::countThreadsNamed("AsyncHttpReq") == 2; }))
        << zarviktest::countThreadsNamed("AsyncHttpReq");
    // A client's pool goes with it.
    first.reset();
    // Only the second client's thread may remain. The count is polled because it is read from the
    // running process.
    EXPECT_TRUE(zarviktest::waitFor([] { return zarviktest::countThreadsNamed("AsyncHttpReq") == 1; }));

    // A given pool is the one used.
    auto pool = std::make_shared<draxel::ThreadPool>(0, 2, "GivenPool", 60);
    auto given = factory_.createBasicHttpClient(pool);
    runAsync(*given, server.url("/ok"), listener, 3);
    EXPECT_TRUE(zarviktest::waitFor([] { return zarviktest::countThreadsNamed("GivenPool") == 1; }));
    // The one thread left under the default name belongs to the second client, so the client with
    // a given pool started none of its own.
    EXPECT_EQ(zarviktest::countThreadsNamed("AsyncHttpReq"), 1u);
}

// Two servers differ only in whether their certificate comes from the trusted authority. The
// default client must tell them apart, while a client with a lenient verifier must accept the
// untrusted one.
TEST_F(NetUtilsFactoryTest, ClientsVerifyWithTheFactoryVerifierOrTheGivenOne) {
    auto& ca = authority();
    zarviktest::HttpsTestServer trusted(
        directory().path(), zarviktest::HttpsServerOptions::withCertificate(ca.leaf().certificate, ca.leaf().key));
    zarviktest::HttpsTestServer untrusted(
        directory().path(),
        zarviktest::HttpsServerOptions::withCertificate(ca.untrustedLeaf().certificate, ca.untrustedLeaf().key));
    auto client = factory_.createBasicHttpClient();
    EXPECT_EQ(get(*client, trusted.url("/ok", "localhost")), HttpClientResult::SUCCESS);
    EXPECT_EQ(get(*client, untrusted.url("/ok", "localhost")), HttpClientResult::CERTIFICATE_VALIDATION_ERROR);

    auto lenient = draxel::cert::CertVerifierFactory::createCertVerifier();
    // The policy is added to this verifier object alone, so the default client made above keeps
    // refusing.
    lenient->addPolicy(draxel::cert::InvalidCertManagementPolicy::SILENTLY_SUCCEED_POLICY);
    auto given = factory_.createBasicHttpClient(lenient);
    EXPECT_EQ(get(*given, untrusted.url("/ok", "localhost")), HttpClientResult::SUCCESS);
    // Two requests were aimed at this server but only one arrived: the default client gave up on
    // the certificate before its request was received.
    EXPECT_EQ(untrusted.received().size(), 1u);
}

TEST_F(NetUtilsFactoryTest, MultiClientsAnswerAndVerifyWithAFactoryVerifier) {
    auto& ca = authority();
    zarviktest::HttpsTestServer plain(directory().path(), zarviktest::HttpsServerOptions());
    zarviktest::HttpsTestServer tls(directory().path(), zarviktest::HttpsServerOptions::withCertificate(
                                                            ca.wrongHost().certificate, ca.wrongHost().key));
    auto multi = factory_.createMultiHttpClient();
    auto listener = std::make_shared<CountingListener>();
    // A trusted chain that does not name the server is refused: no verifier
    // that lets everything through was wired in.
    const std::vector<std::string> urls = {plain.url("/ok"), tls.url("/ok")};
    // Requests go out one at a time, and the wait for i + 1 answers comes before the next is
    // queued. This fixes the order of the answers, so the list can be compared as a whole.
    for (std::size_t i = 0; i < urls.size(); ++i) {
        auto request = std::make_shared<Request>(urls[i]);
        request->setListener(listener);
        std::uint32_t id = 0;
        ASSERT_EQ(multi->enqueueRequest(request, id), draxel::http::HttpClientError::SUCCESS);
        ASSERT_TRUE(listener->waitFor(i + 1));
    }
    EXPECT_EQ(listener->answers(), (std::vector<int>{200, -HttpClientResult::CERTIFICATE_VALIDATION_ERROR}));
}

TEST_F(NetUtilsFactoryTest, EdgeConfigurationRequestsRunThroughTheEdgeHttpAdapter) {
    zarviktest::EdgeGatewayOptions options;
    // The names include localhost because the configuration request below connects to that host.
    options.names = "DNS:example.com,DNS:pontra-edge.example.com,DNS:localhost";
    zarviktest::EdgeGateway gateway(directory().path(), authority(), options);
    gateway.setConfiguration(zarviktest::edgeConfigurationAnswer("edge1.example.com", 8443));

    draxel::edge::EdgeConfigParams params;
    params.host = "localhost";
    params.port = gateway.port();
    params.username = "edgeuser";
    params.password = std::string("edge-pass");
    params.domain = "example.com";
    params.serviceNames = {"_morvane-yelt"};
    draxel::edge::EdgeConfig config;
    std::string answer;
    ASSERT_EQ(factory_.createEdgeConfigRequest()->execute(params, config, answer),
              draxel::edge::EdgeConfigRequest::SUCCESS);
    // Must be fatal, because the next line indexes the first location.
    ASSERT_EQ(config.getHttpEdgeService().locations.size(), 1u);
    EXPECT_EQ(config.getHttpEdgeService().locations[0].address, "edge1.example.com");
    const auto received = gateway.received();
    ASSERT_EQ(received.size(), 1u);
    // The gateway must have seen the user agent that EdgeUtils supplies, which ties the received
    // request to the edge code and not to a plain client.
    EXPECT_EQ(received[0].header("User-Agent"), draxel::edge::EdgeUtils::getInstance()->getHttpUserAgent());
}

}  // namespace
