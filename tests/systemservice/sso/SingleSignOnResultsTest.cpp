// What the engine makes of browser results and how it keeps tokens fresh,
// over the real system service, user profile manager, store and discovery
// source; the exchange, who-am-I client and timer answer from a script.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "SsoEngineFixture.h"
#include "TestSupport.h"
#include "configservice/ConfigService.h"
#include "draxel/ProcessContext.h"
#include "draxellogger/DraxelLogger.h"
#include "system/NubraToken.h"
#include "system/ServiceEventManager.h"
#include "systemservice/Credentials.h"

namespace ssoengine {

namespace {

// These three stand for the token, refresh token and grant code in scripted answers and results.
// Tests also search the captured log for them, so each must stay a string that no ordinary log
// message would contain.
const std::string kAccess = "AccessTok3nXYZ";
const std::string kRefresh = "Refr3shTok3nQRS";
const std::string kCode = "GrantC0deLMN";

// Builds a flat JSON object in which each value is a quoted string, numbers included:
// {"expires_in", "3600"} becomes "expires_in":"3600". Nothing is escaped, so keys and values must
// not contain quotes or backslashes. An empty list gives {}.
std::string json(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out = "{";
    for (const auto& p : pairs) {
        // The opening brace is one character, so the size exceeds 1 from the second pair on, and
        // no comma comes before the first pair.
        if (out.size() > 1) out += ",";
        out += "\"" + p.first + "\":\"" + p.second + "\"";
    }
    return out + "}";
}

// The access token lives 3600 s. The refresh token lives 1296000 s (15 days) unless a test passes
// another lifetime, which moves both its stored expiry and the prompt schedule derived from it.
std::string codeAnswer(const std::string& refreshLifetime = "1296000") {
    return json({{"access_token", kAccess},
                 {"expires_in", "3600"},
                 {"refresh_token", kRefresh},
                 {"refresh_token_expires_in", refreshLifetime}});
}

// The user name and the time to live are pasted in without XML escaping, so callers must pass
// plain text. The two URLs and the cluster are the values the cloud test later expects to find in
// the configuration.
std::string messengerPage(const std::string& user, const std::string& ttl) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><LoginResponse><response><result>success</result></response>"
           "<returnmsg><username>" +
           user +
           "</username><token>TWVzc2VuZ2Vy</token><serviceurl>https://svc.example/</serviceurl>"
           "<xmppqueltocluster>c1.example</xmppqueltocluster><boshurl>https://bosh.example/http-bind</boshurl>"
           "<timetolive>" +
           ttl + "</timetolive></returnmsg></LoginResponse>";
}

}  // namespace

// The tests drive an Impl directly: they start a sign-on, play the browser's part by calling the
// result methods such as gotOAuthTokenInResult, run the posted work with pump(), and then read
// what the scripted peers recorded and what the profile manager stored. The peers belong to the
// fixture and not to the engine, so in tests that build several engines their records carry over
// from one to the next.
class SingleSignOnResults : public SingleSignOnTest {
protected:
    void SetUp() override {
        // The base comes first because the peers below are built from its factory_.
        SingleSignOnTest::SetUp();
        postman_ = std::make_shared<ScriptedPostman>(factory_);
        whoAmI_ = std::make_shared<ScriptedWhoAmI>(factory_);
        timer_ = std::make_shared<RecordingTimer>(factory_);
        browser_ = std::make_shared<RecordingBrowser>();
    }
    void TearDown() override {
        // A test that stops on a failed ASSERT before it calls engine() leaves sso_ null.
        if (sso_) sso_->clearAuthQueueAndTimers();
        // Runs whatever the clearing posted while the engine and the fixture's members still
        // exist. Recorder callbacks write into answers_, for instance, so they must not run after
        // the fixture is gone.
        pump();
        sso_.reset();
        SingleSignOnTest::TearDown();
    }
    // An engine on the injected clock with the scripted peers and a browser.
    std::shared_ptr<SingleSignOn::Impl> engine() {
        // Each call makes a new Impl but attaches the same postman, identity client, timer and
        // browser. Loops that build one engine per case must therefore clear the records they
        // compare, such as navigations.
        auto impl = makeImpl(5, 120000);
        impl->setPostman(postman_);
        impl->setWhoAmI(whoAmI_);
        impl->setOAuthTimer(timer_);
        // This is a second object beside the Impl under test, handed to setSSOBrowser along with
        // the browser. The fixture holds it in sso_, and the next call of engine() replaces it.
        sso_ = makeEngine();  // the listener's engine
        impl->setSSOBrowser(browser_, sso_);
        return impl;
    }
    std::shared_ptr<Credentials> creds(unsigned int id) { return profiles_->getCredentialsForAuthenticator(id); }
    // Reads the codes from the manager's current list, in its order. An event that has been
    // withdrawn no longer shows up here, which the 701 test relies on.
    std::vector<std::uint32_t> events() {
        std::vector<std::uint32_t> codes;
        for (const auto& e : *system_->getEventManager()->getEvents()) codes.push_back(e->getCode());
        return codes;
    }
    // Registers a service with one URL and only the first flag set. Tests that renew 1000 or 1001
    // through a refresh token call the store directly instead, because they need the second flag
    // set too.
    void sso(unsigned int id, const std::string& url) {
        store_->addSSOEnabledServicesInfo(id, true, false, false, {url});
    }
    std::string configValue(const std::wstring& key) { return ConfigurationServiceProviderImpl().getConfigValue(key); }
    // Seconds of the injected clock. Expiry checks compare to the exact second, so they hold only
    // while nothing but a test's own advance() moves that clock.
    long now() const { return static_cast<long>(clock_->wallSeconds()); }

    std::shared_ptr<ScriptedPostman> postman_;
    std::shared_ptr<ScriptedWhoAmI> whoAmI_;
    std::shared_ptr<RecordingTimer> timer_;
    std::shared_ptr<RecordingBrowser> browser_;
    std::shared_ptr<SingleSignOn> sso_;
    // Holds one inner list of event codes for each time a caller's callback ran. So {{}} means
    // answered once without an event, {{601}} answered once with 601, and a plain {} never
    // answered. The difference between {{}} and {} matters in many expectations below.
    std::vector<std::vector<std::uint32_t>> answers_;
};

