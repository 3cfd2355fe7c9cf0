// The basic HTTP client against real loopback servers: methods, bodies,
// uploads and multipart forms as the server received them; authentication;
// redirects; TLS through the application verifier; failover and network
// events; asynchronous requests; downloads; malformed answers.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "HttpClientTestKit.h"
#include "HttpTestEnvironment.h"
#include "HttpsTestServer.h"
#include "RawHttpServer.h"
#include "draxel/Base64.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/http/BasicHttpClient.h"
#include "draxelnetutils/http/EdgePolicy.h"
#include "draxelnetutils/netutils/GlobalInit.h"
#include "draxelnetutils/netutils/LibCurlMemoryManager.h"

using namespace draxel::http;
using httptest::OpenSslTestVerifier;
using httptest::PassThroughTransformer;
using httptest::RecordingListener;
using httptest::RecordingReporter;
using zarviktest::HttpsServerOptions;
using zarviktest::HttpsTestServer;

namespace {

// Binary mode keeps the bytes exact for comparison. A file that cannot be opened gives an empty
// string and no error, so a missing target shows up as a failed comparison in the caller.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Truncation replaces whatever an earlier case left in the file. The stream is closed on return,
// so the contents are flushed before the client opens the same path. A failed open or write is not
// reported here.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// gtest builds a new fixture object for each test, so the server's request list, the reporter's
// events and the client's kept connections all start empty. Tests that compare exact request
// counts or whole event lists depend on that.
class BasicClient : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // library that was not initialised.
        ASSERT_EQ(draxel::netutils::GlobalInit(), 0);
        auto& ca = httptest::authority();
        // The server presents a leaf of the test authority and the verifier below is given that
        // authority's root, so a request with default options passes verification unless a test
        // changes one side.
        server_.reset(new HttpsTestServer(httptest::workDirectory(),
                                          HttpsServerOptions::withCertificate(ca.leaf().certificate, ca.leaf().key)));
        verifier_ = std::make_shared<OpenSslTestVerifier>(ca.rootCertificate());
        transformer_ = std::make_shared<PassThroughTransformer>();
        reporter_ = std::make_shared<RecordingReporter>();
        pool_ = std::make_shared<draxel::ThreadPool>(0, 10, "AsyncHttpReq", 60);
        client_ = makeClient(verifier_);
    }

    // Only the verifier varies between clients made here; the transformer, pool and reporter are
    // the fixture's own, so flags set on the transformer and events in the reporter are common to
    // them. A null verifier is allowed and is used to check that TLS is then refused.
    std::shared_ptr<BasicHttpClientImpl> makeClient(std::shared_ptr<CertVerifier> verifier) {
        return BasicHttpClientImpl::buildBasicHttpClientImpl(transformer_, std::move(verifier), pool_, reporter_);
    }

    // Builds a request to the fixture's server with both time limits set. The options stay open to
    // change until the request is executed, which is how the tests add methods, headers and
    // credentials.
    std::shared_ptr<Request> request(const std::string& path) {
        auto r = std::make_shared<Request>(server_->url(path));
        r->getOptions()->connectionTimeout = 20000;
        r->getOptions()->transferTimeout = 60000;
        return r;
    }

    // Members are destroyed in reverse order, so the fixture lets go of the client and the pool
    // before the server goes down. Keep the server declared first.
    std::unique_ptr<HttpsTestServer> server_;
    std::shared_ptr<OpenSslTestVerifier> verifier_;
    std::shared_ptr<PassThroughTransformer> transformer_;
    std::shared_ptr<RecordingReporter> reporter_;
    std::shared_ptr<draxel::ThreadPool> pool_;
    std::shared_ptr<BasicHttpClientImpl> client_;
};

}  // namespace

TEST_F(BasicClient, MethodsHeadersAndBodiesArriveAsSent) {
    struct Case {
        HttpMethod::Method method;
        std::string verb;
        std::string body;
        // What the server must have received. It differs from the body in the last row only: 12
        // bytes go in (5 for "up to", one NUL, 6 for "hidden") and the 5 before the NUL arrive.
        std::string sent;
    };
    const std::vector<Case> cases = {
        {HttpMethod::GET, "GET", "", ""},
        {HttpMethod::POST, "POST", "a=1&b=2", "a=1&b=2"},
        {HttpMethod::PUT, "PUT", "{\"k\":\"v\"}", "{\"k\":\"v\"}"},
        {HttpMethod::DELETE, "DELETE", "", ""},
        {HttpMethod::OPTIONS, "OPTIONS", "", ""},
        {HttpMethod::POST, "POST", std::string("up to\0hidden", 12), "up to"},
    };
    for (const auto& c : cases) {
        auto r = request("/echo/" + c.verb);
        r->getOptions()->method = c.method;
        // Pointer and size are passed together so that the embedded NUL and the text after it are
        // handed to the client; a C string would already end at the NUL and the last row would
        // prove nothing.
        r->getOptions()->body = draxel::SecureString(c.body.data(), c.body.size());
        r->getOptions()->headers->push_back({"X-First", "1"});
        r->getOptions()->headers->push_back({"X-Second", "two words"});
        r->getOptions()->headers->push_back({"X-Third", "3"});
        Response response;
        EXPECT_EQ(client_->execute(r, response), HttpClientResult::SUCCESS) << c.verb;
        EXPECT_EQ(response.statusCode, 200) << c.verb;
    }
    // The loop below indexes the received list by case, so all the requests must have been
    // recorded first. The pairing holds because execute is synchronous and the requests went out
    // one after another.
    ASSERT_TRUE(server_->waitForRequests(cases.size()));
    const auto received = server_->received();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(received[i].method, cases[i].verb);
        EXPECT_EQ(received[i].body, cases[i].sent) << cases[i].verb;
        std::vector<std::string> order;
        for (const auto& h : received[i].headers) {
            // rfind with position 0 is a prefix test. Keeping just the X- names leaves out the
            // headers the HTTP library adds by itself, so the comparison covers both the order and
            // the values of the three sent here.
            if (h.first.rfind("X-", 0) == 0) order.push_back(h.first + "=" + h.second);
        }
        EXPECT_EQ(order, (std::vector<std::string>{"X-First=1", "X-Second=two words", "X-Third=3"}));
    }
    // Shows that the application verifier took part; without this the successes above could also
    // come from a client that skipped verification.
    EXPECT_GT(verifier_->calls, 0);
}

