// The user profile manager over the real configuration service and
// accessor (pumped on the test thread), the real persister and encrypted
// CREDENTIALS files, and the real key store; a second process reads what the
// first one wrote.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "CredentialsTestSupport.h"
#include "DeadlockWatch.h"
#include "StartupHandlerImpl.h"
#include "TestSupport.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelstorage/EncryptFileUtils.h"
#include "draxelstorage/EncryptKeyStorageManager.h"
#include "servicesframework/UnifiedServiceImpl.h"
#include "system/CredentialsSyncer.h"
#include "system/KeyStoreSeed.h"
#include "system/UserProfileBuilder.h"
#include "system/UserProfileManager.h"
#include "systemservice/records/TelemetryService.h"
#include "zarvikcoreutils/ThreadUtils.h"

using namespace credtest;
using draxel::storage::EncryptFileUtils;
using DraxelUnified::Credentials;
using DraxelUnified::CredentialsImpl;
using DraxelUnified::KeyStoreSeed;
using DraxelUnified::UserProfileEmailAddress;
using DraxelUnified::UserProfileManager;

namespace {

// A telemetry service that only answers its installation identifier and
// counts how often it was asked.
class RecordingTelemetryService : public DraxelUnified::UnifiedServiceImpl,
                                  public virtual DraxelUnified::TelemetryService {
public:
    explicit RecordingTelemetryService(std::shared_ptr<DraxelUnified::UnifiedFactory> factory)
        : UnifiedServiceImpl(std::move(factory), "RecordingTelemetryService") {}
    std::string getClassName() const override { return "RecordingTelemetryService"; }

    void sendRecord(std::shared_ptr<DraxelUnified::TelemetryRecord>, const std::string&) override {}
    std::shared_ptr<DraxelUnified::TelemetryRecord> createRecord() override { return nullptr; }
    void setIntegerField(const std::string&, const std::string&, const std::string&, std::int32_t) override {}
    void setStringField(const std::string&, const std::string&, const std::string&, const std::string&) override {}
    void setBooleanField(const std::string&, const std::string&, const std::string&, const std::string&) override {}
    void submitRecord(const std::string&, const std::string&) override {}
    void registerCallback(std::shared_ptr<DraxelUnified::TelemetryCallback>, const std::string&) override {}
    // The fixed text makes the seed predictable, and the counter shows how many times the seeding
    // went through this service.
    std::string getInstallationIdentifier() override {
        ++asked;
        return "recorded-installation-identifier";
    }

    // Atomic, so that a request from another thread and the check in the test need no lock.
    std::atomic<int> asked{0};
};

// Adds a profile manager to the shared credentials fixture. Most tests write the configuration
// first, then make the manager, and afterwards look at three places: the manager's answers, the
// configuration and the decrypted file.
class UserProfileManagerTest : public CredentialsFixture {
protected:
    void SetUp() override {
        // In the second process this variable names the first one's directory. It is applied
        // before the shared set-up, so that the set-up already works on the parent's files.
        if (const char* parent = std::getenv(kParentDirectory)) zarviktest::setProcessDirectories(parent);
        CredentialsFixture::SetUp();
        // A fatal failure in the shared set-up returns from that function alone. Without this
        // check the test would go on with members that were not made.
        if (HasFatalFailure()) return;
        startupHandler = std::make_shared<DraxelUnified::StartupHandlerImpl>(factory);
    }
    void TearDown() override {
        // The manager goes first, because it works with the start-up handler and with the provider
        // and persister that the shared fixture takes down last.
        manager.reset();
        startupHandler.reset();
        CredentialsFixture::TearDown();
    }

    // The new manager gets the fixture's provider and persister, so it sees the same configuration
    // and files as the one before it. The default sync provider answers from the start-up handler.
    std::shared_ptr<UserProfileManager> makeManager() {
        manager = std::make_shared<UserProfileManager>(
            provider, std::make_shared<DraxelUnified::UserProfileGenerator>(provider), persister,
            std::make_shared<DraxelUnified::DefaultSyncProvider>(startupHandler));
        return manager;
    }

    // Returns the implementation type, which also tells whose data a credential uses. Its own id
    // as master means that it stands alone.
    std::shared_ptr<CredentialsImpl> credentialOf(std::uint32_t id) {
        return manager->getCredentialsImplForAuthenticator(id);
    }

    // The current profile's file as openssl reads it ("" when there is none).
    std::string fileText(const std::string& address) {
        return exists(fileOf(address)) ? decrypted(fileOf(address)) : std::string();
    }

