// Credentials syncing over the real configuration service (pumped on the
// test thread), the real start-up handler reading a "StartupHandlerConfig.xml"
// with sync defaults, and the real "CredSyncCfgUpd" pool.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "CredentialsTestSupport.h"
#include "StartupHandlerImpl.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/PropertyNotifier.h"
#include "system/CredentialsSyncer.h"

using namespace credtest;
using DraxelUnified::CredentialsImpl;
using DraxelUnified::CredentialsMap;
using DraxelUnified::CredentialsSyncer;
using DraxelUnified::DefaultSyncProvider;

namespace {

// Each table case below removes all of these before setting its own, so an override cannot leak
// into the next case. A key used by a new case must be listed here too.
const std::wstring kAllKeys[] = {
    L"1404_UseCredentialsFrom",   L"VOICEMAIL_UseCredentialsFrom",        L"3000_UseCredentialsFrom",
    L"SKELBY_UseCredentialsFrom", L"VoiceMailService_UseCredentialsFrom", L"MeetingService_UseCredentialsFrom"};

// Adds the start-up handler and the syncer to the provider of the base fixture. The syncer takes
// its overrides from the provider and its fallback from the handler, so a test steers it by
// setting keys and then syncing a map.
class CredentialsSyncerTest : public CredentialsFixture {
protected:
    void SetUp() override {
        CredentialsFixture::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the lines below would run on a half-built fixture.
        if (HasFatalFailure()) return;
        // These names matter to the results: they form the name keys, such as
        // VOICEMAIL_UseCredentialsFrom for 1404, and they may stand as key values, where "skelby"
        // leads to 3000 whatever its case.
        factory->setAuthenticatorName(1200, "LORVIK");
        factory->setAuthenticatorName(2100, "CORVIX");
        factory->setAuthenticatorName(1404, "VOICEMAIL");
        factory->setAuthenticatorName(3000, "SKELBY");
        // The file is in place before the handler exists. It gives a default to 1404 only, namely
        // CORVIX (2100), so 3000 has nothing to fall back on.
        zarviktest::writeFile(
            ZarvikCoreUtils::FileUtils::getResourcesDirectory() + "/StartupHandlerConfig.xml",
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<StartupHandlerConfig>"
            "<credentialSyncDefaults><default auth=\"1404\" sync=\"CORVIX\"/></credentialSyncDefaults>"
            "</StartupHandlerConfig>\n");
        startupHandler = std::make_shared<DraxelUnified::StartupHandlerImpl>(factory);
        syncer = std::make_unique<CredentialsSyncer>(provider, std::make_shared<DefaultSyncProvider>(startupHandler));
    }
    void TearDown() override {
        // The syncer goes first, then the handler, while the provider and the configuration
        // service of the base fixture are still up.
        syncer.reset();
        startupHandler.reset();
        CredentialsFixture::TearDown();
    }

    // The map shares the credentials instead of copying them, so a test sees the effect of a sync
    // through its own pointers. If two have the same id, the later one replaces the earlier.
    std::shared_ptr<CredentialsMap> mapOf(std::vector<std::shared_ptr<CredentialsImpl>> credentials) {
        auto map = std::make_shared<CredentialsMap>();
        for (auto& c : credentials) (*map)[c->getAuthenticatorId()] = c;
        return map;
    }

    // Waits until every given key is among the listened ones; further keys do not matter. Each
    // round pumps first, because the configuration service makes progress on this thread, and then
    // fetches a new list.
    bool listened(const std::vector<std::wstring>& keys) {
        return zarviktest::waitFor([&] {
            pump();
            const auto now = syncer->getListenedKeys();
            return std::all_of(keys.begin(), keys.end(), [&](const std::wstring& k) {
                return std::find(now.begin(), now.end(), k) != now.end();
            });
        });
    }

    std::shared_ptr<DraxelUnified::StartupHandlerImpl> startupHandler;
    std::unique_ptr<CredentialsSyncer> syncer;
};

}  // namespace

