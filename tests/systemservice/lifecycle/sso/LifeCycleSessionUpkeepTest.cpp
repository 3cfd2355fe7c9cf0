// The single sign-on session after a real sign-in: the session state and
// its posted observer task, the expiry prompt with its suppression, the
// refresh-token prompt held while suppressed (and arriving on another
// thread), the prompt callback lists, the outcomes of a re-establishment,
// and the choice of the credentials that RefreshNewAccessToken refreshes.
// The engine's notifications enter through the targets setupSso installs.

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DiscoveryHandlerImpl.h"
#include "LifeCycleSiteFixture.h"
#include "ServiceEventImpl.h"
#include "draxellogger/DraxelLogger.h"
#include "system/UserProfileManager.h"
#include "systemservice/LifeCycleCapabilities.h"
#include "systemservice/records/CredentialsProvider.h"
#include "systemservice/records/SingleSignOnAuthenticationInfoStoreImpl.h"
#include "systemservice_interface/RefreshTokenAboutToExpirePromptCallback.h"
#include "systemservice_interface/SSOSessionExpiryPromptCallback.h"

namespace lifecycletest {
namespace {

using DraxelUnified::SingleSignOnSessionStateEnum;
using Session = SingleSignOnSessionStateEnum::SingleSignOnSessionState;

class CountingExpiryPrompt : public DraxelUnified::SSOSessionExpiryPromptCallback {
public:
    void OnSSOSessionExpiryPromptRequired() override { ++calls; }
    std::atomic<int> calls{0};
};

class CountingRefreshPrompt : public DraxelUnified::RefreshTokenAboutToExpirePromptCallback {
public:
    void OnRefreshTokenAboutToExpirePromptRequired() override { ++calls; }
    std::atomic<int> calls{0};
};

class SessionObserver : public StateRecorder {
public:
    using StateRecorder::StateRecorder;
    void OnSSOSessionStateChanged() override { ++sessionChanges; }
    int sessionChanges = 0;
};

class LifeCycleSessionUpkeepTest : public LifeCycleSiteTest {
protected:
    void signInWithPassword() {
        storeCredentials();
        callback = newCallback();
        ASSERT_EQ(signIn(callback), Strings{"signedIn"});
        observer = std::make_shared<SessionObserver>(lifeCycle);
        lifeCycle->addObserver(std::weak_ptr<DraxelUnified::LifeCycleObserver>(observer));
    }
    void TearDown() override {
        if (observer) lifeCycle->removeObserver(std::weak_ptr<DraxelUnified::LifeCycleObserver>(observer));
        LifeCycleSiteTest::TearDown();
    }
    // The engine's refresh-token notification from a thread of its own.
    void refreshTokenAboutToExpireFromAnotherThread() {
        std::thread engine([this] { lifeCycle->singleSignOnRefreshTokenAboutToExpire(); });
        engine.join();
    }
    std::size_t eventsWithCode(std::uint32_t code) {
        std::size_t found = 0;
        for (const auto& event : *system->getServiceEvents()) found += event->getCode() == code ? 1 : 0;
        return found;
    }
    DraxelUnified::ServiceEventVectorPtr events(const std::vector<std::uint32_t>& codes) {
        auto list = std::make_shared<DraxelUnified::ServiceEventVector>();
        for (const auto code : codes) {
            list->push_back(std::make_shared<DraxelUnified::ServiceEventImpl>(
                factory(), code, 1000, DraxelUnified::ServiceEventSeverityEnum::ServiceEventSeverity(3), true, true));
        }
        return list;
    }