    // Writes a profile's file through the store, without a manager, as if an earlier run had left
    // it.
    void storeFor(const std::string& address, std::vector<std::shared_ptr<CredentialsImpl>> credentials) {
        auto profile = profileOf(address, std::move(credentials));
        store->storeAllCredentials(profile);
    }

    // Tells whether the key for the credentials category has been looked up. That is a later step
    // than having a seed, which is asked for separately.
    bool keyLoaded() {
        return draxel::storage::EncryptKeyStorageManager::getEncryptKeyStorageManagerPtr()->isEncryptKeyInitialized(
            draxel::storage::FileCategoryType::CREDENTIALS);
    }

    std::shared_ptr<DraxelUnified::StartupHandlerImpl> startupHandler;
    std::shared_ptr<UserProfileManager> manager;
};

}  // namespace

TEST_F(UserProfileManagerTest, LoadCycleTakesTheProfileFromConfigurationOrTheGenerator) {
    // The keys are what the configuration holds before the load; the remaining columns are what
    // the manager answers and what the configuration holds afterwards.
    const struct {
        const char* what;
        std::vector<std::pair<std::wstring, std::string>> keys;
        const char* address;
        UserProfileEmailAddress::UserProfileEmailAddressOrigin origin;
        const char* suggested;
        const char* savedOrigin;  // "LastLoadedUserProfileOrigin" afterwards
    } cases[] = {
        {"from configuration (trimmed)",
         {{L"LastLoadedUserProfile", " jane@corp.test "}, {L"LastLoadedUserProfileOrigin", "1"}},
         "jane@corp.test",
         UserProfileEmailAddress::LAST_LOGGEDIN_USER,
         "jane@corp.test",
         "1"},
        {"unreadable origin",
         {{L"LastLoadedUserProfile", "jane@corp.test"},
          {L"LastLoadedUserProfileOrigin", "x"},
          {L"suggestedUsername", "Jane"}},
         "jane@corp.test",
         UserProfileEmailAddress::USER_PROVIDED,
         "Jane",
         "x"},
        {"generated origin keeps the suggestion empty",
         {{L"LastLoadedUserProfile", "defaultuser@corp.test"}, {L"LastLoadedUserProfileOrigin", "4"}},
         "defaultuser@corp.test",
         UserProfileEmailAddress::GENERATED_DEFAULT,
         "",
         "4"},
        {"generated and saved",
         {{L"LastLoggedInUserName", "bob"}, {L"servicesDomain", "s.test"}},
         "bob@s.test",
         UserProfileEmailAddress::LAST_LOGGEDIN_USER,
         "bob",
         "1"},
        {"nothing to generate from", {}, "", UserProfileEmailAddress::UNKNOWN, "", ""},
    };
    for (const auto& c : cases) {
        // The cases share one configuration, so whatever an earlier case set, or a manager saved,
        // has to go first. A left-over "LastLoadedUserProfile" would keep the generator from being
        // used.
        for (const wchar_t* key : {L"LastLoadedUserProfile", L"LastLoadedUserProfileOrigin", L"suggestedUsername",
                                   L"LastLoggedInUserName", L"servicesDomain"}) {
            provider->removeConfigKey(key);
        }
        for (const auto& key : c.keys) setText(key.first, key.second);
        pump();
        makeManager();
        const UserProfileEmailAddress& address = manager->getUserProfileEmailAddressWithOrigin();
        EXPECT_EQ(address.address, c.address) << c.what;
        EXPECT_EQ(address.origin, c.origin) << c.what;
        EXPECT_EQ(manager->getSuggestedUsername(), c.suggested) << c.what;
        // A generated address is written back to the configuration, and the pump lets that write
        // arrive before it is read.
        pump();
        EXPECT_EQ(provider->getConfigValue(L"LastLoadedUserProfileOrigin"), c.savedOrigin) << c.what;
        EXPECT_EQ(ZarvikCoreUtils::trim(provider->getConfigValue(L"LastLoadedUserProfile")), c.address) << c.what;
        // The manager is gone and its pending work done before the next case changes the keys;
        // otherwise its listeners could react to them.
        manager.reset();
        pump();
    }

    // The profile's file is loaded with it; a credential asked for twice is one object.
    storeFor("jane@corp.test", {credential(2100, "jane", "pw-2100")});
    setText(L"LastLoadedUserProfile", "jane@corp.test");
    makeManager();
    auto phone = manager->getCredentialsForAuthenticator(2100);
    EXPECT_EQ(phone->getUsername(), "jane");
    EXPECT_EQ(phone, manager->getCredentialsForAuthenticator(2100));
    EXPECT_EQ(manager->getCredentialsForAuthenticator(3000)->getAuthenticatorId(), 3000u) << "a missing one is made";
}

