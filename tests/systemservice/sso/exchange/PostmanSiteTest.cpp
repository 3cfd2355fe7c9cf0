// The on-premises exchanges on the wire, against the call-control site:
// token and refresh grants in the query of a GET from the server's authorize
// path, through the edge gateway as a POST with the grant in the body, the
// "user/whoami" query with the bearer token, which statuses a refresh counts
// as refused, dropped connections, empty hosts and plain-http hosts that
// send nothing, and no code or token in a trace-level log capture.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CallControlSite.h"
#include "ExchangeTestSupport.h"
#include "GlobalEdgeStateTestAccess.h"
#include "NullGlobalEdgeState.h"
#include "draxellogger/DraxelLogger.h"
#include "system/OAuthToken.h"
#include "system/Postman.h"
#include "system/SingleSignOnClientSettings.h"

using DraxelUnified::OAuthToken;
using DraxelUnified::Postman;
using DraxelUnified::SingleSignOnClientSettings;
using ssoexchange::Answers;
using zarviktest::CallControlSite;
using zarviktest::SiteRoute;

namespace {

// Runs a Postman against a local site with two named servers, one reached directly and one playing
// the edge gateway, and judges exchanges from both ends. The fixture sets the answers for the
// token and identity paths. A test starts an exchange, waits until its callback has filled an
// Answers collector, and then reads what the servers recorded. Where recorded requests are read by
// index, each exchange was waited for before the next began, so their order is fixed.
const char kServer[] = "sso1.cc.lan";
const char kGateway[] = "gw.cc.lan";
const std::string kClientId = "C4444444444444444444444444444444444444444444444444444444444444444";
// Round brackets matter: they ask for 64 copies of one letter, while std::string{64, 'a'} would
// list two characters and have length 2. Each of the four values has its own letter, so a mix-up
// of code and tokens shows in a comparison.
const std::string kCode(64, 'a');
const std::string kRefresh(64, 'b');
const std::string kAccess(64, 'c');
const std::string kNewAccess(64, 'd');

class PostmanOnPrem : public ssoexchange::ExchangeTest {
protected:
    // The order counts: the servers are listed before the site is built, the site exists before
    // routes are added, and the client id is in place before a grant is built. Without nss_wrapper
    // the fatal check ends the set-up at once and the test body is skipped.
    void SetUp() override {
        ASSERT_TRUE(CallControlSite::nameWrapperActive()) << "nss_wrapper is not active";
        ExchangeTest::SetUp();
        zarviktest::SiteOptions options;
        options.servers = {zarviktest::SiteServerSetup::named(kServer), zarviktest::SiteServerSetup::named(kGateway)};
        site = std::make_unique<CallControlSite>(siteDir.path(), ssoexchange::authority(), options);
        site->route(kServer, CallControlSite::kOnPremTokenPath,
                    CallControlSite::onPremTokenAnswer(kNewAccess, kRefresh));
        site->route(kServer, CallControlSite::kWhoAmIPath, CallControlSite::whoAmIAnswer("jane", kAccess));
        site->route(kGateway, "/edge/oauth/access_token", CallControlSite::onPremTokenAnswer(kNewAccess, kRefresh));
        SingleSignOnClientSettings::setOnPremClientId(kClientId);
        postman = std::make_shared<Postman>(factory);
    }
    // Undoes SetUp in reverse, so Postman is let go while the site it talks to still exists.
    void TearDown() override {
        postman.reset();
        site.reset();
        ExchangeTest::TearDown();
    }
    // Both helpers give the authorize address; working out the token path is left to Postman.
    // /ssosp/oauth/authorize leads to /ssosp/token/access_token, but /edge/oauth/authorize leads
    // to /edge/oauth/access_token.
    std::string host() const { return site->url(kServer, 8443, "/ssosp/oauth/authorize"); }
    std::string gateway() const { return site->url(kGateway, 8443, "/edge/oauth/authorize"); }

    zarviktest::TempDir siteDir{"ssosite"};  // fresh records for every test
    std::unique_ptr<CallControlSite> site;
    std::shared_ptr<Postman> postman;
};

}  // namespace