TEST_F(BasicClient, UploadsFromFilesAndMultipartForms) {
    const std::string file = httptest::workDirectory() + "/upload.txt";
    writeFile(file, "file contents to upload");
    auto listener = std::make_shared<RecordingListener>();
    auto r = request("/echo/upload");
    r->setListener(listener);
    std::uint32_t id = 0;
    // No method is set on this request; the upload itself is expected to turn it into a PUT, which
    // is checked on the first received request further down.
    ASSERT_EQ(client_->uploadAsync(r, id, file), HttpClientError::SUCCESS);
    // Waiting here also fixes the order at the server: the upload is request 0 and the form, sent
    // later, is request 1.
    ASSERT_TRUE(listener->waitForAnswers(1));
    ASSERT_EQ(listener->answers()[0].kind, "response");
    EXPECT_EQ(listener->answers()[0].body, "file contents to upload");

    auto formRequest = std::make_shared<MultiformRequest>(server_->url("/echo/form"));
    MultiformRequest& form = *formRequest;
    // Five bytes with a NUL in the middle and no terminator, so the part arrives whole only if its
    // given size is used and not a string length.
    char bytes[] = {'b', 'i', 'n', '\0', 'x'};
    form.addPartFromString("field", "text value");
    form.addPartFromBuffer("blob", bytes, sizeof bytes, std::make_shared<HeaderList>(HeaderList{{"X-Part", "yes"}}));
    form.addPartFromFile("attachment", file);
    // Changing the buffer after the part was added shows that the form holds its own copy: the
    // body must still contain "bin", not "Zin".
    bytes[0] = 'Z';
    form.getOptions()->method = HttpMethod::POST;
    // Captured at the most detailed level used in these tests, and started after the upload, so
    // the messages checked at the end belong to the form request.
    draxellogger::LogCapture capture(draxellogger::Level::Trace);
    Response response;
    ASSERT_EQ(client_->execute(formRequest, response), HttpClientResult::SUCCESS);
    ASSERT_TRUE(server_->waitForRequests(2));
    const auto received = server_->received();
    EXPECT_EQ(received[0].method, "PUT");
    const auto& multipart = received[1];
    EXPECT_EQ(multipart.method, "POST");
    EXPECT_EQ(multipart.header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
    EXPECT_NE(multipart.body.find("name=\"field\"\r\n\r\ntext value\r\n"), std::string::npos);
    // The explicit length is needed because the literal contains a NUL: 11 for the header, 4 for
    // the two line ends and 5 for the part's bytes make 20. The match also shows that the part's
    // own header directly precedes its content.
    EXPECT_NE(multipart.body.find(std::string("X-Part: yes\r\n\r\nbin\0x", 20)), std::string::npos);
    EXPECT_NE(multipart.body.find("filename=\"upload.txt\""), std::string::npos);
    EXPECT_NE(multipart.body.find("file contents to upload"), std::string::npos);
    // Part contents never reach the log.
    for (const auto& m : capture.messages()) {
        EXPECT_EQ(m.find("text value"), std::string::npos) << m;
    }
}

TEST_F(BasicClient, BasicAndBearerAuthenticationAndSecretsLeaveNoCopy) {
    auto basic = request("/auth/basic");
    basic->getOptions()->authType = 1;
    basic->getOptions()->credentials = std::make_shared<Credentials>();
    basic->getOptions()->credentials->username = "alice";
    basic->getOptions()->credentials->password = draxel::SecureString(std::string("Pa55-w0rd-xyz"));
    // Has to exist before the first request and outlive the last one, since the loop at the end
    // searches the messages of all three for both secrets.
    draxellogger::LogCapture capture(draxellogger::Level::Trace);
    Response response;
    ASSERT_EQ(client_->execute(basic, response), HttpClientResult::SUCCESS);
    // The handle keeps the connection (and libcurl's copies of the password)
    // for the same host and credentials only: the next request, of another
    // identity, gets a new handle, and the old one's copies are wiped.

    for (bool otherHeader : {false, true}) {
        // The bearer request runs once with no other header and once with one, because the token
        // must be sent exactly once whether or not the caller's header list was empty.
        auto bearer = request(otherHeader ? "/auth/bearer-with-header" : "/auth/bearer-alone");
        bearer->getOptions()->authType = 3;
        if (otherHeader) bearer->getOptions()->headers->push_back({"Accept", "text/plain"});
        bearer->getOptions()->credentials = std::make_shared<Credentials>();
        bearer->getOptions()->credentials->token = draxel::SecureString(std::string("t0k3n-abc"));
        ASSERT_EQ(client_->execute(bearer, response), HttpClientResult::SUCCESS);
        // Checked straight after each bearer request: by then the earlier password and the token
        // just used must both be gone from the blocks recorded for libcurl.
        EXPECT_FALSE(draxel::netutils::libcurlRecordedBlocksContain("Pa55-w0rd-xyz"));
        EXPECT_FALSE(draxel::netutils::libcurlRecordedBlocksContain("t0k3n-abc"));
    }
    ASSERT_TRUE(server_->waitForRequests(3));
    const auto received = server_->received();
    // 19 is the length of the joined text: 5 for the user, 1 for the colon and 13 for the
    // password.
    EXPECT_EQ(received[0].header("Authorization"),
              "Basic " + draxel::base64_encode(reinterpret_cast<const unsigned char*>("alice:Pa55-w0rd-xyz"), 19));
    for (int i : {1, 2}) {
        int count = 0;
        // Counting the headers is needed besides reading the value, since a lookup by name would
        // not reveal a second Authorization line.
        for (const auto& h : received[i].headers) count += h.first == "Authorization" ? 1 : 0;
        EXPECT_EQ(count, 1) << i;
        EXPECT_EQ(received[i].header("Authorization"), "Bearer t0k3n-abc");
    }
    EXPECT_EQ(received[2].header("Accept"), "text/plain");
    for (const auto& m : capture.messages()) {
        EXPECT_EQ(m.find("Pa55-w0rd-xyz"), std::string::npos) << m;
        EXPECT_EQ(m.find("t0k3n-abc"), std::string::npos) << m;
    }
}

// A connection that carried a password is kept for the same host and the
// same credentials, and never taken by a request of another identity (other
// password, other user, none): each row's new connections, counted by
// libcurl's connect lines.
TEST_F(BasicClient, AConnectionThatCarriedAPasswordIsReusedOnlyForTheSameIdentity) {
    struct Row {
        const char* user;  // null: no credentials
        const char* password;
        std::size_t newConnections;
    };
    // The order of the rows matters, as each relies on the connection left by the one before. Row
    // 1 repeats row 0 and opens nothing; row 2 changes the password, row 3 the user, and row 4
    // drops the credentials, so each opens one; row 5 repeats row 4 and opens nothing.
    const std::vector<Row> rows = {
        {"alice", "Pa55-w0rd-xyz", 1}, {"alice", "Pa55-w0rd-xyz", 0}, {"alice", "other-pa55", 1},
        {"bob", "other-pa55", 1},      {nullptr, nullptr, 1},         {nullptr, nullptr, 0},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto basic = request("/auth/basic");
        if (rows[i].user != nullptr) {
            basic->getOptions()->authType = 1;
            basic->getOptions()->credentials = std::make_shared<Credentials>();
            basic->getOptions()->credentials->username = rows[i].user;
            basic->getOptions()->credentials->password = draxel::SecureString(std::string(rows[i].password));
        }
        // A new capture for each row, so the count covers that row's request alone and not the
        // connects of earlier rows.
        draxellogger::LogCapture capture(draxellogger::Level::Debug);
        Response response;
        ASSERT_EQ(client_->execute(basic, response), HttpClientResult::SUCCESS) << i;
        EXPECT_EQ(capture.count("pre connect phase"), rows[i].newConnections) << "row " << i;
    }
}

TEST_F(BasicClient, RedirectsKeepTheFinalHeadersAndEveryLocation) {
    // Two hops: /redirect/2 points to /redirect/1, which points to /headers. Both locations must
    // be listed in the order they were followed.
    auto followed = request("/redirect/2?to=/headers");
    Response response;
    ASSERT_EQ(client_->execute(followed, response), HttpClientResult::SUCCESS);
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(*response.redirectLocations, (std::vector<std::string>{"/redirect/1?to=/headers", "/headers"}));
    // Headers of the intermediate answers must not leak into the result. A header that is absent
    // reads as an empty string.
    EXPECT_EQ(response.getHeader("X-Hop"), "");
    EXPECT_EQ(response.getHeader("X-Second"), "two words");

    auto notFollowed = request("/redirect/1?to=/headers");
    notFollowed->getOptions()->followRedirects = false;
    // The Response of the previous call is passed in again. A single location is expected
    // afterwards, so the two old ones must be replaced, not added to. A redirect that is not
    // followed still counts as SUCCESS; the 302 is told through the status code.
    ASSERT_EQ(client_->execute(notFollowed, response), HttpClientResult::SUCCESS);
    EXPECT_EQ(response.statusCode, 302);
    EXPECT_EQ(*response.redirectLocations, (std::vector<std::string>{"/headers"}));
}

TEST_F(BasicClient, TlsChainIsJudgedOnlyByTheApplicationVerifier) {
    auto& ca = httptest::authority();
    struct Case {
        std::string name;
        zarviktest::CertificateFiles files;
        HttpClientResult::Result expected;
    };
    const std::vector<Case> cases = {
        {"leaf", ca.leaf(), HttpClientResult::SUCCESS},
        {"expired", ca.expired(), HttpClientResult::CERTIFICATE_VALIDATION_ERROR},
        {"wrong host", ca.wrongHost(), HttpClientResult::CERTIFICATE_VALIDATION_ERROR},
        {"self-signed", ca.selfSigned(), HttpClientResult::CERTIFICATE_VALIDATION_ERROR},
        {"untrusted root", ca.untrustedLeaf(), HttpClientResult::CERTIFICATE_VALIDATION_ERROR},
    };
    for (const auto& c : cases) {
        // Each case gets a server of its own that lives for one pass, while the client stays the
        // same; only the certificate presented changes between passes.
        HttpsTestServer tls(httptest::workDirectory(),
                            HttpsServerOptions::withCertificate(c.files.certificate, c.files.key));
        auto r = std::make_shared<Request>(tls.url("/tls"));
        Response response;
        EXPECT_EQ(client_->execute(r, response), c.expected) << c.name;
    }
    // Soft matching checks against the host libcurl connects to.
    EXPECT_EQ(verifier_->lastIdentifiers(), (std::vector<std::string>{"127.0.0.1"}));

    // A rejecting verifier, a throwing one, and none at all.
    verifier_->reject = true;
    Response response;
    // The certificate of this server is the good leaf, so the verifier's flag alone causes the
    // failure. Each flag is cleared before the next check to keep the causes apart.
    EXPECT_EQ(client_->execute(request("/rejected"), response), HttpClientResult::CERTIFICATE_VALIDATION_ERROR);
    verifier_->reject = false;
    verifier_->throwInside = true;
    EXPECT_EQ(client_->execute(request("/throwing"), response), HttpClientResult::CERTIFICATE_VALIDATION_ERROR);
    verifier_->throwInside = false;
    // Having no verifier means refusal, not acceptance of any chain.
    EXPECT_EQ(makeClient(nullptr)->execute(request("/no-verifier"), response),
              HttpClientResult::CERTIFICATE_VALIDATION_ERROR);
    // A refused handshake ends before any HTTP is sent, so the server records nothing. The
    // successful request of the table went to a different server and does not count here.
    EXPECT_TRUE(server_->received().empty());
}

TEST_F(BasicClient, IdentityIsTheConnectedHostAndProvidedIdentitiesWorkStrictly) {
    auto& ca = httptest::authority();
    // User-info in the URL names another host; the certificate is checked
    // against the host actually connected to.
    auto userInfo = std::make_shared<Request>(
        "https://wrong-host.invalid@127.0.0.1:" + std::to_string(server_->port()) + "/user-info");
    Response response;
    EXPECT_EQ(client_->execute(userInfo, response), HttpClientResult::SUCCESS);
    EXPECT_EQ(verifier_->lastIdentifiers(), (std::vector<std::string>{"127.0.0.1"}));

    HttpsTestServer alt(httptest::workDirectory(),
                        HttpsServerOptions::withCertificate(ca.altName().certificate, ca.altName().key));
    auto strict = std::make_shared<Request>(alt.url("/strict"));
    // With a provided identity the certificate is matched against the reference identifiers below
    // instead of the host of the connection, and the display name is passed on to the verifier.
    strict->getOptions()->certIdentityValidationModel = IdentityMatchModel::STRICT_MATCH;
    strict->getOptions()->useProvidedIdentity = true;
    strict->getOptions()->referenceIdentifiers = {"alt.zarvik.test"};
    strict->getOptions()->identifierToDisplay = "Alt server";
    EXPECT_EQ(client_->execute(strict, response), HttpClientResult::SUCCESS);
    EXPECT_EQ(verifier_->lastDisplay(), "Alt server");
    // The same server and certificate with default options: the match now uses the connected host,
    // which this certificate does not satisfy, so the provided identity was what made the strict
    // request pass.
    auto soft = std::make_shared<Request>(alt.url("/soft"));
    EXPECT_EQ(client_->execute(soft, response), HttpClientResult::CERTIFICATE_VALIDATION_ERROR);
}

TEST_F(BasicClient, TlsVersionMaskIsApplied) {
    auto& ca = httptest::authority();
    // Minimum and maximum are both 1.2, so the handshake succeeds only when the client's mask
    // admits that version.
    HttpsServerOptions only12 = HttpsServerOptions::withCertificate(ca.leaf().certificate, ca.leaf().key);
    only12.minTls = "1.2";
    only12.maxTls = "1.2";
    HttpsTestServer tls12(httptest::workDirectory(), only12);
    struct Case {
        std::uint32_t mask;
        bool ok;
    };
    // The bit with value 4 is what decides against this server. 7 is 4+2+1 and contains it, 3 is
    // 2+1 and does not. A mask of 0 admits nothing; it does not fall back to a default.
    for (const Case& c : std::vector<Case>{{7, true}, {4, true}, {3, false}, {0, false}}) {
        auto r = std::make_shared<Request>(tls12.url("/mask"));
        r->getOptions()->acceptableTlsVersions = c.mask;
        Response response;
        const auto result = client_->execute(r, response);
        if (c.ok) {
            EXPECT_EQ(result, HttpClientResult::SUCCESS) << c.mask;
        } else {
            // A version mismatch has a result of its own, distinct from the
            // CERTIFICATE_VALIDATION_ERROR given when the verifier refuses.
            EXPECT_EQ(result, HttpClientResult::SSL_CONNECTION_ERROR) << c.mask;
        }
    }
}

TEST_F(BasicClient, FailoverToTheNextUrlWithFailedUrlInformationAndEvents) {
    zarviktest::RawHttpServer closedLater("");
    const std::string dead = "http://127.0.0.1:1/dead";
    auto r = std::make_shared<Request>(dead);
    // Failover URLs and the address family policy belong to the request data, not to the Request,
    // so these cases build it themselves and call executeImpl directly.
    auto data = std::make_shared<HttpRequestData>(r, verifier_);
    data->setFailoverUrls({server_->url("/second")});
    data->setIpFamilyPreferencePolicy(draxel::ip::IpFamilyPreferencePolicy::DUAL_STACK_POLICY);
    auto clientData = HttpClientData::build(reporter_, transformer_);
    clientData->setEdgePolicy(EdgePolicy::NEVER_USE_EDGE_POLICY);
    EXPECT_EQ(BasicHttpClientImpl::executeImpl(clientData, data), HttpClientResult::SUCCESS);
    EXPECT_EQ(data->getResponse().body, "hello");
    const auto failed = data->getFailedUrlInfo();
    // The overall result is SUCCESS, yet the URL that failed on the way stays recorded with its
    // own error. The size is asserted first because the entries are indexed next.
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].first, dead);
    EXPECT_EQ(failed[0].second, HttpClientResult::HOST_UNREACHABLE_ERROR);
    // The whole list is compared: a request that succeeds on its second URL reports one success
    // and no event for the failed first attempt.
    EXPECT_EQ(reporter_->events(), (std::vector<std::string>{"inuse:draxelnetutils.http.clientRequestSuccessful"}));

    // Without a failover URL the first failure is the answer.
    Response response;
    EXPECT_EQ(client_->execute(std::make_shared<Request>(dead), response), HttpClientResult::HOST_UNREACHABLE_ERROR);
    EXPECT_EQ(reporter_->events().back(), "dropped:draxelnetutils.http.hostUnreachableError");

    // Through the edge: a failed-over success and answers of the gateway.
    transformer_->transformed = true;
    // The flag just set acts on clientData and client_ although both were built earlier, because
    // they share the fixture's transformer. The plain cases above must therefore run before it is
    // set. New request data keeps the failures of the first run out of this one.
    auto edge = std::make_shared<Request>(dead);
    auto edgeData = std::make_shared<HttpRequestData>(edge, verifier_);
    edgeData->setFailoverUrls({server_->url("/server/502/qv_e")});
    edgeData->setIpFamilyPreferencePolicy(draxel::ip::IpFamilyPreferencePolicy::DUAL_STACK_POLICY);
    EXPECT_EQ(BasicHttpClientImpl::executeImpl(clientData, edgeData), HttpClientResult::SUCCESS);
    // Copied once so that the iterators of both searches come from the same vector.
    const auto events = reporter_->events();
    EXPECT_NE(std::find(events.begin(), events.end(), "edge:draxelnetutils.edge.nextHopFailed@127.0.0.1"),
              events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), "edge:edge.successful.failover.hostUnreachableError@127.0.0.1"),
              events.end());
    // An HTTP error status is still an answer: the result is SUCCESS and the 502 is found in the
    // status code.
    EXPECT_EQ(client_->execute(request("/server/502/qv_c"), response), HttpClientResult::SUCCESS);
    EXPECT_EQ(response.statusCode, 502);
    EXPECT_EQ(reporter_->events().back(), "inuse:draxelnetutils.http.clientRequestSuccessful");
}