TEST_F(UserProfileManagerTest, KeyManagerIsSeededOnceWithTheTelemetryServicesText) {
    // The key manager is shared by the whole process, so a seed left by the set-up has to be
    // removed before the first seeding can be observed.
    ASSERT_TRUE(EncryptFileUtils::resetEncryptKeyManager());
    KeyStoreSeed::seedEncryptKeyManager("jane@corp.test", "some text");
    EXPECT_TRUE(EncryptFileUtils::isEncryptKeySeedSet());
    EXPECT_FALSE(keyLoaded()) << "giving the seed looks up no key";
    // The seed is the two texts joined and Base64 encoded: "ab" and "c" give the encoding of
    // "abc".
    EXPECT_EQ(KeyStoreSeed::makeSeed("ab", "c"), "YWJj");
    ASSERT_TRUE(EncryptFileUtils::resetEncryptKeyManager());

    auto telemetry = std::make_shared<RecordingTelemetryService>(factory);
    // Registered before the manager is made, so that the service is there when the manager needs
    // the installation text for its seed.
    factory->setService<DraxelUnified::TelemetryService>(9117, telemetry);
    setText(L"LastLoadedUserProfile", "jane@corp.test");
    makeManager();
    manager->updateCredentials("jane", draxel::SecureString(std::string("pw")), kPassword, 2100, true);
    manager->setFastLoginEnabled(true);
    EXPECT_TRUE(manager->getFastLoginEnabled());
    // An update, a setting and a read have gone by, and the service was asked once. Later calls in
    // the same load cycle find the seed in place.
    EXPECT_EQ(telemetry->asked.load(), 1);
    EXPECT_TRUE(EncryptFileUtils::isEncryptKeySeedSet());
    EXPECT_FALSE(exists(KeyStoreSeed::localInstallationTextPath())) << "the service's text was used";
    EXPECT_NE(fileText("jane@corp.test").find("<fastloginenabled>true</fastloginenabled>"), std::string::npos);
}

TEST_F(UserProfileManagerTest, WithoutTelemetryTheInstallationTextIsRandomKeptAndTheSameAfterARestart) {
    ASSERT_TRUE(EncryptFileUtils::resetEncryptKeyManager());
    setText(L"LastLoadedUserProfile", "jane@corp.test");
    // No telemetry service is registered here, so the installation text has to come from a local
    // file, which is created on this first load.
    makeManager();
    EXPECT_EQ(manager->getUserProfileEmailAddress(), "jane@corp.test");
    EXPECT_TRUE(EncryptFileUtils::isEncryptKeySeedSet());

    const std::string path = KeyStoreSeed::localInstallationTextPath();
    ASSERT_TRUE(exists(path));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type. The text goes into the key seed,
    // so nobody but the owner may read or write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = zarviktest::readFile(path);
    EXPECT_EQ(text.size(), KeyStoreSeed::kInstallationTextLength);
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Asking again returns the stored text. A new one would give another seed, and files written
    // under the old one could no longer be read.
    EXPECT_EQ(KeyStoreSeed::installationText(), text);

    // A damaged file is replaced by a new text.
    zarviktest::writeFile(path, "short");
    // Five characters are not the expected length, so the content is rejected, and a fresh text is
    // both returned and written to the file.
    const std::string replaced = KeyStoreSeed::localInstallationText();
    EXPECT_EQ(replaced.size(), KeyStoreSeed::kInstallationTextLength);
    EXPECT_EQ(zarviktest::readFile(path), replaced);
    EXPECT_NE(replaced, text);
}

