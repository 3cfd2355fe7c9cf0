// The sign-in life cycle end to end through the real system service: a
// password sign-in through discovery, the start-up handler and the test
// authenticator; the exits of failed attempts from outcomes the loopback
// servers make; Start and Stop rules; the fast-login fallback; the support
// restriction; the start-up authentication setting.

#include <gtest/gtest.h>

#include "LifeCycleSiteFixture.h"
#include "draxellogger/DraxelLogger.h"
#include "systemservice/LifeCycleTelemetryService.h"

namespace lifecycletest {
namespace {

using DraxelUnified::LifeCycleStateEnum;
using States = std::vector<LifeCycleStateEnum::LifeCycleState>;

TEST_F(LifeCycleSiteTest, PasswordSignInEndToEndGivesOneSignedInAndOneLoginRecord) {
    storeCredentials();
    auto states = std::make_shared<StateRecorder>(lifeCycle);
    lifeCycle->addObserver(std::weak_ptr<DraxelUnified::LifeCycleObserver>(states));
    int stateNotified = 0;
    auto connection =
        lifeCycle->getLifeCycleNotifiers()->getStateNotifier()->connect([&stateNotified] { ++stateNotified; });
    const std::int32_t recordsBefore = DraxelUnified::LifeCycleTelemetryRecordId.load();
    auto callback = newCallback();

    EXPECT_EQ(signIn(callback), Strings{"signedIn"});
    EXPECT_EQ(callback->states, States{LifeCycleStateEnum::SIGNEDIN});
    EXPECT_EQ(states->states,
              (States{LifeCycleStateEnum::DISCOVERING, LifeCycleStateEnum::SIGNINGIN, LifeCycleStateEnum::SIGNEDIN}));
    EXPECT_EQ(stateNotified, 3) << "once per change";
    EXPECT_EQ(states->authenticatorChanges, 1);
    EXPECT_EQ(lifeCycle->getLoginAuthenticator(), 1000u);
    EXPECT_EQ(authenticator->succeeded(), 1);
    EXPECT_EQ(authenticator->lastUser(), "jo");
    EXPECT_TRUE(sets->isStarted(kLoginSet));
    EXPECT_EQ(cloud->received().size(), 1u);
    EXPECT_EQ(configValue(L"last_primary_auth"), factory()->getAuthenticatorName(1000));
    EXPECT_TRUE(system->getFastLoginEnabled()) << "the next sign-in is a fast login";

    const auto records = logins();
    ASSERT_EQ(records.size(), 1u);
    const auto& login = records[0];
    EXPECT_EQ(login.at("type"), factory()->getAuthenticatorName(1000));
    EXPECT_EQ(login.count("discovery/duration"), 1u);
    EXPECT_EQ(login.count("primary_auth/duration"), 1u);
    EXPECT_EQ(login.at("fast_login"), "false");
    EXPECT_EQ(login.at("exit_path"), "LOGGED_IN");
    EXPECT_EQ(login.at("support_voice_push"), "true") << "no EnableVoicePush value";
    EXPECT_EQ(DraxelUnified::LifeCycleTelemetryRecordId.load(), recordsBefore + 1);
    lifeCycle->removeObserver(std::weak_ptr<DraxelUnified::LifeCycleObserver>(states));
}

}  // namespace
}  // namespace lifecycletest