TEST_F(SingleSignOnResults, ImplicitGrantIsCheckedByWhoAmIAndStoredVerifiedInMode2) {
    draxellogger::LogCapture capture(draxellogger::Level::Trace);
    // The stored user is "Alice" while the identity answer says "alice". The sign-on passes, and
    // the name kept for 1000 is the one from the answer.
    setUser("Alice", "");
    sso(1000, "https://cc1.corp.example/ssosp/oauth/authorize?login_hint=alice@corp.example");
    auto impl = engine();
    whoAmI_->users = {"alice"};
    impl->authenticatePrimaryCredential(1000, recorder(answers_), [](bool) {});
    ASSERT_EQ(browser_->navigations.size(), 1u);
    impl->gotOAuthTokenInResult(std::make_shared<OAuthToken>(
        draxel::SecureString("https://app.example/cb#access_token=" + kAccess + "&expires_in=3600")));
    // The identity check and the caller's answer arrive as posted work, so nothing below can be
    // read before this pump.
    pump();
    EXPECT_EQ(answers_, (std::vector<std::vector<std::uint32_t>>{{}}));
    auto c = creds(1000);
    EXPECT_EQ(c->getUsername(), "alice");
    EXPECT_EQ(plain(c->getSecureOAuthToken()), kAccess);
    EXPECT_EQ(c->getAuthorizationMode(), CredentialsAuthorizationModeEnum::OAuth_SSO);
    EXPECT_TRUE(c->getVerified());
    EXPECT_EQ(profiles_->getExpiresIn(1000), 3600);
    EXPECT_EQ(profiles_->getExpiryTime(1000), now() + 3600);
    // With no percentage configured the timer takes 75% of the lifetime: 3600 s gives 2700 s, or
    // 2700000 ms.
    EXPECT_EQ(timer_->ms(1000), 2700000);
    // The capture runs at Trace level so that the most detailed messages are searched as well. The
    // second check covers the login_hint address, which is part of the service URL registered
    // above.
    for (const auto& m : capture.messages()) {
        EXPECT_EQ(m.find(kAccess), std::string::npos) << m;
        EXPECT_EQ(m.find("alice@corp"), std::string::npos) << m;
    }
}

TEST_F(SingleSignOnResults, CodeGrantFillsTheRefreshCredentialAndBuildsThePromptSchedule) {
    draxellogger::LogCapture capture(draxellogger::Level::Trace);
    sso(1000, "https://cc1.corp.example/ssosp/oauth/authorize");
    auto impl = engine();
    postman_->script["code"] = {{codeAnswer()}};
    postman_->script["user"] = {{json({{"user_id", "alice"}})}};
    impl->authenticatePrimaryCredential(1000, recorder(answers_), [](bool) {});
    // A code, unlike an implicit token, takes two exchanges: "code" trades it for the tokens and
    // "user" then asks whose they are. The order in calls proves the identity is requested after
    // the tokens have arrived.
    impl->gotUnifiedCommunicationCodeInResult(draxel::SecureString(kCode));
    pump();
    EXPECT_EQ(postman_->calls, (std::vector<std::string>{"code", "user"}));
    EXPECT_EQ(answers_, (std::vector<std::vector<std::uint32_t>>{{}}));
    EXPECT_EQ(plain(creds(1000)->getSecureOAuthToken()), kAccess);
    EXPECT_TRUE(creds(1000)->getIsTokenReuse());
    // The refresh token is kept as the password of a credential of its own, 1901, under the user
    // name from the identity answer and in Password mode, while 1000 holds the access token.
    auto refresh = creds(1901);
    ASSERT_TRUE(refresh);
    EXPECT_EQ(refresh->getUsername(), "alice");
    EXPECT_EQ(plain(refresh->getSecurePassword()), kRefresh);
    EXPECT_EQ(refresh->getAuthorizationMode(), CredentialsAuthorizationModeEnum::Password);
    EXPECT_TRUE(refresh->getVerified());
    const long expiry = now() + 1296000;
    EXPECT_EQ(profiles_->getExpiryTime(1901), expiry);
    const auto* mgr = impl->getPromptTimeMgr();
    ASSERT_NE(mgr, nullptr);
    // For a lifetime of 15 days the first prompt is due 259200 s (3 days) before expiry and the
    // last one 3600 s before.
    EXPECT_EQ(mgr->firstPromptTime, expiry - 259200);
    EXPECT_EQ(mgr->lastPromptTime, expiry - 3600);
    // The first prompt is 1296000 - 259200 = 1036800 s away, but a single wait is capped at one
    // day, so the timer is armed for 86400 s.
    EXPECT_EQ(timer_->ms(1901), 86400000);
    EXPECT_EQ(impl->getRefreshTokenRemainingTime(), 1296000);
    for (const auto& m : capture.messages()) {
        for (const auto& secret : {kAccess, kRefresh, kCode}) EXPECT_EQ(m.find(secret), std::string::npos) << m;
    }
}

TEST_F(SingleSignOnResults, EdgeCodeGrantAsksNoIdentityAndCloudCodeEndsWithTheMessengerToken) {
    installEdgeState(true, false);
    setUser("jdoe", "jane@corp.example");
    store_->addSSOEnabledServicesInfo(1001, true, true, false, {"https://edge1.example.com/idp/authorize/x"});
    auto impl = engine();
    // The edge answer carries the user_id itself, so no "user" call follows. The name is taken
    // over as it stands: 1001 ends up as "alice" although the user set above is "jdoe".
    postman_->script["edgeCode"] = {{json({{"access_token", kAccess}, {"expires_in", "3600"}, {"user_id", "alice"}})}};
    impl->authenticatePrimaryCredential(1001, recorder(answers_), [](bool) {});
    impl->gotUnifiedCommunicationCodeInResult(draxel::SecureString(kCode));
    pump();
    EXPECT_EQ(postman_->calls, std::vector<std::string>{"edgeCode"});
    EXPECT_EQ(creds(1001)->getUsername(), "alice");
    EXPECT_EQ(answers_.size(), 1u);

    // Cloud: code → UUID → 1801 at R/4×3 → messenger token → configuration.
    postman_->calls.clear();
    answers_.clear();
    sso(1800, "https://idbroker.example/oauth2/v1/authorize");
    // The refresh token lives 1000 s here, and 1801 is stored with three quarters of that: 1000 /
    // 4 * 3 = 750.
    postman_->script["cloudCode"] = {{codeAnswer("1000")}};
    postman_->script["cloudUser"] = {{json({{"id", "uuid-42"}})}};
    // The time to live is 10 on purpose, as it does not divide by 4. The integer division comes
    // first, so 10 / 4 is 2 and the stored lifetime is 6, where multiplying first would give 7.
    postman_->script["messenger"] = {{messengerPage("jane@example.com", "10")}};
    impl->authenticatePrimaryCredential(1800, recorder(answers_), [](bool) {});
    impl->gotZuqalCodeInResult(draxel::SecureString(kCode));
    pump();
    EXPECT_EQ(postman_->calls, (std::vector<std::string>{"cloudCode", "cloudUser", "messenger"}));
    EXPECT_EQ(answers_, (std::vector<std::vector<std::uint32_t>>{{}}));
    EXPECT_EQ(creds(1800)->getUsername(), "uuid-42");
    EXPECT_EQ(plain(creds(1801)->getSecurePassword()), kRefresh);
    EXPECT_EQ(profiles_->getExpiresIn(1801), 750);
    EXPECT_EQ(profiles_->getExpiresIn(1201), 6);  // 10 / 4 * 3
    EXPECT_EQ(profiles_->getExpiryTime(1201), now() + 6);
    EXPECT_EQ(creds(1201)->getUsername(), "jane@example.com");
    // The messenger credential 1201 gets a mode of its own, Nubra_SSO, and the user name from the
    // messenger page rather than the cloud id "uuid-42" kept for 1800.
    EXPECT_EQ(creds(1201)->getAuthorizationMode(), CredentialsAuthorizationModeEnum::Nubra_SSO);
    EXPECT_EQ(configValue(L"XmppQueltoCluster"), "c1.example");
    EXPECT_EQ(configValue(L"BoshURL"), "https://bosh.example/http-bind");
    EXPECT_EQ(configValue(L"ServiceURL"), "https://svc.example/");
    EXPECT_EQ(configValue(L"nubraUserName"), "jane@example.com");
}

