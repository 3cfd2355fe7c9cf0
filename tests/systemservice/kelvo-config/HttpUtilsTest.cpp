// The GET wrapper of the call-control queries against the call-control site:
// cancellation (before and during a request, copies), the result table, the
// default-port rewrite, the edge policies on every way out, credentials
// (token over password, https only), the user agent and hidden URLs in logs.

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "CallControlTestSupport.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/http/EdgePolicy.h"
#include "kelvo-config/http/HttpUtils.h"

namespace {

using draxel::common::Policy;
using draxel::http::EdgePolicy;
using draxel::kelvo90::AuthenticationInformation;
using draxel::kelvo90::HttpUtils;
using draxel::kelvo90::HttpUtilsConfiguration;
using draxel::kelvo90::HttpUtilsResult;
using zarviktest::CallControlSite;
using zarviktest::SiteRoute;
using zarviktest::SiteServerKind;

const char kCucm[] = "cucm1.cc.lan";

// Delegates every request to a real client and remembers the edge-usage
// policy it carried while the request ran.
class PolicySpyClient : public draxel::http::BasicHttpClient {
public:
    explicit PolicySpyClient(std::shared_ptr<draxel::http::BasicHttpClient> inner) : inner_(std::move(inner)) {}
    draxel::http::HttpClientResult::Result execute(std::shared_ptr<draxel::http::Request> request,
                                                   draxel::http::Response& response) override {
        duringRequest = getPolicy(Policy::PolicyNature::EDGE_USAGE);
        return inner_->execute(std::move(request), response);
    }
    draxel::http::HttpClientError::Error executeAsync(std::shared_ptr<draxel::http::Request>, std::uint32_t&) override {
        return draxel::http::HttpClientError::UNKNOWN_ERROR;
    }
    draxel::http::HttpClientError::Error downloadAsync(std::shared_ptr<draxel::http::Request>, std::uint32_t&,
                                                       const std::string&) override {
        return draxel::http::HttpClientError::UNKNOWN_ERROR;
    }
    draxel::http::HttpClientError::Error uploadAsync(std::shared_ptr<draxel::http::Request>, std::uint32_t&,
                                                     const std::string&) override {
        return draxel::http::HttpClientError::UNKNOWN_ERROR;
    }
    std::shared_ptr<Policy> duringRequest;

private:
    std::shared_ptr<draxel::http::BasicHttpClient> inner_;
};

class HttpUtilsTest : public calltest::CallControlTest {
protected:
    CallControlSite& start() {
        zarviktest::SiteOptions options;
        options.servers = {zarviktest::SiteServerSetup::named(kCucm),
                           zarviktest::SiteServerSetup::named("wrong.cc.lan", SiteServerKind::WrongHost),
                           zarviktest::SiteServerSetup::named("down.cc.lan", SiteServerKind::Down),
                           zarviktest::SiteServerSetup::named("hole.cc.lan", SiteServerKind::BlackHoled)};
        options.servers[0].extraHttpsPorts = {9443};
        options.dnsOptions = {"--srv-host=_morvane-yelt._tcp.cc.lan,cucm1.cc.lan,9443,10,10"};
        CallControlSite& s = startSite(options);
        s.route(kCucm, "/ok", SiteRoute::answer(200, "fine", "text/plain"));
        return s;
    }
};

TEST_F(HttpUtilsTest, CancelledWrapperSendsNothingWhileAnEarlierCopyStillSends) {
    CallControlSite& s = start();
    HttpUtils utils(newClient());
    HttpUtils before(utils);
    utils.cancelAllKelvoRequests();
    HttpUtils after(utils);

    unsigned int status = 77;
    std::string body = "kept";
    EXPECT_EQ(utils.doGet(s.url(kCucm, 8443, "/ok"), status, body), HttpUtilsResult::REQUEST_CANCELLED);
    EXPECT_EQ(after.doGet(s.url(kCucm, 8443, "/ok"), status, body), HttpUtilsResult::REQUEST_CANCELLED);
    EXPECT_EQ(status, 77u);
    EXPECT_EQ(body, "kept");
    EXPECT_TRUE(s.received(kCucm).empty());
    EXPECT_EQ(s.connections(kCucm), 0u);

    EXPECT_EQ(before.doGet(s.url(kCucm, 8443, "/ok"), status, body), HttpUtilsResult::SUCCESS);
    EXPECT_EQ(status, 200u);
    EXPECT_EQ(body, "fine");
    EXPECT_EQ(s.received(kCucm).size(), 1u);
    // The stream operator names 0 to 8 only.
    std::ostringstream printed;
    printed << HttpUtilsResult::REQUEST_CANCELLED << " " << HttpUtilsResult::UNKNOWN_ERROR;
    EXPECT_EQ(printed.str(), "9 UNKNOWN_ERROR");
}

TEST_F(HttpUtilsTest, CancelFromAnotherThreadDuringAGetAnswersCancelled) {
    CallControlSite& s = start();
    SiteRoute stall;
    stall.stall = true;
    s.route(kCucm, "/stall", stall);
    auto client = newClient();
    client->addPolicy(EdgePolicy::USE_EDGE_IF_REQUIRED_POLICY);
    HttpUtils utils(client);
    HttpUtilsConfiguration configuration;
    configuration.transferTimeout = 3000;
    configuration.neverUseEdge = true;

    std::atomic<bool> done{false};
    unsigned int status = 5;
    std::string body = "old";
    HttpUtilsResult::Result result = HttpUtilsResult::SUCCESS;
    std::thread worker([&] {
        result = utils.doGet(s.url(kCucm, 8443, "/stall"), status, body, configuration);
        done = true;
    });
    ASSERT_TRUE(zarviktest::waitFor([&] { return !s.received(kCucm).empty(); }, std::chrono::seconds(30)));
    utils.cancelAllKelvoRequests();
    worker.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(result, HttpUtilsResult::REQUEST_CANCELLED);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(body, "");
    // The client's own edge policy is back after the cancelled answer too.
    EXPECT_EQ(client->getPolicy(Policy::PolicyNature::EDGE_USAGE), EdgePolicy::USE_EDGE_IF_REQUIRED_POLICY);
}

TEST_F(HttpUtilsTest, ResultsFollowTheTable) {
    CallControlSite& s = start();
    SiteRoute closing;
    closing.close = true;
    s.route(kCucm, "/close", closing);
    s.route(kCucm, "/missing", SiteRoute::answer(404, "no such page", "text/html"));
    HttpUtils utils(newClient());
    HttpUtilsConfiguration quick;
    quick.connectionTimeout = 1000;
    struct Case {
        std::string url;
        HttpUtilsResult::Result result;
        unsigned int status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {s.url(kCucm, 8443, "/missing"), HttpUtilsResult::SUCCESS, 404, "no such page"},
        {"", HttpUtilsResult::URL_NOT_SET_ERROR, 0, ""},
        {"https://nowhere.cc.lan:8443/x", HttpUtilsResult::UNRESOLVED_HOST_ERROR, 0, ""},
        {s.url("down.cc.lan", 8443, "/x"), HttpUtilsResult::HOST_UNREACHABLE_ERROR, 0, ""},
        {s.url("hole.cc.lan", 8443, "/x"), HttpUtilsResult::CONNECTION_TIMEOUT_ERROR, 0, ""},
        {s.url("wrong.cc.lan", 8443, "/x"), HttpUtilsResult::CERTIFICATE_VALIDATION_ERROR, 0, ""},
        // An answer-less close and an unsupported scheme are other failures.
        {s.url(kCucm, 8443, "/close"), HttpUtilsResult::UNKNOWN_ERROR, 0, ""},
        {"nosuch://cucm1.cc.lan:8443/x", HttpUtilsResult::UNKNOWN_ERROR, 0, ""},
    };
    for (const Case& c : cases) {
        unsigned int status = 1;
        std::string body = "previous";
        EXPECT_EQ(utils.doGet(c.url, status, body, quick), c.result) << c.url;
        EXPECT_EQ(status, c.status) << c.url;
        EXPECT_EQ(body, c.body) << c.url;
    }
    EXPECT_EQ(s.received("wrong.cc.lan").size(), 0u);
    EXPECT_GE(s.connections("wrong.cc.lan"), 1u);
}

TEST_F(HttpUtilsTest, DefaultPortBecomesTheInternalYeltPortUnlessKept) {
    CallControlSite& s = start();
    installEdgeState(false, true, calltest::kDomain);
    s.route(kCucm, "/where", SiteRoute::answer(200, "on 8443"), 8443);
    s.route(kCucm, "/where", SiteRoute::answer(200, "on 9443"), 9443);
    HttpUtils utils(newClient());
    unsigned int status = 0;
    std::string body;
    ASSERT_EQ(utils.doGet(s.url(kCucm, 8443, "/where"), status, body), HttpUtilsResult::SUCCESS);
    EXPECT_EQ(body, "on 9443");
    HttpUtilsConfiguration keep;
    keep.keepDefaultPort = true;
    EXPECT_EQ(utils.changeDefaultTomcatPort(s.url(kCucm, 8443, "/where"), keep), s.url(kCucm, 8443, "/where"));
    ASSERT_EQ(utils.doGet(s.url(kCucm, 8443, "/where"), status, body, keep), HttpUtilsResult::SUCCESS);
    EXPECT_EQ(body, "on 8443");
    EXPECT_EQ(s.received(kCucm, 9443).size(), 1u);
    EXPECT_EQ(s.received(kCucm, 8443).size(), 1u);
}

TEST_F(HttpUtilsTest, EdgePoliciesComeBackOnEveryWayOut) {
    CallControlSite& s = start();
    // No global edge state: an edge-usage policy other than "never" cannot
    // be enforced, so every GET goes out with NEVER_USE_EDGE_POLICY.
    struct Case {
        const char* name;
        std::shared_ptr<EdgePolicy> own;  // empty: the client has none
        bool neverUseEdge;
        std::string url;
        HttpUtilsResult::Result result;
    };
    const std::vector<Case> cases = {
        {"none, never-use asked, success", nullptr, true, s.url(kCucm, 8443, "/ok"), HttpUtilsResult::SUCCESS},
        {"none, never-use asked, failure", nullptr, true, s.url("down.cc.lan", 8443, "/ok"),
         HttpUtilsResult::HOST_UNREACHABLE_ERROR},
        {"always, never-use asked", EdgePolicy::ALWAYS_USE_EDGE_POLICY, true, s.url(kCucm, 8443, "/ok"),
         HttpUtilsResult::SUCCESS},
        {"unenforceable, nothing asked", EdgePolicy::USE_EDGE_IF_REQUIRED_POLICY, false, s.url(kCucm, 8443, "/ok"),
         HttpUtilsResult::SUCCESS},
        {"unenforceable, failure", EdgePolicy::USE_EDGE_IF_REQUIRED_POLICY, false, s.url("down.cc.lan", 8443, "/ok"),
         HttpUtilsResult::HOST_UNREACHABLE_ERROR},
        {"unenforceable, never-use asked", EdgePolicy::USE_EDGE_IF_REQUIRED_POLICY, true, s.url(kCucm, 8443, "/ok"),
         HttpUtilsResult::SUCCESS},
    };
    for (const Case& c : cases) {
        auto spy = std::make_shared<PolicySpyClient>(newClient());
        if (c.own) spy->addPolicy(c.own);
        std::shared_ptr<draxel::http::BasicHttpClient> client = spy;
        HttpUtils utils(client);
        HttpUtilsConfiguration configuration;
        configuration.neverUseEdge = c.neverUseEdge;
        unsigned int status = 0;
        std::string body;
        EXPECT_EQ(utils.doGet(c.url, status, body, configuration), c.result) << c.name;
        EXPECT_EQ(spy->duringRequest, EdgePolicy::NEVER_USE_EDGE_POLICY) << c.name;
        const auto after = spy->getPolicy(Policy::PolicyNature::EDGE_USAGE);
        if (c.own) {
            EXPECT_EQ(after, c.own) << c.name;
        } else {
            EXPECT_EQ(after, Policy::UNKNOWN_POLICY) << c.name;
        }
    }
    // An empty URL leaves the policies alone.
    auto spy = std::make_shared<PolicySpyClient>(newClient());
    spy->addPolicy(EdgePolicy::USE_EDGE_IF_REQUIRED_POLICY);
    HttpUtils utils(std::static_pointer_cast<draxel::http::BasicHttpClient>(spy));
    unsigned int status = 0;
    std::string body;
    EXPECT_EQ(utils.doGet("", status, body), HttpUtilsResult::URL_NOT_SET_ERROR);
    EXPECT_FALSE(spy->duringRequest);
    EXPECT_EQ(spy->getPolicy(Policy::PolicyNature::EDGE_USAGE), EdgePolicy::USE_EDGE_IF_REQUIRED_POLICY);
}

TEST_F(HttpUtilsTest, TokenBeatsPasswordAndCredentialsTravelOnlyOverHttps) {
    CallControlSite& s = start();
    SiteRoute basic = SiteRoute::answer(200, "basic ok");
    basic.basic = "Aladdin:open sesame";
    s.route(kCucm, "/basic", basic);
    SiteRoute bearer = SiteRoute::answer(200, "bearer ok");
    bearer.bearer = "mF_9.B5f-4.1JqM";
    s.route(kCucm, "/bearer", bearer);
    s.route(kCucm, "/plain", SiteRoute::answer(200, "plain"), CallControlSite::kTftpHttpPort);
    HttpUtils utils(newClient());
    HttpUtilsConfiguration configuration;
    configuration.userAgent = "Zarvik-Test/1.0";
    unsigned int status = 0;
    std::string body;

    AuthenticationInformation both;
    both.username = "Aladdin";
    both.password = std::string("open sesame");
    both.oauthToken = std::string("mF_9.B5f-4.1JqM");
    ASSERT_EQ(utils.doGet(s.url(kCucm, 8443, "/bearer"), status, body, configuration, both), HttpUtilsResult::SUCCESS);
    EXPECT_EQ(status, 200u);
    EXPECT_EQ(both.getVerifiedAuthenticator(), AuthenticationInformation::OAUTH);

    AuthenticationInformation password;
    password.username = "Aladdin";
    password.password = std::string("open sesame");
    ASSERT_EQ(utils.doGet(s.url(kCucm, 8443, "/basic"), status, body, configuration, password),
              HttpUtilsResult::SUCCESS);
    EXPECT_EQ(status, 200u);
    EXPECT_EQ(password.getVerifiedAuthenticator(), AuthenticationInformation::BASIC);

    const auto received = s.received(kCucm);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].header("Authorization"), "Bearer mF_9.B5f-4.1JqM");
    EXPECT_EQ(received[1].header("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_EQ(received[0].header("User-Agent"), "Zarvik-Test/1.0");

    // Over plain http the credentials are never sent: no request at all.
    AuthenticationInformation again = password;
    again.setVerifiedAuthenticator(AuthenticationInformation::NONE);
    EXPECT_EQ(utils.doGet(s.url(kCucm, 6970, "/plain"), status, body, configuration, again),
              HttpUtilsResult::HTTP_CONFIGURATION_ERROR);
    EXPECT_EQ(again.getVerifiedAuthenticator(), AuthenticationInformation::NONE);
    EXPECT_EQ(s.connections(kCucm, 6970), 0u);
    // Without credentials plain http stays available (TFTP files).
    EXPECT_EQ(utils.doGet(s.url(kCucm, 6970, "/plain"), status, body), HttpUtilsResult::SUCCESS);
    EXPECT_EQ(body, "plain");
    EXPECT_EQ(s.received(kCucm, 6970).size(), 1u);
}

TEST_F(HttpUtilsTest, HiddenRequestsShowOnlyThePlaceholderPathInLogs) {
    CallControlSite& s = start();
    s.route(kCucm, "/corvix-yelt/user/secret-person", SiteRoute::answer(200, "user"));
    HttpUtils utils(newClient());
    HttpUtilsConfiguration hidden;
    hidden.hideRequestInLogs = true;
    unsigned int status = 0;
    std::string body;
    draxellogger::LogCapture capture(draxellogger::Level::Trace);
    ASSERT_EQ(utils.doGet(s.url(kCucm, 8443, "/corvix-yelt/user/secret-person"), status, body, hidden),
              HttpUtilsResult::SUCCESS);
    EXPECT_EQ(status, 200u);
    EXPECT_TRUE(capture.contains("/[...]"));
    EXPECT_FALSE(capture.contains("secret-person"));
}

TEST(HttpUtilsHelpers, StringToIntReadsTheLeadingNumber) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"11.5", 11}, {"  42abc", 42}, {"-3", -3}, {"", 0}, {"x1", 0}, {"99999999999", 0}, {"+7", 7},
    };
    for (const auto& c : cases) EXPECT_EQ(HttpUtils::stringToInt(c.first), c.second) << c.first;
    HttpUtilsConfiguration a;
    HttpUtilsConfiguration b;
    b.hideRequestInLogs = true;
    EXPECT_TRUE(a == b);
    b.keepDefaultPort = true;
    EXPECT_FALSE(a == b);
    // Requesters append a result's printout to a blacklist entry's reasons.
    DraxelUnified::BlacklistAddress address("https://cucm1.cc.lan:8443/x", DraxelUnified::BlacklistMatchType::URL);
    address << HttpUtilsResult::CERTIFICATE_VALIDATION_ERROR << HttpUtilsResult::REQUEST_CANCELLED;
    EXPECT_EQ(address.getReasons(), "CERTIFICATE_VALIDATION_ERROR9");
}

}  // namespace
