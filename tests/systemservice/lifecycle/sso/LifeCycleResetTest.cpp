// Resetting the user's data through the real life cycle: the providers
// (the configuration adapter at 0, the system service at 1000 and the
// test's own) by priority on a background-dispatcher thread, the restart
// with the sign-in that follows, the refusal while signed in, a Start with
// a pending reset, and the switch to a first sign-in after a change of
// authentication method.

#include <gtest/gtest.h>

#include <pthread.h>

#include <memory>
#include <string>
#include <vector>

#include "LifeCycleSiteFixture.h"
#include "StartupHandlerImpl.h"
#include "draxel/Mutex.h"
#include "draxellogger/DraxelLogger.h"
#include "system/ServiceEventManager.h"
#include "systemservice/Credentials.h"
#include "systemservice_interface/ProviderResetDataCallback.h"

namespace lifecycletest {
namespace {

using DraxelUnified::LifeCycleStateEnum;
using States = std::vector<LifeCycleStateEnum::LifeCycleState>;

// Records its name and whether it ran on the thread that created it (the
// test thread, which is the services dispatcher).
class RecordingProvider : public DraxelUnified::ProviderResetDataCallback {
public:
    RecordingProvider(std::string name, Strings& calls, draxel::Mutex& mutex)
        : name_(std::move(name)), calls_(calls), mutex_(mutex), creator_(pthread_self()) {}
    void InvokeResetData() override {
        draxel::ScopedLock lock(mutex_);
        calls_.push_back(pthread_equal(pthread_self(), creator_) ? name_ + " on the dispatcher" : name_);
    }

private:
    std::string name_;
    Strings& calls_;
    draxel::Mutex& mutex_;
    pthread_t creator_;
};

class LifeCycleResetTest : public LifeCycleSiteTest {
protected:
    std::shared_ptr<RecordingProvider> provider(const std::string& name) {
        return std::make_shared<RecordingProvider>(name, providerCalls, providerMutex);
    }
    Strings takeProviderCalls() {
        draxel::ScopedLock lock(providerMutex);
        return providerCalls;
    }
    std::string userFile() const { return ZarvikCoreUtils::FileUtils::getConfigDirectory() + "/queltoLocalConfig.dat"; }
    draxel::Mutex providerMutex;
    Strings providerCalls;
};

TEST_F(LifeCycleResetTest, ProvidersRunByPriorityOffTheDispatcherThenTheSignInFollows) {
    storeCredentials();
    auto late = provider("5000");
    auto normal = provider("1000");
    auto early = provider("10");
    auto twice = provider("twice");
    auto gone = provider("gone");
    lifeCycle->RegisterPriorityResetCallback(5000, late);
    lifeCycle->RegisterResetCallback(normal);
    lifeCycle->RegisterPriorityResetCallback(10, early);
    lifeCycle->RegisterPriorityResetCallback(20, twice);
    lifeCycle->RegisterPriorityResetCallback(20, twice);
    lifeCycle->UnregisterResetCallback(twice);
    lifeCycle->RegisterPriorityResetCallback(700, gone);
    gone.reset();
    const std::size_t registered = lifeCycle->resetCallbackCount();
    auto states = std::make_shared<StateRecorder>(lifeCycle);
    lifeCycle->addObserver(std::weak_ptr<DraxelUnified::LifeCycleObserver>(states));

    auto callback = newCallback();
    lifeCycle->ResetData(callback);
    ASSERT_TRUE(waitForOutcome(callback));
    EXPECT_EQ(takeProviderCalls(), (Strings{"10", "twice", "1000", "5000"}));
    EXPECT_EQ(lifeCycle->resetCallbackCount(), registered - 1) << "the gone provider is dropped";
    // The system service's provider ran too: the stored credentials are
    // gone, so the discovery that follows asks for them.
    EXPECT_EQ(callback->calls, Strings{"credentials 1000 []"});
    EXPECT_EQ(system->GetCredentialsForService(1000)->getUsername(), "");
    EXPECT_EQ(states->states, (States{LifeCycleStateEnum::RESETTING, LifeCycleStateEnum::SIGNEDOUT,
                                      LifeCycleStateEnum::DISCOVERING, LifeCycleStateEnum::SIGNEDOUT}));
    lifeCycle->removeObserver(std::weak_ptr<DraxelUnified::LifeCycleObserver>(states));
}

// Refused before anything changes: the pending flag and the stored callback
// of the signed-in attempt stay, and that callback still hears the sign-out.
TEST_F(LifeCycleResetTest, ResetWhileSignedInIsRefusedAndChangesNothing) {
    storeCredentials();
    auto signedIn = newCallback();
    ASSERT_EQ(signIn(signedIn), Strings{"signedIn"});
    lifeCycle->setResetOnStartPending(true);
    auto refused = newCallback();
    {
        draxellogger::LogCapture capture(draxellogger::Level::Error);
        lifeCycle->ResetData(refused);
        EXPECT_TRUE(
            capture.contains("Error: The current lifecycle state is not able to have reset called on it as "
                             "it is not in a Signed Out State"));
    }
    settle();
    EXPECT_EQ(lifeCycle->getState(), LifeCycleStateEnum::SIGNEDIN);
    EXPECT_TRUE(lifeCycle->getResetOnStartPending());
    EXPECT_EQ(system->GetCredentialsForService(1000)->getUsername(), "jo");

    lifeCycle->Stop();
    ASSERT_TRUE(waitForOutcome(signedIn, 2));
    EXPECT_EQ(signedIn->calls, (Strings{"signedIn", "signIn []"}));
    EXPECT_TRUE(refused->calls.empty());
}

// A profile switch leaves a reset pending: the next Start stops the running
// start-up handler, the providers wipe the configuration file and the
// stored credentials (the new profile stays), the start-up handler starts
// again and the Start's callback gets the outcome of the sign-in after it.
TEST_F(LifeCycleResetTest, StartWithAPendingResetStopsResetsRestartsAndSignsIn) {
    storeCredentials();
    auto first = newCallback();
    ASSERT_EQ(signIn(first), Strings{"signedIn"});
    lifeCycle->Stop();
    ASSERT_TRUE(waitForOutcome(first, 2));
    ASSERT_EQ(system->getStartupHandlerImpl()->getCurrentState(), DraxelUnified::StartupStateEnum::STARTED);

    set(L"UserKeyBeforeReset", L"before");
    settle();
    ASSERT_TRUE(ZarvikCoreUtils::FileUtils::fileExists(userFile()));
    system->setUserProfileEmailAddress("jane@cc.lan");
    system->setUserProfileEmailAddress("jo@cc.lan");
    ASSERT_TRUE(lifeCycle->getResetOnStartPending());

    draxellogger::LogCapture capture(draxellogger::Level::Info);
    auto callback = newCallback();
    lifeCycle->Start(callback);
    ASSERT_TRUE(waitForOutcome(callback));
    EXPECT_TRUE(capture.contains("Startuphandler started so stopping it ..."));
    EXPECT_TRUE(capture.contains("OnSystemStopped - Callback received"));
    EXPECT_EQ(callback->calls, Strings{"credentials 1000 []"});
    EXPECT_FALSE(lifeCycle->getResetOnStartPending());
    EXPECT_EQ(system->GetCredentialsForService(1000)->getUsername(), "");
    EXPECT_EQ(system->GetUserProfileEmailAddressWithOrigin().address, "jo@cc.lan");
    EXPECT_EQ(configValue(L"UserKeyBeforeReset"), "");

    // Writes after the reset are stored again.
    set(L"UserKeyAfterReset", L"after");
    settle();
    EXPECT_TRUE(ZarvikCoreUtils::FileUtils::fileExists(userFile()));
    EXPECT_EQ(configValue(L"UserKeyAfterReset"), "after");
    EXPECT_FALSE(capture.contains("Could not get the valid encrypt key of the category CONFIGURATION"));
}

// A change of the server's authentication method: event 99 with the
// sign-out action is raised (also while sign-out events are held), and the
// sign-out that follows forgets the credentials of 1404, 2100 and 1901;
// the next sign-in is a first one (no fast login).
TEST_F(LifeCycleResetTest, ResetToDay0LoginRaisesTheSignOutEventAndTheSignOutForgetsTheOldCredentials) {
    storeCredentials();
    for (const unsigned int id : {1404u, 2100u, 1901u, 1201u}) {
        system->SecureUpdateCredentials("jo", draxel::SecureString("token"), id, false);
    }
    pump();
    auto callback = newCallback();
    ASSERT_EQ(signIn(callback), Strings{"signedIn"});
    ASSERT_TRUE(system->getFastLoginEnabled());
    system->getEventManager()->suppressSignOutEvent();

    lifeCycle->ResetToDay0Login();
    EXPECT_FALSE(system->getFastLoginEnabled());
    bool raised = false;
    for (const auto& event : *system->getServiceEvents()) {
        if (event->getCode() == 99) {
            raised = true;
            EXPECT_EQ(static_cast<int>(event->getSeverity()), 4);
            EXPECT_EQ(static_cast<int>(event->getEventAction()), 1);
            EXPECT_EQ(event->getServiceId(), 1000u);
        }
    }
    EXPECT_TRUE(raised);

    lifeCycle->Stop();
    ASSERT_TRUE(waitForOutcome(callback, 2));
    for (const unsigned int id : {1404u, 2100u, 1901u}) {
        EXPECT_TRUE(system->GetCredentialsForService(id)->getIsEmpty()) << id;
    }
    EXPECT_FALSE(system->GetCredentialsForService(1201)->getIsEmpty()) << "not part of the switch";
    EXPECT_FALSE(system->getFastLoginEnabled());
}

}  // namespace
}  // namespace lifecycletest