TEST_F(SingleSignOnResults, ResultsOutsideANavigationOrAfterACancelChangeNothing) {
    sso(1000, "https://cc1.corp.example/a");
    auto impl = engine();
    // Two identity answers are ready although none should be used. A result accepted by mistake
    // would then get as far as the identity client and show up in asked.
    whoAmI_->users = {"alice", "alice"};
    auto token = std::make_shared<OAuthToken>(draxel::SecureString("https://a/cb#access_token=T&expires_in=60"));
    impl->gotOAuthTokenInResult(token);  // nothing navigated
    // The early result must not spoil the sign-on that follows: this one still starts in the
    // normal way and receives its own 601 from the cancel.
    impl->authenticatePrimaryCredential(1000, recorder(answers_), [](bool) {});
    impl->cancelSingleSignOn(601);
    // Both kinds of result are tried after the cancel, because an accepted token would go to the
    // identity client and an accepted code to the postman.
    impl->gotOAuthTokenInResult(token);
    impl->gotUnifiedCommunicationCodeInResult(draxel::SecureString(kCode));
    pump();
    EXPECT_EQ(whoAmI_->asked, 0);
    EXPECT_TRUE(postman_->calls.empty());
    EXPECT_TRUE(timer_->history.empty());
    EXPECT_EQ(answers_, (std::vector<std::vector<std::uint32_t>>{{601}}));
}

// The stored user is "Alice" in each case. "ALICE" passes, "bob" ends with 604 and an empty name
// with 605.
TEST_F(SingleSignOnResults, TheUserCheckIgnoresCaseAndStopsAnotherUserOrAnEmptyId) {
    sso(1000, "https://cc1.corp.example/a");
    auto token = [] {
        return std::make_shared<OAuthToken>(draxel::SecureString("https://a/cb#access_token=T&expires_in=60"));
    };
    struct Case {
        std::string user;
        bool primary;
        std::vector<std::vector<std::uint32_t>> answers;
        std::vector<std::uint32_t> events;
    };
    // A primary sign-on reports another user to its caller alone. The re-establish request also
    // raises 604 as an event, so its expected events differ while its answer is the same.
    for (const Case& c : {Case{"ALICE", true, {{}}, {}}, Case{"bob", true, {{604}}, {}},
                          Case{"bob", false, {{604}}, {604}}, Case{"", true, {{605}}, {}}}) {
        SCOPED_TRACE(c.user + (c.primary ? " primary" : " re-establish"));
        system_->getEventManager()->clearEvents();
        answers_.clear();
        setUser("Alice", "");
        // Stores the name for 1000 with an empty token and as not verified. The name must still
        // count as verified by itself, which the ASSERT below confirms, since the comparison with
        // the identity answer depends on it.
        profiles_->updateCredentials("Alice", draxel::SecureString(), CredentialsAuthorizationModeEnum::OAuth_SSO, 1000,
                                     false);
        ASSERT_TRUE(creds(1000)->getUserNameVerified()) << "the user name of 1000 must count as verified";
        auto impl = engine();
        whoAmI_->users = {c.user};
        if (c.primary) {
            impl->authenticatePrimaryCredential(1000, recorder(answers_), [](bool) {});
        } else {
            impl->reAuthenticateCredentials({1000}, recorder(answers_), true, Type::REESTABLISH);
        }
        impl->gotOAuthTokenInResult(token());
        pump();
        EXPECT_EQ(answers_, c.answers);
        EXPECT_EQ(events(), c.events);
        // Drops what this case may have left and runs the posted answers now, before the next
        // round clears answers_ and reuses it.
        impl->clearAuthQueueAndTimers();
        pump();
    }
}

TEST_F(SingleSignOnResults, AnotherUserInAnAutomaticFlowEndsIt604AndTheQueueGoesOn) {
    sso(1000, "https://cc1.corp.example/a");
    sso(1404, "https://vm.corp.example/a");
    setUser("Alice", "");
    profiles_->updateCredentials("Alice", draxel::SecureString(), CredentialsAuthorizationModeEnum::OAuth_SSO, 1000,
                                 false);
    auto impl = engine();
    whoAmI_->users = {"bob"};
    // Both requests are automatic and have no callback. The first occupies the browser, so the
    // second waits in the queue and there is just one navigation so far.
    impl->appendAndAuthenticate(1000, Type::SECONDARY);
    impl->appendAndAuthenticate(1404, Type::SECONDARY);
    ASSERT_EQ(browser_->navigations.size(), 1u);
    impl->gotOAuthTokenInResult(
        std::make_shared<OAuthToken>(draxel::SecureString("https://a/cb#access_token=T&expires_in=60")));
    pump();
    // With no caller to answer, the mismatch is raised as an event instead.
    EXPECT_EQ(events(), std::vector<std::uint32_t>{604});
    ASSERT_EQ(browser_->navigations.size(), 2u);
    // rfind with position 0 can match only at the start, so this is a prefix test. The question
    // mark belongs to the prefix because the engine adds a query to the registered URL.
    EXPECT_EQ(browser_->navigations[1].rfind("https://vm.corp.example/a?", 0), 0u) << browser_->navigations[1];
}

