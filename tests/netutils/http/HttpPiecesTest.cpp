// The pieces under the clients: result mapping, request ids and the lending
// of the easy handle, failover lists, TLS options, the certificate callback's
// refusals, the unresolved-host cache on an injected clock, header lines,
// trace lines and network events.

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "HttpClientTestKit.h"
#include "draxel/TimeSource.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/http/CurlHttpUtils.h"
#include "draxelnetutils/http/EdgePolicy.h"
#include "draxelnetutils/http/HttpRequestData.h"
#include "draxelnetutils/http/SslUtils.h"
#include "draxelnetutils/http/UnresolvedHostCache.h"

using namespace draxel::http;

namespace {

// Gives a fixed answer and counts the questions; an unchanged count shows that the cache answered
// by itself.
struct CountingResolver : draxel::dns::DnsHostResolver {
    std::atomic<int> lookups{0};
    bool resolvable = false;
    bool isResolvable(const std::string&) override {
        ++lookups;
        return resolvable;
    }
};

// Each call builds new request data and so uses up a request id.
std::shared_ptr<HttpRequestData> dataFor(const std::string& url) {
    return std::make_shared<HttpRequestData>(std::make_shared<Request>(url), nullptr);
}

}  // namespace

// Expecting id 0 means that no request data may have been built earlier in the process.
TEST(HttpPieces, FirstRequestIdIsZeroAndIdsCount) {
    auto first = dataFor("https://a.test/");
    auto second = dataFor("https://a.test/");
    EXPECT_EQ(first->getRequestId(), 0u);
    EXPECT_EQ(first->formattedRequestID(), "#0");
    EXPECT_EQ(second->formattedRequestID(), "#1");
}