TEST_F(BasicClient, AsynchronousRequestsAnswerOnThePoolOncePerRequest) {
    auto listener = std::make_shared<RecordingListener>();
    auto first = request("/slow?ms=300");
    auto second = request("/slow?ms=300");
    first->setListener(listener);
    second->setListener(listener);
    std::uint32_t id1 = 0;
    std::uint32_t id2 = 0;
    // Taken before the first submission, so that two transfers of 300 ms run in sequence must add
    // up to at least 600 ms; run side by side they could finish in about half of that.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(client_->executeAsync(first, id1), HttpClientError::SUCCESS);
    ASSERT_EQ(client_->executeAsync(second, id2), HttpClientError::SUCCESS);
    EXPECT_NE(id1, id2);
    ASSERT_TRUE(listener->waitForAnswers(2));
    // One easy handle per client: the two transfers ran one after the other.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
    for (const auto& a : listener->answers()) {
        EXPECT_EQ(a.kind, "response");
        EXPECT_EQ(a.status, 200);
        EXPECT_NE(a.threadId, std::this_thread::get_id());  // on a pool thread
    }

    auto cancelled = request("/never-sent");
    auto cancelledListener = std::make_shared<RecordingListener>();
    cancelled->setListener(cancelledListener);
    // Cancelled before it is submitted. Submission still succeeds, and the cancellation is told
    // through the listener, so a caller has one place to wait for the outcome.
    cancelled->cancel();
    std::uint32_t id3 = 0;
    ASSERT_EQ(client_->executeAsync(cancelled, id3), HttpClientError::SUCCESS);
    ASSERT_TRUE(cancelledListener->waitForAnswers(1));
    EXPECT_EQ(cancelledListener->answers()[0].result, HttpClientResult::REQUEST_CANCELLED);
    // Still the two slow requests: the cancelled one never reached the server.
    EXPECT_EQ(server_->received().size(), 2u);
}

