// What the clients do on the wire where servers vary: redirect method and
// body rules, the redirect limit, header line forms, cookies between
// requests, localhost, time-outs against a silent server, a download that
// cannot be put in place, and URL user information in text forms. nginx
// gives the redirects and cookies, the raw socket server the header forms;
// the curl command line on the same URLs is the reference where it applies.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "HttpClientTestKit.h"
#include "HttpTestEnvironment.h"
#include "HttpsTestServer.h"
#include "NginxServer.h"
#include "RawHttpServer.h"
#include "TestSupport.h"
#include "draxel/ThreadPool.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/http/BasicHttpClient.h"
#include "draxelnetutils/http/CurlHttpUtils.h"
#include "draxelnetutils/http/MultiHttpClient.h"
#include "draxelnetutils/netutils/GlobalInit.h"
#include "httpdownloader/HttpDownloader.h"

using namespace draxel::http;
using zarviktest::HttpsServerOptions;
using zarviktest::HttpsTestServer;
using zarviktest::NginxServer;
using zarviktest::RawHttpServer;

namespace {

class WireRules : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(draxel::netutils::GlobalInit(), 0);
        target_.reset(new HttpsTestServer(httptest::workDirectory(), HttpsServerOptions()));
        std::string redirects;
        for (const char* code : {"301", "302", "303", "307", "308"}) {
            redirects += std::string("    location = /r") + code + " { return " + code + " " +
                         target_->url("/echo/final") + "; }\n";
        }
        nginx_.reset(
            new NginxServer(httptest::workDirectory(),
                            redirects + "    location = /loop { return 302 /loop; }\n"
                                        "    location = /set { add_header Set-Cookie \"plain=p1; Path=/\";\n"
                                        "      add_header Set-Cookie \"only=h1; Path=/; HttpOnly\"; return 200 set; }\n"
                                        "    location = /show { return 200 \"cookie=[$http_cookie]\"; }\n"));
        transformer_ = std::make_shared<httptest::PassThroughTransformer>();
        reporter_ = std::make_shared<httptest::RecordingReporter>();
        pool_ = std::make_shared<draxel::ThreadPool>(0, 4, "AsyncHttpReq", 60);
        client_ = BasicHttpClientImpl::buildBasicHttpClientImpl(transformer_, nullptr, pool_, reporter_);
    }

    std::shared_ptr<Request> request(const std::string& url) {
        auto r = std::make_shared<Request>(url);
        r->getOptions()->connectionTimeout = 20000;
        r->getOptions()->transferTimeout = 60000;
        return r;
    }

    // What the curl command line sends for the same redirect, as the target
    // recorded it: (method, body) of the last request.
    std::pair<std::string, std::string> curlReference(const std::vector<std::string>& args) {
        const std::size_t before = target_->received().size();
        std::vector<std::string> argv = {"curl", "-s", "-o", "/dev/null", "-L"};
        argv.insert(argv.end(), args.begin(), args.end());
        EXPECT_EQ(zarviktest::runCommand(argv), 0);
        EXPECT_TRUE(target_->waitForRequests(before + 1));
        const auto received = target_->received();
        return {received.back().method, received.back().body};
    }

    std::unique_ptr<HttpsTestServer> target_;
    std::unique_ptr<NginxServer> nginx_;
    std::shared_ptr<httptest::PassThroughTransformer> transformer_;
    std::shared_ptr<httptest::RecordingReporter> reporter_;
    std::shared_ptr<draxel::ThreadPool> pool_;
    std::shared_ptr<BasicHttpClientImpl> client_;
};

}  // namespace