TEST(HttpPieces, AnswerEvaluation) {
    CurlAnswerEvaluator evaluator;
    struct Case {
        int code;
        HttpClientResult::Result result;
        bool serverFailure;
    };
    // The two columns are independent. Codes 52 and 70 both give UNKNOWN_ERROR, yet only 70 counts
    // as a server failure; 35 and 80 both give SSL_CONNECTION_ERROR, yet only 35 does. A change to
    // one mapping must therefore not be derived from the other.
    const std::vector<Case> cases = {
        {0, HttpClientResult::SUCCESS, false},
        {3, HttpClientResult::URL_FORMAT_ERROR, false},
        {5, HttpClientResult::UNRESOLVED_PROXY_ERROR, true},
        {6, HttpClientResult::UNRESOLVED_HOST_ERROR, true},
        {7, HttpClientResult::HOST_UNREACHABLE_ERROR, true},
        {23, HttpClientResult::FILE_WRITE_ERROR, true},
        {26, static_cast<HttpClientResult::Result>(11), true},
        {28, HttpClientResult::CONNECTION_TIMEOUT_ERROR, true},
        {35, HttpClientResult::SSL_CONNECTION_ERROR, true},
        {37, HttpClientResult::FILE_READ_ERROR, false},
        {42, HttpClientResult::REQUEST_CANCELLED, false},
        {52, HttpClientResult::UNKNOWN_ERROR, false},
        {58, HttpClientResult::CLIENT_CERTIFICATE_ERROR, false},
        {60, HttpClientResult::CERTIFICATE_VALIDATION_ERROR, true},
        {70, HttpClientResult::UNKNOWN_ERROR, true},
        {80, HttpClientResult::SSL_CONNECTION_ERROR, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(evaluator.curlCodeToResult(static_cast<CURLcode>(c.code), nullptr), c.result) << c.code;
        EXPECT_EQ(evaluator.representServerFailure(static_cast<CURLcode>(c.code)), c.serverFailure) << c.code;
    }
}

TEST(HttpPieces, OneEasyConnectionIsLentToOneRequestAtATime) {
    auto client = HttpClientData::build(nullptr, nullptr);
    auto first = dataFor("https://a.test/1");
    auto second = dataFor("https://a.test/2");
    client->provideEasyCURLConnection(first);
    ASSERT_NE(first->getCurlConnection(), nullptr);
    std::atomic<bool> secondHasIt{false};
    // The request for the handle has to run on its own thread, because it blocks until the first
    // request gives the handle back.
    std::thread waiter([&] {
        client->provideEasyCURLConnection(second);
        secondHasIt = second->getCurlConnection() != nullptr;
    });
    // Time for the waiter to reach the blocking call; a late start leaves secondHasIt false as
    // well, so the check cannot fail through slowness.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(secondHasIt);
    first->returnEasyCURLConnection();
    waiter.join();
    EXPECT_TRUE(secondHasIt);
    // The second request got the client's own handle, not a new one made to end the wait.
    EXPECT_EQ(second->getCurlConnection(), client->getEasyCURLConnection());
    // This is the only owner, so the request data is destroyed here. If its destructor kept the
    // handle, the next provideEasyCURLConnection would block for good.
    second.reset();  // the destructor gives it back
    auto third = dataFor("https://a.test/3");
    client->provideEasyCURLConnection(third);
    EXPECT_NE(third->getCurlConnection(), nullptr);
}

TEST(HttpPieces, FailoverListsAndIdentityReset) {
    auto data = dataFor("https://first.test/");
    data->setFailoverUrls({"https://second.test/", "https://third.test/"});
    data->getSSLData().identifierToDisplay = "first.test";
    // The two flags mark the identities as taken from the URL. Such names must be cleared on a
    // switch, or the certificate of second.test would be checked against first.test.
    data->getSSLData().displayFromUrl = true;
    data->getSSLData().referenceIdentifier = "first.test";
    data->getSSLData().referenceFromUrl = true;
    data->switchToNextUrl(HttpClientResult::CONNECTION_TIMEOUT_ERROR);
    EXPECT_EQ(data->getOptions()->url, "https://second.test/");
    // One switch has used up second.test, so third.test is still left.
    EXPECT_TRUE(data->hasFailoverUrl());
    ASSERT_EQ(data->getFailedUrlInfo().size(), 1u);
    EXPECT_EQ(data->getFailedUrlInfo()[0].first, "https://first.test/");
    EXPECT_EQ(data->getFailedUrlInfo()[0].second, HttpClientResult::CONNECTION_TIMEOUT_ERROR);
    EXPECT_EQ(data->getSSLData().identifierToDisplay, "");
    EXPECT_EQ(data->getSSLData().referenceIdentifier, "");
    // Setting a list also drops the record of failed URLs, even when the new list is empty.
    data->setFailoverUrls({});
    EXPECT_FALSE(data->hasFailoverUrl());
    EXPECT_TRUE(data->getFailedUrlInfo().empty());

    auto options = std::make_shared<HttpRequestOptions>("https://a.test/");
    options->useProvidedIdentity = true;
    // Created before the request data, because the warning is logged while that is being
    // constructed.
    draxellogger::LogCapture capture;
    HttpRequestData empty(std::make_shared<Request>(options), nullptr);
    EXPECT_TRUE(capture.contains("useProvidedIdentity flag is set but empty identities vector is provided"));
    EXPECT_TRUE(empty.getSSLData().customReferenceIdentifiers.empty());
    // The same options object is reused, so the second request sees these identities. Empty
    // entries are dropped and the order is kept: three entries become two.
    options->referenceIdentifiers = {"a.test", "", "b.test"};
    HttpRequestData some(std::make_shared<Request>(options), nullptr);
    EXPECT_EQ(some.getSSLData().customReferenceIdentifiers, (std::vector<std::string>{"a.test", "b.test"}));
    EXPECT_TRUE(capture.contains("some of the provided identities are empty"));

    // No IP family policy: the request fails before anything is sent.
    EXPECT_EQ(dataFor("https://a.test/")->enforceIpFamilyPreferencePolicy(),
              HttpClientResult::POLICY_NOT_AVAILABLE_ERROR);
}

TEST(HttpPieces, TlsOptionsFromTheVersionMask) {
    // A mask of 7 allows every version and adds no restriction. Without bits 1 and 2, as in mask
    // 4, TLS 1.0 and 1.1 are switched off; without bit 4, as in mask 3, both TLS 1.2 and 1.3 are.
    EXPECT_EQ(OpenSSLOptions::getOptions(7), OpenSSLOptions::getDefaultOptions());
    EXPECT_EQ(OpenSSLOptions::getOptions(4), OpenSSLOptions::getDefaultOptions() | SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1);
    EXPECT_EQ(OpenSSLOptions::toString(OpenSSLOptions::getOptions(3)),
              "OpenSSL Options: SSL_OP_NO_SSLv3 SSL_OP_NO_TLSv1_2 SSL_OP_NO_TLSv1_3");
}

TEST(HttpPieces, CertificateCallbackRefusesWithoutDataOrVerifier) {
    draxellogger::LogCapture capture;
    // 0 tells OpenSSL to reject the certificate. Missing data must end there, never in acceptance.
    EXPECT_EQ(SslUtils::verifyCb(nullptr, nullptr), 0);
    EXPECT_TRUE(capture.contains("The private data passed to the verify callback from SSL is NULL"));
    SSLData data;
    // Data without a verifier is refused as well, so forgetting to set one cannot switch the check
    // off.
    EXPECT_EQ(SslUtils::verifyCb(nullptr, &data), 0);
    EXPECT_TRUE(capture.contains("No Certificate Verifier set, rejecting the certificate"));

    // Soft matching with no custom identities checks the host alone; strict
    // passes the host beside the (empty) custom list.
    auto verifier = std::make_shared<httptest::OpenSslTestVerifier>("/nonexistent");
    // With a null context this verifier refuses in any case; what counts is the list of names it
    // was handed.
    data.certVerifier = verifier;
    data.referenceIdentifier = "a.test";
    EXPECT_EQ(SslUtils::verifyCb(nullptr, &data), 0);
    EXPECT_EQ(verifier->lastIdentifiers(), (std::vector<std::string>{"a.test"}));
    // A value outside the known models must be refused and logged rather than treated as one of
    // them.
    data.identityMatchModel = static_cast<IdentityMatchModel::Model>(7);
    EXPECT_EQ(SslUtils::verifyCb(nullptr, &data), 0);
    EXPECT_TRUE(capture.contains("Unrecognized IdentityMatchModel value: 7"));
}

TEST(HttpPieces, UnresolvedHostCacheOnAnInjectedClock) {
    // The clock moves only when the test moves it, so periods of two minutes need no real waiting.
    auto time = std::make_shared<draxel::ManualTimeSource>();
    auto resolver = std::make_shared<CountingResolver>();
    UnresolvedHostCache cache(resolver, time);
    // A file URL and literal IPv4 or IPv6 addresses, with or without a port, need no name lookup,
    // so the resolver stays at 0 calls.
    EXPECT_TRUE(cache.hostCanBeResolved("file:///tmp/x"));
    EXPECT_TRUE(cache.hostCanBeResolved("https://192.0.2.1/"));
    EXPECT_TRUE(cache.hostCanBeResolved("https://[2001:db8::1]:8443/"));
    EXPECT_EQ(resolver->lookups, 0);

    EXPECT_FALSE(cache.hostCanBeResolved("https://gone.test/"));
    EXPECT_EQ(resolver->lookups, 1);
    // A mark holds for 120 seconds: at 119 the host is refused without a lookup, and one second
    // later the resolver is asked again.
    time->advance(std::chrono::seconds(119));
    EXPECT_FALSE(cache.hostCanBeResolved("https://gone.test/"));
    EXPECT_EQ(resolver->lookups, 1);  // failed at once
    time->advance(std::chrono::seconds(1));
    resolver->resolvable = true;
    EXPECT_TRUE(cache.hostCanBeResolved("https://gone.test/"));
    EXPECT_EQ(resolver->lookups, 2);
    // The successful lookup removed the mark as well.
    EXPECT_TRUE(cache.isEmpty());

    // A timeout of 0 does not make marks expire at once: after 119 seconds this one still holds.
    cache.setTimeoutInSec(0);
    cache.addToList("again.test");
    time->advance(std::chrono::seconds(119));
    EXPECT_TRUE(cache.isRecentlyUnresolved("again.test"));
    // The timeout is applied when a mark is read, not when it is stored, so the shorter one also
    // ends existing marks: 119 seconds are more than 10.
    cache.setTimeoutInSec(10);
    EXPECT_FALSE(cache.isRecentlyUnresolved("again.test"));
    // A URL without a host counts as not resolvable.
    EXPECT_FALSE(cache.hostCanBeResolved("https:///path"));
}

TEST(HttpPieces, UnresolvedHostCacheForgetsAMarkWhenTheClockStepsBack) {
    auto time = std::make_shared<draxel::ManualTimeSource>();
    auto resolver = std::make_shared<CountingResolver>();
    UnresolvedHostCache cache(resolver, time);
    EXPECT_FALSE(cache.hostCanBeResolved("https://gone.test/"));
    EXPECT_EQ(resolver->lookups, 1);
    // The mark now lies an hour in the future. If its age were merely compared with the timeout,
    // the host would stay refused for an hour and two minutes.
    time->setWall(time->wallNow() - std::chrono::hours(1));  // the clock is set back an hour
    resolver->resolvable = true;
    EXPECT_TRUE(cache.hostCanBeResolved("https://gone.test/"));
    EXPECT_EQ(resolver->lookups, 2);
    // localhost names never reach the resolver.
    resolver->resolvable = false;
    EXPECT_TRUE(cache.hostCanBeResolved("http://localhost:8080/"));
    // The name is matched without regard to case, with a trailing dot and as a subdomain of
    // localhost.
    EXPECT_TRUE(cache.hostCanBeResolved("http://Api.LocalHost./"));
    // Here localhost is only the first label, so the name goes to the resolver and makes the third
    // lookup.
    EXPECT_FALSE(cache.hostCanBeResolved("http://localhost.test/"));
    EXPECT_EQ(resolver->lookups, 3);
}

TEST(HttpPieces, HeaderLinesStatusLinesAndRedirects) {
    auto data = dataFor("https://a.test/");
    // The callback takes a writable buffer, hence the copy. It returns the number of bytes it
    // handled, and libcurl aborts the transfer if that differs from the number passed in.
    auto feed = [&](const std::string& line) {
        std::string copy = line;
        return CurlHttpUtils::curlHeaderCallback(&copy[0], 1, copy.size(), data.get());
    };
    data->getSSLData().identifierToDisplay = "a.test";
    data->getSSLData().customReferenceIdentifiers = {"custom.test"};
    // 18 characters and the line end make 20, so the whole line was accepted.
    EXPECT_EQ(feed("HTTP/1.1 302 Found\r\n"), 20u);
    feed("Location: https://b.test/next\r\n");
    feed("X-Tight:value\r\n");
    feed("\r\n");
    feed("HTTP/1.1 200 OK\r\n");
    feed("Server: QV_E\r\n");
    feed("Set-Cookie: sid=secret\r\n");
    // The headers are logged when the blank line ends the block, so the capture starts just before
    // it is fed.
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    feed("\r\n");
    const Response& response = data->getResponse();
    EXPECT_EQ(*response.redirectLocations, (std::vector<std::string>{"https://b.test/next"}));
    // Only Server and Set-Cookie remain: the new status line discarded the headers of the 302
    // answer, while its Location lives on in redirectLocations.
    ASSERT_EQ(response.headers->size(), 2u);
    EXPECT_EQ(response.getHeader("Server"), "QV_E");
    EXPECT_TRUE(capture.contains("Set-Cookie: Redacted by client"));
    EXPECT_TRUE(capture.contains("Server: QV_E"));
    EXPECT_FALSE(capture.contains("secret"));
    // Identities given for a.test must not be used to judge b.test after the redirect.
    EXPECT_TRUE(data->getSSLData().customReferenceIdentifiers.empty());

    // The space after the colon is optional, and a header without a value gives an empty string.
    EXPECT_EQ(CurlHttpUtils::buildHeaderPair("X-Tight:value").second, "value");
    EXPECT_EQ(CurlHttpUtils::buildHeaderPair("X-Empty:").second, "");

    // After cancelling, the callback returns 0 instead of the line's 17 bytes, which makes libcurl
    // stop the transfer.
    data->getRequest()->cancel();
    EXPECT_EQ(feed("X-After: cancel\r\n"), 0u);
}

TEST(HttpPieces, TraceLinesHideUserNamesAndHelpersReadThem) {
    auto data = dataFor("https://a.test/");
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    // The log keeps only the length of the user name, 5 for alice, so the line stays useful
    // without naming anyone.
    std::string line = "Server auth using Basic with user 'alice'\n";
    CurlHttpUtils::curlTraceCallback(nullptr, CURLINFO_TEXT, &line[0], line.size(), data.get());
    EXPECT_TRUE(capture.contains("auth phase: Server auth using Basic with user name length = 5"));
    EXPECT_FALSE(capture.contains("alice"));
    using Phase = CurlHttpUtils::RequestPhase;
    EXPECT_EQ(CurlHttpUtils::matchPhaseFromInfoData("Connected to a.test"), Phase::CONNECTED);
    EXPECT_EQ(CurlHttpUtils::matchPhaseFromInfoData("Connection #0 left intact"), Phase::CONNECTION);
    EXPECT_EQ(CurlHttpUtils::matchPhase({CURLINFO_HEADER_OUT, "GET /"}), Phase::HEADER_OUT);
    // A phase without a key of its own yields this fixed text.
    EXPECT_EQ(CurlHttpUtils::getPhaseKey(Phase::DATA_IN), "Unknown phase");
    // The leading spaces and the trailing dots are not part of the address; a line without an
    // address gives an empty string.
    EXPECT_EQ(CurlHttpUtils::getResolvedIp("  Trying 127.0.0.1..."), "127.0.0.1");
    EXPECT_EQ(CurlHttpUtils::getResolvedIp("  Trying nothing"), "");
    EXPECT_EQ(CurlHttpUtils::getSslVersion("TLSv1.3 (OUT), TLS handshake, Client hello (1):"), "TLSv1.3 (OUT)");
    EXPECT_EQ(CurlHttpUtils::getCipherSuite("SSL connection using TLSv1.3 / TLS_AES_256_GCM_SHA384"),
              "TLSv1.3 / TLS_AES_256_GCM_SHA384");
    std::ostringstream out;
    // A value outside the enum is printed with its number, so an unknown type can still be
    // identified in a log.
    out << CURLINFO_SSL_DATA_OUT << " " << static_cast<curl_infotype>(9);
    EXPECT_EQ(out.str(), "SSL_DATA_OUT Unexpected value (9)");
}

TEST(HttpPieces, EdgeEventsFromGatewayAnswers) {
    auto reporter = std::make_shared<httptest::RecordingReporter>();
    auto transformer = std::make_shared<httptest::PassThroughTransformer>();
    HttpNetworkEvent events(reporter, transformer);
    auto data = dataFor("https://edge.test/x");
    data->getResponse().statusCode = 403;
    // Status 403 together with this Server value makes the answer look like one from the gateway.
    data->getResponse().headers->push_back({"Server", "qv_c"});
    data->getOptions()->authType = 3;
    // The transfer itself succeeded, so the network counts as in use despite the 403. No edge
    // event follows, because the transformer says the request was not rewritten for the edge.
    events.notifyNetworkEventReporter(HttpClientResult::SUCCESS, *data, EdgePolicy::ALWAYS_USE_EDGE_POLICY);
    EXPECT_EQ(reporter->events(), (std::vector<std::string>{"inuse:draxelnetutils.http.clientRequestSuccessful"}));
    transformer->transformed = true;
    // The recorded events accumulate, so from here on the checks look at the last entry or at the
    // growth in number.
    events.notifyNetworkEventReporter(HttpClientResult::SUCCESS, *data, EdgePolicy::ALWAYS_USE_EDGE_POLICY);
    EXPECT_EQ(reporter->events().back(), "edge:draxelnetutils.edge.oauthExpired@edge.test");
    const std::size_t before = reporter->events().size();
    // Under this policy the same 403 is not reported as an expired edge token.
    events.notifyNetworkEventReporter(HttpClientResult::SUCCESS, *data,
                                      EdgePolicy::USE_EDGE_IF_REQUIRED_AUTHENTICATE_WITH_REQUEST_OAUTH_TOKEN_POLICY);
    EXPECT_EQ(reporter->events().size(), before + 1);  // only the in-use hint
    // A timeout is reported for a rewritten request even without a policy; the part after @ is the
    // host of the request URL.
    events.notifyNetworkEventReporter(HttpClientResult::CONNECTION_TIMEOUT_ERROR, *data, nullptr);
    EXPECT_EQ(reporter->events().back(), "edge:draxelnetutils.edge.connectionTimeout@edge.test");
}