TEST_F(BasicClient, TaskDroppedUnrunReportsRequestLost) {
    auto listener = std::make_shared<RecordingListener>();
    {
        auto r = request("/lost");
        r->setListener(listener);
        auto data = std::make_shared<HttpRequestData>(r, verifier_);
        // The task is never run. Leaving the block destroys it, and that destruction must give the
        // waiting listener its answer; otherwise a task dropped by the pool would leave its caller
        // waiting.
        BasicHttpClientImpl::AsyncTask task(HttpClientData::build(reporter_, transformer_), data);
    }
    ASSERT_TRUE(listener->waitForAnswers(1));
    EXPECT_EQ(listener->answers()[0].result, HttpClientResult::REQUEST_LOST);
}

TEST_F(BasicClient, PolicyThatThrowsAnswersNotEnforceableAndThePoolGoesOn) {
    transformer_->throwOnCheck = true;
    auto listener = std::make_shared<RecordingListener>();
    auto r = request("/throwing-policy");
    r->setListener(listener);
    client_->addPolicy(EdgePolicy::NEVER_USE_EDGE_POLICY);
    std::uint32_t id = 0;
    ASSERT_EQ(client_->executeAsync(r, id), HttpClientError::SUCCESS);
    ASSERT_TRUE(listener->waitForAnswers(1));
    ASSERT_EQ(listener->answers().size(), 1u);
    EXPECT_EQ(listener->answers()[0].kind, "failure");
    // Cleared only after the first answer has arrived, since the check that reads this flag runs
    // while the request is being handled.
    transformer_->throwOnCheck = false;
    // Uses the same client and pool on purpose: the exception must not have ended the worker or
    // left the client's handle blocked. The listener is reused too, so the wait below is for two
    // answers in total.
    auto next = request("/after");
    next->setListener(listener);
    ASSERT_EQ(client_->executeAsync(next, id), HttpClientError::SUCCESS);
    ASSERT_TRUE(listener->waitForAnswers(2));
    EXPECT_EQ(listener->answers()[1].kind, "response");
}