TEST_F(UserProfileManagerTest, NewAddressDeletesEveryCredentialsFileAndReloadsTheSameAddressNothing) {
    // Two profiles have a file, so that the test can tell deleting the current one from deleting
    // them all.
    storeFor("old@corp.test", {credential(2100, "old", "old-pw")});
    storeFor("other@corp.test", {credential(2100, "other", "other-pw")});
    setText(L"LastLoadedUserProfile", "old@corp.test");
    makeManager();
    auto phone = credentialOf(2100);
    ASSERT_EQ(phone->getUsername(), "old");
    ASSERT_TRUE(EncryptFileUtils::isEncryptKeySeedSet());

    // Setting the address already in use must cost nothing: both files and the loaded user name
    // stay.
    manager->setUserProfileEmailAddress("old@corp.test");
    EXPECT_EQ(savFiles().size(), 2u);
    EXPECT_EQ(phone->getUsername(), "old");

    draxellogger::LogCapture capture(draxellogger::Level::Info);
    // The blanks around the address are cut off before it is compared, stored and offered as the
    // suggested user name.
    manager->setUserProfileEmailAddress(" new@corp.test ");
    pump();
    EXPECT_TRUE(savFiles().empty()) << "the files of every profile are gone";
    EXPECT_EQ(manager->getUserProfileEmailAddress(), "new@corp.test");
    EXPECT_EQ(manager->getUserProfileEmailAddressWithOrigin().origin, UserProfileEmailAddress::USER_PROVIDED);
    EXPECT_EQ(provider->getConfigValue(L"LastLoadedUserProfile"), "new@corp.test");
    // "0" is the number of USER_PROVIDED; an address set by a caller replaces whatever origin was
    // loaded.
    EXPECT_EQ(provider->getConfigValue(L"LastLoadedUserProfileOrigin"), "0");
    EXPECT_EQ(provider->getConfigValue(L"suggestedUsername"), "new@corp.test");
    EXPECT_EQ(phone->getUsername(), "") << "reloaded: the credential object stays, emptied";
    // A caller may hold on to a credential across a change of profile, so the reload empties the
    // object instead of replacing it.
    EXPECT_EQ(phone, credentialOf(2100));
    EXPECT_TRUE(capture.contains("set User Profile Email Address for :"));
    // The log says that an address was set but must not show it, neither whole nor just the user
    // part.
    EXPECT_FALSE(capture.contains("new@corp.test"));
    EXPECT_FALSE(capture.contains("new@"));
    EXPECT_TRUE(EncryptFileUtils::isEncryptKeySeedSet());
}

TEST_F(UserProfileManagerTest, VerifyingIdZeroChangesNothingAndAChangedVerificationIsStored) {
    setText(L"LastLoadedUserProfile", "jane@corp.test");
    makeManager();
    manager->updateCredentials("jane", draxel::SecureString(std::string("pw")), kPassword, 2100, false);
    // From here on the file serves as a probe: it is deleted, a call is made, and a file that
    // exists again proves that the call stored the credentials.
    const std::string before = fileText("jane@corp.test");
    ASSERT_NE(before.find("<verified>false</verified>"), std::string::npos);
    ::unlink(fileOf("jane@corp.test").c_str());

    // Id 0 belongs to no credential, so both calls must do nothing: no store, and no primary
    // credential as a by-product.
    manager->verifyCredentials(0, true);
    manager->verifyCredentialsAndAlterUsername("zero", 0, true);
    EXPECT_FALSE(exists(fileOf("jane@corp.test")));
    EXPECT_EQ(manager->getPrimaryCredentials(), nullptr);

    manager->verifyCredentials(2100, true);
    EXPECT_NE(fileText("jane@corp.test").find("<verified>true</verified>"), std::string::npos);
    ::unlink(fileOf("jane@corp.test").c_str());
    manager->verifyCredentials(2100, true);
    EXPECT_FALSE(exists(fileOf("jane@corp.test"))) << "no change, no store";
}

TEST_F(UserProfileManagerTest, VoicemailLeavingOAuthWithTokenReuseIsDetachedBeforeItsPasswordIsSet) {
    setText(L"LastLoadedUserProfile", "jane@corp.test");
    // This key makes credential 3000 use the data of 2100, which the second part of the test
    // relies on.
    setText(L"3000_UseCredentialsFrom", "2100");
    makeManager();
    manager->updateCredentials("jane", draxel::SecureString(std::string("presence-token")), kOAuth, 1200, true);
    // The flag lives in the data a credential uses: presence's token is
    // marked reusable as well, so the voicemail credential still reads it
    // once it uses presence's data.
    manager->setCredentialsTokenReuse(1200, true);
    manager->setCredentialsTokenReuse(1404, true);
    manager->updateCredentials("jane", draxel::SecureString(std::string("presence-token")), kOAuth, 1404, true);
    // With token reuse on and the same kind of sign-in, 1404 now reads the data of 1200 instead of
    // its own.
    ASSERT_EQ(credentialOf(1404)->getMasterAuthenticatorId(), 1200u);

    // If the credential were still attached at this point, the password and the user name
    // "vm-user" would be written into the data of 1200 and destroy the presence token.
    manager->updateCredentials("vm-user", draxel::SecureString(std::string("vm-pw")), kPassword, 1404, true);
    EXPECT_EQ(credentialOf(1404)->getMasterAuthenticatorId(), 1404u);
    EXPECT_EQ(credentialOf(1200)->getAuthorizationMode(), kOAuth) << "the presence data is untouched";
    EXPECT_EQ(plain(credentialOf(1200)->getSecureOAuthToken()), "presence-token");
    EXPECT_EQ(plain(credentialOf(1404)->getSecurePassword()), "vm-pw");

    // Any other synced credential writes into its master's data.
    manager->updateCredentials("phone", draxel::SecureString(std::string("phone-pw")), kPassword, 2100, true);
    ASSERT_EQ(credentialOf(3000)->getMasterAuthenticatorId(), 2100u);
    // Here the master relation is meant to hold: the password given for 3000 lands in the data of
    // 2100 and is read back from there.
    manager->updateCredentials("meet", draxel::SecureString(std::string("meet-pw")), kPassword, 3000, true);
    EXPECT_EQ(credentialOf(3000)->getMasterAuthenticatorId(), 2100u);
    EXPECT_EQ(plain(credentialOf(2100)->getSecurePassword()), "meet-pw");

    // Clearing keeps the mode; clearing for an authentication switch makes it Password.
    manager->updateCredentials("jane", draxel::SecureString(std::string("t")), kOAuth, 1800, true);
    manager->setExpiryTime(1700000000, 1800);
    manager->clearAuthorizationValuesFromCredential(1800);
    EXPECT_EQ(credentialOf(1800)->getAuthorizationMode(), kOAuth);
    // Clearing takes the token and its expiry time together, since an expiry without a token would
    // mean nothing. The user name stays, even after the authentication switch below.
    EXPECT_EQ(manager->getExpiryTime(1800), 0);
    EXPECT_TRUE(credentialOf(1800)->getSecureAuthorizationValue().empty());
    manager->clearCredentialForAuthSwitch(1800);
    EXPECT_EQ(credentialOf(1800)->getAuthorizationMode(), kPassword);
    EXPECT_EQ(credentialOf(1800)->getUsername(), "jane");
}

