// The edge rewriting of URLs and cookies over a global edge state double
// installed in the process-wide controller.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GlobalEdgeStateTestAccess.h"
#include "NullGlobalEdgeState.h"
#include "draxel/Base64.h"
#include "draxelnetutils/edge/EdgeConfigRequest.h"
#include "draxelnetutils/edge/EdgeUtilsImpl.h"

namespace {

using draxel::edge::EdgeConfig;
using draxel::edge::EdgeService;
using draxel::edge::EdgeServiceLocation;
using draxel::edge::EdgeUtils;
using draxel::edge::EdgeUtilsImpl;
using UrlResult = EdgeUtils::TransformHttpUrlResult;
using draxel::common::Cookie;
using draxel::netutils::GlobalEdgeStateControllerTestAccess;

// Stands in for the process-wide edge state. The utility under test reaches it through the
// controller, and the fields are read on each call, so a test can change them between calls and
// see the effect at once.
struct EdgeStateDouble : NullGlobalEdgeState {
    std::string domain = "example.com";
    Result::Result configResult = Result::SUCCESS;
    EdgeConfig config;
    std::string token;
    bool verified = true;
    // Keeps one entry per configuration request in call order, so tests can check both how often
    // the configuration was asked for and whether the cache was allowed.
    std::vector<bool> useCacheAsked;

    std::string getEdgeDomain() const override { return domain; }
    Result getEdgeConfiguration(bool useCache) override {
        useCacheAsked.push_back(useCache);
        // A failure carries only its code and no configuration, whatever the config field holds at
        // the time.
        return configResult == Result::SUCCESS ? Result(config, configResult) : Result(configResult);
    }
    std::shared_ptr<draxel::edge::Credentials> getEdgeCredentials() override {
        auto credentials =
            std::make_shared<draxel::edge::Credentials>("user", draxel::SecureString(), draxel::SecureString(token));
        // The credentials are built anew on each call, so changes to token and verified take
        // effect from the next call on.
        credentials->verified = verified;
        return credentials;
    }
};

// Turns the tokenized segment back into readable text such as
// example.com/https/cucm.corp.lan/8443. An empty input gives an empty string, which is how the
// failing cases are compared.
std::string decoded(const std::string& tokenized) {
    std::vector<unsigned char> bytes;
    draxel::base64url_decode_without_padding(tokenized, bytes);
    return std::string(bytes.begin(), bytes.end());
}

// A cookie-file line: domain, tail match, path, secure, expiration, name, value.
Cookie cookie(const std::string& domain, const std::string& path, const std::string& name, const std::string& value) {
    return Cookie(domain + "\tTRUE\t" + path + "\tTRUE\t0\t" + name + "\t" + value);
}

class EdgeUtilsTest : public ::testing::Test {
protected:
    void SetUp() override {
        EdgeService http;
        // Two servers with different hosts and ports, so a mixed-up order or a port taken from the
        // wrong server changes the expected URLs.
        http.locations = {EdgeServiceLocation("edge1.example.com", 443, 0),
                          EdgeServiceLocation("edge2.example.com", 8443, 0)};
        state_->config.setHttpEdgeService(http);
        // The controller and the fixture refer to the same state object, so tests may go on
        // editing state_ after this point.
        GlobalEdgeStateControllerTestAccess::install(state_);
    }
    // The controller is shared by the whole process; a state left installed would leak into tests
    // that expect none.
    void TearDown() override { GlobalEdgeStateControllerTestAccess::clear(); }

