// The one-shot move of the earlier presence-server keys into the current
// manual settings, through the real configuration accessor.

#include <gtest/gtest.h>

#include "ManualConnectionSettingsMigration.h"
#include "ManualTestSupport.h"
#include "systemservice/records/ConfigurationServiceProviderImpl.h"

using namespace DraxelUnified;

namespace {

// Each test stores old and current keys as plain strings through the configuration provider, runs
// ManualConnectionSettingsMigration on them and reads the keys back. The migration either moves
// the old server into the address or URL key and sets the selection, or just clears the old keys.
// Both ways end by storing a marker that turns later runs into no-ops. All state between runs
// lives in the configuration service started by the base fixture, so a test that runs several
// cases has to clear the keys between them.
const std::vector<std::wstring> kOldKeys = {L"PresenceServerType", L"PresenceServer", L"PresenceDomain",
                                            L"USEDEFAULTSERVER"};
// Holds the marker key too: if clearAll left it set, the first row of the upgrade table would stop
// the migration in every later row.
const std::vector<std::wstring> kAllKeys = {L"PresenceServerType",
                                            L"PresenceServer",
                                            L"PresenceDomain",
                                            L"USEDEFAULTSERVER",
                                            L"ManuallySelectedAuthenticator",
                                            L"PresenceServerAddress",
                                            L"PresenceServerUrl",
                                            L"ManualConnectionSettingsUpgradeCheckPerformed"};

class MigrationTest : public manualtest::ConfigServiceFixture {
protected:
    // Neither this nor defined pumps the dispatcher, unlike value() in the base fixture, so a test
    // pumps itself where it wants queued changes delivered first.
    std::string get(const std::wstring& key) { return provider->getConfigValue(key); }
    bool defined(const std::wstring& key) { return provider->isConfigKeySet(key); }
    void clearAll() {
        for (const auto& key : kAllKeys) {
            featureSet()->resetConfig(key);
        }
        // Delivers the resets before the caller writes the next set of keys.
        pump();
    }
    // Old keys as an earlier version left them; the selection key preset so
    // that "untouched" and "removed" can be told apart.
    void writeOld(const std::string& type, const std::string& server, const std::string& flag) {
        provider->setConfigValue(L"PresenceServerType", type);
        provider->setConfigValue(L"PresenceServer", server);
        // The same for every case: the tests check only that this key disappears, not that its
        // value moves anywhere.
        provider->setConfigValue(L"PresenceDomain", "old.example.org");
        provider->setConfigValue(L"USEDEFAULTSERVER", flag);
        // 1500 differs from both 1200 and 1201, the values the migration selects, so finding it
        // afterwards means the key was not written.
        provider->setConfigValue(L"ManuallySelectedAuthenticator", "1500");
    }