TEST_F(UserProfileManagerTest, TheThreeListenersActAsConfiguredAndStopWithTheManager) {
    setText(L"LastLoadedUserProfile", "jane@corp.test");
    makeManager();
    manager->updateCredentials("jane", draxel::SecureString(std::string("pw")), kPassword, 2100, true);
    manager->setPrimaryCredentials(manager->getCredentialsForAuthenticator(2100));
    manager->setFastLoginEnabled(true);
    const std::string file = fileOf("jane@corp.test");

    ::unlink(file.c_str());
    setText(L"STARTUP_AUTHENTICATION_REQUIRED", "false");
    // The file had been deleted before the key changed, so its return shows that the listener
    // stored the profile. "false" leaves fast login on.
    EXPECT_TRUE(manager->getFastLoginEnabled());
    EXPECT_NE(fileText("jane@corp.test").find("<fastloginenabled>true</fastloginenabled>"), std::string::npos)
        << "stored again";

    // The value is compared without regard to case. Requiring authentication at start-up turns
    // fast login off and writes the file again without the secret, so a restart can't sign in from
    // it.
    setText(L"STARTUP_AUTHENTICATION_REQUIRED", "TRUE");
    EXPECT_FALSE(manager->getFastLoginEnabled());
    const std::string stored = fileText("jane@corp.test");
    EXPECT_NE(stored.find("<fastloginenabled>false</fastloginenabled>"), std::string::npos);
    EXPECT_EQ(stored.find("<authorizationvalue>"), std::string::npos)
        << "values of the primary-like credential left out";

    ::unlink(file.c_str());
    setText(L"PreventNonLocalCredCaching", "true");
    // Changing this key has one visible effect here, namely that the profile is stored again.
    EXPECT_TRUE(exists(file));

    // "AllowUrlProvisioning" false starts a new load cycle: the key manager
    // reset meanwhile is seeded again only then.
    manager->resetEncryptKeyManager();
    setText(L"AllowUrlProvisioning", "true");
    // Any call that needs the profile would open a load cycle if one were due. The seed is still
    // missing afterwards, so "true" has not started one.
    manager->getSuggestedUsername();
    EXPECT_FALSE(EncryptFileUtils::isEncryptKeySeedSet());
    setText(L"AllowUrlProvisioning", "FALSE");
    // The listener just marks the cycle as due; the load, and the seeding with it, happens on this
    // next call.
    manager->getSuggestedUsername();
    EXPECT_TRUE(EncryptFileUtils::isEncryptKeySeedSet());

    manager.reset();
    pump();
    ::unlink(file.c_str());
    setText(L"PreventNonLocalCredCaching", "false");
    setText(L"STARTUP_AUTHENTICATION_REQUIRED", "false");
    EXPECT_FALSE(exists(file)) << "a manager that has gone listens no more";
}

