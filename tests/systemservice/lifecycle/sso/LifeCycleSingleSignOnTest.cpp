// Single sign-on during sign-in through the real life cycle and engine:
// the call-control node's SSO routes answer the scripted browser, the
// engine verifies the token with the node's who-am-I, and the start-up
// handler logs in with the stored single sign-on credentials.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "DiscoveryHandlerImpl.h"
#include "LifeCycleSiteFixture.h"
#include "ScriptedBrowser.h"
#include "ServiceEventImpl.h"
#include "draxel/TimeSource.h"
#include "draxellogger/DraxelLogger.h"
#include "system/UserProfileManager.h"
#include "systemservice/Credentials.h"
#include "systemservice/LifeCycleCapabilities.h"
#include "systemservice/StartupHandler.h"
#include "systemservice/records/SingleSignOnAuthenticationInfoStoreImpl.h"
#include "systemservice/records/StartupHandlerCallback.h"
#include "systemservice_interface/RefreshTokenAboutToExpirePromptCallback.h"
#include "systemservice_interface/SSOSessionExpiryPromptCallback.h"

namespace lifecycletest {
namespace {

using DraxelUnified::LifeCycleStateEnum;
using DraxelUnified::SingleSignOnSessionStateEnum;
using States = std::vector<LifeCycleStateEnum::LifeCycleState>;

const std::string kRedirect = "https://app.redirect.lan/cb";
const std::string kAccess(64, 'c');

class CountingPrompt : public DraxelUnified::SSOSessionExpiryPromptCallback {
public:
    void OnSSOSessionExpiryPromptRequired() override { ++calls; }
    int calls = 0;
};

class RecordingStartupCallback : public DraxelUnified::StartupHandlerCallback {
public:
    void OnSystemStarted() override {}
    void OnSystemStopped() override { ++stopped; }
    void OnSystemLoggedIn() override {}
    void OnSystemLoggedOut() override {}
    void OnSystemStartFailed(DraxelUnified::ServiceEventVectorPtr) override {}
    void OnSystemLoginFailed(DraxelUnified::ServiceEventVectorPtr) override {}
    int stopped = 0;  // dispatcher thread
};

class CountingRefreshPrompt : public DraxelUnified::RefreshTokenAboutToExpirePromptCallback {
public:
    void OnRefreshTokenAboutToExpirePromptRequired() override { ++calls; }
    std::atomic<int> calls{0};
};

class LifeCycleSingleSignOnTest : public LifeCycleSiteTest {
protected:
    void SetUp() override {
        LifeCycleSiteTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(CallControlSite::nameWrapperActive()) << "nss_wrapper is not active";
        // The stored single sign-on credentials carry no password.
        authenticator = zarviktest::injectTestAuthenticator(factory(), 1000, "jo", draxel::SecureString());
        authorize = site().url(kNode, 8443, "/ssosp/oauth/authorize");
        site().route(kNode, "/ssosp/oauth/authorize",
                     redirect(kRedirect + "#access_token=" + kAccess + "&token_type=Bearer&expires_in=3600"));
        site().route(kNode, CallControlSite::kWhoAmIPath, CallControlSite::whoAmIAnswer("jo", kAccess));
        // After the sign-on the user's queries carry the token.
        SiteRoute user = SiteRoute::answer(
            200, "<user><userId>jo</userId><serviceProfile uri=\"http://tftp.cc.lan:6970/SPA.cnf.xml\"/></user>");
        user.bearer = kAccess;
        site().route(kNode, "/corvix-yelt/user/jo", user);
        SiteRoute devices = SiteRoute::answer(
            200, CallControlSite::homeYeltDeviceListAnswer({{"Morvane Unified Draxelworks", "CSFJO"}}));
        devices.bearer = kAccess;
        site().route(kNode, "/corvix-yelt/user/jo/devices", devices);
        auto store = system->getDiscoveryHandlerImpl()->getSSOAuthInfoStoreImpl();
        ASSERT_TRUE(store);
        store->addSSOEnabledServicesInfo(1000, true, false, false, {authorize});
        browser = std::make_shared<zarviktest::ScriptedBrowser>(factory(), authority().rootCertificate(), kRedirect);
        states = std::make_shared<StateRecorder>(lifeCycle);
        lifeCycle->addObserver(std::weak_ptr<DraxelUnified::LifeCycleObserver>(states));
    }
    void TearDown() override {
        if (lifeCycle && states) lifeCycle->removeObserver(std::weak_ptr<DraxelUnified::LifeCycleObserver>(states));
        browser.reset();
        LifeCycleSiteTest::TearDown();
    }
    // The credentials turn unverified and the engine's unattended refresh
    // gets no token from the page: the engine reports the session expired.
    void expireThroughTheEngine() {
        site().route(kNode, "/ssosp/oauth/authorize", SiteRoute::answer(200, "<html><form>sign in</form></html>"));
        system->getUserProfileManager()->verifyCredentials(1000, false);
        ASSERT_TRUE(zarviktest::waitFor(
            [&] {
                pump();
                return lifeCycle->getSSOSessionState() == SingleSignOnSessionStateEnum::EXPIRED;
            },
            std::chrono::seconds(60)));
        settle();
    }
    // A first sign-on through the page, then Stop: the next Start is a fast
    // login of a single sign-on service.
    void signOnThenStop() {
        lifeCycle->setSSOBrowser(browser);
        auto first = newCallback();
        ASSERT_EQ(signIn(first), Strings{"signedIn"});
        lifeCycle->Stop();
        ASSERT_TRUE(waitForOutcome(first, 2));
        ASSERT_TRUE(system->getFastLoginEnabled());
    }
    static SiteRoute redirect(const std::string& location) {
        SiteRoute route;
        route.status = 302;
        route.headers.emplace_back("Location", location);
        return route;
    }