TEST_F(SingleSignOnResults, NoTokenTriesTheNextUrlOrShowsTheBrowserUntilATokenArrives) {
    store_->addSSOEnabledServicesInfo(1000, true, false, false,
                                      {"https://cc1.corp.example/a", "https://cc2.corp.example/a"});
    auto impl = engine();
    std::vector<bool> displayed;
    whoAmI_->users = {"alice"};
    impl->authenticatePrimaryCredential(1000, recorder(answers_), [&](bool shown) { displayed.push_back(shown); });
    // A result with errors means this URL failed, and the engine moves on to the next one without
    // answering the caller.
    impl->noTokenInResult(impl->makeServiceErrorVector(400));
    ASSERT_EQ(browser_->navigations.size(), 2u);
    EXPECT_EQ(browser_->navigations[1].rfind("https://cc2.corp.example/a?", 0), 0u) << browser_->navigations[1];
    // An empty list means a page without a token and without an error, so the user has to see it.
    // The repeat must neither show the browser nor call the callback again.
    impl->noTokenInResult(std::make_shared<SingleSignOn::ServiceEventList>());  // a login page
    impl->noTokenInResult(std::make_shared<SingleSignOn::ServiceEventList>());  // shown once
    pump();
    EXPECT_EQ(browser_->shown, 1);
    EXPECT_TRUE(impl->isBrowserShown());
    impl->gotOAuthTokenInResult(
        std::make_shared<OAuthToken>(draxel::SecureString("https://a/cb#access_token=T&expires_in=60")));
    pump();
    EXPECT_EQ(browser_->hidden, 1);
    // The caller's callback hears true when the browser is shown and false when the arriving token
    // hides it, once each.
    EXPECT_EQ(displayed, (std::vector<bool>{true, false}));
    EXPECT_EQ(answers_, (std::vector<std::vector<std::uint32_t>>{{}}));

    // A cancel hides it too.
    displayed.clear();
    // The first part has just stored a token for 1000. The flag marks it as due, so that the next
    // sign-on navigates again.
    profiles_->setCredentialsNeedsToBeRefreshed(1000, true);
    impl->authenticatePrimaryCredential(1000, recorder(answers_), [&](bool shown) { displayed.push_back(shown); });
    impl->noTokenInResult(std::make_shared<SingleSignOn::ServiceEventList>());
    impl->cancelSingleSignOn(601);
    pump();
    EXPECT_EQ(displayed, (std::vector<bool>{true, false}));

    // The last URL failing ends the service with the navigation's events.
    answers_.clear();
    profiles_->setCredentialsNeedsToBeRefreshed(1000, true);
    impl->authenticatePrimaryCredential(1000, recorder(answers_), [](bool) {});
    impl->noTokenInResult(impl->makeServiceErrorVector(400));
    impl->noTokenInResult(impl->makeServiceErrorVector(401));
    pump();
    // Only the last URL's 401 reaches the caller; the 400 of the first URL is dropped once the
    // second one is tried.
    EXPECT_EQ(answers_, (std::vector<std::vector<std::uint32_t>>{{401}}));
}

// One failed navigation to a service with a single URL ends the request at once. What then becomes
// visible depends on the request type and, for UNVERIFIED_TOKEN, on whether a session-expired
// callback is set.
TEST_F(SingleSignOnResults, AutomaticFailuresByRequestKind) {
    sso(1000, "https://cc1.corp.example/a");
    struct Case {
        Type::SsoRequestType type;
        bool expiredCallbackSet;
        std::vector<std::uint32_t> events;
        int expiredCalls;
        bool unverified;
    };
    profiles_->updateCredentials("alice", draxel::SecureString("x"), CredentialsAuthorizationModeEnum::OAuth_SSO, 1000,
                                 true);
    // An UNVERIFIED_TOKEN failure raises 606, calls the callback and marks the credential
    // unverified, but without a callback it does none of these. SECONDARY raises 500 rather than
    // the navigation's 400, and TIMED fails silently.
    for (const Case& c :
         {Case{Type::UNVERIFIED_TOKEN, true, {606}, 1, true}, Case{Type::UNVERIFIED_TOKEN, false, {}, 0, false},
          Case{Type::SECONDARY, true, {500}, 0, false}, Case{Type::TIMED, true, {}, 0, false}}) {
        SCOPED_TRACE(static_cast<int>(c.type));
        // The first case leaves 1000 unverified, so the flag is set again before each round;
        // otherwise the later cases would start from the wrong state.
        profiles_->verifyCredentials(1000, true);
        system_->getEventManager()->clearEvents();
        auto impl = engine();
        int expired = 0;
        if (c.expiredCallbackSet) impl->setOnSSOSessionExpiredCallback([&] { ++expired; });
        impl->appendAndAuthenticate(1000, c.type);
        impl->noTokenInResult(impl->makeServiceErrorVector(400));
        pump();
        EXPECT_EQ(events(), c.events);
        EXPECT_EQ(expired, c.expiredCalls);
        EXPECT_EQ(creds(1000)->getVerified(), !c.unverified);
        impl->clearAuthQueueAndTimers();
    }
}

// For 1800 in an automatic request an empty result arms a retry, where the same result for a
// primary sign-on to 1000 shows the browser. Three rounds each arm 150 s, and the fourth gives up.
TEST_F(SingleSignOnResults, FourPendingUserAnswersGiveThreeRetriesAndOne701ThatIsWithdrawn) {
    sso(1800, "https://idbroker.example/oauth2/v1/authorize");
    auto impl = engine();
    for (int i = 0; i < 3; ++i) {
        if (i == 0) {
            impl->appendAndAuthenticate(1800, Type::SECONDARY);
        } else {
            ASSERT_TRUE(timer_->fire(1800));  // the retry queues 1800 again
        }
        impl->noTokenInResult(std::make_shared<SingleSignOn::ServiceEventList>());
        EXPECT_EQ(timer_->ms(1800), 150000);
        // 701 stays a single event through all three rounds: a repeated pending answer does not
        // add another.
        EXPECT_EQ(events(), std::vector<std::uint32_t>{701});
        EXPECT_EQ(impl->getUserCreationRetries(), i + 1);
    }
    ASSERT_TRUE(timer_->fire(1800));
    impl->noTokenInResult(std::make_shared<SingleSignOn::ServiceEventList>());
    pump();
    // -1 means no timer is armed for the id, so no further retry is coming.
    EXPECT_EQ(timer_->ms(1800), -1);
    EXPECT_EQ(events(), std::vector<std::uint32_t>{500});  // 701 withdrawn, the failure raised
}

TEST_F(SingleSignOnResults, RefreshTimerPercentageTableAndHourCap) {
    auto impl = engine();
    struct Case {
        std::wstring setting;
        long expiresIn;
        long ms;
    };
    // The wait is the lifetime times the percentage, at most one hour: 50% of 3600 s is 1800 s,
    // and 75% of 7200 s is 5400 s, cut to 3600 s. Text, 0, 101 and "12.5" are not whole numbers
    // from 1 to 100, so the default of 75 applies; "12.5" is not read as 12.
    for (const Case& c : {Case{L"50", 3600, 1800000}, Case{L"", 3600, 2700000}, Case{L"", 7200, 3600000},
                          Case{L"100", 60, 60000}, Case{L"abc", 3600, 2700000}, Case{L"0", 3600, 2700000},
                          Case{L"101", 3600, 2700000}, Case{L"12.5", 3600, 2700000}}) {
        config_->setConfig(L"SSO_TTL_REFRESH_PERCENTAGE", c.setting);
        impl->keepRefreshed(1000, c.expiresIn);
        EXPECT_EQ(timer_->ms(1000), c.ms) << std::string(c.setting.begin(), c.setting.end()) << " " << c.expiresIn;
    }
    // Removes what the table left armed, so that the next two calls can be seen to arm nothing,
    // for the id 0 and for a lifetime of 0.
    timer_->armed.clear();
    impl->keepRefreshed(0, 3600);
    impl->keepRefreshed(1000, 0);
    EXPECT_TRUE(timer_->armed.empty());
}