TEST_F(UserProfileManagerTest, PrimaryCredentialIsOneOfTheManagersOwn) {
    setText(L"LastLoadedUserProfile", "jane@corp.test");
    makeManager();
    manager->updateCredentials("jane", draxel::SecureString(std::string("pw")), kPassword, 2100, true);
    auto phone = manager->getCredentialsForAuthenticator(2100);
    auto presence = manager->getCredentialsForAuthenticator(1200);
    const std::string file = fileOf("jane@corp.test");
    ::unlink(file.c_str());

    // It has the same id and content as the manager's own credential, but it is another object.
    // Identity decides, and a null pointer is turned away in the same manner.
    manager->setPrimaryCredentials(credential(2100, "jane", "pw"));
    manager->setPrimaryCredentials(nullptr);
    EXPECT_FALSE(exists(file)) << "a foreign credential stores nothing";
    EXPECT_EQ(manager->getPrimaryCredentials(), nullptr);

    manager->setPrimaryCredentials(presence);
    manager->setPrimaryCredentials(phone);
    EXPECT_EQ(manager->getPrimaryCredentials(), phone);
    // At most one credential is primary: choosing the phone takes the mark from presence, and the
    // stored file agrees.
    EXPECT_FALSE(presence->getIsPrimary());
    EXPECT_EQ(xpath(fileText("jane@corp.test"), "string(/credentials/cred[isprimary='true']/authenticator)"), "2100");
}

TEST_F(UserProfileManagerTest, ResetOperationsDeleteTheFilesAndStartANewLoadCycle) {
    storeFor("other@corp.test", {credential(2100, "other", "other-pw")});
    setText(L"LastLoadedUserProfile", "jane@corp.test");
    makeManager();
    manager->updateCredentials("jane", draxel::SecureString(std::string("pw")), kPassword, 2100, true);
    manager->setFastLoginEnabled(true);
    // One file belongs to the other profile and one to the current profile, which the update has
    // just written.
    ASSERT_EQ(savFiles().size(), 2u);

    manager->resetStoredCredentials();
    EXPECT_EQ(savFiles(), std::vector<std::string>{fileOf("jane@corp.test")}) << "the current one is written again";

    manager->resetAllCredentials();
    EXPECT_TRUE(savFiles().empty());
    // This reset empties the credentials as well and writes no file back, unlike the one before.
    // The address survives because its configuration key was not touched.
    EXPECT_EQ(credentialOf(2100)->getUsername(), "");
    EXPECT_EQ(manager->getUserProfileEmailAddress(), "jane@corp.test") << "the next load cycle reads it again";
    EXPECT_FALSE(manager->getFastLoginEnabled());

    manager->setUserProfileEmailAddress("new@corp.test");
    // Removing the key plays the part of a configuration reset, after which the manager has to put
    // its remembered value back.
    provider->removeConfigKey(L"suggestedUsername");
    pump();
    manager->restoreProfileAndSuggestedUsernameToConfigAfterReset();
    pump();
    EXPECT_EQ(provider->getConfigValue(L"suggestedUsername"), "new@corp.test");
    provider->removeConfigKey(L"suggestedUsername");
    pump();
    manager->restoreProfileAndSuggestedUsernameToConfigAfterReset();
    pump();
    EXPECT_EQ(provider->getConfigValue(L"suggestedUsername"), "") << "written back once";

    manager->updateCredentials("new", draxel::SecureString(std::string("pw")), kPassword, 2100, true);
    manager->clearUserProfileEmailAddress();
    pump();
    EXPECT_TRUE(savFiles().empty());
    // Clearing counts as a choice of the user, so the origin is USER_PROVIDED and not UNKNOWN,
    // although the address is empty.
    EXPECT_EQ(manager->getUserProfileEmailAddressWithOrigin().origin, UserProfileEmailAddress::USER_PROVIDED);
    EXPECT_EQ(manager->getUserProfileEmailAddress(), "");
    EXPECT_EQ(provider->getConfigValue(L"LastLoadedUserProfile"), "");
    EXPECT_EQ(provider->getConfigValue(L"suggestedUsername"), "");
}