TEST_F(WireRules, RedirectsKeepOrChangeMethodAndBodyByTheirCode) {
    const std::string uploadPath = httptest::workDirectory() + "/redirect-upload.txt";
    {
        std::ofstream out(uploadPath, std::ios::trunc);
        out << "put-body";
    }
    struct Case {
        std::string code;
        HttpMethod::Method method;
        std::string expectedMethod;
        std::string expectedBody;
        // The curl command line's arguments for the same request (empty:
        // it repeats a custom method after a 303, which is not the rule).
        std::vector<std::string> reference;
    };
    const std::vector<Case> cases = {
        {"301", HttpMethod::PUT, "PUT", "put-body", {"-T", uploadPath}},
        {"302", HttpMethod::PUT, "PUT", "put-body", {"-T", uploadPath}},
        {"303", HttpMethod::PUT, "GET", "", {"-T", uploadPath}},
        {"307", HttpMethod::PUT, "PUT", "put-body", {"-T", uploadPath}},
        {"308", HttpMethod::PUT, "PUT", "put-body", {"-T", uploadPath}},
        {"301", HttpMethod::POST, "GET", "", {"-d", "put-body"}},
        {"302", HttpMethod::POST, "GET", "", {"-d", "put-body"}},
        {"303", HttpMethod::POST, "GET", "", {"-d", "put-body"}},
        {"307", HttpMethod::POST, "POST", "put-body", {"-d", "put-body"}},
        {"308", HttpMethod::POST, "POST", "put-body", {"-d", "put-body"}},
        {"301", HttpMethod::DELETE, "DELETE", "", {"-X", "DELETE"}},
        {"303", HttpMethod::DELETE, "GET", "", {}},
        {"303", HttpMethod::OPTIONS, "GET", "", {}},
        {"308", HttpMethod::OPTIONS, "OPTIONS", "", {"-X", "OPTIONS"}},
    };
    for (const auto& c : cases) {
        const std::string url = nginx_->url("/r" + c.code);
        SCOPED_TRACE(c.code + " " + c.expectedMethod);
        auto r = request(url);
        r->getOptions()->method = c.method;
        if (c.method == HttpMethod::PUT || c.method == HttpMethod::POST) {
            r->getOptions()->body = draxel::SecureString("put-body", 8);
        }
        const std::size_t before = target_->received().size();
        Response response;
        ASSERT_EQ(client_->execute(r, response), HttpClientResult::SUCCESS);
        EXPECT_EQ(response.statusCode, 200);
        ASSERT_TRUE(target_->waitForRequests(before + 1));
        const auto received = target_->received().back();
        EXPECT_EQ(received.method, c.expectedMethod);
        EXPECT_EQ(received.body, c.expectedBody);
        if (!c.reference.empty()) {
            std::vector<std::string> args = c.reference;
            args.push_back(url);
            const auto reference = curlReference(args);
            EXPECT_EQ(reference.first, c.expectedMethod);
            EXPECT_EQ(reference.second, c.expectedBody);
        }
    }
}

TEST_F(WireRules, ARedirectLoopStopsAtTheLimitAsAFailure) {
    Response response;
    EXPECT_EQ(client_->execute(request(nginx_->url("/loop")), response), HttpClientResult::UNKNOWN_ERROR);
    // 20 redirects followed, the request that would be the 21st is not sent.
    // nginx logs a request once it has answered it, so its last line may
    // still be on the way when the client is done.
    const auto loggedRequests = [&] {
        std::size_t requests = 0;
        std::istringstream log(nginx_->accessLog());
        for (std::string line; std::getline(log, line);) requests += line.find("GET /loop") != std::string::npos;
        return requests;
    };
    zarviktest::waitFor([&] { return loggedRequests() >= 21; }, std::chrono::seconds(10));
    EXPECT_EQ(loggedRequests(), 21u);
    // The curl command line with the same limit fails the same way (code 47).
    EXPECT_EQ(
        zarviktest::runCommand({"curl", "-s", "-o", "/dev/null", "-L", "--max-redirs", "20", nginx_->url("/loop")}),
        47);
}