    // Built with the fixture object, before SetUp has started the configuration service, so use it
    // only from test bodies and the helpers they call.
    std::shared_ptr<ConfigurationServiceProvider> provider = std::make_shared<ConfigurationServiceProviderImpl>();
};

TEST_F(MigrationTest, UpgradeTable) {
    struct Case {
        const char* type;
        const char* server;
        const char* flag;
        const char* selection;  // "" = removed
        const char* address;
        const char* url;
    };
    const Case cases[] = {
        {"lorvik", "lorvik.old.example", "false", "1200", "lorvik.old.example", ""},
        {"NUBRA", "https://cloud.old", "true", "1201", "", ""},
        {"Nubra", "https://cloud.old", "", "1201", "", ""},  // an empty flag is no "false"
        {"Nubra", "https://cloud.old", "0", "1201", "", "https://cloud.old"},
        {"Nubra", "https://cloud.old", " TRUE!", "1201", "", ""},
        {"LORVIK", "", "false", "1200", "", ""},          // no old server to move
        {"Other", "other.old", "false", "1500", "", ""},  // unknown type: selection untouched
        {"", "lorvik.old.example", "false", "", "", ""},  // no old type: selection removed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("type '") + c.type + "' flag '" + c.flag + "'");
        clearAll();
        writeOld(c.type, c.server, c.flag);
        ManualConnectionSettingsMigration(provider).MigratePreviousConfigurationSettings();
        pump();
        EXPECT_EQ(c.selection, get(L"ManuallySelectedAuthenticator"));
        EXPECT_EQ(c.address, get(L"PresenceServerAddress"));
        EXPECT_EQ(c.url, get(L"PresenceServerUrl"));
        // Holds for each row, including the unknown and the empty type, where no server is moved.
        for (const auto& key : kOldKeys) {
            EXPECT_FALSE(defined(key)) << ZarvikCoreUtils::toString(key);
        }
        EXPECT_EQ("done", get(L"ManualConnectionSettingsUpgradeCheckPerformed"));
    }
}

TEST_F(MigrationTest, MarkerMakesBothOperationsOneShot) {
    writeOld("LORVIK", "lorvik.old.example", "false");
    provider->setConfigValue(L"ManualConnectionSettingsUpgradeCheckPerformed", "done");
    // One object runs both operations, and the stored marker has to stop each of them.
    ManualConnectionSettingsMigration migration(provider);
    migration.MigratePreviousConfigurationSettings();
    migration.ResetPreviousManualSettings();
    pump();
    EXPECT_EQ("LORVIK", get(L"PresenceServerType"));
    EXPECT_EQ("lorvik.old.example", get(L"PresenceServer"));
    EXPECT_EQ("1500", get(L"ManuallySelectedAuthenticator"));
    EXPECT_FALSE(defined(L"PresenceServerAddress"));

    // After an upgrade the second run finds the marker: a new old-style
    // type written later is left alone.
    clearAll();
    writeOld("LORVIK", "lorvik.old.example", "false");
    // Every run gets a new object, so what stops the second one is the stored marker and not a
    // member of the first.
    ManualConnectionSettingsMigration(provider).MigratePreviousConfigurationSettings();
    provider->setConfigValue(L"PresenceServerType", "Nubra");
    ManualConnectionSettingsMigration(provider).MigratePreviousConfigurationSettings();
    // Had the second run gone ahead, the selection would be 1201 and the old type would be gone.
    EXPECT_EQ("1200", get(L"ManuallySelectedAuthenticator"));
    EXPECT_EQ("Nubra", get(L"PresenceServerType"));
}

TEST_F(MigrationTest, ResetClearsOldKeysWithoutMovingThem) {
    writeOld("LORVIK", "lorvik.old.example", "false");
    ManualConnectionSettingsMigration(provider).ResetPreviousManualSettings();
    pump();
    for (const auto& key : kOldKeys) {
        EXPECT_FALSE(defined(key)) << ZarvikCoreUtils::toString(key);
    }
    EXPECT_EQ("done", get(L"ManualConnectionSettingsUpgradeCheckPerformed"));
    EXPECT_EQ("1500", get(L"ManuallySelectedAuthenticator"));
    EXPECT_FALSE(defined(L"PresenceServerAddress"));
    // The marker now stops the upgrade.
    provider->setConfigValue(L"PresenceServerType", "LORVIK");
    // An upgrade that ran here would replace 1500 with 1200, as the LORVIK rows of the table show.
    ManualConnectionSettingsMigration(provider).MigratePreviousConfigurationSettings();
    EXPECT_EQ("1500", get(L"ManuallySelectedAuthenticator"));
}

TEST_F(MigrationTest, WithoutProviderNothingHappens) {
    writeOld("LORVIK", "lorvik.old.example", "false");
    // Opened after the old keys are written, so that logging from those writes is not captured;
    // Trace level lets even the most detailed lines count.
    draxellogger::LogCapture capture(draxellogger::Level::Trace);
    ManualConnectionSettingsMigration migration(nullptr);
    migration.MigratePreviousConfigurationSettings();
    migration.ResetPreviousManualSettings();
    EXPECT_EQ("LORVIK", get(L"PresenceServerType"));
    EXPECT_FALSE(defined(L"ManualConnectionSettingsUpgradeCheckPerformed"));
    EXPECT_FALSE(capture.contains("Manual config settings"));
}

}  // namespace