TEST_F(SingleSignOnResults, RefreshTokenOutcomes) {
    sso(1000, "https://cc1.corp.example/ssosp/oauth/authorize");
    store_->addSSOEnabledServicesInfo(1000, true, true, false, {"https://cc1.corp.example/ssosp/oauth/authorize"});
    // Restores the starting point for each case: a refresh token in 1901 with a day left, and an
    // old access token in 1000. It is needed every time because the refused case empties 1901.
    auto seed = [&] {
        profiles_->updateCredentials("alice", draxel::SecureString(kRefresh),
                                     CredentialsAuthorizationModeEnum::Password, 1901, true);
        profiles_->setExpiryTime(now() + 86400, 1901);
        profiles_->updateCredentials("alice", draxel::SecureString("old"), CredentialsAuthorizationModeEnum::OAuth_SSO,
                                     1000, true);
    };
    struct Case {
        const char* name;
        Type::SsoRequestType type;
        Scripted answer;
        bool navigated;  // the browser was used for 1000
        std::vector<std::vector<std::uint32_t>> answers;
        bool refreshEmptied;
    };
    // Only a refusal costs the refresh token, and it sends the request to the browser. A server
    // error keeps the token and gives a waiting caller 500, but leaves a timed request silent. An
    // empty body ends a primary request with no events, the same answer as a fresh token, so the
    // two differ in the stored token and not in answers_. The fresh case must stay last for the
    // check after the loop.
    const std::vector<Case> cases = {
        Case{"refused", Type::TIMED, {"{\"error\":\"invalid_grant\"}", true}, true, {}, true},
        Case{"server error, timed", Type::TIMED, {"{\"error\":\"server\"}", false}, false, {}, false},
        Case{"server error, primary", Type::PRIMARY, {"{\"error\":\"server\"}", false}, false, {{500}}, false},
        Case{"no answer", Type::PRIMARY, {"", false}, false, {{}}, false},
        Case{"fresh token", Type::PRIMARY, Scripted{codeAnswer(), false}, false, {{}}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seed();
        answers_.clear();
        browser_->navigations.clear();
        postman_->script["refresh"] = {c.answer};
        postman_->script["user"] = {{json({{"user_id", "alice"}})}};
        auto impl = engine();
        if (c.type == Type::PRIMARY) {
            impl->authenticatePrimaryCredential(1000, recorder(answers_), [](bool) {});
        } else {
            impl->appendAndAuthenticate(1000, c.type);
        }
        pump();
        // The postman is shared by the engines of all cases and its list keeps growing, so the
        // last entry is the one that belongs to this case.
        EXPECT_EQ(postman_->refreshTokens.back(), kRefresh);
        EXPECT_EQ(browser_->navigations.size(), c.navigated ? 1u : 0u);
        EXPECT_EQ(answers_, c.answers);
        EXPECT_EQ(creds(1901)->getSecurePassword().empty(), c.refreshEmptied);
        impl->clearAuthQueueAndTimers();
        pump();
    }
    EXPECT_EQ(plain(creds(1000)->getSecureOAuthToken()), kAccess);  // the last case stored the new token
}

TEST_F(SingleSignOnResults, PromptScheduleRules) {
    auto impl = engine();
    // Builds a schedule directly, without the profile manager, from a lifetime and a distance to
    // the expiry. Both are 32-bit, as is the expiry time passed on.
    auto mgr = [&](std::int32_t lifetime, std::int32_t untilExpiry) {
        return SingleSignOn::Impl::RefreshTokenAboutToExpirePromptTimeMgr(
            1901, lifetime, static_cast<std::int32_t>(now() + untilExpiry), clock_);
    };
    struct Case {
        std::int32_t lifetime;
        std::int32_t untilExpiry;
        std::int32_t firstBeforeExpiry;
        std::int32_t remaining;
    };
    // The lifetime sets the first prompt: 3 days before expiry for 15 days, 1 day for exactly 5
    // days, and one second less falls back to the final hour. The wait is kept between 300 s and a
    // day, so 100 s ahead becomes 300. Past the first prompt the wait runs to the last one: 8600 s
    // before expiry gives 5000. With 3000 s left the last prompt is over and the wait is 0.
    for (const Case& c : {Case{1296000, 1296000, 259200, 86400}, Case{432000, 432000, 86400, 86400},
                          Case{431999, 431999, 3600, 86400}, Case{1296000, 259200 + 100, 259200, 300},
                          Case{1296000, 259200 + 86399, 259200, 86399}, Case{1296000, 259200 + 86400, 259200, 86400},
                          Case{1296000, 3600 + 5000, 259200, 5000}, Case{1296000, 3000, 259200, 0}}) {
        const auto m = mgr(c.lifetime, c.untilExpiry);
        EXPECT_EQ(m.expiryTime - m.firstPromptTime, c.firstBeforeExpiry) << c.lifetime;
        EXPECT_EQ(m.expiryTime - m.lastPromptTime, 3600);
        EXPECT_EQ(m.getRemainingTimeToNextPrompt(), c.remaining) << c.lifetime << " " << c.untilExpiry;
    }

    // Daily prompts from the first prompt time, then one an hour before.
    int prompts = 0;
    impl->setOnRefreshTokenAboutToExpirePromptCallback([&] { ++prompts; });
    profiles_->setExpiresIn(432000, 1901);
    profiles_->setExpiryTime(now() + 86400 + 10, 1901);
    impl->recreateTimersFromCachedCredentials();
    EXPECT_EQ(timer_->ms(1901), 300000);  // 10 s ahead: the 300 s floor
    // The recording timer does not follow the clock. The clock is moved first because the engine
    // works out the next wait from it when the timer fires.
    clock_->advance(std::chrono::seconds(300));
    ASSERT_TRUE(timer_->fire(1901));
    EXPECT_EQ(prompts, 1);
    const long next = timer_->ms(1901) / 1000;
    // The expiry was 86410 s away and 300 s have passed, so the last prompt is 86410 - 300 - 3600
    // = 82510 s ahead. That is less than a day, so the wait runs right up to it.
    EXPECT_EQ(next, profiles_->getExpiryTime(1901) - 3600 - now());
    clock_->advance(std::chrono::seconds(next));
    ASSERT_TRUE(timer_->fire(1901));
    EXPECT_EQ(prompts, 2);
    EXPECT_EQ(timer_->ms(1901), -1);  // no prompt after the last

    // A restart inside the window prompts after 60 s.
    profiles_->setExpiryTime(now() + 7200, 1901);
    impl->recreateTimersFromCachedCredentials();
    // The stored lifetime is still 432000 s, so with 7200 s left the first prompt time has passed.
    // The last one is 3600 s away, and the shorter wait shows that a restart does not hold the
    // prompt back until then.
    EXPECT_EQ(timer_->ms(1901), 60000);
    // The schedule dropped (expired token) before the timer fires: no prompt.
    profiles_->setExpiryTime(now() - 1, 1901);
    impl->recreateTimersFromCachedCredentials();
    EXPECT_EQ(impl->getPromptTimeMgr(), nullptr);
    // Recreating the timers dropped the schedule but left the earlier timer armed, so it can still
    // fire. The handler then finds no schedule, and neither prompts nor arms the timer again.
    ASSERT_TRUE(timer_->fire(1901));
    EXPECT_EQ(prompts, 2);
    EXPECT_EQ(timer_->ms(1901), -1);
}

TEST_F(SingleSignOnResults, UnverifiedCredentialsAreReAuthenticatedAndTheSessionIsReportedWhenAllAreFresh) {
    setUser("alice", "");
    sso(1000, "https://cc1.corp.example/a");
    sso(1201, "https://m.example.com/a");
    sso(1800, "https://idbroker.example/a");
    pump();
    auto impl = engine();
    int established = 0;
    impl->setOnSSOSessionEstablishedCallback([&](std::shared_ptr<SingleSignOn::ServiceEventList> e) {
        // The callback is given a list that is present but empty.
        EXPECT_TRUE(e && e->empty());
        ++established;
    });
    for (unsigned id : {1000u, 1201u, 1800u}) {
        profiles_->updateCredentials("alice", draxel::SecureString("t"), CredentialsAuthorizationModeEnum::OAuth_SSO,
                                     id, true);
        profiles_->setCredentialsNeedsToBeRefreshed(id, false);
    }
    // One token that is due is enough to hold back the report. The engine also starts listening
    // for network changes, and stops again once the session has been reported.
    profiles_->setCredentialsNeedsToBeRefreshed(1000, true);
    impl->establishSSOSessionIfAppropriate();
    EXPECT_EQ(established, 0);
    EXPECT_TRUE(impl->isNetworkSensingRegistered());
    profiles_->setCredentialsNeedsToBeRefreshed(1000, false);
    profiles_->verifyCredentials(1201, false);
    impl->establishSSOSessionIfAppropriate();
    EXPECT_EQ(established, 0);  // one unverified: nothing
    profiles_->verifyCredentials(1201, true);
    impl->establishSSOSessionIfAppropriate();
    EXPECT_EQ(established, 1);
    EXPECT_FALSE(impl->isNetworkSensingRegistered());

    // Verified → unverified: the id is signed on again.
    impl->registerForSSOCredentialVerifiedChanges();
    // Another id goes through its own browser sign-on.
    profiles_->verifyCredentials(1000, false);
    pump();
    ASSERT_EQ(browser_->navigations.size(), 1u);
    EXPECT_EQ(browser_->navigations[0].rfind("https://cc1.corp.example/a?", 0), 0u) << browser_->navigations[0];
}

// The messenger credentials going unverified while the cloud sign-on holds a
// refresh token: the cloud credentials are renewed through that token (and
// the messenger token with them), not through the browser; without a
// refresh token the messenger service signs on through its own page.
TEST_F(SingleSignOnResults, UnverifiedMessengerCredentialsRenewTheCloudSignOnThroughItsRefreshToken) {
    setUser("alice", "");
    sso(1201, "https://m.example.com/a");
    sso(1800, "https://idbroker.example/a");
    pump();
    for (unsigned id : {1201u, 1800u}) {
        profiles_->updateCredentials("alice", draxel::SecureString("t"), CredentialsAuthorizationModeEnum::OAuth_SSO,
                                     id, true);
        profiles_->setCredentialsNeedsToBeRefreshed(id, false);
    }
    profiles_->updateCredentials("alice", draxel::SecureString(kRefresh), CredentialsAuthorizationModeEnum::Password,
                                 1801, true);
    // Gives the cloud refresh token in 1801 a day to live, so that it can be used for the renewal.
    profiles_->setExpiryTime(now() + 86400, 1801);
    // The empty answer ends the renewal without a token. This test is about which way the engine
    // turns, so no messenger call is expected after "cloudRefresh".
    postman_->script["cloudRefresh"] = {{"", false}};
    // Change notices are posted and compare with what was last announced:
    // they must run before the flip, or true → false is never seen.
    pump();
    auto impl = engine();
    impl->registerForSSOCredentialVerifiedChanges();
    profiles_->verifyCredentials(1201, false);
    pump();
    EXPECT_EQ(postman_->calls, std::vector<std::string>{"cloudRefresh"});
    EXPECT_EQ(postman_->refreshTokens, std::vector<std::string>{kRefresh});
    EXPECT_TRUE(browser_->navigations.empty());

    // No refresh token: the messenger page.
    impl->clearAuthQueueAndTimers();
    profiles_->verifyCredentials(1201, true);
    profiles_->updateCredentials("alice", draxel::SecureString(), CredentialsAuthorizationModeEnum::Password, 1801,
                                 false);
    pump();
    impl->registerForSSOCredentialVerifiedChanges();  // the clear stopped listening
    profiles_->verifyCredentials(1201, false);
    pump();
    // The whole URL is compared here and not just its start: the messenger page is opened exactly
    // as registered, without the query that is added for 1000.
    EXPECT_EQ(browser_->navigations, std::vector<std::string>{"https://m.example.com/a"});
    // The postman's list was not cleared, so the one entry is from the first half and shows that
    // the second made no exchange.
    EXPECT_EQ(postman_->calls, std::vector<std::string>{"cloudRefresh"});
}

TEST_F(SingleSignOnResults, DroppedRequestsAnswer601Once) {
    sso(1000, "https://cc1.corp.example/a");
    auto impl = engine();
    std::vector<std::vector<std::uint32_t>> first;
    std::vector<std::vector<std::uint32_t>> queued;
    impl->authenticatePrimaryCredential(1000, recorder(first), [](bool) {});
    // Waits behind the sign-on that is using the browser. It names two ids but has one callback,
    // which must be answered once and not once for each id.
    impl->reAuthenticateCredentials({1000, 1800}, recorder(queued), false, Type::REESTABLISH);
    impl->authenticatePrimaryCredential(1000, recorder(answers_), [](bool) {});  // drops both
    impl->cancelSingleSignOn(601);
    impl->clearAuthQueueAndTimers();  // the cancelled one was answered already
    pump();
    EXPECT_EQ(first, (std::vector<std::vector<std::uint32_t>>{{601}}));
    EXPECT_EQ(queued, (std::vector<std::vector<std::uint32_t>>{{601}}));
    EXPECT_EQ(answers_, (std::vector<std::vector<std::uint32_t>>{{601}}));
}

TEST(SsoAuthorizeUrlLog, IdentitiesAreMaskedAndStateAndCodeHidden) {
    // An address keeps its first letter and its domain, while state and code are hidden
    // completely. The part after # is treated like the query, and other parameters such as
    // client_id and x_user stay readable.
    const std::string masked = SSOAuthorizeRequest::maskUrlForLog(
        "https://h/a?client_id=c&login_hint=jane.doe@example.com&state=12345&x_user=keep#code=abc&Email=bob@x.org");
    EXPECT_EQ(masked,
              "https://h/a?client_id=c&login_hint=j***@example.com&state=***&x_user=keep#code=***&Email=b***@x.org");
}

}  // namespace ssoengine

