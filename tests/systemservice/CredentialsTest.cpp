// Credentials: change notification by snapshot comparison, syncing of records,
// the text form, and writes through several sharers of one record.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CredentialsImpl.h"
#include "SystemServiceTestSupport.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"

using namespace DraxelUnified;
using systemservicetest::Journal;
using systemservicetest::plain;
using Mode = CredentialsAuthorizationModeEnum::CredentialsAuthorizationMode;

namespace {

// Records every call-back by property name.
class RecordingObserver : public CredentialsObserver {
public:
    // Entries keep the order of the calls, so a test can compare a whole sequence and not just
    // what was called.
    Journal journal;
    void OnInfoChanged() override { journal.add("Info"); }
    void OnGuidChanged() override { journal.add("Guid"); }
    void OnAuthenticatorIdChanged() override { journal.add("AuthenticatorId"); }
    void OnUseCredentialsFromChanged() override { journal.add("UseCredentialsFrom"); }
    void OnUsernameChanged() override { journal.add("Username"); }
    void OnSecurePasswordChanged() override { journal.add("SecurePassword"); }
    void OnSecureOAuthTokenChanged() override { journal.add("SecureOAuthToken"); }
    void OnSecureNubraTokenChanged() override { journal.add("SecureNubraToken"); }
    void OnSecureSIPTokenChanged() override { journal.add("SecureSIPToken"); }
    void OnIsSSOEnabledChanged() override { journal.add("IsSSOEnabled"); }
    void OnAuthorizationModeChanged() override { journal.add("AuthorizationMode"); }
    void OnSecureAuthorizationValueChanged() override { journal.add("SecureAuthorizationValue"); }
    void OnSecureSecondaryAuthorizationValueChanged() override { journal.add("SecureSecondaryAuthorizationValue"); }
    void OnIsEditableChanged() override { journal.add("IsEditable"); }
    void OnSyncedChanged() override { journal.add("Synced"); }
    void OnVerifiedChanged() override { journal.add("Verified"); }
    void OnUserNameVerifiedChanged() override { journal.add("UserNameVerified"); }
    void OnNonLocalChanged() override { journal.add("NonLocal"); }
    void OnIsEmptyChanged() override { journal.add("IsEmpty"); }
    void OnIsPrimaryChanged() override { journal.add("IsPrimary"); }
    void OnIsTokenReuseChanged() override { journal.add("IsTokenReuse"); }
    void OnExpiryTimeChanged() override { journal.add("ExpiryTime"); }
};

// Every test gets a new factory with its own dispatcher, so queue sizes and last task names are
// not disturbed by other tests.
class CredentialsTest : public ::testing::Test {
protected:
    // Queued notifications hold their credential (and so the factory): run them.
    void TearDown() override { factory->getServicesDispatcher()->pumpAll(); }

    // Observers are stored in the order the credentials are made: observerOf(0) belongs to the
    // first, observerOf(1) to the second. The credential gets only a weak_ptr, so this vector
    // keeps them alive.
    std::shared_ptr<CredentialsImpl> make(unsigned id) {
        auto credential = std::make_shared<CredentialsImpl>(factory, id);
        auto observer = std::make_shared<RecordingObserver>();
        credential->addObserver(std::weak_ptr<CredentialsObserver>(observer));
        observers.push_back(observer);
        return credential;
    }
    RecordingObserver& observerOf(std::size_t index) { return *observers.at(index); }
    std::shared_ptr<ServicesDispatcher> dispatcher() { return factory->getServicesDispatcher(); }

    std::shared_ptr<UnifiedFactory> factory = std::make_shared<UnifiedFactory>();
    std::vector<std::shared_ptr<RecordingObserver>> observers;
};

// The two texts differ, so that a value which lands in the wrong field is noticed.
const draxel::SecureString kValue(std::string("token-value"));
const draxel::SecureString kSecondary(std::string("sip-value"));

}  // namespace