TEST_F(BasicClient, DownloadsWithProgressAndWithoutPartialFiles) {
    const std::string target = httptest::workDirectory() + "/download.bin";
    auto listener = std::make_shared<RecordingListener>();
    // 1048576 bytes in pieces of 65536 make 16 pieces; the delay between them spreads the transfer
    // out so that progress is reported along the way.
    auto big = request("/large?bytes=1048576&chunk=65536&delay_ms=10");
    big->setListener(listener);
    std::uint32_t id = 0;
    ASSERT_EQ(client_->downloadAsync(big, id, target), HttpClientError::SUCCESS);
    ASSERT_TRUE(listener->waitForAnswers(1));
    ASSERT_EQ(listener->answers()[0].kind, "response");
    EXPECT_EQ(readFile(target), std::string(1048576, 'x'));
    double last = 0;
    int reports = 0;
    for (const auto& c : listener->calls()) {
        if (c.kind != "progress") continue;
        ++reports;
        // Progress may repeat a value but must not go backwards; the last value is compared with
        // the full size after the loop.
        EXPECT_GE(c.progress.now, last);
        last = c.progress.now;
    }
    // At most one report per 102400 bytes, and one at completion.
    EXPECT_GE(reports, 3);
    // 1048576 / 102400 is 10.24, so at most ten reports on the way and one at completion make 11.
    EXPECT_LE(reports, 11);
    EXPECT_EQ(last, 1048576.0);

    // An error status leaves the existing file as it was.
    auto missing = request("/status/404");
    auto missingListener = std::make_shared<RecordingListener>();
    missing->setListener(missingListener);
    ASSERT_EQ(client_->downloadAsync(missing, id, target), HttpClientError::SUCCESS);
    ASSERT_TRUE(missingListener->waitForAnswers(1));
    EXPECT_EQ(missingListener->answers()[0].status, 404);
    // The body of an error answer goes to the response, where the caller can read it, and not into
    // the target file.
    EXPECT_EQ(missingListener->answers()[0].body, "status 404");
    EXPECT_EQ(readFile(target), std::string(1048576, 'x'));

    // A cancelled download stops, is answered as cancelled, never fails over.
    auto cancelling = std::make_shared<RecordingListener>();
    auto cancelled = request("/large?bytes=4194304");
    // The request holds the listener, and the listener will hold the callback. A strong pointer in
    // the callback would close that circle and keep all three alive for good.
    std::weak_ptr<Request> weak = cancelled;
    cancelling->onProgress = [weak](const ProgressData& p) {
        const auto r = weak.lock();
        // Cancels from inside the transfer, once more than 200000 of the 4194304 bytes have come,
        // so there is partial data that must not end up in the target.
        if (r && p.now > 200000) r->cancel();
    };
    cancelled->setListener(cancelling);
    auto data = std::make_shared<HttpRequestData>(cancelled, verifier_);
    // These two fields tell executeImpl to treat the request as a download to a file; the path is
    // what downloadAsync takes as an argument.
    data->getRequestWrapper().fileOperation = HTTPFileOperation::DOWNLOAD;
    data->getRequestWrapper().filePath = target;
    data->setFailoverUrls({server_->url("/large?bytes=10")});
    data->setIpFamilyPreferencePolicy(draxel::ip::IpFamilyPreferencePolicy::DUAL_STACK_POLICY);
    auto clientData = HttpClientData::build(reporter_, transformer_);
    EXPECT_EQ(BasicHttpClientImpl::executeImpl(clientData, data), HttpClientResult::REQUEST_CANCELLED);
    EXPECT_TRUE(data->getFailedUrlInfo().empty());
    EXPECT_EQ(readFile(target), std::string(1048576, 'x'));
    // Three requests so far: the large file, the 404 and the cancelled download. A failover to the
    // second URL would have made a fourth.
    EXPECT_EQ(server_->received().size(), 3u);

    // A path that cannot be written fails before any transfer.
    auto unwritable = request("/large?bytes=10");
    auto unwritableData = std::make_shared<HttpRequestData>(unwritable, verifier_);
    unwritableData->getRequestWrapper().fileOperation = HTTPFileOperation::DOWNLOAD;
    unwritableData->getRequestWrapper().filePath = "/nonexistent-dir/file.bin";
    unwritableData->setIpFamilyPreferencePolicy(draxel::ip::IpFamilyPreferencePolicy::DUAL_STACK_POLICY);
    EXPECT_EQ(BasicHttpClientImpl::executeImpl(clientData, unwritableData), HttpClientResult::HTTP_CONFIGURATION_ERROR);
    EXPECT_EQ(server_->received().size(), 3u);
}