    std::string authorize;
    std::shared_ptr<zarviktest::ScriptedBrowser> browser;
    std::shared_ptr<StateRecorder> states;
};

// The discovery asks for credentials of 1000, a service of single sign-on:
// without a browser the attempt asks for one; with it the page signs on, the
// completion runs discovery again (no login before it), which then finds
// 1000 with the stored tokens and the start-up handler logs in.
TEST_F(LifeCycleSingleSignOnTest, NoBrowserAsksForOneThenTheNextStartSignsOnAndLogsIn) {
    auto first = newCallback();
    EXPECT_EQ(signIn(first), Strings{"browser"});
    EXPECT_EQ(lifeCycle->getState(), LifeCycleStateEnum::SIGNEDOUT);

    lifeCycle->setSSOBrowser(browser);
    auto second = newCallback();
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    EXPECT_EQ(signIn(second), Strings{"signedIn"});
    EXPECT_EQ(states->states,
              (States{LifeCycleStateEnum::DISCOVERING, LifeCycleStateEnum::SIGNEDOUT, LifeCycleStateEnum::DISCOVERING,
                      LifeCycleStateEnum::SIGNINGIN, LifeCycleStateEnum::SIGNEDIN}));
    EXPECT_EQ(capture.count("singleSignOnDoneAfterCredentialsRequired - Callback received"), 1u);
    EXPECT_EQ(capture.count("OnDiscoveryFinished - Callback received"), 1u) << "discovery ran again";
    EXPECT_EQ(authenticator->authenticated(), 1) << "one login, after the second discovery";
    EXPECT_EQ(lifeCycle->getSSOSessionState(), SingleSignOnSessionStateEnum::ESTABLISHED);
    const auto credentials = system->GetCredentialsForService(1000);
    EXPECT_EQ(credentials->getUsername(), "jo");
    EXPECT_EQ(credentials->getAuthorizationMode(), DraxelUnified::CredentialsAuthorizationModeEnum::OAuth_SSO);
    // The secondary services: 1000 holds its token already.
    EXPECT_TRUE(capture.contains("creds oauth not empty for cred 1000"));
    EXPECT_FALSE(lifeCycle->getLifeCycleCapabilities()->getCanCancelSingleSignOn());
    ASSERT_EQ(browser->calls().size(), 1u);
    EXPECT_EQ(browser->calls()[0].what.rfind("NavigateTo " + authorize, 0), 0u) << browser->calls()[0].what;
}

// The page stays (a sign-in form) and is shown; then the attempt ends by
// the row: the user cancels (the page is hidden, the engine completes with
// 601), coming from nowhere or from the e-mail address screen (an attempt
// whose start-up failed sent the user there); or the completion arrives
// through the life cycle's pass-through with 601 among other events (the
// others are not shown), or as a success that left the credentials empty
// (event 600).
enum class End { Cancel, CancelledWithOthers, EmptyCredentials };
struct CancelRow {
    const char* name;
    bool fromEmailScreen;
    End end;
    Strings outcome;
    States states;
};

class LifeCycleCancelTest : public LifeCycleSingleSignOnTest, public ::testing::WithParamInterface<CancelRow> {};

TEST_P(LifeCycleCancelTest, ShownPageEndsByTheRow) {
    const CancelRow& row = GetParam();
    site().route(kNode, "/ssosp/oauth/authorize", SiteRoute::answer(200, "<html><form>sign in</form></html>"));
    lifeCycle->setSSOBrowser(browser);
    {
        draxellogger::LogCapture capture(draxellogger::Level::Warning);
        lifeCycle->CancelSingleSignOn();
        EXPECT_TRUE(capture.contains("CancelSingleSignOn called while capability is unavailable"));
    }
    if (row.fromEmailScreen) {
        writeResources(false);
        ASSERT_EQ(signIn(newCallback()), Strings{"email [6]"});
        writeResources(true);
    }
    states->states.clear();
    auto callback = newCallback();
    lifeCycle->Start(callback);
    ASSERT_TRUE(zarviktest::waitFor(
        [&] {
            pump();
            return lifeCycle->getState() == LifeCycleStateEnum::BROWSER_DISPLAYED;
        },
        std::chrono::seconds(60)));
    EXPECT_TRUE(lifeCycle->getLifeCycleCapabilities()->getCanCancelSingleSignOn());
    switch (row.end) {
        case End::Cancel:
            lifeCycle->CancelSingleSignOn();
            break;
        case End::CancelledWithOthers: {
            auto events = std::make_shared<DraxelUnified::ServiceEventVector>();
            for (const std::uint32_t code : {500u, 601u}) {
                events->push_back(std::make_shared<DraxelUnified::ServiceEventImpl>(
                    factory(), code, 1000, DraxelUnified::ServiceEventSeverityEnum::ServiceEventSeverity(3), true,
                    true));
            }
            lifeCycle->singleSignOnDoneAfterCredentialsRequired(events);
            break;
        }
        case End::EmptyCredentials:
            lifeCycle->singleSignOnDoneAfterDiscoverySuccess(std::make_shared<DraxelUnified::ServiceEventVector>());
            break;
    }
    ASSERT_TRUE(waitForOutcome(callback));
    EXPECT_EQ(callback->calls, row.outcome);
    EXPECT_EQ(states->states, row.states);
    EXPECT_EQ(lifeCycle->getSSOSessionState(), SingleSignOnSessionStateEnum::NONE);
    EXPECT_FALSE(lifeCycle->getLifeCycleCapabilities()->getCanCancelSingleSignOn());

    // A shown report outside a sign-on is logged and changes nothing.
    draxellogger::LogCapture capture(draxellogger::Level::Error);
    lifeCycle->singleSignOnBrowserDisplayed(true);
    EXPECT_TRUE(capture.contains("BrowserDisplayed Callback received while not signing in"));
    EXPECT_EQ(lifeCycle->getState(), LifeCycleStateEnum::SIGNEDOUT);
}

const States kShownThenHidden{LifeCycleStateEnum::DISCOVERING, LifeCycleStateEnum::SIGNINGIN,
                              LifeCycleStateEnum::BROWSER_DISPLAYED, LifeCycleStateEnum::SIGNINGIN,
                              LifeCycleStateEnum::SIGNEDOUT};

INSTANTIATE_TEST_SUITE_P(
    Rows, LifeCycleCancelTest,
    ::testing::Values(CancelRow{"CancelFromNowhere", false, End::Cancel, {"signIn []"}, kShownThenHidden},
                      CancelRow{"CancelFromTheEmailScreen", true, End::Cancel, {"email []"}, kShownThenHidden},
                      CancelRow{"CancelledWithOthers",
                                false,
                                End::CancelledWithOthers,
                                {"signIn []"},
                                {LifeCycleStateEnum::DISCOVERING, LifeCycleStateEnum::SIGNINGIN,
                                 LifeCycleStateEnum::BROWSER_DISPLAYED, LifeCycleStateEnum::SIGNEDOUT}},
                      CancelRow{"EmptyCredentials", false, End::EmptyCredentials, {"signIn [600]"}, kShownThenHidden}),
    [](const ::testing::TestParamInfo<CancelRow>& info) { return std::string(info.param.name); });

// The cloud identity service (1800) signs on too, and the profile address
// is a generated one: a user moved from the cloud messaging service. The
// attempt ends on the e-mail screen with a reset pending, and the next
// Start resets first. Unless "Is_Nubra_SSO_IDP" is "true": then neither the
// migration check nor the cloud-identity branch is taken.
class LifeCycleMigrationTest : public LifeCycleSingleSignOnTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LifeCycleMigrationTest, GeneratedAddressInTheCloudIdentityFlow) {
    const bool nubraIdp = GetParam();
    if (nubraIdp) set(L"Is_Nubra_SSO_IDP", L"true");
    auto store = system->getDiscoveryHandlerImpl()->getSSOAuthInfoStoreImpl();
    store->addSSOEnabledServicesInfo(1800, true, false, false, {authorize});
    ASSERT_TRUE(system->GetUserProfileEmailAddressWithOrigin().isGenerated());
    lifeCycle->setSSOBrowser(browser);