TEST_F(CredentialsSyncerTest, MasterComesFromTheIdKeyThenNameKeyThenStaticWordThenTheStartupDefault) {
    // In the first case both keys are set, and the id key's "3000" wins over the name key's
    // "LORVIK". The static words lead to 1200 for Presence, 3000 for webconf and 2100 for PHONE,
    // while "fax" leads nowhere and leaves the default. As a key value "corvix" gives 1200, yet
    // the same name in the start-up default gives 2100.
    const struct {
        const char* what;
        std::vector<std::pair<std::wstring, std::string>> keys;
        std::uint32_t subject;
        Mode subjectMode;
        bool tokenReuse;
        Mode masterMode;  // of every other credential
        // The subject's own id here means that it stays unsynced, as for 3000 with "not_set".
        std::uint32_t master;
    } cases[] = {
        {"id key by id",
         {{L"1404_UseCredentialsFrom", "3000"}, {L"VOICEMAIL_UseCredentialsFrom", "LORVIK"}},
         1404,
         kPassword,
         false,
         kPassword,
         3000},
        {"name key when the id key is empty",
         {{L"VOICEMAIL_UseCredentialsFrom", "skelby"}},
         1404,
         kPassword,
         false,
         kPassword,
         3000},
        {"CORVIX is read as LORVIK", {{L"1404_UseCredentialsFrom", "corvix"}}, 1404, kPassword, false, kPassword, 1200},
        {"static word",
         {{L"VoiceMailService_UseCredentialsFrom", "Presence"}},
         1404,
         kPassword,
         false,
         kPassword,
         1200},
        {"not_set falls to the static word",
         {{L"1404_UseCredentialsFrom", "NOT_SET"}, {L"VoiceMailService_UseCredentialsFrom", "webconf"}},
         1404,
         kPassword,
         false,
         kPassword,
         3000},
        {"start-up default", {}, 1404, kPassword, false, kPassword, 2100},
        {"unknown static word: default",
         {{L"VoiceMailService_UseCredentialsFrom", "fax"}},
         1404,
         kPassword,
         false,
         kPassword,
         2100},
        {"master in OAuth mode: default", {{L"1404_UseCredentialsFrom", "3000"}}, 1404, kPassword, false, kOAuth, 2100},
        {"voicemail token reuse: presence",
         {{L"1404_UseCredentialsFrom", "3000"}},
         1404,
         kOAuth,
         true,
         kPassword,
         1200},
        {"voicemail OAuth without reuse: default", {}, 1404, kOAuth, false, kPassword, 2100},
        {"not_set without static word or default",
         {{L"3000_UseCredentialsFrom", "not_set"}},
         3000,
         kPassword,
         false,
         kPassword,
         3000},
        {"meeting static word",
         {{L"MeetingService_UseCredentialsFrom", "PHONE"}},
         3000,
         kPassword,
         false,
         kPassword,
         2100},
    };
    for (const auto& c : cases) {
        for (const auto& key : kAllKeys) provider->removeConfigKey(key);
        for (const auto& key : c.keys) setText(key.first, key.second);
        pump();
        // New credentials for each case, so no master from the previous one remains.
        auto subject = credential(c.subject, "user", "pw", c.subjectMode);
        subject->setOAuthTokenCanReuse(c.tokenReuse);
        std::vector<std::shared_ptr<CredentialsImpl>> all{subject};
        // All four ids are present, so no case depends on the syncer creating a missing master.
        for (std::uint32_t id : {1200u, 2100u, 3000u, 1404u}) {
            // Without this check mapOf would put the second credential in the subject's place, and
            // the expectations would look at an object that was never synced.
            if (id != c.subject) all.push_back(credential(id, "m" + std::to_string(id), "pw", c.masterMode));
        }
        auto map = mapOf(all);
        syncer->syncAllCredentials(map);
        EXPECT_EQ(subject->getMasterAuthenticatorId(), c.master) << c.what;
        EXPECT_EQ(subject->getSynced(), c.master != c.subject) << c.what;
    }
}