// The transfer stops at the body limit the caller sets: a 50 MB answer to a
// request that takes 16 MB is refused after at most the limit was kept.
TEST_F(BasicClient, AnAnswerLongerThanTheCallersLimitIsRefusedWithoutBeingReadWhole) {
    // 16777216 bytes. The first factor is already 64 bits wide, so the product is computed in the
    // type the option is compared with.
    constexpr std::uint64_t kLimit = std::uint64_t{16} * 1024 * 1024;
    auto clientData = HttpClientData::build(reporter_, transformer_);
    const auto run = [&](const std::string& path) {
        auto r = request(path);
        r->getOptions()->maxResponseBodyBytes = kLimit;
        auto data = std::make_shared<HttpRequestData>(r, verifier_);
        data->setIpFamilyPreferencePolicy(draxel::ip::IpFamilyPreferencePolicy::DUAL_STACK_POLICY);
        const HttpClientResult::Result result = BasicHttpClientImpl::executeImpl(clientData, data);
        // The body size is returned along with the result so that the caller can check how much
        // was kept even when the request failed.
        return std::make_pair(result, data->getResponse().body.size());
    };
    // Written at once, and in many small pieces.
    for (const char* path : {"/large?bytes=52428800", "/large?bytes=52428800&chunk=65536"}) {
        SCOPED_TRACE(path);
        const auto [result, kept] = run(path);
        // 52428800 bytes exceed the limit of 16777216. Going over it is told as FILE_WRITE_ERROR
        // although no file is involved here.
        EXPECT_EQ(result, HttpClientResult::FILE_WRITE_ERROR);
        // An upper bound and not an exact size, because where the transfer stops depends on how
        // the data was split on its way.
        EXPECT_LE(kept, kLimit);
    }
    // Up to the limit the answer is whole.
    const auto [result, kept] = run("/large?bytes=1048576");
    EXPECT_EQ(result, HttpClientResult::SUCCESS);
    EXPECT_EQ(kept, 1048576u);
}