TEST_F(WireRules, ResponseHeaderValuesAreTrimmedFoldedAndEndAtEitherLineEnd) {
    struct Case {
        std::string answer;
        std::string name;
        std::string value;
    };
    const std::vector<Case> cases = {
        {"HTTP/1.1 200 OK\r\nServer: edge-gw  \t\r\nContent-Length: 0\r\n\r\n", "Server", "edge-gw"},
        {"HTTP/1.1 200 OK\nContent-Type: text/plain\nContent-Length: 0\n\n", "Content-Type", "text/plain"},
        {"HTTP/1.1 200 OK\r\nX-Long: first\r\n   second  \r\n\tthird\r\nContent-Length: 0\r\n\r\n", "X-Long",
         "first second third"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer raw(c.answer);
        Response response;
        ASSERT_EQ(client_->execute(request(raw.url("/")), response), HttpClientResult::SUCCESS);
        std::string found = "(missing)";
        for (const auto& header : *response.headers) {
            if (header.first == c.name) found = header.second;
        }
        EXPECT_EQ(found, c.value);
    }
}

TEST_F(WireRules, ABasicClientCarriesNoCookiesFromOneRequestToTheNext) {
    Response set;
    ASSERT_EQ(client_->execute(request(nginx_->url("/set")), set), HttpClientResult::SUCCESS);
    EXPECT_EQ(set.cookies.size(), 2u);

    Response shown;
    ASSERT_EQ(client_->execute(request(nginx_->url("/show")), shown), HttpClientResult::SUCCESS);
    EXPECT_EQ(shown.body, "cookie=[]");
    EXPECT_TRUE(shown.cookies.empty());

    // The caller's cookies are sent, and only they.
    auto withCookie = request(nginx_->url("/show"));
    withCookie->getOptions()->cookies.emplace_back(std::string("127.0.0.1") + "\tFALSE\t/\tFALSE\t0\tmine\tm1");
    Response given;
    ASSERT_EQ(client_->execute(withCookie, given), HttpClientResult::SUCCESS);
    EXPECT_EQ(given.body, "cookie=[mine=m1]");
}

TEST_F(WireRules, TheMultiClientReachesLocalhostWithoutAskingDns) {
    auto multi = MultiHttpClientImpl::buildMultiHttpClientImpl(transformer_, nullptr, reporter_);
    auto listener = std::make_shared<httptest::RecordingListener>();
    for (const std::string host : {"localhost", "api.localhost"}) {
        auto r = request("http://" + host + ":" + std::to_string(nginx_->port()) + "/show");
        r->setListener(listener);
        std::uint32_t id = 0;
        ASSERT_EQ(multi->enqueueRequest(r, id), HttpClientError::SUCCESS) << host;
    }
    ASSERT_TRUE(listener->waitForAnswers(2));
    for (const auto& answer : listener->answers()) {
        EXPECT_EQ(answer.kind, "response");
        EXPECT_EQ(answer.status, 200);
    }
}

TEST_F(WireRules, DownloadToStringFromASilentServerEndsAtItsTimeOutWithOneCallback) {
    RawHttpServer silent("", RawHttpServer::After::Stall);
    HttpDownloader::HttpDownloader downloader([this] {
        return std::static_pointer_cast<BasicHttpClient>(
            BasicHttpClientImpl::buildBasicHttpClientImpl(transformer_, nullptr, pool_, reporter_));
    });
    int calls = 0;
    HttpDownloader::HttpDownloadResult result = HttpDownloader::HttpDownloadResultEnum::DOWNLOAD_SUCCESS;
    downloader.SynchronousDownloadToString(
        silent.url("/"), nullptr,
        [&](std::string&, HttpDownloader::HttpDownloadResult r) {
            ++calls;
            result = r;
        },
        1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(result, HttpDownloader::HttpDownloadResultEnum::DOWNLOAD_FAILED);
}

TEST_F(WireRules, ADownloadThatCannotBePutInPlaceFailsAndLeavesNoTemporaryFile) {
    // The target is a directory: the download stream beside it refuses to
    // replace it when the request is set up, before any byte arrives, and the
    // request answers a failure instead of a success.
    const std::string folder = httptest::workDirectory() + "/download-into";
    ::mkdir(folder.c_str(), 0700);
    const std::string target = folder + "/target";
    ::mkdir(target.c_str(), 0700);
    auto listener = std::make_shared<httptest::RecordingListener>();
    auto r = request(nginx_->url("/show"));
    r->setListener(listener);
    std::uint32_t id = 0;
    ASSERT_EQ(client_->downloadAsync(r, id, target), HttpClientError::SUCCESS);
    ASSERT_TRUE(listener->waitForAnswers(1));
    const auto answers = listener->answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].kind, "failure");
    EXPECT_NE(answers[0].result, HttpClientResult::SUCCESS);

    // The multi client refuses the request when it prepares it.
    auto multi = MultiHttpClientImpl::buildMultiHttpClientImpl(transformer_, nullptr, reporter_);
    auto multiListener = std::make_shared<httptest::RecordingListener>();
    auto m = request(nginx_->url("/show"));
    m->setListener(multiListener);
    EXPECT_NE(multi->enqueueDownloadRequest(m, id, target), HttpClientError::SUCCESS);

    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"target"});
}

TEST_F(WireRules, AUrlPasswordIsNeverShownInTheLogOrTheRequestText) {
    draxellogger::LogCapture capture(draxellogger::Level::Trace);
    auto r = request("http://someone:hunter2@127.0.0.1:" + std::to_string(nginx_->port()) + "/show");
    Response response;
    ASSERT_EQ(client_->execute(r, response), HttpClientResult::SUCCESS);
    EXPECT_TRUE(capture.contains("/show"));
    EXPECT_FALSE(capture.contains("hunter2"));
    EXPECT_EQ(r->serialize().find("hunter2"), std::string::npos);
    EXPECT_NE(r->serialize().find("[url] http://*****@127.0.0.1:"), std::string::npos);
}

TEST_F(WireRules, ABasicClientWithoutAPoolAnswersOnlyByItsErrorCode) {
    auto unpooled = BasicHttpClientImpl::buildBasicHttpClientImpl(transformer_, nullptr, nullptr, reporter_);
    auto listener = std::make_shared<httptest::RecordingListener>();
    auto r = request(nginx_->url("/show"));
    r->setListener(listener);
    std::uint32_t id = 0;
    EXPECT_EQ(unpooled->executeAsync(r, id), HttpClientError::UNABLE_TO_PROCESS_REQUEST_ERROR);
    EXPECT_TRUE(listener->calls().empty());
}