TEST_F(CredentialsTest, NewCredentialAnswersItsDefaultsAndFiresNothing) {
    auto credential = make(1000);
    EXPECT_EQ(1000u, credential->getAuthenticatorId());
    // A credential that is not synced names itself as its source, so both ids are 1000.
    EXPECT_EQ(1000u, credential->getUseCredentialsFrom());
    EXPECT_TRUE(credential->getIsEmpty());
    EXPECT_FALSE(credential->getIsSSOEnabled());
    EXPECT_TRUE(credential->getIsEditable());
    EXPECT_FALSE(credential->getSynced());
    EXPECT_EQ("Credentials", credential->getInterfaceName());
    credential->fireOnCredentialChanged();
    dispatcher()->pumpAll();
    // Changes are found by comparing with the state last announced, which for a new credential
    // equals its defaults, so the callbacks have nothing to report.
    EXPECT_TRUE(observerOf(0).journal.entries().empty());
}

TEST_F(CredentialsTest, MultiFieldSetPostsOneTaskThatFiresEachChangedPropertyOnceInOrder) {
    auto credential = make(1000);
    credential->setCredentials("alice", kValue, kSecondary, CredentialsAuthorizationModeEnum::OAuth_SSO, true, true);

    // Six arguments are stored, but one task is queued. Notifying per field would show observers a
    // half-written credential and fill the queue.
    EXPECT_EQ(1u, dispatcher()->getQueueSize());
    dispatcher()->pumpAll();
    EXPECT_EQ("executeFireChanged", dispatcher()->getLastTaskName());

    // The stored fields come first, then the answers derived from them, such as IsSSOEnabled and
    // IsEmpty. SecurePassword is absent because under OAuth_SSO the first value goes to the OAuth
    // token and the second to the SIP token.
    const std::vector<std::string> expected = {"Username",
                                               "SecureOAuthToken",
                                               "SecureSIPToken",
                                               "AuthorizationMode",
                                               "Verified",
                                               "UserNameVerified",
                                               "IsSSOEnabled",
                                               "SecureAuthorizationValue",
                                               "SecureSecondaryAuthorizationValue",
                                               "IsEmpty"};
    EXPECT_EQ(expected, observerOf(0).journal.entries());
    EXPECT_EQ("token-value", plain(credential->getSecureAuthorizationValue()));
    EXPECT_EQ("sip-value", plain(credential->getSecureSecondaryAuthorizationValue()));
    EXPECT_TRUE(credential->getSecurePassword().empty());
    EXPECT_TRUE(credential->getIsSSOEnabled());

    // Announced once: a second notification finds nothing new.
    observerOf(0).journal.clear();
    credential->fireOnCredentialChanged();
    dispatcher()->pumpAll();
    EXPECT_TRUE(observerOf(0).journal.entries().empty());
}

TEST_F(CredentialsTest, ValuesFollowTheModeTokenReuseAndUnknownModes) {
    auto credential = make(1000);
    credential->setCredentials("bob", kValue, kSecondary, CredentialsAuthorizationModeEnum::OAuth_SSO, true, true);
    // With reuse on, the SIP token and the secondary value both read "token-value", although
    // "sip-value" was passed in for them.
    credential->setOAuthTokenCanReuse(true);
    EXPECT_EQ("token-value", plain(credential->getSecureSIPToken()));
    EXPECT_EQ("token-value", plain(credential->getSecureSecondaryAuthorizationValue()));

    credential->setOAuthTokenCanReuse(false);
    // Going back to Password stores "pw" and drops the OAuth token. This mode has no secondary
    // value, so that getter answers empty.
    credential->setCredentials("bob", draxel::SecureString(std::string("pw")),
                               CredentialsAuthorizationModeEnum::Password, true);
    EXPECT_EQ("pw", plain(credential->getSecureAuthorizationValue()));
    EXPECT_TRUE(credential->getSecureSecondaryAuthorizationValue().empty());
    EXPECT_TRUE(credential->getSecureOAuthToken().empty());

    // An unknown mode keeps every secret; it counts as single sign-on and
    // authorises with the password.
    credential->setCredentials("bob", kValue, kSecondary, static_cast<Mode>(3), true, true);
    // The password is still the "pw" of the call before: under the unknown mode, kValue did not
    // replace it.
    EXPECT_EQ("pw", plain(credential->getSecurePassword()));
    EXPECT_TRUE(credential->getIsSSOEnabled());
    EXPECT_EQ("pw", plain(credential->getSecureAuthorizationValue()));
    // The text of an unknown mode is empty, so code that prints it must not count on a name.
    EXPECT_EQ("", CredentialsAuthorizationModeEnum::toString(static_cast<Mode>(3)));
    EXPECT_EQ("OAuth_SSO", CredentialsAuthorizationModeEnum::toString(CredentialsAuthorizationModeEnum::OAuth_SSO));
}