    std::shared_ptr<RecordingLifeCycleCallback> callback;
    std::shared_ptr<SessionObserver> observer;
};

TEST_F(LifeCycleSessionUpkeepTest, ExpiryPromptWaitsForTheLastUnsuppressionAndPromptsOncePerExpiry) {
    signInWithPassword();
    auto prompt = std::make_shared<CountingExpiryPrompt>();
    lifeCycle->RegisterSSOSessionExpiryPromptCallback(prompt);
    std::thread other([this] { lifeCycle->SuppressSSOSessionExpiryPrompt(); });
    other.join();
    lifeCycle->SuppressSSOSessionExpiryPrompt();

    // The observers hear of the change after the notification has returned.
    lifeCycle->singleSignOnSessionExpired();
    EXPECT_EQ(lifeCycle->getSSOSessionState(), SingleSignOnSessionStateEnum::EXPIRED);
    EXPECT_EQ(observer->sessionChanges, 0);
    pump();
    EXPECT_EQ(observer->sessionChanges, 1);
    {
        // The same state again posts nothing.
        draxellogger::LogCapture capture(draxellogger::Level::Info);
        lifeCycle->singleSignOnSessionExpired();
        EXPECT_TRUE(capture.contains("singleSignOnSessionState already set to: EXPIRED at: "));
    }
    pump();
    EXPECT_EQ(observer->sessionChanges, 1);
    EXPECT_EQ(prompt->calls, 0) << "suppressed";

    const std::size_t expiredEvents = eventsWithCode(606);
    lifeCycle->UnsuppressSSOSessionExpiryPrompt(true);
    EXPECT_EQ(prompt->calls, 0) << "one suppression left";
    lifeCycle->UnsuppressSSOSessionExpiryPrompt(true);
    EXPECT_EQ(prompt->calls, 1);
    EXPECT_EQ(eventsWithCode(606), expiredEvents + 1);
    // A second cycle prompts no more for the same expiry; an unsuppress at
    // 0 does nothing.
    lifeCycle->SuppressSSOSessionExpiryPrompt();
    lifeCycle->UnsuppressSSOSessionExpiryPrompt(true);
    lifeCycle->UnsuppressSSOSessionExpiryPrompt(true);
    EXPECT_EQ(prompt->calls, 1);
    EXPECT_EQ(eventsWithCode(606), expiredEvents + 1);

    // Re-established, a later expiry prompts at once (nothing suppresses).
    lifeCycle->ssoSessionRestablishedCallback(events({}));
    EXPECT_EQ(lifeCycle->getSSOSessionState(), SingleSignOnSessionStateEnum::ESTABLISHED);
    lifeCycle->singleSignOnSessionExpired();
    EXPECT_EQ(prompt->calls, 2);
    pump();
    EXPECT_EQ(observer->sessionChanges, 3);

    // After the sign-out the session is NONE and a late expiry changes nothing.
    lifeCycle->Stop();
    ASSERT_TRUE(waitForOutcome(callback, 2));
    EXPECT_EQ(lifeCycle->getSSOSessionState(), SingleSignOnSessionStateEnum::NONE);
    lifeCycle->singleSignOnSessionExpired();
    EXPECT_EQ(lifeCycle->getSSOSessionState(), SingleSignOnSessionStateEnum::NONE);
    EXPECT_EQ(prompt->calls, 2);
}

TEST_F(LifeCycleSessionUpkeepTest, RefreshTokenPromptIsHeldWhileSuppressedAndTheListsDropByTheirRules) {
    signInWithPassword();
    auto twice = std::make_shared<CountingRefreshPrompt>();
    auto once = std::make_shared<CountingRefreshPrompt>();
    lifeCycle->RegisterRefreshTokenAboutToExpirePromptCallback(twice);
    lifeCycle->RegisterRefreshTokenAboutToExpirePromptCallback(once);
    lifeCycle->RegisterRefreshTokenAboutToExpirePromptCallback(twice);

    lifeCycle->SuppressSSOSessionExpiryPrompt();
    refreshTokenAboutToExpireFromAnotherThread();
    EXPECT_EQ(twice->calls + once->calls, 0) << "held while suppressed";
    // Delivered at the unsuppression whatever promptIfExpired says.
    lifeCycle->UnsuppressSSOSessionExpiryPrompt(false);
    EXPECT_EQ(twice->calls, 2);
    EXPECT_EQ(once->calls, 1);
    lifeCycle->SuppressSSOSessionExpiryPrompt();
    lifeCycle->UnsuppressSSOSessionExpiryPrompt(false);
    EXPECT_EQ(twice->calls, 2) << "delivered once";

    // One unregister takes every entry of a refresh-token callback.
    lifeCycle->UnregisterRefreshTokenAboutToExpirePromptCallback(twice);
    refreshTokenAboutToExpireFromAnotherThread();
    EXPECT_EQ(twice->calls, 2);
    EXPECT_EQ(once->calls, 2);

    // One unregister takes one entry of an expiry callback.
    auto expiry = std::make_shared<CountingExpiryPrompt>();
    lifeCycle->RegisterSSOSessionExpiryPromptCallback(expiry);
    lifeCycle->RegisterSSOSessionExpiryPromptCallback(expiry);
    lifeCycle->UnregisterSSOSessionExpiryPromptCallback(expiry);
    lifeCycle->singleSignOnSessionExpired();
    EXPECT_EQ(expiry->calls, 1);
}

// What a re-establishment's events do while signed in and expired.
TEST_F(LifeCycleSessionUpkeepTest, ReestablishmentOutcomes) {
    signInWithPassword();
    const struct {
        std::vector<std::uint32_t> codes;
        Session session;
        std::uint32_t added;  // code handed to the event manager, 0: none
    } rows[] = {
        {{607}, SingleSignOnSessionStateEnum::EXPIRED, 0},       // waiting for the edge configuration
        {{601, 500}, SingleSignOnSessionStateEnum::EXPIRED, 0},  // cancelled: nothing shown
        {{607, 500}, SingleSignOnSessionStateEnum::EXPIRED, 500},
        {{}, SingleSignOnSessionStateEnum::ESTABLISHED, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.codes));
        lifeCycle->singleSignOnSessionExpired();
        const std::size_t before500 = eventsWithCode(500);
        const std::size_t before607 = eventsWithCode(607);
        lifeCycle->ssoSessionRestablishedCallback(events(row.codes));
        EXPECT_EQ(lifeCycle->getSSOSessionState(), row.session);
        EXPECT_EQ(eventsWithCode(500), before500 + (row.added == 500 ? 1 : 0));
        EXPECT_EQ(eventsWithCode(607), before607);
        EXPECT_FALSE(lifeCycle->getLifeCycleCapabilities()->getCanCancelSingleSignOn());
    }
}

// RefreshNewAccessToken refreshes only the expired OAuth credentials of
// 1000, 1001 and 2100 among the engine's SSO services.
TEST_F(LifeCycleSessionUpkeepTest, RefreshNewAccessTokenPicksOnlyExpiredOAuthCredentialsOfTheCallControlIds) {
    signInWithPassword();
    auto store = system->getDiscoveryHandlerImpl()->getSSOAuthInfoStoreImpl();
    ASSERT_TRUE(store);
    auto profiles = system->getUserProfileManager();
    const long past = static_cast<long>(std::time(nullptr)) - 3600;
    const auto oauth = [&](std::uint32_t id, long expiry) {
        profiles->updateCredentials("jo", draxel::SecureString("token"),
                                    DraxelUnified::CredentialsAuthorizationModeEnum::OAuth_SSO, id, true);
        profiles->setExpiryTime(expiry, id);
        store->addSSOEnabledServicesInfo(id, false, false, {"https://" + std::string(kNode) + ":8443/ssosp"});
    };
    oauth(1404, past);
    pump();
    {
        draxellogger::LogCapture capture(draxellogger::Level::Info);
        lifeCycle->RefreshNewAccessToken();
        pump();
        EXPECT_FALSE(capture.contains("The size of needs refresh authIds"));
        EXPECT_FALSE(capture.contains("SSO reAuthenticateCredentials"));
    }
    // 2100 and (synced with it) 1000 expired, 1001 still valid.
    oauth(2100, past);
    profiles->setExpiryTime(past, 1000);
    store->addSSOEnabledServicesInfo(1000, false, false, {"https://" + std::string(kNode) + ":8443/ssosp"});
    oauth(1001, past + 7200);
    pump();
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    lifeCycle->RefreshNewAccessToken();
    EXPECT_TRUE(capture.contains("The size of needs refresh authIds: 2"));
    EXPECT_FALSE(capture.contains("SSO reAuthenticateCredentials")) << "posted, not called at once";
    pump();
    std::string asked;
    for (const auto& message : capture.messages()) {
        if (message.find("SSO reAuthenticateCredentials credentials: ") != std::string::npos) asked = message;
    }
    EXPECT_NE(asked.find("1000"), std::string::npos) << asked;
    EXPECT_NE(asked.find("2100"), std::string::npos) << asked;
    EXPECT_EQ(asked.find("1001"), std::string::npos) << asked;
    EXPECT_EQ(asked.find("1404"), std::string::npos) << asked;
    settle();
}

}  // namespace
}  // namespace lifecycletest