TEST_F(UserProfileManagerTest, SecondProcessReadsWhatTheFirstWrote) {
    // The test plays two parts. With the variable set it is the second process and just reads;
    // otherwise it writes the data and then starts its own program again.
    if (const char* parent = std::getenv(kParentDirectory)) {
        // The second process: the parent's directory, its configuration and files.
        (void)parent;
        makeManager();
        EXPECT_EQ(manager->getUserProfileEmailAddress(), "jane@corp.test");
        EXPECT_EQ(credentialOf(2100)->getUsername(), "jane");
        EXPECT_EQ(plain(credentialOf(2100)->getSecurePassword()), "second-process-pw");
        EXPECT_TRUE(manager->getFastLoginEnabled());
        EXPECT_EQ(KeyStoreSeed::localInstallationText(),
                  zarviktest::readFile(KeyStoreSeed::localInstallationTextPath()));
        // The second process must stop here, or it would write new data and start a third one.
        return;
    }
    setText(L"LastLoadedUserProfile", "jane@corp.test");
    makeManager();
    manager->updateCredentials("jane", draxel::SecureString(std::string("second-process-pw")), kPassword, 2100, true);
    manager->setFastLoginEnabled(true);
    const std::string installation = KeyStoreSeed::installationText();
    // Dropping the manager, pumping and draining the background work make sure that the files and
    // the configuration are complete before another process opens them.
    manager.reset();
    pump();
    drainBackground();
    EXPECT_FALSE(grepFinds("second-process-pw"));

    const std::string appDir = std::getenv("APPDIR");
    ::setenv(kParentDirectory, appDir.c_str(), 1);
    // readlink adds no terminator. The buffer starts out zeroed and one byte is held back, so the
    // path ends properly even if it fills the rest.
    char self[4096] = {0};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    const std::string log = appDir + "/second-process.log";
    // The filter limits the second process to this test, and its exit status is 0 when its
    // expectations held. Its output goes to a log that is shown on failure. The variable is
    // removed right after, so that later tests in this process don't take the second part.
    const int status = zarviktest::runCommand(
        {self, "--gtest_filter=UserProfileManagerTest.SecondProcessReadsWhatTheFirstWrote"}, log);
    ::unsetenv(kParentDirectory);
    EXPECT_EQ(status, 0) << zarviktest::readFile(log);
    EXPECT_EQ(zarviktest::readFile(KeyStoreSeed::localInstallationTextPath()), installation)
        << "the restart kept the same installation text";
}

// Discovery asks for the 1001 and 1000 credentials from a pool thread. When
// that opens a load cycle (after either reset or "AllowUrlProvisioning"
// false) while the dispatcher calls the manager, the cycle posts its
// listener registrations instead of waiting for the dispatcher under the
// manager's lock, so both sides finish. A deadlock ends the process within
// the watch's limit and names the waiting threads.
TEST_F(UserProfileManagerTest, ALoadCycleOpenedOnAPoolThreadNeverWaitsForTheDispatcherUnderTheLock) {
    setText(L"LastLoadedUserProfile", "jane@corp.test");
    makeManager();
    // Gives 1000 stored data, so the load cycles below have a file to deal with.
    manager->updateCredentials("jane", draxel::SecureString(std::string("pw")), kPassword, 1000, true);
    const std::vector<std::pair<const char*, std::function<void()>>> openers = {
        {"resetStoredCredentials", [&] { manager->resetStoredCredentials(); }},
        {"resetAllCredentials", [&] { manager->resetAllCredentials(); }},
        {"AllowUrlProvisioning false", [&] { setText(L"AllowUrlProvisioning", "FALSE"); }},
    };
    for (const auto& opener : openers) {
        SCOPED_TRACE(opener.first);
        opener.second();
        // The configuration change reaches the manager's listener through the dispatcher, so the
        // load cycle is not due until this has run.
        pump();
        // The limit is longer than the two timed waits together, 5 and 30 seconds. It is there for
        // the plain manager call between them, which has no time limit of its own.
        zarviktest::DeadlockWatch watch(std::string("a load cycle on a pool thread after ") + opener.first,
                                        std::chrono::seconds(60));
        // The flag and the manager are captured as shared pointers by value, so the pool thread
        // can finish its work even if the test has already returned on a failure.
        auto asked = std::make_shared<std::atomic<bool>>(false);
        auto profiles = manager;
        ZarvikCoreUtils::ThreadUtils::runInThreadPool(
            [profiles, asked] {
                (void)profiles->getCredentialsForAuthenticator(1001);
                (void)profiles->getCredentialsForAuthenticator(1000);
                *asked = true;
            },
            "discovery-like");
        // The pool thread goes first; the dispatcher is not pumped meanwhile.
        (void)zarviktest::waitFor([&] { return asked->load(); }, std::chrono::seconds(5));
        (void)manager->getExpiryTime(1000);  // the dispatcher calls the manager
        // This time the dispatcher is pumped while waiting, so a pool thread that did need it can
        // get on. The result is then checked, unlike that of the first wait.
        ASSERT_TRUE(zarviktest::waitFor(
            [&] {
                pump();
                return asked->load();
            },
            std::chrono::seconds(30)));
        pump();
        watch.done();
    }
    // The posted registrations are in place: the start-up listener acts.
    manager->setFastLoginEnabled(true);
    setText(L"STARTUP_AUTHENTICATION_REQUIRED", "TRUE");
    EXPECT_FALSE(manager->getFastLoginEnabled());
}