TEST_F(PostmanOnPrem, GrantsAndIdentityGoBesideTheAuthorizePath) {
    Answers code(factory);
    postman->getUCOAuthResponceUsingCode(draxel::SecureString(kCode), host(), false, code.callback());
    ASSERT_TRUE(code.waitFor(1));
    // The task name shows which delivery path brought the answer. The body could not, because this
    // route gives a code grant and a refresh the same one.
    EXPECT_EQ(code.all().at(0).task, "Postman::Impl::getUCOauthTokenFromCode");
    OAuthToken token;
    token.createFromZuqalResponse(draxel::SecureString(code.all().at(0).body));
    EXPECT_EQ(ssoexchange::plain(token.getAccessToken()), kNewAccess);
    EXPECT_TRUE(token.isValid(OAuthToken::ACCESS_TOKEN));

    Answers refresh(factory);
    postman->getUCOAuthResponceUsingRefreshToken(draxel::SecureString(kRefresh), host(), false,
                                                 refresh.refreshCallback());
    ASSERT_TRUE(refresh.waitFor(1));
    EXPECT_EQ(refresh.all().at(0).task, "Postman::Impl::getUCOauthTokenFromRefreshToken");
    EXPECT_FALSE(refresh.all().at(0).authorizationFailed);

    Answers who(factory);
    postman->getUCWhoAmI(draxel::SecureString(kAccess), host(), who.callback());
    ASSERT_TRUE(who.waitFor(1));
    EXPECT_EQ(who.all().at(0).task, "Postman::Impl::getUCWhoAmIDone");
    // The identity answer is the raw body with the id still inside its markup; taking the id out
    // is left to the caller.
    EXPECT_NE(who.all().at(0).body.find("USERID='jane'"), std::string::npos);

    const auto requests = site->received(kServer);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "GET");
    // The whole target is compared, so the order of the fields counts too: grant type, then code
    // or refresh token, then client id.
    EXPECT_EQ(requests[0].target,
              "/ssosp/token/access_token?grant_type=authorization_code&code=" + kCode + "&client_id=" + kClientId);
    EXPECT_EQ(requests[1].target, "/ssosp/token/access_token?grant_type=refresh_token&refresh_token=" + kRefresh +
                                      "&client_id=" + kClientId);
    EXPECT_EQ(requests[2].method, "GET");
    EXPECT_EQ(requests[2].target, "/ssosp/user/whoami");
    EXPECT_EQ(requests[2].header("Authorization"), "Bearer " + kAccess);
    // This agent name goes with gateway requests and must be absent here. The header itself is
    // optional: a direct request passes with no User-Agent or with a different one.
    for (const auto& request : requests)
        EXPECT_FALSE(request.hasHeader("User-Agent") && request.header("User-Agent") == "morvanequelto");
}

// The flag and the gateway address change the shape of a grant, not its content: the same fields
// in the same order move from the query to the body.
TEST_F(PostmanOnPrem, ThroughTheGatewayGrantsArePostedBodiesAndAnswersArePosted) {
    Answers code(factory);
    postman->getUCOAuthResponceUsingCode(draxel::SecureString(kCode), gateway(), true, code.callback());
    ASSERT_TRUE(code.waitFor(1));
    EXPECT_EQ(code.all().at(0).task, "Postman::Impl::getUCOauthTokenFromCode");
    Answers refresh(factory);
    postman->getUCOAuthResponceUsingRefreshToken(draxel::SecureString(kRefresh), gateway(), true,
                                                 refresh.refreshCallback());
    ASSERT_TRUE(refresh.waitFor(1));
    // Posted to the dispatcher like every refresh answer.
    EXPECT_TRUE(refresh.all().at(0).onDispatcher);
    EXPECT_EQ(refresh.all().at(0).task, "Postman::Impl::getUCOauthTokenFromRefreshToken");

    const auto requests = site->received(kGateway);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/edge/oauth/access_token");
    EXPECT_EQ(requests[0].body, "grant_type=authorization_code&code=" + kCode + "&client_id=" + kClientId);
    EXPECT_EQ(requests[0].header("User-Agent"), "morvanequelto");
    EXPECT_EQ(requests[1].body, "grant_type=refresh_token&refresh_token=" + kRefresh + "&client_id=" + kClientId);
    EXPECT_TRUE(site->received(kServer).empty());
}

