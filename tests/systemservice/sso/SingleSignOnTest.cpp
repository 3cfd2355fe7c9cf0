// The single sign-on engine over the real system service (its user profile
// manager as credentials provider), the real SSO store, discovery source,
// requests and edge state wrapper, with a browser that records what it is
// asked. The test thread is the services dispatcher: it pumps the tasks.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SsoAuthorizeSupport.h"
#include "SsoEngineFixture.h"
#include "configservice/ConfigService.h"
#include "draxel/TimeSource.h"
#include "draxellogger/DraxelLogger.h"
#include "locationdiscovery/ssodiscovery/EdgeStateWrapper.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "sso/EdgeAuthorizeUrlTransform.h"
#include "sso/SSODiscoverySource.h"
#include "sso/SingleSignOn.h"
#include "sso/SingleSignOnImpl.h"
#include "system/UserProfileManager.h"
#include "systemservice/BrowserListener.h"
#include "systemservice/Credentials.h"
#include "systemservice/ServiceEvent.h"
#include "systemservice/records/ConfigurationServiceProviderImpl.h"
#include "systemservice/records/SSOBrowser.h"
#include "systemservice/records/SingleSignOnAuthenticationInfoStoreImpl.h"
#include "systemservice/service/SystemServiceImpl.h"

namespace ssoengine {

using namespace DraxelUnified;
using Type = SsoRequestTypeEnum;

// The limit is five requests per id within 1000 ms, measured on the fixture's clock, so the
// outcome doesn't depend on how fast the test runs.
TEST_F(SingleSignOnTest, ThrottleRefusesTheSixthWithinTheWindowAndAcceptsOnceTheOldestAgesOut) {
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    auto impl = makeImpl(5, 1000);
    const std::string refused = "Automated SSO Processing for 1000 throttled due to excessive retries";
    // Each request ends at once (no authorize URL, no browser), so each passes
    // the queue rules.
    for (int i = 0; i < 5; ++i) {
        // The five requests fall at 0, 100, 200, 300 and 400 ms. As each one ends before the next
        // is added, the queue size logged is 1 each time and doesn't climb.
        impl->appendAndAuthenticate(1000, Type::SECONDARY);
        clock_->advance(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(capture.count("Queue size now: 1"), 5u);
    EXPECT_FALSE(capture.contains(refused));
    // The clock stands at 500 ms, with five requests inside the window, so this sixth one is
    // refused.
    impl->appendAndAuthenticate(1000, Type::SECONDARY);
    EXPECT_EQ(capture.count(refused), 1u);
    bool errorLevel = false;
    for (const auto& record : capture.records()) {
        if (record.message.find(refused) != std::string::npos) errorLevel = record.level == draxellogger::Level::Error;
    }
    EXPECT_TRUE(errorLevel);
    // The oldest time is 1000 ms old only now.
    clock_->advance(std::chrono::milliseconds(500));
    // At 1000 ms the recent requests of 1000 would still fill a shared window. Id 2000 passes,
    // which shows that the times are kept per id.
    EXPECT_FALSE(impl->throttleAuthorizeRequests(2000));
    clock_->advance(std::chrono::milliseconds(1));
    // At 1001 ms the request of 0 ms has aged out, but those of 100, 200, 300 and 400 and the
    // refused one of 500 still make five, so this one is refused as well.
    impl->appendAndAuthenticate(1000, Type::SECONDARY);
    EXPECT_EQ(capture.count(refused), 2u);  // the refused one counts too
    clock_->advance(std::chrono::milliseconds(200));
    // At 1201 ms the times 100 and 200 are more than 1000 ms old. That leaves 300, 400, 500 and
    // 1001, four in all, and the request is accepted.
    impl->appendAndAuthenticate(1000, Type::SECONDARY);
    // Five from the loop and the last one; the two refused requests never reached the queue.
    EXPECT_EQ(capture.count("Queue size now: 1"), 6u);
    pump();
}

TEST_F(SingleSignOnTest, AnIdAlreadyQueuedIsQueuedAgainOnlyForAStateExpiringRequest) {
    store_->addSSOEnabledServicesInfo(1000, true, false, false, {"https://cc1.corp.example/a"});
    auto sso = makeEngine();
    // The type being processed, the type added for the same id meanwhile, and whether the second
    // one has to wait in the queue.
    struct Case {
        Type::SsoRequestType current;
        Type::SsoRequestType added;
        bool queued;
    };
    for (const Case& c : {Case{Type::SECONDARY, Type::TIMED, false}, Case{Type::SECONDARY, Type::SECONDARY, false},
                          Case{Type::SECONDARY, Type::UNVERIFIED_TOKEN, true},
                          Case{Type::UNVERIFIED_TOKEN, Type::UNVERIFIED_TOKEN, false},
                          Case{Type::TIMED, Type::UNVERIFIED_TOKEN, true}}) {
        // A new engine part per case keeps queue and throttle times from carrying over. Two
        // requests stay well under the limit of five, so a refusal here comes from the queue rule
        // and not from the throttle.
        auto impl = makeImpl(5, 120000);
        // This browser notes the navigation but reports no result, which keeps the first request
        // current while the second is added.
        auto browser = std::make_shared<RecordingBrowser>();
        impl->setSSOBrowser(browser, sso);
        impl->appendAndAuthenticate(1000, c.current);  // navigating: stays current
        ASSERT_EQ(browser->navigations.size(), 1u);
        impl->appendAndAuthenticate(1000, c.added);
        // The size counts waiting requests without the current one, so an accepted second request
        // gives 1 and a dropped one 0.
        EXPECT_EQ(impl->getQueueSize(), c.queued ? 1u : 0u)
            << static_cast<int>(c.current) << " then " << static_cast<int>(c.added);
        impl->clearAuthQueueAndTimers();
    }
    auto impl = makeImpl(5, 120000);
    // Id 0 is turned away even with the one type that the cases above let through. The engine also
    // reports 0 as its current service when nothing is running.
    EXPECT_FALSE(impl->shouldServiceBeQueued(
        0, std::make_shared<SSOAuthorizeRequest>(std::vector<unsigned int>{0}, source_, Type::UNVERIFIED_TOKEN)));
    pump();
}

// Pins the limit from both sides: 50 ids in one request draw the 600, 49 do not.
TEST_F(SingleSignOnTest, FiftyServiceIdsEndWith600AndFortyNineAreProcessed) {
    auto sso = makeEngine();
    std::vector<std::vector<std::uint32_t>> answers;
    sso->reAuthenticateCredentials(range(3000, 50), recorder(answers), true);
    sso->reAuthenticateCredentials(range(4000, 49), recorder(answers), true);
    pump();
    ASSERT_EQ(answers.size(), 2u);
    // 600 for the request, then each remaining id ends without URL or browser.
    ASSERT_EQ(answers[0].size(), 50u);
    EXPECT_EQ(answers[0][0], 600u);
    // The 600 takes the place of one id and the other 49 end with 400 each, so the answer still
    // has 50 entries for 50 ids.
    EXPECT_EQ(std::count(answers[0].begin(), answers[0].end(), 400u), 49);
    EXPECT_EQ(answers[1], std::vector<std::uint32_t>(49, 400u));
}

// The store holds no entry for 1404 here, so the outcome hangs on the edge state: 607 while it is
// absent, 400 once it is installed. Pumping in between settles the first request under the old
// state.
TEST_F(SingleSignOnTest, VoicemailWithoutUrlWaitsForTheEdgeConfigurationThenFailsToLoad) {
    auto sso = makeEngine();
    sso->setSSOBrowser(std::make_shared<RecordingBrowser>());
    std::vector<std::vector<std::uint32_t>> answers;
    sso->authenticatePrimaryCredential(1404, recorder(answers), [](bool) {});
    pump();
    installEdgeState(true, false, true);
    sso->authenticatePrimaryCredential(1404, recorder(answers), [](bool) {});
    pump();
    EXPECT_EQ(answers, (std::vector<std::vector<std::uint32_t>>{{607}, {400}}));
}

TEST_F(SingleSignOnTest, CancelDuringANavigationAnswersOnceWith601AndAutomaticFlowsCannotBeCancelled) {
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    // The login hint puts a user name into the URL, so that the log check below has something to
    // find if the URL were logged unmasked.
    store_->addSSOEnabledServicesInfo(1000, true, false, false, {"https://cc1.corp.example/a?login_hint=alice"});
    auto sso = makeEngine();
    auto browser = std::make_shared<RecordingBrowser>();
    sso->setSSOBrowser(browser);
    // Handing over the browser also registers the engine's listener with it. The test later plays
    // the browser by calling that listener.
    ASSERT_TRUE(browser->listener);
    std::vector<std::vector<std::uint32_t>> answers;
    sso->authenticatePrimaryCredential(1000, recorder(answers), [](bool) {});
    // No pump is needed first: on the dispatcher thread the navigation starts within the call
    // itself.
    ASSERT_EQ(browser->navigations.size(), 1u);
    EXPECT_TRUE(capture.contains("about to navigate to: "));
    for (const auto& message : capture.messages()) {
        EXPECT_EQ(message.find("alice"), std::string::npos) << message;
    }
    EXPECT_EQ(sso->getCurrentService(), 1000u);
    sso->cancelSingleSignOn();
    pump();
    // The browser reports late, after the cancel. The request already has its 601, so this result
    // must not produce a second answer.
    browser->listener->SecureOnNavigationCompleted(NavigationResultEnum::FailedWith4xx,
                                                   draxel::SecureString("https://cc1.corp.example/a"),
                                                   draxel::SecureString("<html></html>"));
    pump();
    EXPECT_EQ(answers, (std::vector<std::vector<std::uint32_t>>{{601}}));
    // The cancel answered the request and ended the wait for the browser.
    EXPECT_TRUE(capture.contains("Navigation not allowed as NavigateTo has not been called"));

    // A secondary (automatic) sign-on is not cancelled.
    sso->authenticateSecondaryCredentials({1000});
    // The second navigation proves that the cancel left the engine free to start another sign-on
    // for the same id.
    ASSERT_EQ(browser->navigations.size(), 2u);
    sso->cancelSingleSignOn();
    EXPECT_TRUE(capture.contains("isAutomaticUserUnattendedFlow so not cancelling"));
    // Had the cancel worked, this result would be turned away like the late one above. Instead it
    // is processed, and with a single URL in the store no failover is left to try.
    browser->listener->SecureOnNavigationCompleted(NavigationResultEnum::FailedWith5xx,
                                                   draxel::SecureString("https://cc1.corp.example/a"),
                                                   draxel::SecureString("<html></html>"));
    pump();
    // Not cancelled: the failed navigation ends the automatic flow's service.
    EXPECT_TRUE(capture.contains("noTokenInResult called and have tried all failover urls"));
    // The secondary call takes no callback, so the count stays at the one answer from the
    // cancelled sign-on.
    EXPECT_EQ(answers.size(), 1u);
}

// Refused and accepted requests can both answer 400, so the answer alone doesn't tell them apart;
// the log message does.
TEST_F(SingleSignOnTest, ReAuthenticationSuitabilityAndEveryCallerGetsItsAnswer) {
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    auto sso = makeEngine();
    const std::string refused = "Failed to call authorizeNext due to no suitable authorize url";
    // Without edge, 1001 on its own is unsuitable, but one suitable id such as 1000 beside it lets
    // the whole request through. An empty list is accepted too and is answered with an empty list.
    struct Case {
        std::vector<unsigned int> ids;
        bool suitable;
        std::vector<std::uint32_t> answer;
    };
    // Edge not initialised; no URLs and no browser, so accepted ids end with 400.
    for (const Case& c : {Case{{1001}, false, {400}}, Case{{1001, 1000}, true, {400, 400}}, Case{{1800}, true, {400}},
                          Case{{1000}, true, {400}}, Case{{}, true, {}}}) {
        // The capture spans all cases, so a refusal logged for the first one would otherwise be
        // found again in the following ones.
        capture.clear();
        std::vector<std::vector<std::uint32_t>> answers;
        sso->reAuthenticateCredentials(c.ids, recorder(answers), false);
        pump();
        EXPECT_EQ(capture.contains(refused), !c.suitable) << c.ids.size();
        // The callback runs exactly once per request, also when the request is refused or names no
        // ids.
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0], c.answer);
    }
}

TEST_F(SingleSignOnTest, AuthenticateDiscardsTheQueue) {
    store_->addSSOEnabledServicesInfo(1000, true, false, false, {"https://cc1.corp.example/a"});
    auto sso = makeEngine();
    auto browser = std::make_shared<RecordingBrowser>();
    sso->setSSOBrowser(browser);
    std::vector<std::vector<std::uint32_t>> answers;
    // This sign-on navigates and stays current, since the browser reports nothing back, so the
    // 1800 added next has to wait.
    sso->authenticatePrimaryCredential(1000, recorder(answers), [](bool) {});
    sso->reAuthenticateCredentials({1800}, recorder(answers), false);
    EXPECT_EQ(sso->getImpl()->getQueueSize(), 1u);
    // A new primary sign-on replaces the current one and drops the waiting 1800. The same id
    // navigates a second time, which makes two navigations with an empty queue.
    sso->authenticatePrimaryCredential(1000, recorder(answers), [](bool) {});
    EXPECT_EQ(sso->getImpl()->getQueueSize(), 0u);
    EXPECT_EQ(browser->navigations.size(), 2u);
    sso->clearAuthQueueAndTimers();
    // Clearing also gives up the current request, not just the waiting ones, and 0 stands for no
    // current service.
    EXPECT_EQ(sso->getCurrentService(), 0u);
    pump();
}

// Walks one engine through several credential states in turn. The steps build on each other: later
// checks rely on the store entries and modes set earlier, so reordering them changes the results.
TEST_F(SingleSignOnTest, ModesTransformsAndNeedRefreshLists) {
    setUser("alice", "");
    auto sso = makeEngine();
    auto impl = sso->getImpl();
    store_->addSSOEnabledServicesInfo(1000, true, false, false, {"https://cc1.corp.example/a"});
    store_->addSSOEnabledServicesInfo(1201, true, false, false, {"https://m.example.com/a"});
    store_->addSSOEnabledServicesInfo(1404, true, true, false, {"https://vm.corp.example/a"});
    pump();
    // Password credentials move to SSO: 1201 to mode 1, the others to 2.
    impl->setCredentialAuthorizationMode(1000);
    impl->setCredentialAuthorizationMode(1201);
    EXPECT_EQ(profiles_->getCredentialsForAuthenticator(1000)->getAuthorizationMode(),
              CredentialsAuthorizationModeEnum::OAuth_SSO);
    // The switch to SSO keeps the user name and changes the mode alone.
    EXPECT_EQ(profiles_->getCredentialsForAuthenticator(1000)->getUsername(), "alice");
    EXPECT_EQ(profiles_->getCredentialsForAuthenticator(1201)->getAuthorizationMode(),
              CredentialsAuthorizationModeEnum::Nubra_SSO);
    // Already in an SSO mode: untouched.
    profiles_->updateCredentials("bob", draxel::SecureString(), CredentialsAuthorizationModeEnum::Nubra_SSO, 1000,
                                 false);
    impl->setCredentialAuthorizationMode(1000);
    EXPECT_EQ(profiles_->getCredentialsForAuthenticator(1000)->getAuthorizationMode(),
              CredentialsAuthorizationModeEnum::Nubra_SSO);

    // Token reuse of 1404 leaves it out of the need-refresh list.
    EXPECT_EQ(sso->getSSOEnabledAuthenticatorIds().size(), 3u);
    const auto needRefresh = sso->getAuthenticatorIdsNeedRefresh();
    EXPECT_EQ(std::count(needRefresh.begin(), needRefresh.end(), 1404u), 0);
    EXPECT_EQ(needRefresh.size(), 2u);
    EXPECT_TRUE(profiles_->getCredentialsForAuthenticator(1404)->getIsTokenReuse());

    // Expiry equal to now counts as expired.
    profiles_->updateCredentials("alice", draxel::SecureString(), CredentialsAuthorizationModeEnum::OAuth_SSO, 1201,
                                 true);
    profiles_->updateCredentials("alice", draxel::SecureString(), CredentialsAuthorizationModeEnum::OAuth_SSO, 1000,
                                 true);
    // The time is read once and used for both. 1000 expires an hour ahead and 1201 at this very
    // second; should the real clock move on before the query, 1201 is still expired, so the check
    // doesn't depend on timing.
    const long now = static_cast<long>(draxel::TimeSource::real()->wallSeconds());
    profiles_->setExpiryTime(now + 3600, 1000);
    profiles_->setExpiryTime(now, 1201);
    EXPECT_EQ(sso->getUnverifiedAuthenticatorIdsNeedRefresh(), std::vector<unsigned int>{1201});
    EXPECT_TRUE(sso->isSSOAuthenticatorCredentialUnverified());

    // Token reuse transforms: without edge, 1001 reads as 2100; 1000 stays.
    profiles_->setCredentialsTokenReuse(1001, true);
    profiles_->setCredentialsTokenReuse(1000, true);
    EXPECT_EQ(impl->transfromAuthIdsOnOAuth(1001), 2100u);
    EXPECT_EQ(impl->transfromAuthIdsOnOAuth(1000), 1000u);
    EXPECT_EQ(impl->transfromAuthIdsOnOAuth(1800), 1800u);
    installEdgeState(true, false, true);
    // With edge installed, the same flagged id that stayed 1000 a moment ago now reads as 1001.
    EXPECT_EQ(impl->transfromAuthIdsOnOAuth(1000), 1001u);
    EXPECT_EQ(impl->transfromAuthIdsOnOAuth(1800), 1800u);  // no token reuse
    pump();
}

TEST_F(SingleSignOnTest, SsoEnabledSettingAndAQueryFromAWorkerSeesTheChange) {
    setUser("alice", "");
    auto sso = makeEngine();
    store_->addSSOEnabledServicesInfo(1000, true, false, false, {"https://cc1.corp.example/a"});
    // Here the SSO flag is off and token reuse is on, so the two can be queried separately below.
    store_->addSSOEnabledServicesInfo(1404, false, true, false, {"https://vm.corp.example/a"});
    pump();
    std::atomic<bool> answer{false};
    std::atomic<bool> seen{false};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // This query does more than read: it also moves the credentials of 1000 to SSO. Off the
        // dispatcher it waits for that change to be made there, so the test thread has to keep
        // pumping meanwhile.
        answer = sso->isAuthenticatorSSOEnabled(1000);
        // The query returns once the change is made on the dispatcher.
        seen = profiles_->getCredentialsForAuthenticator(1000)->getAuthorizationMode() ==
               CredentialsAuthorizationModeEnum::OAuth_SSO;
        // Set last, so once the loop below sees it, the other two results have been stored.
        done = true;
    });
    // Joining the worker before this loop would deadlock: the worker waits for a dispatcher task
    // that just this thread can run.
    while (!done) {
        factory_->getServicesDispatcher()->waitForDispatcherTask(50);
        pump();
    }
    worker.join();
    EXPECT_TRUE(answer);
    EXPECT_TRUE(seen);

    // Turning the setting off overrides the store, which still lists 1000 as enabled. Token reuse
    // of 1404 doesn't depend on the setting and stays on.
    config_->setConfig(L"SSO_ENABLED", L"False");
    EXPECT_FALSE(sso->getIsSSOEnabledFromConfig());
    EXPECT_FALSE(sso->isAuthenticatorSSOEnabled(1000));
    EXPECT_TRUE(sso->isAuthenticatorTokenReuseEnabled(1404));
    EXPECT_FALSE(sso->isSSOEnabled());
    pump();
}