    draxellogger::LogCapture capture(draxellogger::Level::Info);
    auto callback = newCallback();
    lifeCycle->Start(callback);
    ASSERT_TRUE(waitForOutcome(callback));
    if (nubraIdp) {
        EXPECT_EQ(callback->calls, Strings{"signedIn"});
        EXPECT_FALSE(capture.contains("Nubra to Zuq migration detected"));
        EXPECT_FALSE(capture.contains("SSO authenticating primary credential: 1800"));
        EXPECT_FALSE(lifeCycle->getResetOnStartPending());
        return;
    }
    EXPECT_EQ(callback->calls, Strings{"email []"});
    EXPECT_TRUE(capture.contains("Nubra to Zuq migration detected, clearing user profile e-mail address"));
    EXPECT_TRUE(browser->calls().empty()) << "no page was opened";
    EXPECT_TRUE(lifeCycle->getResetOnStartPending());
    EXPECT_EQ(lifeCycle->getState(), LifeCycleStateEnum::SIGNEDOUT);

    // The next Start resets first; its callback gets the sign-in after it.
    states->states.clear();
    auto next = newCallback();
    lifeCycle->Start(next);
    ASSERT_TRUE(waitForOutcome(next));
    EXPECT_EQ(next->calls.size(), 1u);
    ASSERT_FALSE(states->states.empty());
    EXPECT_EQ(states->states.front(), LifeCycleStateEnum::RESETTING);
    EXPECT_FALSE(lifeCycle->getResetOnStartPending());
}

INSTANTIATE_TEST_SUITE_P(Idp, LifeCycleMigrationTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "NubraIdp" : "CloudIdentity");
                         });

