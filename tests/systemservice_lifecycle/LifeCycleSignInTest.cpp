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

namespace lifecycletest {
namespace {

// One failed attempt per row, each on a fresh life cycle and site, from
// what the real components answer: exactly one outcome, signed out before
// it is called, one Login record with the exit path (and the first event's
// code as its result when the exit has events).
enum class Exit {
    StartupFailed,
    NoDomain,
    AskForCredentials,
    AuthenticationFailed,
    LoginFailed,
    NoRecords,
    Unreachable,
    Untrusted
};
struct ExitRow {
    const char* name;
    Exit exit;
    Strings calls;
    const char* exitPath;
    const char* result;
};

void PrintTo(const ExitRow& row, std::ostream* out) { *out << row.name; }

class LifeCycleExitTest : public LifeCycleSiteTest, public ::testing::WithParamInterface<ExitRow> {
protected:
    void arrange(Exit exit) {
        switch (exit) {
            case Exit::StartupFailed:
                writeResources(false);
                break;
            case Exit::NoDomain:
                storeCredentials();
                set(L"servicesDomain", L"");
                set(L"VoiceServicesDomain", L"");
                system->setUserProfileEmailAddress("jo");
                pump();
                break;
            case Exit::AskForCredentials:
                break;
            case Exit::AuthenticationFailed:
                storeCredentials("jo", "wrong");
                break;
            case Exit::LoginFailed:
                storeCredentials();
                authenticator->forceFailure(1002);
                break;
            case Exit::NoRecords:
                storeCredentials();
                set(L"servicesDomain", L"other.cc.lan");
                set(L"VoiceServicesDomain", L"other.cc.lan");
                break;
            case Exit::Unreachable:
                storeCredentials();
                set(L"servicesDomain", L"down.cc.lan");
                set(L"VoiceServicesDomain", L"down.cc.lan");
                break;
            case Exit::Untrusted:
                storeCredentials();
                set(L"InvalidCertificateBehavior", L"RejectAndNotify");
                set(L"servicesDomain", L"bad.cc.lan");
                set(L"VoiceServicesDomain", L"bad.cc.lan");
                break;
        }
    }
};

TEST_P(LifeCycleExitTest, EndsInOneOutcomeAndOneRecord) {
    const ExitRow& row = GetParam();
    arrange(row.exit);
    const std::int32_t before = DraxelUnified::LifeCycleTelemetryRecordId.load();
    auto callback = newCallback();
    EXPECT_EQ(signIn(callback), row.calls);
    EXPECT_EQ(callback->states, States{LifeCycleStateEnum::SIGNEDOUT}) << "signed out before the call";
    EXPECT_EQ(lifeCycle->getState(), LifeCycleStateEnum::SIGNEDOUT);
    const auto records = logins();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at("exit_path"), row.exitPath);
    EXPECT_EQ(records[0].at("result"), row.result);
    EXPECT_EQ(DraxelUnified::LifeCycleTelemetryRecordId.load(), before + 1);
    EXPECT_EQ(authenticator->succeeded(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Exits, LifeCycleExitTest,
    ::testing::Values(
        ExitRow{"StartupFailed", Exit::StartupFailed, {"email [6]"}, "EMAIL_ADDRESS_REQUIRED", "6"},
        ExitRow{"NoDomain", Exit::NoDomain, {"email []"}, "EMAIL_ADDRESS_REQUIRED", "-1"},
        ExitRow{"AskForCredentials", Exit::AskForCredentials, {"credentials 1000 []"}, "CREDENTIALS_REQUIRED", "-1"},
        ExitRow{"AuthenticationFailed",
                Exit::AuthenticationFailed,
                {"credentials 1000 [1002]"},
                "CREDENTIALS_REQUIRED",
                "-1"},
        ExitRow{"LoginFailed", Exit::LoginFailed, {"credentials 1000 [1002]"}, "CREDENTIALS_REQUIRED", "1002"},
        ExitRow{"NoRecords", Exit::NoRecords, {"email [1005]"}, "EMAIL_ADDRESS_REQUIRED", "1005"},
        ExitRow{"Unreachable", Exit::Unreachable, {"signIn [1003]"}, "SSO_SIGN_IN_REQUIRED", "1003"},
        ExitRow{"Untrusted", Exit::Untrusted, {"signIn [1008]"}, "SSO_SIGN_IN_REQUIRED", "1008"}),
    [](const ::testing::TestParamInfo<ExitRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lifecycletest