TEST(BasicClientRaw, MalformedAnswersGiveClearErrorsAndNoPartialState) {
    // These tests do without the fixture, so they must initialise the library themselves before
    // building a client.
    ASSERT_EQ(draxel::netutils::GlobalInit(), 0);
    auto reporter = std::make_shared<RecordingReporter>();
    // No verifier is given. That works here because the raw server speaks plain HTTP; a TLS
    // request through this client would be refused.
    auto client = BasicHttpClientImpl::buildBasicHttpClientImpl(
        std::make_shared<PassThroughTransformer>(), nullptr, std::make_shared<draxel::ThreadPool>(0, 2, 60), reporter);
    const std::string target = httptest::workDirectory() + "/raw-target.txt";
    struct Case {
        std::string name;
        std::string answer;
        zarviktest::RawHttpServer::After after;
        HttpClientResult::Result expected;
    };
    // Both truncated bodies announce 100 bytes and deliver 5 or 7. With Close the end of the
    // connection reveals the gap at once; with Stall the connection stays open and only the
    // transfer time limit ends the wait, hence the different result.
    const std::vector<Case> cases = {
        {"status line cut short", "HTTP/1.", zarviktest::RawHttpServer::After::Close, HttpClientResult::UNKNOWN_ERROR},
        {"body shorter than its length", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort",
         zarviktest::RawHttpServer::After::Close, HttpClientResult::UNKNOWN_ERROR},
        {"stalls mid-body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial",
         zarviktest::RawHttpServer::After::Stall, HttpClientResult::CONNECTION_TIMEOUT_ERROR},
        {"nothing at all", "", zarviktest::RawHttpServer::After::Close, HttpClientResult::UNKNOWN_ERROR},
    };
    for (const auto& c : cases) {
        // Written anew for each case, so that the check after the transfer shows this case left
        // the existing file alone, whatever the one before did.
        writeFile(target, "kept");
        zarviktest::RawHttpServer raw(c.answer, c.after);
        auto r = std::make_shared<Request>(raw.url("/raw"));
        // Bounds the stalling case, which would otherwise wait far longer; the other cases end
        // when the server closes.
        r->getOptions()->transferTimeout = 1500;
        auto data = std::make_shared<HttpRequestData>(r, nullptr);
        data->getRequestWrapper().fileOperation = HTTPFileOperation::DOWNLOAD;
        data->getRequestWrapper().filePath = target;
        data->setIpFamilyPreferencePolicy(draxel::ip::IpFamilyPreferencePolicy::DUAL_STACK_POLICY);
        auto clientData = HttpClientData::build(reporter, nullptr);
        EXPECT_EQ(BasicHttpClientImpl::executeImpl(clientData, data), c.expected) << c.name;
        EXPECT_EQ(readFile(target), "kept") << c.name;
    }
    // A header line without a blank after the colon keeps its whole value.
    zarviktest::RawHttpServer tight(
        "HTTP/1.1 200 OK\r\nX-Tight:value\r\nX-Loose:  spaced\r\nContent-Length: 2\r\n\r\nok");
    Response response;
    EXPECT_EQ(client->execute(std::make_shared<Request>(tight.url("/tight")), response), HttpClientResult::SUCCESS);
    EXPECT_EQ(response.getHeader("X-Tight"), "value");
    // Both blanks after the colon are removed, while the header above without a blank must not
    // lose its first character.
    EXPECT_EQ(response.getHeader("X-Loose"), "spaced");
    EXPECT_EQ(response.body, "ok");
}

