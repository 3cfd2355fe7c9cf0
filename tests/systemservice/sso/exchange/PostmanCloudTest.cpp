// The cloud exchanges on the wire, against an independent OAuth 2.0 server:
// code and refresh grants with RFC 7617 Basic client authentication (test
// or production pair by the authorize URL), the bearer user query, the
// messenger exchange, the answers' task names, a failed certificate check
// that tells the listener, plain-http targets that send nothing, overlapping
// requests, and no secret in a trace-level log capture.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ExchangeTestSupport.h"
#include "HttpsTestServer.h"
#include "OAuthServer.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/cert/InvalidCertNotificationManager.h"
#include "system/NubraToken.h"
#include "system/OAuthToken.h"
#include "system/Postman.h"
#include "system/SingleSignOnClientSettings.h"

using DraxelUnified::OAuthToken;
using DraxelUnified::Postman;
using DraxelUnified::SingleSignOnClientSettings;
using ssoexchange::Answers;
using ssoexchange::plain;

namespace {

// Sends the code, refresh, user and messenger requests of a Postman to a local OAuth server and
// checks both ends: what the server received and what the callback was given. The usual path is a
// code issued by the server, a code grant, and then the tokens from that answer in the later
// requests. Client settings are process-wide and point at the server's own URLs, so the server
// must exist before they are set. Answers arrive only while a recorder's waitFor() pumps the
// dispatcher.
const zarviktest::OAuthClients kClients{"C1111111111111111111111111111111111111111111111111111111111111111",
                                        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                                        "C2222222222222222222222222222222222222222222222222222222222222222",
                                        "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
                                        "C3333333333333333333333333333333333333333333333333333333333333333"};

// Adds a server with a trusted certificate and a Postman on the base fixture's factory. The
// members are rebuilt for each test, so received() starts empty every time.
class PostmanCloud : public ssoexchange::ExchangeTest {
protected:
    void SetUp() override {
        // Comes first, because it sets up trust in the authority that signed the server's
        // certificate and creates the factory that Postman needs.
        ExchangeTest::SetUp();
        const auto& leaf = ssoexchange::authority().leaf();
        server = std::make_unique<zarviktest::OAuthServer>(ssoexchange::directory().path(), leaf.certificate, leaf.key,
                                                           kClients);
        // Both pairs live on the same server and differ by path, so the target of a request tells
        // which settings were used.
        SingleSignOnClientSettings::setProduction(
            {kClients.productionId, draxel::SecureString(kClients.productionSecret), authorizeUrl("prod"),
             server->url("/prod/identity/scim/v1/Users/me")});
        SingleSignOnClientSettings::setTest({kClients.testId, draxel::SecureString(kClients.testSecret),
                                             authorizeUrl("test"), server->url("/test/identity/scim/v1/Users/me")});
        postman = std::make_shared<Postman>(factory);
    }
    void TearDown() override {
        // Postman goes before the server it talks to, and both before the base fixture resets the
        // factory and restores the default client settings.
        postman.reset();
        server.reset();
        ExchangeTest::TearDown();
    }
    std::string authorizeUrl(const std::string& environment) const {
        return server->url("/" + environment + "/oxv/oauth2/v1/authorize");
    }
    // The access and refresh tokens of a code grant for `authorize`.
    std::pair<std::string, std::string> signIn(const std::string& clientId, const std::string& authorize) {
        // Getting a code is itself a request to the server and counts in received().
        const std::string code = server->issueCode(clientId, ssoexchange::authority().rootCertificate());
        EXPECT_EQ(code.size(), 64u);
        Answers answers(factory);
        postman->getOAuthResponceUsingCode(draxel::SecureString(code), authorize, answers.callback());
        EXPECT_TRUE(answers.waitFor(1));
        OAuthToken token;
        // at(0) throws if no answer came, so a failed wait ends the test here instead of reading
        // past the end.
        token.createFromZuqalResponse(draxel::SecureString(answers.all().at(0).body));
        return {plain(token.getAccessToken()), plain(token.getRefreshToken())};
    }

    std::unique_ptr<zarviktest::OAuthServer> server;
    std::shared_ptr<Postman> postman;
};

}  // namespace