// After a sign-on, the next Start is a fast login of a single sign-on
// service: the session is recalculated and the engine listens to the
// credentials. When they turn unverified the engine refreshes without a
// page; the page gives no token, so the engine reports the session
// expired and the user is prompted. A re-establishment by the user gets a
// token again and the session is established.
TEST_F(LifeCycleSingleSignOnTest, FastLoginThenTheEngineExpiresAndReestablishesTheSession) {
    lifeCycle->setSSOBrowser(browser);
    auto first = newCallback();
    ASSERT_EQ(signIn(first), Strings{"signedIn"});
    lifeCycle->Stop();
    ASSERT_TRUE(waitForOutcome(first, 2));
    ASSERT_TRUE(system->getFastLoginEnabled());

    auto prompt = std::make_shared<CountingPrompt>();
    lifeCycle->RegisterSSOSessionExpiryPromptCallback(prompt);
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    auto second = newCallback();
    ASSERT_EQ(signIn(second), Strings{"signedIn"});
    EXPECT_TRUE(capture.contains("Fast Login SSO so calculating SSO session status first"));
    EXPECT_EQ(lifeCycle->getSSOSessionState(), SingleSignOnSessionStateEnum::ESTABLISHED);

    // The credentials turn unverified; the engine's refresh finds no token.
    site().route(kNode, "/ssosp/oauth/authorize", SiteRoute::answer(200, "<html><form>sign in</form></html>"));
    system->getUserProfileManager()->verifyCredentials(1000, false);
    ASSERT_TRUE(zarviktest::waitFor(
        [&] {
            pump();
            return lifeCycle->getSSOSessionState() == SingleSignOnSessionStateEnum::EXPIRED;
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(prompt->calls, 1);

    // The user re-establishes the session: the page gives a token again.
    site().route(kNode, "/ssosp/oauth/authorize",
                 redirect(kRedirect + "#access_token=" + kAccess + "&token_type=Bearer&expires_in=3600"));
    lifeCycle->RestablishSSOSession();
    EXPECT_TRUE(lifeCycle->getLifeCycleCapabilities()->getCanCancelSingleSignOn());
    ASSERT_TRUE(zarviktest::waitFor(
        [&] {
            pump();
            return lifeCycle->getSSOSessionState() == SingleSignOnSessionStateEnum::ESTABLISHED;
        },
        std::chrono::seconds(60)));
    settle();
    EXPECT_FALSE(lifeCycle->getLifeCycleCapabilities()->getCanCancelSingleSignOn());
    EXPECT_EQ(prompt->calls, 1);
    EXPECT_EQ(lifeCycle->getState(), LifeCycleStateEnum::SIGNEDIN);
}

// The fast login of a single sign-on service holds back the expiry prompt
// until the start-up handler answers, and gives that hold back once,
// whatever the answer. A fast login that fails leaves no hold behind: after
// the user signs in again, an expiry prompts. A suppression that the user
// interface asked for is not used up by a sign-on: it lasts until the user
// interface lifts it.
TEST_F(LifeCycleSingleSignOnTest, AFailedFastLoginLeavesTheExpiryPromptUnsuppressed) {
    signOnThenStop();
    // The start-up handler is stopped while the discovery runs: it refuses
    // the fast login that follows.
    auto failed = newCallback();
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    lifeCycle->Start(failed);
    auto dispatcher = factory()->getServicesDispatcher();
    ASSERT_TRUE(zarviktest::waitFor(
        [&] {
            dispatcher->pumpNext();
            return lifeCycle->getState() == LifeCycleStateEnum::DISCOVERING;
        },
        std::chrono::seconds(60)));
    auto stopped = std::make_shared<RecordingStartupCallback>();
    system->getStartupHandler()->Stop(stopped);
    ASSERT_TRUE(waitForOutcome(failed));
    EXPECT_TRUE(capture.contains("Fast Login SSO so calculating SSO session status first"));
    EXPECT_TRUE(capture.contains("The current startup handler state is not ready to login"));
    EXPECT_EQ(failed->calls.size(), 1u);
    EXPECT_EQ(failed->calls[0].rfind("signIn [", 0), 0u) << failed->calls[0];
    EXPECT_EQ(stopped->stopped, 1);

    auto prompt = std::make_shared<CountingPrompt>();
    lifeCycle->RegisterSSOSessionExpiryPromptCallback(prompt);
    auto again = newCallback();
    ASSERT_EQ(signIn(again), Strings{"signedIn"});
    expireThroughTheEngine();
    EXPECT_EQ(prompt->calls, 1);
}

TEST_F(LifeCycleSingleSignOnTest, ASignOnKeepsTheSuppressionTheUserInterfaceAskedFor) {
    auto prompt = std::make_shared<CountingPrompt>();
    lifeCycle->RegisterSSOSessionExpiryPromptCallback(prompt);
    lifeCycle->SuppressSSOSessionExpiryPrompt();
    lifeCycle->setSSOBrowser(browser);
    auto callback = newCallback();
    ASSERT_EQ(signIn(callback), Strings{"signedIn"});
    expireThroughTheEngine();
    EXPECT_EQ(prompt->calls, 0) << "still suppressed by the user interface";

    const auto expiredEvents = [this] {
        std::size_t found = 0;
        for (const auto& event : *system->getServiceEvents()) found += event->getCode() == 606 ? 1 : 0;
        return found;
    };
    const std::size_t before = expiredEvents();
    lifeCycle->UnsuppressSSOSessionExpiryPrompt(true);
    settle();
    EXPECT_EQ(prompt->calls, 1);
    EXPECT_EQ(expiredEvents(), before + 1);
}

// Voicemail (1404) signs on too, but its authorize address comes with the
// edge configuration, which is not there: the engine's re-establishment
// ends with 607 alone. The session stays expired and no event is added.
TEST_F(LifeCycleSingleSignOnTest, AReestablishmentWaitingForTheEdgeConfigurationLeavesTheSessionExpired) {
    signOnThenStop();
    auto callback = newCallback();
    ASSERT_EQ(signIn(callback), Strings{"signedIn"});
    expireThroughTheEngine();
    auto store = system->getDiscoveryHandlerImpl()->getSSOAuthInfoStoreImpl();
    store->addSSOEnabledServicesInfo(1404, true, false, false, {});
    const auto voicemailEvents = [this] {
        std::size_t found = 0;
        for (const auto& event : *system->getServiceEvents()) found += event->getCode() == 607 ? 1 : 0;
        return found;
    };
    const std::size_t before = voicemailEvents();

    site().route(kNode, "/ssosp/oauth/authorize",
                 redirect(kRedirect + "#access_token=" + kAccess + "&token_type=Bearer&expires_in=3600"));
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    lifeCycle->RestablishSSOSession();
    ASSERT_TRUE(zarviktest::waitFor(
        [&] {
            pump();
            return capture.contains("Waiting for VoiceMail URL from edge config - Ignore error");
        },
        std::chrono::seconds(60)));
    settle();
    EXPECT_TRUE(capture.contains("Waiting for VoiceMail URL from edge config..."));
    EXPECT_EQ(lifeCycle->getSSOSessionState(), SingleSignOnSessionStateEnum::EXPIRED);
    EXPECT_EQ(voicemailEvents(), before);
    EXPECT_FALSE(lifeCycle->getLifeCycleCapabilities()->getCanCancelSingleSignOn());
    EXPECT_EQ(lifeCycle->getState(), LifeCycleStateEnum::SIGNEDIN);
}

// The engine's timers run on a manual clock. A refresh token (1901) whose
// prompt window is open when a fast login recreates the timers from the
// stored credentials brings the refresh-token prompt a minute later. It
// arrives while the user interface suppresses the prompts and is delivered
// once at the unsuppression.
class LifeCycleRefreshTokenPromptTest : public LifeCycleSingleSignOnTest {
protected:
    void beforeLifeCycle() override { system->setSSOTimerTimeSource(clock); }
    const std::shared_ptr<draxel::ManualTimeSource> clock = std::make_shared<draxel::ManualTimeSource>();
};

TEST_F(LifeCycleRefreshTokenPromptTest, TheEnginesTimerBringsThePromptHeldWhileSuppressed) {
    signOnThenStop();
    auto profiles = system->getUserProfileManager();
    const long now = static_cast<long>(std::time(nullptr));
    profiles->setExpiresIn(7200, 1901);
    profiles->setExpiryTime(now + 3000, 1901);
    auto prompt = std::make_shared<CountingRefreshPrompt>();
    lifeCycle->RegisterRefreshTokenAboutToExpirePromptCallback(prompt);
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    auto callback = newCallback();
    ASSERT_EQ(signIn(callback), Strings{"signedIn"});
    EXPECT_TRUE(
        capture.contains("Scheduling OAuthTimer for next refresh token about to expire prompt, lasting: 60000"));
    EXPECT_EQ(prompt->calls, 0);

    lifeCycle->SuppressSSOSessionExpiryPrompt();
    draxellogger::LogCapture debug(draxellogger::Level::Debug);
    // The timer's expiry may reach the dispatcher from another thread.
    clock->advance(std::chrono::seconds(61));
    ASSERT_TRUE(zarviktest::waitFor(
        [&] {
            pump();
            return debug.contains("Not fire RefreshTokenAboutToExpirePrompt because it is suppressed");
        },
        std::chrono::seconds(60)));
    settle();
    EXPECT_EQ(prompt->calls, 0) << "held while suppressed";
    lifeCycle->UnsuppressSSOSessionExpiryPrompt(false);
    settle();
    EXPECT_EQ(prompt->calls, 1);
    lifeCycle->SuppressSSOSessionExpiryPrompt();
    lifeCycle->UnsuppressSSOSessionExpiryPrompt(false);
    settle();
    EXPECT_EQ(prompt->calls, 1) << "delivered once";
}

}  // namespace
}  // namespace lifecycletest