TEST_F(CredentialsTest, VerificationChangesOnlyWhatDiffers) {
    auto credential = make(1000);
    // The result tells whether something changed. Both flags are already false, so the call
    // answers false and queues nothing.
    EXPECT_FALSE(credential->VerifyCredentials(false));
    EXPECT_EQ(0u, dispatcher()->getQueueSize());

    credential->setVerified(true);
    credential->setUserNameVerified(false);
    // Verified is already true and only the user name flag differs, which is enough for the answer
    // true and for a task. The previous value reads true because Verified was true before this
    // call.
    EXPECT_TRUE(credential->VerifyCredentials(true));
    EXPECT_TRUE(credential->getUserNameVerified());
    EXPECT_TRUE(credential->getPreviousVerified());
    EXPECT_EQ(1u, dispatcher()->getQueueSize());
    dispatcher()->pumpAll();

    // The five-argument form: a new user name that is not verified stays unverified.
    credential->setCredentials("carol", kValue, kSecondary, CredentialsAuthorizationModeEnum::Password, false);
    EXPECT_FALSE(credential->getUserNameVerified());

    // Times are stored only; they are never announced.
    dispatcher()->pumpAll();
    // The queue is run before the journal is emptied; otherwise the entries from setting "carol"
    // would arrive later and spoil the check below.
    observerOf(0).journal.clear();
    credential->setExpiryTime(77);
    credential->setExpiresIn(88);
    credential->fireOnCredentialChanged();
    dispatcher()->pumpAll();
    EXPECT_EQ(77, credential->getExpiryTime());
    EXPECT_TRUE(observerOf(0).journal.entries().empty());
}

// Here the callback runs inside the call and nothing is queued, unlike with setCredentials. An
// observer must therefore expect to be called while the caller is still in the middle of its own
// work.
TEST_F(CredentialsTest, AlteringOnlyTheUsernameAnnouncesItAtOnce) {
    auto credential = make(1000);
    EXPECT_TRUE(credential->VerifyCredentialsAndAlterUsername("dave", false));
    EXPECT_EQ(std::vector<std::string>{"Username"}, observerOf(0).journal.entries());
    EXPECT_EQ(0u, dispatcher()->getQueueSize());
}

// The second call finds the value unchanged and queues nothing. The task bears its own name, not
// "executeFireChanged", so this property is announced on a path of its own.
TEST_F(CredentialsTest, SetIsPrimaryTwicePostsOneTask) {
    auto credential = make(1000);
    credential->setIsPrimary(true);
    credential->setIsPrimary(true);
    EXPECT_EQ(1u, dispatcher()->getQueueSize());
    dispatcher()->pumpAll();
    EXPECT_EQ("setIsPrimary", dispatcher()->getLastTaskName());
    EXPECT_EQ(std::vector<std::string>{"IsPrimary"}, observerOf(0).journal.entries());
}

TEST_F(CredentialsTest, SyncSharesTheRecordRefusesCirclesAndUnsyncRestores) {
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    auto master = make(1000);
    auto follower = make(1200);
    master->setCredentials("erin", draxel::SecureString(std::string("master-pw")),
                           CredentialsAuthorizationModeEnum::Password, true);
    follower->setCredentials("frank", draxel::SecureString(std::string("own-pw")),
                             CredentialsAuthorizationModeEnum::Password, true);
    dispatcher()->pumpAll();

    // Syncing lets the follower read the master's record, so "frank" becomes "erin". The
    // follower's own record is set aside, not overwritten, which is what makes the restore at the
    // end possible.
    EXPECT_TRUE(follower->setUseCredentialsFrom(master));
    EXPECT_EQ(1000u, follower->getUseCredentialsFrom());
    EXPECT_EQ(1000u, follower->getMasterAuthenticatorId());
    EXPECT_TRUE(follower->getSynced());
    EXPECT_EQ("erin", follower->getUsername());

    // A change through either sharer is seen by both.
    follower->setUsername("erin2");
    EXPECT_EQ("erin2", master->getUsername());

    // The follower already takes its data from the master, so the opposite direction would close a
    // circle. The call answers false, logs the reason and leaves the master unsynced.
    EXPECT_FALSE(master->setUseCredentialsFrom(follower));
    EXPECT_TRUE(capture.contains("Trying to set a circular reference"));
    EXPECT_FALSE(master->getSynced());

    // A null source ends the sync. The follower gets back "frank" and "own-pw", while "erin2",
    // written through it during the sync, stays with the master.
    EXPECT_TRUE(follower->setUseCredentialsFrom(nullptr));
    EXPECT_FALSE(follower->getSynced());
    EXPECT_EQ(1200u, follower->getUseCredentialsFrom());
    EXPECT_EQ("frank", follower->getUsername());
    EXPECT_EQ("own-pw", plain(follower->getSecurePassword()));
    EXPECT_EQ("erin2", master->getUsername());
}