    std::shared_ptr<EdgeStateDouble> state_ = std::make_shared<EdgeStateDouble>();
    EdgeUtilsImpl utils_;
};

TEST_F(EdgeUtilsTest, TokenizedBaseUrlNamesDomainSchemeHostAndPort) {
    struct Case {
        std::string url;
        std::string domain;
        UrlResult::Result result;
        std::string plain;
    };
    const std::vector<Case> cases = {
        {"https://cucm.corp.lan:8443/cucm-uds/user", "example.com", UrlResult::SUCCESS,
         "example.com/https/cucm.corp.lan/8443"},
        {"http://cucm.corp.lan/x", "example.com", UrlResult::SUCCESS, "example.com/http/cucm.corp.lan"},
        {"https://[fd00::5]:6972/x", "example.com", UrlResult::SUCCESS, "example.com/https/fd00::5/6972"},
        {"cucm.corp.lan/x", "example.com", UrlResult::MALFORMED_URL, ""},
        {"https://", "example.com", UrlResult::MALFORMED_URL, ""},
        {"https://cucm.corp.lan/x", "", UrlResult::EDGE_DOMAIN_UNKNOWN, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        state_->domain = c.domain;
        // Starts with old content so that a result appended to it, instead of replacing it, would
        // not decode to the expected text.
        std::string tokenized = "stale";
        EXPECT_EQ(utils_.buildTokenizedBaseUrlEncoded(c.url, tokenized), c.result);
        EXPECT_EQ(decoded(tokenized), c.plain);
        // The segment sits inside a URL path, where a slash would split it. The URL-safe alphabet
        // without padding avoids all three characters.
        EXPECT_EQ(tokenized.find_first_of("=+/"), std::string::npos);
    }
}

TEST_F(EdgeUtilsTest, OneRewrittenUrlPerHttpEdgeServerInConfigurationOrder) {
    const auto result = utils_.transformHttpUrl("https://cucm.corp.lan:8443/cucm-uds/user?name=a");
    ASSERT_EQ(result.result, UrlResult::SUCCESS);
    EXPECT_EQ(decoded(result.tokenizedBaseUrlEncoded), "example.com/https/cucm.corp.lan/8443");
    const std::string& t = result.tokenizedBaseUrlEncoded;
    // The port is written out even when it is 443, and the query string is carried over together
    // with the path.
    EXPECT_EQ(result.urls, (std::deque<std::string>{"https://edge1.example.com:443/" + t + "/cucm-uds/user?name=a",
                                                    "https://edge2.example.com:8443/" + t + "/cucm-uds/user?name=a"}));

    // Without a path the URLs end right after the tokenized segment.
    const auto bare = utils_.transformHttpUrl("https://cucm.corp.lan");
    ASSERT_EQ(bare.result, UrlResult::SUCCESS);
    EXPECT_EQ(bare.urls.front(), "https://edge1.example.com:443/" + bare.tokenizedBaseUrlEncoded);

    // For one location: only that server's URL, and only a configured one.
    const auto one =
        utils_.transformHttpUrl("https://cucm.corp.lan/x", EdgeServiceLocation("edge2.example.com", 8443, 0));
    ASSERT_EQ(one.result, UrlResult::SUCCESS);
    EXPECT_EQ(one.urls,
              std::deque<std::string>{"https://edge2.example.com:8443/" + one.tokenizedBaseUrlEncoded + "/x"});
    // A location has to match in host and port: edge2.example.com is configured with 8443, so
    // asking for it with 443 finds no server.
    EXPECT_EQ(
        utils_.transformHttpUrl("https://cucm.corp.lan/x", EdgeServiceLocation("edge2.example.com", 443, 0)).result,
        UrlResult::EDGE_HTTP_SERVER_UNAVAILABLE);
}

TEST_F(EdgeUtilsTest, EdgeServersThatCannotTakeTheirPortGiveEmptyEntries) {
    // One location that works and two that cannot: a slash inside the host, and 70000, which is
    // above the highest port number 65535.
    EdgeService http;
    http.locations = {EdgeServiceLocation("fd00::1", 443, 0), EdgeServiceLocation("edge.example.com/x", 443, 0),
                      EdgeServiceLocation("edge.example.com", 70000, 0)};
    state_->config.setHttpEdgeService(http);
    const auto result = utils_.transformHttpUrl("https://cucm.corp.lan/x");
    ASSERT_EQ(result.result, UrlResult::SUCCESS);
    ASSERT_EQ(result.urls.size(), 3u);
    // An IPv6 address gets brackets, since its colons could not be told apart from the one before
    // the port.
    EXPECT_EQ(result.urls[0], "https://[fd00::1]:443/" + result.tokenizedBaseUrlEncoded + "/x");
    // Unusable servers leave an empty string instead of being dropped, so entry i still belongs to
    // location i. The overall result is success all the same, so a user of the list has to expect
    // empty entries.
    EXPECT_EQ(result.urls[1], "");
    EXPECT_EQ(result.urls[2], "");
}

TEST_F(EdgeUtilsTest, ConfigurationFailuresMapToUrlResults) {
    using Config = NullGlobalEdgeState::Result;
    // Holds two expectations per configuration failure because the two overloads do not map alike:
    // an SSL failure keeps its own result when asking for all servers but becomes the general
    // EDGE_CONFIG_UNAVAILABLE for a single location.
    struct Case {
        Config::Result config;
        UrlResult::Result all;
        UrlResult::Result oneLocation;
    };
    const std::vector<Case> cases = {
        {Config::EDGE_AUTHENTICATION_FAILED, UrlResult::EDGE_AUTHENTICATION_FAILED,
         UrlResult::EDGE_AUTHENTICATION_FAILED},
        {Config::SSL_CONNECTION_ERROR, UrlResult::EDGE_SSL_CONNECTION_ERROR, UrlResult::EDGE_CONFIG_UNAVAILABLE},
        {Config::EDGE_CONNECTIVITY_UNAVAILABLE, UrlResult::EDGE_CONFIG_UNAVAILABLE, UrlResult::EDGE_CONFIG_UNAVAILABLE},
        {Config::TOO_MANY_REQUESTS, UrlResult::EDGE_CONFIG_UNAVAILABLE, UrlResult::EDGE_CONFIG_UNAVAILABLE},
    };
    const EdgeServiceLocation location("edge1.example.com", 443, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        state_->configResult = c.config;
        const auto all = utils_.transformHttpUrl("https://cucm.corp.lan/x");
        EXPECT_EQ(all.result, c.all);
        EXPECT_TRUE(all.urls.empty());
        EXPECT_TRUE(all.tokenizedBaseUrlEncoded.empty());
        EXPECT_EQ(utils_.transformHttpUrl("https://cucm.corp.lan/x", location).result, c.oneLocation);
    }
    // The configuration must succeed again, so that the results below come from the URL and from
    // the server list.
    state_->configResult = Config::SUCCESS;
    EXPECT_EQ(utils_.transformHttpUrl("").result, UrlResult::MALFORMED_URL);
    EXPECT_EQ(utils_.transformHttpUrl("no-scheme/x").result, UrlResult::MALFORMED_URL);
    // The configuration itself is available here but lists no HTTP servers, which is reported
    // differently from a configuration that could not be had.
    state_->config.setHttpEdgeService(EdgeService());
    EXPECT_EQ(utils_.transformHttpUrl("https://cucm.corp.lan/x").result, UrlResult::EDGE_HTTP_SERVER_UNAVAILABLE);
}

TEST_F(EdgeUtilsTest, CachedConfigurationIsUsedExactlyWhenThereIsAnEdgeToken) {
    (void)utils_.transformHttpUrl("https://cucm.corp.lan/x");
    state_->token = "edge-token";
    (void)utils_.transformHttpUrl("https://cucm.corp.lan/x");
    // The first call ran without a token and asked for a fresh configuration; the second had one
    // and accepted the cache.
    EXPECT_EQ(state_->useCacheAsked, (std::vector<bool>{false, true}));

    EXPECT_EQ(utils_.getOAuthToken().serializeToBase64().empty(), false);
    state_->verified = false;
    EXPECT_FALSE(utils_.getVerified());
}

TEST_F(EdgeUtilsTest, CookiesAreRewrittenOnlyInTheirDomainAndPathFields) {
    const std::string requestUrl = "https://cucm.corp.lan:8443/cucm-uds/user";
    const auto transformed = utils_.transformHttpUrl(requestUrl);
    ASSERT_EQ(transformed.result, UrlResult::SUCCESS);
    const std::string& t = transformed.tokenizedBaseUrlEncoded;

    // The value and the name mention the host and the path: they stay as they are.
    const std::vector<Cookie> cookies = {
        cookie("cucm.corp.lan", "/", "JSESSIONID", "abc"),
        cookie(".cucm.corp.lan", "/app", "cucm.corp.lan-id", "v=cucm.corp.lan/app;x"),
        cookie("corp.lan", "/", "PARENT", "p"),
        cookie("corp.lan", "/app", "PARENTPATH", "/app"),
        cookie("cucm.corp.lan", "/" + t + "/done", "ALREADY", "a"),
    };
    const auto rewritten = utils_.transformHttpCookies(cookies, requestUrl, transformed);
    std::vector<std::string> lines;
    for (const auto& c : rewritten) lines.push_back(c.getRawFormat());
    // The copies are grouped by server, then in input order: 4 of the 5 cookies for each of 2
    // servers, 8 lines. PARENT is missing because neither its parent domain nor its / path
    // changes. PARENTPATH changes in the path alone, so its line is the same for both servers.
    // ALREADY has the prefix and does not get it twice.
    const std::vector<std::string> expected = {
        "edge1.example.com\tTRUE\t/\tTRUE\t0\tJSESSIONID\tabc",
        ".edge1.example.com\tTRUE\t/" + t + "/app\tTRUE\t0\tcucm.corp.lan-id\tv=cucm.corp.lan/app;x",
        "corp.lan\tTRUE\t/" + t + "/app\tTRUE\t0\tPARENTPATH\t/app",
        "edge1.example.com\tTRUE\t/" + t + "/done\tTRUE\t0\tALREADY\ta",
        "edge2.example.com\tTRUE\t/\tTRUE\t0\tJSESSIONID\tabc",
        ".edge2.example.com\tTRUE\t/" + t + "/app\tTRUE\t0\tcucm.corp.lan-id\tv=cucm.corp.lan/app;x",
        "corp.lan\tTRUE\t/" + t + "/app\tTRUE\t0\tPARENTPATH\t/app",
        "edge2.example.com\tTRUE\t/" + t + "/done\tTRUE\t0\tALREADY\ta",
    };
    EXPECT_EQ(lines, expected);
    // The checks below index into the list, so a wrong size has to end the test first.
    ASSERT_EQ(rewritten.size(), expected.size());
    EXPECT_EQ(rewritten[1].getValue(), "v=cucm.corp.lan/app;x");
    EXPECT_EQ(rewritten[1].getName(), "cucm.corp.lan-id");

    // Removing after rewriting takes exactly the cookies whose path was prefixed.
    std::vector<Cookie> received(cookies);
    received.insert(received.end(), rewritten.begin(), rewritten.end());
    // The list holds 5 original and 8 rewritten cookies, 13 in all. Three prefixed ones per server
    // and the original ALREADY go, 7 together, which leaves 6. The two edge JSESSIONID cookies
    // remain because their path is / and carries no prefix to recognise.
    ASSERT_EQ(utils_.removeTransformedCookies(received, requestUrl), UrlResult::SUCCESS);
    std::vector<std::string> kept;
    for (const auto& c : received) kept.push_back(c.getName() + " " + c.getDomain() + " " + c.getPath());
    EXPECT_EQ(kept, (std::vector<std::string>{"JSESSIONID cucm.corp.lan /", "cucm.corp.lan-id .cucm.corp.lan /app",
                                              "PARENT corp.lan /", "PARENTPATH corp.lan /app",
                                              "JSESSIONID edge1.example.com /", "JSESSIONID edge2.example.com /"}));
}

TEST_F(EdgeUtilsTest, HttpOnlyCookiesAreRewrittenAndKeepTheirMark) {
    // The line form libcurl gives for an HttpOnly cookie.
    const std::string requestUrl = "https://cucm.corp.lan/x";
    const auto transformed = utils_.transformHttpUrl(requestUrl);
    ASSERT_EQ(transformed.result, UrlResult::SUCCESS);
    const std::vector<Cookie> cookies = {Cookie("#HttpOnly_cucm.corp.lan\tFALSE\t/\tTRUE\t0\tSID\ts1"),
                                         Cookie("#HttpOnly_.cucm.corp.lan\tTRUE\t/\tTRUE\t0\tWIDE\tw1")};
    std::vector<std::string> lines;
    for (const auto& c : utils_.transformHttpCookies(cookies, requestUrl, transformed)) {
        lines.push_back(c.getRawFormat());
    }
    // The mark stands in front of the domain field, so the host has to be matched behind it, with
    // or without a leading dot. Two cookies for two servers give four lines, and the tail match
    // flag of each is kept.
    EXPECT_EQ(lines, (std::vector<std::string>{"#HttpOnly_edge1.example.com\tFALSE\t/\tTRUE\t0\tSID\ts1",
                                               "#HttpOnly_.edge1.example.com\tTRUE\t/\tTRUE\t0\tWIDE\tw1",
                                               "#HttpOnly_edge2.example.com\tFALSE\t/\tTRUE\t0\tSID\ts1",
                                               "#HttpOnly_.edge2.example.com\tTRUE\t/\tTRUE\t0\tWIDE\tw1"}));
}

TEST_F(EdgeUtilsTest, CookiesStayUnrewrittenWithoutASuccessfulTransformation) {
    const std::vector<Cookie> cookies = {cookie("cucm.corp.lan", "/app", "A", "1")};
    // Carries a URL and a token along with a failure code, to show that the code decides and not
    // whether URLs are present.
    const UrlResult failed({"https://edge1.example.com:443/x"}, "tok", UrlResult::EDGE_CONFIG_UNAVAILABLE);
    EXPECT_TRUE(utils_.transformHttpCookies(cookies, "https://cucm.corp.lan/x", failed).empty());
    const auto transformed = utils_.transformHttpUrl("https://cucm.corp.lan/x");
    // The transformation is a good one here, but a request URL without a host gives nothing to
    // match the cookie domains against.
    EXPECT_TRUE(utils_.transformHttpCookies(cookies, "https://", transformed).empty());
    // An edge host that would split the cookie line gives no copy at all.
    const UrlResult tabbed({"https://edge\tA:443/tok/x"}, "tok", UrlResult::SUCCESS);
    EXPECT_TRUE(utils_.transformHttpCookies({cookie("cucm.corp.lan", "/", "A", "1")}, "https://cucm.corp.lan/x", tabbed)
                    .empty());

    std::vector<Cookie> kept = cookies;
    // Without the domain the prefix to look for cannot be built, so the call must report that and
    // leave the cookie list as it was.
    state_->domain.clear();
    EXPECT_EQ(utils_.removeTransformedCookies(kept, "https://cucm.corp.lan/x"), UrlResult::EDGE_DOMAIN_UNKNOWN);
    EXPECT_EQ(kept.size(), 1u);
}

TEST_F(EdgeUtilsTest, EdgeSessionCookiesComeFromTheCachedConfiguration) {
    state_->config.addCookie(cookie("edge.example.com", "/", "X-Auth", "secret"));
    auto cookies = utils_.getHttpCookies();
    EXPECT_EQ(cookies.result, EdgeUtils::GetHttpCookiesResult::SUCCESS);
    ASSERT_EQ(cookies.cookies.size(), 1u);
    EXPECT_EQ(cookies.cookies[0].getName(), "X-Auth");
    // The cache is accepted here although no token is set, unlike in transformHttpUrl, which asks
    // for a fresh configuration in that case.
    EXPECT_EQ(state_->useCacheAsked, std::vector<bool>{true});

    state_->configResult = NullGlobalEdgeState::Result::EDGE_CONNECTIVITY_UNAVAILABLE;
    cookies = utils_.getHttpCookies();
    EXPECT_EQ(cookies.result, EdgeUtils::GetHttpCookiesResult::EDGE_CONFIG_UNAVAILABLE);
    EXPECT_TRUE(cookies.cookies.empty());
}

TEST(EdgeUtilsWithoutEdgeState, AnswersUnavailableInsteadOfThrowing) {
    // This test has no fixture, so it removes any installed state itself instead of relying on the
    // tests before it.
    GlobalEdgeStateControllerTestAccess::clear();
    const auto& utils = EdgeUtils::getInstance();
    EXPECT_EQ(utils->transformHttpUrl("https://cucm.corp.lan/x").result, UrlResult::EDGE_CONFIG_UNAVAILABLE);
    std::string tokenized;
    EXPECT_EQ(utils->buildTokenizedBaseUrlEncoded("https://cucm.corp.lan/x", tokenized),
              UrlResult::EDGE_DOMAIN_UNKNOWN);
    EXPECT_EQ(utils->getHttpCookies().result, EdgeUtils::GetHttpCookiesResult::EDGE_CONFIG_UNAVAILABLE);
    EXPECT_TRUE(utils->getOAuthToken().empty());
    // With no state the token is empty and getVerified still says true, so the absence of an edge
    // is not mistaken for a token that failed verification.
    EXPECT_TRUE(utils->getVerified());
}

TEST(EdgeUserAgent, IsOneQueltoAndroidNumberForTheWholeProcess) {
    const std::string agent = EdgeUtils::getInstance()->getHttpUserAgent();
    const std::string prefix = "Quelto-Android-";
    ASSERT_EQ(agent.compare(0, prefix.size(), prefix), 0) << agent;
    const std::string number = agent.substr(prefix.size());
    // One to three decimal digits. The number is not fixed, so only its form is checked here and
    // its stability below.
    EXPECT_TRUE(!number.empty() && number.size() <= 3 && number.find_first_not_of("0123456789") == std::string::npos)
        << agent;
    EXPECT_EQ(EdgeUtils::getInstance()->getHttpUserAgent(), agent);
    // A newly built object gives the same text, so the number belongs to the process and not to
    // the instance that reports it.
    EXPECT_EQ(EdgeUtilsImpl().getHttpUserAgent(), agent);
    EXPECT_EQ(EdgeUtils::getInstance().get(), EdgeUtils::getInstance().get());
}

}  // namespace