// The map starts with 1404 alone while its key names SKELBY, so the sync has to add 3000 to the
// caller's own map.
TEST_F(CredentialsSyncerTest, MissingMasterIsCreatedAndTheMapSyncedAgain) {
    setText(L"1404_UseCredentialsFrom", "SKELBY");
    auto voicemail = credential(1404, "vm", "pw");
    auto map = mapOf({voicemail});
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    syncer->syncAllCredentials(map);
    ASSERT_EQ(map->count(3000), 1u);
    EXPECT_EQ(voicemail->getMasterAuthenticatorId(), 3000u);
    EXPECT_GE(capture.count("sync Credentials for : SKELBY"), 1u) << "the new master was synced too";
    EXPECT_TRUE(capture.contains("Syncing credential VOICEMAIL to master SKELBY"));

    // Detaching gives the credential its own data back.
    syncer->clearSyncing(voicemail, map);
    EXPECT_FALSE(voicemail->getSynced());
    EXPECT_EQ(voicemail->getUsername(), "vm");
}

TEST_F(CredentialsSyncerTest, ChangedKeyResyncsOnceAndSharersOfAChangedCredentialFire) {
    auto voicemail = credential(1404, "vm", "vm-pw");
    auto phone = credential(2100, "phone", "phone-pw");
    auto meeting = credential(3000, "meet", "meet-pw");
    auto map = mapOf({voicemail, phone, meeting});
    // Keeps the meeting credential its own master, so the password set on it later is its own
    // data.
    setText(L"3000_UseCredentialsFrom", "not_set");
    syncer->syncAllCredentials(map);
    EXPECT_EQ(voicemail->getMasterAuthenticatorId(), 2100u) << "the start-up default";
    // The wait has to come before the key changes below, since a change made before its key is
    // listened to could go unnoticed.
    ASSERT_TRUE(listened({L"1404_UseCredentialsFrom", L"VOICEMAIL_UseCredentialsFrom",
                          L"VoiceMailService_UseCredentialsFrom", L"3000_UseCredentialsFrom"}));
    EXPECT_GT(zarviktest::countThreadsNamed(CredentialsSyncer::kPoolName), 0u);

    {
        draxellogger::LogCapture capture(draxellogger::Level::Info);
        setText(L"1404_UseCredentialsFrom", "SKELBY");
        // Nothing calls syncAllCredentials here; the changed key alone has to move the master from
        // 2100 to 3000.
        EXPECT_EQ(voicemail->getMasterAuthenticatorId(), 3000u);
        EXPECT_EQ(capture.count("sync Credentials for : VOICEMAIL"), 1u) << "one change, one sync of the map";
    }

    // A change of the meeting credential reaches the voicemail credential,
    // which uses its data, and nobody else.
    std::atomic<int> voicemailHeard{0};
    std::atomic<int> phoneHeard{0};
    auto c1 = voicemail->getCredentialsNotifiers()->getSecurePasswordNotifier()->connect([&] { ++voicemailHeard; });
    auto c2 = phone->getCredentialsNotifiers()->getSecurePasswordNotifier()->connect([&] { ++phoneHeard; });
    pump();
    std::string fresh = "new-meet-pw";
    meeting->setPassword(fresh);
    // The voicemail credential has 3000 as master by now, so it must hear of the change once. The
    // phone credential does not use that data and must hear nothing.
    syncer->fireOnInfoChangedSyncCredentials(meeting, map);
    pump();
    EXPECT_EQ(voicemailHeard.load(), 1);
    EXPECT_EQ(phoneHeard.load(), 0);
    // The voicemail credential was made with "vm-pw", so this value can only come from its master.
    EXPECT_EQ(plain(voicemail->getSecurePassword()), "new-meet-pw");

    // Once the syncer has gone, its listeners are disconnected.
    syncer.reset();
    pump();
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    // As a key value CORVIX would give 1200, so a master that is still 3000 shows that no sync
    // ran.
    setText(L"1404_UseCredentialsFrom", "CORVIX");
    // The text stops before the name, so a sync of any credential would be counted.
    EXPECT_EQ(capture.count("sync Credentials for"), 0u);
    EXPECT_EQ(voicemail->getMasterAuthenticatorId(), 3000u);
}