// A sync-key listener re-syncs the credentials map (creating the master a
// key names when the map lacks it) while pool threads look credentials up
// and add new ones: both touch the map under the manager's lock only
// (ThreadSanitizer reports the race otherwise).
TEST_F(UserProfileManagerTest, ASyncKeyChangeResyncsTheMapUnderTheManagersLock) {
    setText(L"LastLoadedUserProfile", "jane@corp.test");
    makeManager();
    manager->updateCredentials("jane", draxel::SecureString(std::string("pw")), kPassword, 2100, true);
    manager->updateCredentials("jane", draxel::SecureString(std::string("pw")), kPassword, 1200, true);
    const std::wstring key = L"2100_UseCredentialsFrom";
    // Listener registrations are posted, so the key may not be watched yet. Changing it earlier
    // would go unnoticed, and the test would pass without touching the map from two sides.
    ASSERT_TRUE(zarviktest::waitFor(
        [&] {
            pump();
            const auto keys = manager->getCredentialsSyncer()->getListenedKeys();
            return std::find(keys.begin(), keys.end(), key) != keys.end();
        },
        std::chrono::seconds(30)));
    // Quiet: every new credential re-syncs the whole map (and logs it).
    struct QuietLog {
        // The member initialiser runs before the constructor body, so it stores the level from
        // before the change. The destructor restores it on an early return too.
        draxellogger::Level before = draxellogger::getLevel();
        QuietLog() { draxellogger::setLevel(draxellogger::Level::Warning); }
        ~QuietLog() { draxellogger::setLevel(before); }
    } quiet;
    zarviktest::DeadlockWatch watch("a sync-key change against pool threads adding credentials",
                                    std::chrono::seconds(120));
    // The key changes on another thread (as a configuration download sets
    // it), each time to a master the map does not hold yet; the notice
    // reaches the listener through the dispatcher.
    constexpr int kChanges = 40;
    // Set once the last change is made; the pool threads loop until they see it, so they are at
    // work for as long as the key is changing.
    auto changed = std::make_shared<std::atomic<bool>>(false);
    std::thread setter([&] {
        for (int round = 0; round < kChanges; ++round) {
            // The values run from 6000 to 6039. None of them is in the map beforehand, so each
            // re-sync may have to insert a master and not just look one up.
            provider->setConfigValue(key, std::to_string(6000 + round));
            std::this_thread::yield();
        }
        *changed = true;
    });
    // Meanwhile pool threads look credentials up and add new ones.
    auto finished = std::make_shared<std::atomic<int>>(0);
    auto profiles = manager;
    constexpr int kReaders = 3;
    for (int t = 0; t < kReaders; ++t) {
        ZarvikCoreUtils::ThreadUtils::runInThreadPool(
            [profiles, changed, finished, t] {
                // Existing credentials are looked up in a tight loop, and a new one is added on
                // every 64th pass, 20 at most. Thread 0 adds 5000 to 5019 and thread 2 adds 5200
                // to 5219, so the ranges do not collide and the map stays small.
                for (std::uint32_t i = 0; !changed->load(); ++i) {
                    (void)profiles->getCredentialsForAuthenticator(2100);
                    if (i % 64 == 0 && i < 64 * 20) {
                        (void)profiles->getCredentialsForAuthenticator(5000 + 100 * t + i / 64);
                    }
                }
                ++*finished;
            },
            "discovery-like");
    }
    ASSERT_TRUE(zarviktest::waitFor(
        [&] {
            // The listener runs on this thread, inside the pump. Merely sleeping here would leave
            // the key changes undelivered while the readers run.
            pump();
            return finished->load() == kReaders;
        },
        std::chrono::seconds(100)));
    setter.join();
    // Delivers the notices that arrived after the last pump in the loop, so that the final value
    // has been handled before the checks.
    pump();
    watch.done();
    EXPECT_EQ(credentialOf(5000)->getAuthenticatorId(), 5000u);
    EXPECT_EQ(credentialOf(6000 + kChanges - 1)->getAuthenticatorId(), 6000u + kChanges - 1);  // made by a re-sync
    set(key, L"not_set");
    // "not_set" names no master, so the credential goes back to its own data; the id 1200 below
    // attaches it again, which shows that the listener still works after the load.
    EXPECT_EQ(credentialOf(2100)->getMasterAuthenticatorId(), 2100u);
    set(key, L"1200");
    EXPECT_EQ(credentialOf(2100)->getMasterAuthenticatorId(), 1200u);
}