namespace ssoengine {

// The real refresh timer over the injected clock (the process time source
// for the length of the test): the expiry starts on the background timer's
// side and reaches the engine on the dispatcher.
class SingleSignOnRealTimer : public SingleSignOnResults {
protected:
    void SetUp() override {
        SingleSignOnResults::SetUp();
        // The clock is in place before the timer is created, and TearDown releases the timer
        // before it takes the clock away again. The source belongs to the whole process, so
        // leaving it set would reach into later tests.
        draxel::setProcessTimeSource(clock_);
        realTimer_ = std::make_shared<OAuthTimer>(factory_);
    }
    void TearDown() override {
        realTimer_.reset();
        draxel::setProcessTimeSource(nullptr);
        SingleSignOnResults::TearDown();
    }
    // Advances the clock and pumps until the log holds `text` `count` times.
    bool advanceUntil(std::chrono::milliseconds by, draxellogger::LogCapture& capture, const std::string& text,
                      std::size_t count) {
        clock_->advance(by);
        // The clock moves once; after that only real time passes, up to 30 s, because the expiry
        // comes from the background side and needs repeated pumping to arrive. More than count
        // matches also succeed, so a test that wants an exact number must check it afterwards.
        return zarviktest::waitFor(
            [&] {
                pump();
                return capture.count(text) >= count;
            },
            std::chrono::seconds(30));
    }
    std::shared_ptr<OAuthTimer> realTimer_;
};

TEST_F(SingleSignOnRealTimer, ABurstOfNetworkEventsGivesOneCheckFiveSecondsAfterTheLast) {
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    auto impl = engine();
    impl->setOAuthTimer(realTimer_);
    // Ten events 400 ms apart: the last is sent at 3.6 s and the clock then stands at 4.0 s, so no
    // check is due. The next 5 s take it to 9.0 s, past the 8.6 s at which the last event's wait
    // ends.
    for (int i = 0; i < 10; ++i) {
        impl->onNetworkSensingEvent(draxel::edge::NetworkSensingEvent{});
        clock_->advance(std::chrono::milliseconds(400));
    }
    pump();
    EXPECT_EQ(capture.count("Network event timer fire."), 0u);
    ASSERT_TRUE(advanceUntil(std::chrono::seconds(5), capture, "Network event timer fire.", 1));
    // Another minute would bring out any timer left over from the earlier nine events.
    clock_->advance(std::chrono::seconds(60));
    pump();
    EXPECT_EQ(capture.count("Network event timer fire."), 1u);
}

TEST_F(SingleSignOnRealTimer, TheRefreshTimerQueuesATimedRequestAndTheUserCreationRetryWaits150Seconds) {
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    sso(1800, "https://idbroker.example/oauth2/v1/authorize");
    auto impl = engine();
    impl->setOAuthTimer(realTimer_);
    impl->keepRefreshed(1000, 3600);  // 2700 s
    ASSERT_TRUE(
        advanceUntil(std::chrono::seconds(2700), capture, "OAuth token about to expire for serviceID: 1000", 1));
    // The expiry message alone would not prove that anything follows; this line shows that a
    // request was really made from it.
    EXPECT_TRUE(capture.contains("Constructed SsoAuthRequest #"));
    impl->appendAndAuthenticate(1800, Type::SECONDARY);
    impl->noTokenInResult(std::make_shared<SingleSignOn::ServiceEventList>());
    // One second short of the 150 s retry wait. The single second added next has to be enough,
    // which fixes the wait from both sides.
    clock_->advance(std::chrono::seconds(149));
    pump();
    EXPECT_FALSE(capture.contains("Zuq Retry about to fire: 1800"));
    ASSERT_TRUE(advanceUntil(std::chrono::seconds(1), capture, "Zuq Retry about to fire: 1800", 1));
}

}  // namespace ssoengine