TEST_F(CredentialsTest, SyncingToAnEmptyMasterCopiesTheDataAndNotifiesBoth) {
    auto master = make(1000);
    auto follower = make(1200);
    // The flag alone does not make the master count as filled. It also shows below that the copy
    // leaves the master's own NonLocal as it was.
    master->setNonLocal(true);
    follower->setCredentials("gina", draxel::SecureString(std::string("pw")),
                             CredentialsAuthorizationModeEnum::Password, true);
    dispatcher()->pumpAll();
    observerOf(0).journal.clear();
    observerOf(1).journal.clear();

    EXPECT_TRUE(follower->setUseCredentialsFrom(master));
    // With an empty master the data flows the other way: "gina" moves up to the master, where
    // plain sharing would have left both sides without credentials.
    EXPECT_EQ("gina", master->getUsername());
    EXPECT_EQ("pw", plain(master->getSecurePassword()));
    // The source id is not part of the copy: the master still names itself, 1000, and not the
    // follower's 1200.
    EXPECT_EQ(1000u, master->getUseCredentialsFrom());
    EXPECT_TRUE(master->getNonLocal());
    dispatcher()->pumpAll();

    // Only the presence of these entries is checked, so their order and further callbacks are left
    // open. The follower hears NonLocal because it now reads the master's record, where the flag
    // is true.
    const auto masterHeard = observerOf(0).journal.entries();
    EXPECT_NE(masterHeard.end(), std::find(masterHeard.begin(), masterHeard.end(), "Username"));
    const auto followerHeard = observerOf(1).journal.entries();
    EXPECT_NE(followerHeard.end(), std::find(followerHeard.begin(), followerHeard.end(), "UseCredentialsFrom"));
    EXPECT_NE(followerHeard.end(), std::find(followerHeard.begin(), followerHeard.end(), "Synced"));
    EXPECT_NE(followerHeard.end(), std::find(followerHeard.begin(), followerHeard.end(), "NonLocal"));
}

TEST_F(CredentialsTest, TextFormAndLogsShowNeitherSecretsNorUserNames) {
    // Capturing begins at the lowest level used in these tests and before the credential exists,
    // so that detailed messages from its creation on are searched too.
    draxellogger::LogCapture capture(draxellogger::Level::Trace);
    auto credential = make(1000);
    credential->setCredentials("harriet@example.com", draxel::SecureString(std::string("s3cret-pw")),
                               CredentialsAuthorizationModeEnum::Password, true);
    // The name is set a second time through the single setter, so the log messages of both ways in
    // are covered.
    credential->setUsername("harriet@example.com");
    const std::string text = credential->toString();
    EXPECT_EQ(std::string::npos, text.find("harriet"));
    EXPECT_EQ(std::string::npos, text.find("s3cret"));
    // Names and secrets appear only as "empty" or "not empty". The 0 is the number of the Password
    // mode.
    EXPECT_NE(std::string::npos, text.find("authenticatorId=1000;synced=false;username=not empty;password=not empty;"
                                           "oAuthToken=empty;nubraToken=empty;sipToken=empty;authorizationMode=0;"
                                           "verified=true;userVerified=true"));
    for (const auto& record : capture.records()) {
        EXPECT_EQ(std::string::npos, record.message.find("harriet")) << record.message;
        EXPECT_EQ(std::string::npos, record.message.find("s3cret")) << record.message;
    }
    // Without this line the loop above would also pass if nothing had been logged.
    EXPECT_TRUE(capture.contains("Credentials set ["));
}