TEST_F(PostmanOnPrem, RefreshCountsOnlyFourHundredFourOhOneAndFourOhThreeAsRefused) {
    // One row is one refresh. The refused flag and the presence of a body are independent: 401
    // gives both, 500 gives a body without the flag, and a dropped connection gives neither. A
    // caller can thus tell a rejected refresh token from trouble that says nothing about the
    // token.
    struct Case {
        int status;
        bool close;
        bool viaEdge;
        bool refused;
        bool empty;
        const char* task;
    };
    const std::vector<Case> cases = {
        {401, false, false, true, false, "Postman::Impl::getUCOauthTokenFromRefreshToken"},
        {403, false, false, true, false, "Postman::Impl::getUCOauthTokenFromRefreshToken"},
        {400, false, true, true, false, "Postman::Impl::getUCOauthTokenFromRefreshToken"},
        {500, false, false, false, false, "Postman::Impl::getUCOauthTokenFromRefreshToken"},
        {0, true, false, false, true, "Postman::Impl::getUCOauthTokenFromRefreshToken Connection Failed"},
        {0, true, true, false, true, "Postman::Impl::getUCOauthTokenFromRefreshToken Connection Failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + (c.close ? " dropped" : "") + (c.viaEdge ? " via edge" : ""));
        // The status comes from the helper, while the body and the close flag are overwritten
        // below. The fixed body lets the row check that an error answer arrives unchanged.
        SiteRoute route = CallControlSite::onPremTokenAnswer("", "", c.status);
        route.body = "{\"error\":\"invalid_grant\"}";
        route.close = c.close;
        // The loop relies on a new route for the same server and path replacing the earlier one,
        // at first the one from SetUp and then the previous row's.
        site->route(c.viaEdge ? kGateway : kServer,
                    c.viaEdge ? std::string("/edge/oauth/access_token") : CallControlSite::kOnPremTokenPath, route);
        Answers refresh(factory);
        postman->getUCOAuthResponceUsingRefreshToken(draxel::SecureString(kRefresh), c.viaEdge ? gateway() : host(),
                                                     c.viaEdge, refresh.refreshCallback());
        ASSERT_TRUE(refresh.waitFor(1));
        const auto answer = refresh.all().at(0);
        EXPECT_EQ(answer.authorizationFailed, c.refused);
        EXPECT_EQ(answer.body.empty(), c.empty);
        if (!c.empty) {
            EXPECT_EQ(answer.body, "{\"error\":\"invalid_grant\"}");
        }
        EXPECT_EQ(answer.task, c.task);
    }
    // A dropped code grant or identity query answers empty under its own name.
    SiteRoute dropped;
    dropped.close = true;
    site->route(kServer, CallControlSite::kOnPremTokenPath, dropped);
    site->route(kServer, CallControlSite::kWhoAmIPath, dropped);
    Answers code(factory);
    postman->getUCOAuthResponceUsingCode(draxel::SecureString(kCode), host(), false, code.callback());
    ASSERT_TRUE(code.waitFor(1));
    // Unlike a dropped refresh, a dropped code grant keeps its usual task name without the
    // Connection Failed ending, so the empty body is what signals the failure.
    EXPECT_EQ(code.all().at(0).body, "");
    EXPECT_EQ(code.all().at(0).task, "Postman::Impl::getUCOauthTokenFromCode");
}

TEST_F(PostmanOnPrem, EmptyAndPlainHttpHostsSendNothing) {
    draxellogger::LogCapture capture;
    const std::string plainHost = site->url(kServer, CallControlSite::kTftpHttpPort, "/ssosp/oauth/authorize");
    ASSERT_EQ(plainHost.rfind("http://", 0), 0u);
    for (const std::string& target : {std::string(), plainHost}) {
        SCOPED_TRACE(target);
        Answers answers(factory);
        Answers refresh(factory);
        postman->getUCOAuthResponceUsingCode(draxel::SecureString(kCode), target, false, answers.callback());
        ASSERT_TRUE(answers.waitFor(1));
        postman->getUCWhoAmI(draxel::SecureString(kAccess), target, answers.callback());
        ASSERT_TRUE(answers.waitFor(2));
        // The edge flag must not lift the https rule, so both values are tried. With the code
        // grant and the identity query above, this makes four calls per host. The warning count at
        // the end follows from that: four for the plain-http host and none for the empty one.
        for (bool viaEdge : {false, true}) {
            postman->getUCOAuthResponceUsingRefreshToken(draxel::SecureString(kRefresh), target, viaEdge,
                                                         refresh.refreshCallback());
        }
        ASSERT_TRUE(refresh.waitFor(2));
        for (const auto& answer : answers.all()) EXPECT_EQ(answer.body, "");
        for (const auto& answer : refresh.all()) {
            EXPECT_EQ(answer.body, "");
            EXPECT_FALSE(answer.authorizationFailed);
            EXPECT_EQ(answer.task, "Postman::Impl::getUCOauthTokenFromRefreshToken Connection Failed");
        }
    }
    EXPECT_TRUE(site->received(kServer, CallControlSite::kTftpHttpPort).empty());
    // Stronger than an empty request list: no connection was even opened, so the credentials were
    // held back before connecting.
    EXPECT_EQ(site->connections(kServer, CallControlSite::kTftpHttpPort), 0u);
    EXPECT_TRUE(site->received(kServer).empty());
    // Only the plain-http host gets the warning (the via-edge refresh has no
    // "oauth/authorize" to replace, but is refused the same way).
    EXPECT_EQ(capture.count("Credentials are sent only over https"), 4u);
}

TEST_F(PostmanOnPrem, NoCodeOrTokenReachesATraceLog) {
    draxellogger::LogCapture capture(draxellogger::Level::Trace);
    Answers answers(factory);
    postman->getUCOAuthResponceUsingCode(draxel::SecureString(kCode), host(), false, answers.callback());
    ASSERT_TRUE(answers.waitFor(1));
    postman->getUCWhoAmI(draxel::SecureString(kAccess), host(), answers.callback());
    ASSERT_TRUE(answers.waitFor(2));
    postman->getUCOAuthResponceUsingCode(draxel::SecureString(kCode), gateway(), true, answers.callback());
    ASSERT_TRUE(answers.waitFor(3));
    Answers refresh(factory);
    postman->getUCOAuthResponceUsingRefreshToken(draxel::SecureString(kRefresh), host(), false,
                                                 refresh.refreshCallback());
    ASSERT_TRUE(refresh.waitFor(1));
    // The code grant, the identity query and the refresh went here, the remaining exchange to the
    // gateway. The count proves that secrets really were sent, so their absence from the log means
    // something.
    ASSERT_EQ(site->received(kServer).size(), 3u);
    for (const auto& message : capture.messages()) {
        // kNewAccess is in the list although the test does not send it: it arrives in the token
        // answers, so logging of responses is covered as well.
        for (const std::string& secret : {kCode, kRefresh, kAccess, kNewAccess}) {
            EXPECT_EQ(message.find(secret), std::string::npos) << message;
        }
    }
    // Without this check the search above would also pass on an empty log.
    EXPECT_GT(capture.count("/[...]"), 0u);  // the base URL only
}

namespace {

// Only the edge gateway is reachable.
class EdgeOnlyState : public NullGlobalEdgeState {
public:
    bool isEdgeConnectivityAvailable() override { return true; }
    bool isInternalConnectivityAvailable() override { return false; }
};

}  // namespace

TEST_F(PostmanOnPrem, WithOnlyTheEdgeReachableExchangesStillGoStraightToTheirHost) {
    // Has to be in place before the first exchange to have a say in it. It is installed through a
    // static call rather than given to this Postman, and is cleared after the last wait, when the
    // exchanges have ended.
    draxel::netutils::GlobalEdgeStateControllerTestAccess::install(std::make_shared<EdgeOnlyState>());
    Answers answers(factory);
    postman->getUCOAuthResponceUsingCode(draxel::SecureString(kCode), host(), false, answers.callback());
    ASSERT_TRUE(answers.waitFor(1));
    postman->getUCWhoAmI(draxel::SecureString(kAccess), host(), answers.callback());
    ASSERT_TRUE(answers.waitFor(2));
    Answers refresh(factory);
    postman->getUCOAuthResponceUsingRefreshToken(draxel::SecureString(kRefresh), gateway(), true,
                                                 refresh.refreshCallback());
    ASSERT_TRUE(refresh.waitFor(1));
    draxel::netutils::GlobalEdgeStateControllerTestAccess::clear();
    // Two direct exchanges and one through the gateway: the address passed in decides the target.
    // Had the edge state redirected the direct ones, the gateway would show more than one request.
    EXPECT_EQ(site->received(kServer).size(), 2u);
    EXPECT_EQ(site->received(kGateway).size(), 1u);
    for (const auto& answer : answers.all()) EXPECT_FALSE(answer.body.empty());
    EXPECT_FALSE(refresh.all().at(0).body.empty());
}