namespace ssoengine {

// The refresh through the edge gateway continues on the dispatcher (the
// real exchange posts its answer; the suite runs under TSan).
TEST_F(SingleSignOnResults, TheEdgeRefreshContinuesOnTheDispatcher) {
    installEdgeState(true, false);
    setUser("jdoe", "jane@corp.example");
    store_->addSSOEnabledServicesInfo(1001, true, true, false, {"https://edge1.example.com/idp/authorize/x"});
    // The edge service 1001 renews through 1901, the same credential that holds the refresh token
    // for 1000.
    profiles_->updateCredentials("jdoe", draxel::SecureString(kRefresh), CredentialsAuthorizationModeEnum::Password,
                                 1901, true);
    profiles_->setExpiryTime(now() + 86400, 1901);
    profiles_->updateCredentials("jdoe", draxel::SecureString(), CredentialsAuthorizationModeEnum::OAuth_SSO, 1001,
                                 false);
    auto impl = engine();
    // The answer names no user and no "user" call follows, so the name already stored for 1001 has
    // to be kept.
    postman_->script["edgeRefresh"] = {{json({{"access_token", kAccess}, {"expires_in", "3600"}})}};
    impl->authenticatePrimaryCredential(1001, recorder(answers_), [](bool) {});
    pump();
    EXPECT_EQ(postman_->calls, std::vector<std::string>{"edgeRefresh"});
    EXPECT_EQ(plain(creds(1001)->getSecureOAuthToken()), kAccess);
    EXPECT_EQ(creds(1001)->getUsername(), "jdoe");  // the edge credentials' own name
    EXPECT_EQ(answers_, (std::vector<std::vector<std::uint32_t>>{{}}));
    EXPECT_EQ(timer_->ms(1001), 2700000);
    EXPECT_TRUE(browser_->navigations.empty());
}

}  // namespace ssoengine