TEST_F(CredentialsTest, WritesThroughSeveralSharersOfOneRecordDoNotOverlap) {
    auto master = make(1000);
    auto first = make(1200);
    auto second = make(1404);
    master->setCredentials("ivy", draxel::SecureString(std::string("pw")), CredentialsAuthorizationModeEnum::Password,
                           true);
    ASSERT_TRUE(first->setUseCredentialsFrom(master));
    ASSERT_TRUE(second->setUseCredentialsFrom(master));

    std::vector<std::thread> writers;
    const std::vector<std::shared_ptr<CredentialsImpl>> sharers = {master, first, second};
    for (std::size_t t = 0; t < sharers.size(); ++t) {
        // The index is captured by value because the loop changes it while the threads run.
        // Everything else is captured by reference and stays alive until the joins below.
        writers.emplace_back([&, t]() {
            for (int i = 0; i < 300; ++i) {
                const std::string name = "user" + std::to_string(t) + "-" + std::to_string(i);
                sharers[t]->setUsername(name);
                // setPassword empties the string it is given, so each round needs a new one.
                std::string pw = "pw" + std::to_string(i);
                sharers[t]->setPassword(pw);
                sharers[t]->setVerified(i % 2 == 0);
                (void)sharers[t]->getUsername();
                (void)sharers[t]->getIsEmpty();
                (void)sharers[t]->toString();
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    // Which thread writes last is left to chance, so no particular name is expected. What must
    // hold is that all three sharers read the same text and that it still begins with "user".
    EXPECT_EQ(master->getUsername(), first->getUsername());
    EXPECT_EQ(master->getUsername(), second->getUsername());
    EXPECT_EQ(0u, master->getUsername().find("user"));
}

// The text is emptied in the caller's own variable, so a caller who needs it afterwards has to
// copy it before the call.
TEST_F(CredentialsTest, SetPasswordWipesTheCallersText) {
    auto credential = make(1000);
    std::string clear = "wipe-me";
    credential->setPassword(clear);
    EXPECT_TRUE(clear.empty());
    EXPECT_EQ("wipe-me", plain(credential->getSecurePassword()));
}

// Two credentials told to sync toward each other from two threads at once
// both finish: neither holds its own lock while it waits for the other's.
TEST_F(CredentialsTest, SyncingTowardEachOtherFromTwoThreadsFinishes) {
    auto a = make(1000);
    auto b = make(1200);
    std::atomic<int> finished{0};
    std::atomic<bool> stop{false};
    // Each round undoes the last sync, fills its own side and clears the other, so that the next
    // sync can meet an empty partner. That is the case in which data is copied across and both
    // credentials are involved.
    const auto sync = [&](std::shared_ptr<CredentialsImpl> from, std::shared_ptr<CredentialsImpl> to,
                          const char* name) {
        for (int i = 0; i < 500 && !stop.load(); ++i) {
            from->setUseCredentialsFrom(nullptr);
            from->setCredentials(name, draxel::SecureString(std::string("pw")),
                                 CredentialsAuthorizationModeEnum::Password, true);
            to->clear();
            // The result is ignored on purpose: if the other thread has just synced in the
            // opposite direction, this call may be refused as a circle.
            from->setUseCredentialsFrom(to);
        }
        ++finished;
    };
    std::thread first(sync, a, b, "first");
    std::thread second(sync, b, a, "second");
    // The limit turns a hang into a reported failure. A steady clock is used, so setting the
    // system time does not shift it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (finished.load() < 2 && std::chrono::steady_clock::now() < deadline) {
        // This thread keeps working off the queued notifications, so announcing runs alongside the
        // two syncs and the queue does not grow for the whole test.
        dispatcher()->pumpAll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The counter is read once after the loop, so a sync that finishes right at the deadline still
    // counts as finished.
    const bool bothFinished = finished.load() == 2;
    if (!bothFinished) {
        // A deadlock: the threads can never be joined; leave the process.
        ADD_FAILURE() << "the two syncs deadlocked";
        // Returning normally would destroy threads that are still joinable, which ends in
        // std::terminate. _Exit leaves at once and runs no destructors.
        std::_Exit(1);
    }
    // After both joins no writer is left to queue anything, so the last pumpAll runs what remains
    // before the credentials go out of scope.
    first.join();
    second.join();
    dispatcher()->pumpAll();
}