// A store change on a discovery thread reaches onAuthenticatorUpdated while
// the dispatcher is busy calling into the store: the update is posted, so
// neither waits for the other.
TEST_F(SingleSignOnTest, AnUpdateFromADiscoveryThreadDoesNotWaitOnTheDispatcher) {
    setUser("alice", "");
    auto sso = makeEngine();
    // Connects the engine to store changes; the update made on the discovery thread reaches it
    // through this registration.
    sso->registerDiscoverySourceObserver();
    std::atomic<bool> done{false};
    std::thread discovery([&] {
        store_->addSSOEnabledServicesInfo(1000, true, false, false, {"https://cc1.corp.example/a"});
        done = true;
    });
    // This join is the real check. If the update waited for the dispatcher, the thread would never
    // end, because this thread is the dispatcher and is blocked here.
    discovery.join();  // returns without the dispatcher having pumped
    EXPECT_TRUE(done);
    pump();
    // The new mode is checked after the pump, since the posted update needs it to run.
    EXPECT_EQ(profiles_->getCredentialsForAuthenticator(1000)->getAuthorizationMode(),
              CredentialsAuthorizationModeEnum::OAuth_SSO);
    sso->removeDiscoverySourceObserver();
    sso->clearAuthQueueAndTimers();
}

}  // namespace ssoengine

namespace ssoengine {

// The two entry points treat a foreign thread differently: appending moves itself over to the
// dispatcher, while authorizeNext throws.
TEST_F(SingleSignOnTest, OffTheDispatcherAppendIsRepostedAndTheLoopRefusesTheCaller) {
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    auto impl = makeImpl(5, 120000);
    std::atomic<bool> refused{false};
    std::thread worker([&] {
        impl->appendAndAuthenticate(1000, Type::SECONDARY);
        // The exception has to be caught inside the worker, as one that leaves a thread function
        // ends the process through std::terminate.
        try {
            impl->authorizeNext();
        } catch (const std::exception&) {
            refused = true;
        }
    });
    // The join comes before any pump, so the re-posted task is still pending and the log can be
    // checked for the absence of queue activity.
    worker.join();
    EXPECT_TRUE(refused);
    EXPECT_TRUE(capture.contains("Switching thread to UI"));
    EXPECT_FALSE(capture.contains("Queue size now: 1"));
    pump();  // the re-posted "appendAndAuthenticate" runs here
    EXPECT_TRUE(capture.contains("Queue size now: 1"));
}

}  // namespace ssoengine