namespace ssoengine {

// Cancels repeated before the posted 601 has run answer the sign-on once;
// so does a cancel followed by the request being dropped or finished.
TEST_F(SingleSignOnResults, ASignOnAnswersItsCallerAtMostOnce) {
    sso(1000, "https://cc1.corp.example/a");
    auto impl = engine();
    impl->authenticatePrimaryCredential(1000, recorder(answers_), [](bool) {});
    impl->cancelSingleSignOn(601);
    impl->cancelSingleSignOn(601);
    // Finishing the cancelled request with another code must not add an answer or replace the 601
    // that is already on its way.
    impl->finishSSOAuthorizeRequest(400);
    pump();
    EXPECT_EQ(answers_, (std::vector<std::vector<std::uint32_t>>{{601}}));

    answers_.clear();
    impl->authenticatePrimaryCredential(1000, recorder(answers_), [](bool) {});
    impl->cancelSingleSignOn(601);
    impl->authenticatePrimaryCredential(1000, recorder(answers_), [](bool) {});  // drops the cancelled one
    impl->cancelSingleSignOn(601);
    impl->clearAuthQueueAndTimers();
    pump();
    // One 601 for each of the two sign-ons. The first was cancelled and then dropped, the second
    // cancelled and then cleared, and neither is answered twice.
    EXPECT_EQ(answers_, (std::vector<std::vector<std::uint32_t>>{{601}, {601}}));
}

// A refresh-token flow has no page to wait for: an empty user name from the
// identity answer ends the service (605 to a waiting caller, the refresh
// failure of an automatic request), so the request does not stay current and
// a later request is worked instead of queued behind it.
TEST_F(SingleSignOnResults, AFailedUserCheckWithoutANavigationEndsTheService) {
    sso(1000, "https://cc1.corp.example/ssosp/oauth/authorize");
    store_->addSSOEnabledServicesInfo(1000, true, true, false, {"https://cc1.corp.example/ssosp/oauth/authorize"});
    sso(1404, "https://vm.corp.example/a");
    struct Case {
        const char* name;
        Type::SsoRequestType type;
        std::vector<std::vector<std::uint32_t>> answers;
    };
    for (const Case& c : {Case{"primary", Type::PRIMARY, {{605}}}, Case{"timed", Type::TIMED, {}}}) {
        SCOPED_TRACE(c.name);
        // No stored user name: an identity answer without one fails the check.
        profiles_->updateCredentials("", draxel::SecureString(kRefresh), CredentialsAuthorizationModeEnum::Password,
                                     1901, true);
        profiles_->setExpiryTime(now() + 86400, 1901);
        profiles_->updateCredentials("", draxel::SecureString("old"), CredentialsAuthorizationModeEnum::OAuth_SSO, 1000,
                                     true);
        profiles_->setCredentialsNeedsToBeRefreshed(1000, true);
        answers_.clear();
        browser_->navigations.clear();
        // The refresh itself succeeds and brings a new token. The service fails only at the next
        // step, where the identity answer "{}" has no user_id.
        postman_->script["refresh"] = {{codeAnswer()}};
        postman_->script["user"] = {{"{}"}};
        auto impl = engine();
        if (c.type == Type::PRIMARY) {
            impl->authenticatePrimaryCredential(1000, recorder(answers_), [](bool) {});
        } else {
            impl->appendAndAuthenticate(1000, c.type);
        }
        pump();
        // The primary caller hears 605, while the timed request has no caller and leaves answers_
        // empty.
        EXPECT_EQ(answers_, c.answers);
        EXPECT_TRUE(browser_->navigations.empty());
        // The next request is worked, not queued behind a stuck one.
        impl->appendAndAuthenticate(1404, Type::TIMED);
        pump();
        // A single navigation, and that to 1404, also shows that the failed check did not send
        // 1000 to its page.
        ASSERT_EQ(browser_->navigations.size(), 1u);
        EXPECT_EQ(browser_->navigations[0].rfind("https://vm.corp.example/a", 0), 0u) << browser_->navigations[0];
        impl->clearAuthQueueAndTimers();
        pump();
    }
}

// Lifetimes from the server at and beyond 32 bits: the refresh timer stays at
// the one-hour cap (the lifetime is clamped before the arithmetic) and the
// stored expiry is the 32-bit field's last second, so the fresh token counts
// as valid instead of expired.
TEST_F(SingleSignOnResults, HugeLifetimesKeepTheHourCapAndAnExpiryThatHasNotPassed) {
    setUser("alice", "");
    sso(1000, "https://cc1.corp.example/a");
    // The first value is the largest signed 32-bit number, and the second does not fit into 64
    // bits either. Both must end in the same stored values.
    for (const std::string lifetime : {"2147483647", "99999999999999999999"}) {
        SCOPED_TRACE(lifetime);
        profiles_->setCredentialsNeedsToBeRefreshed(1000, true);
        auto impl = engine();
        whoAmI_->users = {"alice"};
        answers_.clear();
        impl->authenticatePrimaryCredential(1000, recorder(answers_), [](bool) {});
        impl->gotOAuthTokenInResult(std::make_shared<OAuthToken>(
            draxel::SecureString("https://app.example/cb#access_token=" + kAccess + "&expires_in=" + lifetime)));
        pump();
        EXPECT_EQ(answers_, (std::vector<std::vector<std::uint32_t>>{{}}));
        EXPECT_EQ(timer_->ms(1000), 3600000);
        // Adding the current time to such a lifetime would overflow the 32-bit field and could
        // make the expiry look long past, so it stops at 2147483647.
        EXPECT_EQ(profiles_->getExpiryTime(1000), 2147483647);
        EXPECT_EQ(profiles_->getExpiresIn(1000), 2147483647);
        EXPECT_TRUE(impl->getUnverifiedAuthenticatorIdsNeedRefresh().empty());
        impl->clearAuthQueueAndTimers();
        pump();
    }
    // Every percentage reaches the cap for a lifetime past 100 hours.
    config_->setConfig(L"SSO_TTL_REFRESH_PERCENTAGE", L"1");
    auto impl = engine();
    // Multiplying the largest long by a percentage before clamping would overflow.
    impl->keepRefreshed(1000, std::numeric_limits<long>::max());
    EXPECT_EQ(timer_->ms(1000), 3600000);
    // 1% of 360000 s is exactly the 3600 s cap, and 1% of 7200 s is 72 s, which shows that the
    // small percentage is really in use.
    impl->keepRefreshed(1000, 360000);
    EXPECT_EQ(timer_->ms(1000), 3600000);
    impl->keepRefreshed(1000, 7200);
    EXPECT_EQ(timer_->ms(1000), 72000);
}

}  // namespace ssoengine