TEST(BasicClientRaw, ListenerThatThrowsAbortsTheTransferAndIsReported) {
    ASSERT_EQ(draxel::netutils::GlobalInit(), 0);
    auto& ca = httptest::authority();
    HttpsTestServer server(httptest::workDirectory(),
                           HttpsServerOptions::withCertificate(ca.leaf().certificate, ca.leaf().key));
    auto r = std::make_shared<Request>(server.url("/large?bytes=1048576"));
    auto listener = std::make_shared<RecordingListener>();
    // The callback is reached from within libcurl, which is C code that an exception must not pass
    // through. It has to be caught on the way and turned into an aborted transfer.
    listener->onProgress = [](const ProgressData&) { throw std::runtime_error("listener failure"); };
    r->setListener(listener);
    auto data = std::make_shared<HttpRequestData>(r, std::make_shared<OpenSslTestVerifier>(ca.rootCertificate()));
    // A working second URL is offered so that the test can tell an abort from an ordinary failure:
    // a failover would end in SUCCESS.
    data->setFailoverUrls({server.url("/second")});
    data->setIpFamilyPreferencePolicy(draxel::ip::IpFamilyPreferencePolicy::DUAL_STACK_POLICY);
    // Reporter and transformer are both null here; the request must run without either of them.
    auto clientData = HttpClientData::build(nullptr, nullptr);
    draxellogger::LogCapture capture;
    EXPECT_EQ(BasicHttpClientImpl::executeImpl(clientData, data), HttpClientResult::UNKNOWN_ERROR);
    EXPECT_TRUE(capture.contains("The progress callback failed, aborting the transfer: listener failure"));
    // The aborted URL is not listed as failed, just as with a cancelled download: the fault lies
    // with the listener and not with the server.
    EXPECT_TRUE(data->getFailedUrlInfo().empty());
}