// Each row checks that one authorize URL picks both the client pair and the token address, then
// uses the refresh token from that grant twice.
TEST_F(PostmanCloud, CodeAndRefreshGrantsUseThePairOfTheAuthorizeUrl) {
    struct Case {
        const char* name;
        std::string authorize;
        std::string clientId;
        std::string secret;
        std::string tokenPath;
    };
    // The token address is the authorize URL with its last segment swapped:
    // /test/oxv/oauth2/v1/authorize becomes /test/oxv/oauth2/v1/access_token. The third row
    // matches neither configured URL, so it keeps its own path but gets the production pair.
    const std::vector<Case> cases = {
        {"test authorize URL, test pair", authorizeUrl("test"), kClients.testId, kClients.testSecret,
         "/test/oxv/oauth2/v1/access_token"},
        {"production authorize URL, production pair", authorizeUrl("prod"), kClients.productionId,
         kClients.productionSecret, "/prod/oxv/oauth2/v1/access_token"},
        {"a third host, production pair",
         "https://127.0.0.1:" + std::to_string(server->port()) + "/third/oxv/oauth2/v1/authorize",
         kClients.productionId, kClients.productionSecret, "/third/oxv/oauth2/v1/access_token"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server lives through all the rows, so requests are counted from here and not from
        // zero.
        const std::size_t before = server->received().size();
        // The code is issued to the same client the grant should authenticate as.
        const std::string code = server->issueCode(c.clientId, ssoexchange::authority().rootCertificate());
        ASSERT_EQ(code.size(), 64u);
        Answers answers(factory);
        postman->getOAuthResponceUsingCode(draxel::SecureString(code), c.authorize, answers.callback());
        ASSERT_TRUE(answers.waitFor(1));
        const auto granted = answers.all().at(0);
        EXPECT_EQ(granted.task, "Postman::Impl::getOauthTokenFromCode");
        EXPECT_TRUE(granted.onDispatcher);
        OAuthToken token;
        token.createFromZuqalResponse(draxel::SecureString(granted.body));
        EXPECT_TRUE(token.isValid(OAuthToken::ACCESS_TOKEN)) << granted.body;
        EXPECT_EQ(plain(token.getAccessToken()).size(), 64u);
        EXPECT_EQ(token.getRefreshTokenExpiresIn(), 86400);

        const auto requests = server->received();
        ASSERT_EQ(requests.size(), before + 2);  // the code issue, then the grant
        const auto& grant = requests.back();
        EXPECT_EQ(grant.method, "POST");
        EXPECT_EQ(grant.target, c.tokenPath);
        // Compared as text, so the order of the fields and the escaped redirect address are fixed
        // too.
        EXPECT_EQ(grant.body,
                  "grant_type=authorization_code&redirect_uri=urn%3Aietf%3Awg%3Aoauth%3A2.0%3Aoob&code=" + code);
        // The client id and secret travel in this header, joined by a colon before encoding; the
        // body compared above holds neither.
        EXPECT_EQ(grant.header("Authorization"), "Basic " + ssoexchange::base64(c.clientId + ":" + c.secret));

        // The refresh token is good once; the second use is 400 invalid_grant.
        const draxel::SecureString refresh = token.getRefreshToken();
        // Both rounds send the very same token, not one from the first round's answer.
        for (int round = 0; round < 2; ++round) {
            Answers refreshed(factory);
            postman->getOAuthResponceUsingRefreshToken(refresh, c.authorize, refreshed.refreshCallback());
            ASSERT_TRUE(refreshed.waitFor(1));
            const auto answer = refreshed.all().at(0);
            // The name is the same in both rounds: a refusal by the server is still a received
            // answer. A different task name marks a connection that failed.
            EXPECT_EQ(answer.task, "Postman::Impl::getOauthTokenFromRefreshSuccess");
            // This flag, and not the task name, tells the caller that the token was refused.
            EXPECT_EQ(answer.authorizationFailed, round == 1);
            if (round == 1) {
                EXPECT_NE(answer.body.find("invalid_grant"), std::string::npos);
            }
            EXPECT_EQ(server->received().back().body, "grant_type=refresh_token&refresh_token=" + plain(refresh));
        }
    }
}

// Signs in once against the test environment and uses that access token for the user query and the
// messenger exchange.
TEST_F(PostmanCloud, UserQueryAndMessengerExchangeCarryTheAccessToken) {
    const auto tokens = signIn(kClients.testId, authorizeUrl("test"));
    Answers user(factory);
    // The authorize URL only selects the settings here; the request goes to the user address of
    // the matching pair.
    postman->getWhoAmI(draxel::SecureString(tokens.first), authorizeUrl("test"), user.callback());
    ASSERT_TRUE(user.waitFor(1));
    EXPECT_EQ(user.all().at(0).task, "Postman::Impl::getWhoAmIDone");
    OAuthToken identity;
    // The user answer is read by the same parser as a token answer, which also picks out the UUID.
    identity.createFromZuqalResponse(draxel::SecureString(user.all().at(0).body));
    EXPECT_EQ(identity.getUUID(), "f1e2d3c4-uuid");
    auto requests = server->received();
    EXPECT_EQ(requests.back().method, "GET");
    EXPECT_EQ(requests.back().target, "/test/identity/scim/v1/Users/me");
    EXPECT_EQ(requests.back().header("Authorization"), "Bearer " + tokens.first);

    // An unknown bearer is refused, and the refusal still is the answer.
    Answers refused(factory);
    // The production authorize URL is passed this time, so the target below shows that the user
    // address follows it.
    postman->getWhoAmI(draxel::SecureString(std::string(64, 'f')), authorizeUrl("prod"), refused.callback());
    ASSERT_TRUE(refused.waitFor(1));
    // The server's error body reaches the callback unchanged enough to be searched, rather than
    // being replaced by an empty answer.
    EXPECT_NE(refused.all().at(0).body.find("invalid_token"), std::string::npos);
    EXPECT_EQ(server->received().back().target, "/prod/identity/scim/v1/Users/me");

    Answers messenger(factory);
    // This call takes its target directly, so no client pair is chosen by URL.
    postman->getNubraTokenFromAccessToken(draxel::SecureString(tokens.first), server->url("/messenger/login"),
                                          messenger.callback());
    ASSERT_TRUE(messenger.waitFor(1));
    EXPECT_EQ(messenger.all().at(0).task, "Postman::Impl::getNubraTokenFromAccessTokenDone");
    const auto nubra = DraxelUnified::NubraToken::createFromHTML(draxel::SecureString(messenger.all().at(0).body));
    EXPECT_TRUE(nubra->isValid());
    EXPECT_EQ(nubra->getUserName(), "jane@example.com");
    EXPECT_EQ(nubra->getTimeToLiveSec(), 3600);
    requests = server->received();
    EXPECT_EQ(requests.back().method, "POST");
    // The access token is sent as a form field in the body.
    EXPECT_EQ(requests.back().body, "cmd=getnubratokenex&service=connect&token=" + tokens.first);
}

TEST_F(PostmanCloud, AFailedCertificateCheckTellsTheListenerAndFails) {
    const auto& untrusted = ssoexchange::authority().untrustedLeaf();
    // Knows the same clients as the real server, so its untrusted certificate is the only reason
    // for a refusal.
    zarviktest::OAuthServer impostor(ssoexchange::directory().path(), untrusted.certificate, untrusted.key, kClients);
    auto listener = std::make_shared<ssoexchange::CountingCertListener>();
    // Registered with a process-wide manager, which the base fixture clears in TearDown().
    draxel::cert::InvalidCertNotificationManager::getInstance()->registerInvalidCertListener(listener);
    const std::string authorize = impostor.url("/prod/oxv/oauth2/v1/authorize");

    Answers code(factory);
    postman->getOAuthResponceUsingCode(draxel::SecureString(std::string(64, 'a')), authorize, code.callback());
    ASSERT_TRUE(code.waitFor(1));
    EXPECT_EQ(code.all().at(0).body, "");
    // At least one, as the number of times the listener is told is not part of the rule.
    EXPECT_GE(listener->told.load(), 1);
    // Nothing was received, so neither the code nor the client secret left before the certificate
    // was checked.
    EXPECT_TRUE(impostor.received().empty());

    Answers refresh(factory);
    postman->getOAuthResponceUsingRefreshToken(draxel::SecureString(std::string(64, 'b')), authorize,
                                               refresh.refreshCallback());
    ASSERT_TRUE(refresh.waitFor(1));
    EXPECT_EQ(refresh.all().at(0).body, "");
    // A connection that could not be trusted says nothing about the refresh token, so it must not
    // be reported as refused; the empty body and the task name carry the failure.
    EXPECT_FALSE(refresh.all().at(0).authorizationFailed);
    EXPECT_EQ(refresh.all().at(0).task, "Postman::Impl::getOauthTokenFromRefreshSuccess Connection Failed");
    EXPECT_TRUE(impostor.received().empty());
}

// Covers all four kinds of request, each of which must end in an empty answer and one log line.
TEST_F(PostmanCloud, PlainHttpTargetsSendNothing) {
    zarviktest::HttpsTestServer plainHttp(ssoexchange::directory().path(), zarviktest::HttpsServerOptions());
    const std::string authorize = plainHttp.url("/prod/oxv/oauth2/v1/authorize");
    // The authorize URL stays on the https server so that it still selects this pair; only the
    // user address is plain http, which makes the user query the refused part.
    SingleSignOnClientSettings::setProduction({kClients.productionId, draxel::SecureString(kClients.productionSecret),
                                               authorizeUrl("prod"), plainHttp.url("/users/me")});
    // Opened before the first request, because the count at the end includes all four.
    draxellogger::LogCapture capture;
    Answers answers(factory);
    Answers refresh(factory);
    postman->getOAuthResponceUsingCode(draxel::SecureString(std::string(64, 'c')), authorize, answers.callback());
    postman->getOAuthResponceUsingRefreshToken(draxel::SecureString(std::string(64, 'd')), authorize,
                                               refresh.refreshCallback());
    ASSERT_TRUE(answers.waitFor(1));
    ASSERT_TRUE(refresh.waitFor(1));
    // These two share the recorder that already holds the code grant's answer.
    postman->getWhoAmI(draxel::SecureString(std::string(64, 'e')), authorizeUrl("prod"), answers.callback());
    postman->getNubraTokenFromAccessToken(draxel::SecureString(std::string(64, 'e')), plainHttp.url("/login"),
                                          answers.callback());
    // The count is cumulative: one answer from before plus these two make three.
    ASSERT_TRUE(answers.waitFor(3));
    for (const auto& answer : answers.all()) EXPECT_EQ(answer.body, "");
    EXPECT_EQ(refresh.all().at(0).task, "Postman::Impl::getOauthTokenFromRefreshSuccess Connection Failed");
    EXPECT_TRUE(plainHttp.received().empty());
    // One line each for the code grant, the refresh grant, the user query and the messenger
    // exchange.
    EXPECT_EQ(capture.count("Credentials are sent only over https"), 4u);
}

// Each request answers its own callback: a late answer of an earlier
// request never reaches the callback of a later one (the engine relies on it
// to tell whose answer it holds).
TEST_F(PostmanCloud, OverlappingRequestsEachAnswerTheirOwnCallback) {
    Answers first(factory);
    Answers second(factory);
    const std::string authorize = authorizeUrl("prod");
    const std::string code = server->issueCode(kClients.productionId, ssoexchange::authority().rootCertificate());
    // The made-up code goes first and the valid one second, so the two answers differ and a mix-up
    // between the callbacks would show.
    postman->getOAuthResponceUsingCode(draxel::SecureString(std::string(64, '1')), authorize, first.callback());
    postman->getOAuthResponceUsingCode(draxel::SecureString(code), authorize, second.callback());
    // Both recorders pump the same dispatcher, so waiting for the first may already deliver the
    // second.
    ASSERT_TRUE(first.waitFor(1));
    ASSERT_TRUE(second.waitFor(1));
    // Exactly one each: a recorder that received both answers would hold two.
    EXPECT_EQ(first.all().size(), 1u);
    EXPECT_EQ(second.all().size(), 1u);
    EXPECT_NE(first.all().at(0).body.find("invalid_grant"), std::string::npos);
    EXPECT_NE(second.all().at(0).body.find("access_token"), std::string::npos);
}

// Sends all four kinds of request with trace logging on and then searches every captured message
// for the values that passed through.
TEST_F(PostmanCloud, NoCodeTokenOrSecretReachesATraceLog) {
    // Opened before the code is issued, so the whole life of each secret falls within the capture.
    draxellogger::LogCapture capture(draxellogger::Level::Trace);
    const std::string code = server->issueCode(kClients.productionId, ssoexchange::authority().rootCertificate());
    Answers granted(factory);
    postman->getOAuthResponceUsingCode(draxel::SecureString(code), authorizeUrl("prod"), granted.callback());
    ASSERT_TRUE(granted.waitFor(1));
    OAuthToken token;
    token.createFromZuqalResponse(draxel::SecureString(granted.all().at(0).body));
    const std::string access = plain(token.getAccessToken());
    const std::string refresh = plain(token.getRefreshToken());
    // An empty string is found in every message, so without this check a missing token would look
    // like a leak in each line.
    ASSERT_FALSE(access.empty());
    Answers more(factory);
    postman->getOAuthResponceUsingRefreshToken(token.getRefreshToken(), authorizeUrl("prod"), more.refreshCallback());
    ASSERT_TRUE(more.waitFor(1));
    Answers user(factory);
    postman->getWhoAmI(token.getAccessToken(), authorizeUrl("prod"), user.callback());
    // Both answers go to one recorder, hence the wait for two.
    postman->getNubraTokenFromAccessToken(token.getAccessToken(), server->url("/messenger/login"), user.callback());
    ASSERT_TRUE(user.waitFor(2));

    // The encoded pair is listed as well, because the Basic header carries the secret in that form
    // and a search for the plain secret would not find it.
    const std::vector<std::string> secrets = {
        code, access, refresh, kClients.productionSecret,
        ssoexchange::base64(kClients.productionId + ":" + kClients.productionSecret)};
    std::size_t curlLines = 0;
    for (const auto& message : capture.messages()) {
        // Counted to show that the trace really was written; with no such lines the search for
        // secrets would pass without proving anything.
        if (message.find("phase: '") != std::string::npos) ++curlLines;
        for (const auto& secret : secrets) EXPECT_EQ(message.find(secret), std::string::npos) << message;
    }
    EXPECT_GT(curlLines, 0u);  // libcurl's trace was on
}
