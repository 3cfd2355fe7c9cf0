// Configuration values and their notifications, aliases, the configuration
// log, the problem-report dump and the derived keys.

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "ConfigTestSupport.h"
#include "configservice/ConfigStoreManager.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelstorage/EncryptFileUtils.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/TaskDispatcher.h"
#include "zarvikcoreutils/StringUtils.h"

using namespace DraxelUnified;
using configtest::KeyValues;
using configtest::RecordingValueObserver;
using configtest::ServerStore;

namespace {

// Drives the configuration service from both ends: stores and single writes go in through
// adapter(), and value objects, observers, the log text and the dump come out through service().
// createFactory() comes first, and tests that need a running service then call start(). Changes
// reach value objects and observers as queued tasks, so pump() stands between a change and the
// checks on an already fetched object. Tests that look at the user's file also have to wait for
// background work or shut the factory down, because the file is written there and not in pump().
class ConfigServiceTest : public configtest::ConfigFixture {
protected:
    // The value gets a weak pointer to the observer, so the caller must keep the returned pointer
    // for as long as it wants calls counted. The object is set before the registration, so it is
    // in place by the time a call-back can run.
    std::shared_ptr<RecordingValueObserver> observe(const std::shared_ptr<ConfigValue>& value) {
        auto observer = std::make_shared<RecordingValueObserver>();
        observer->object = value;
        value->addObserver(std::weak_ptr<ConfigValueObserver>(observer));
        return observer;
    }
};

TEST_F(ConfigServiceTest, StoreWithSeveralKeysFiresEachChangedValueOnceAfterTheBatch) {
    createFactory();
    start();
    auto a = service()->getConfig(L"KeyA");
    auto b = service()->getConfig(L"KeyB");
    // A key that no store holds still yields an object, marked undefined. Fetching both objects
    // before the store arrives makes its arrival a change that the observers can count.
    EXPECT_FALSE(a->getisDefined());
    EXPECT_EQ(service()->getConfig(L"keya"), a);  // same object, whatever the case
    auto observeA = observe(a);
    auto observeB = observe(b);

    // KeyC has no value object here, so the batch also carries a key that nobody has asked for.
    adapter()->addConfigStore(std::make_shared<ServerStore>(
        "Kelvo90ConfigStore", 100, KeyValues{{L"KeyA", L"one"}, {L"KeyB", L"two"}, {L"KeyC", L"three"}}));
    pump();
    // Each object goes from undefined to defined, which changes five properties once each.
    // isOverridden stays at 0 because the value and the original value come from the same store.
    for (auto* observer : {observeA.get(), observeB.get()}) {
        EXPECT_EQ(observer->counts["Value"], 1);
        EXPECT_EQ(observer->counts["isDefined"], 1);
        EXPECT_EQ(observer->counts["ValueStoreName"], 1);
        EXPECT_EQ(observer->counts["OriginalValue"], 1);
        EXPECT_EQ(observer->counts["OriginalValueStoreName"], 1);
        EXPECT_EQ(observer->counts["isOverridden"], 0);
    }
    EXPECT_EQ(observeA->valuesSeen, std::vector<std::wstring>{L"one"});
    EXPECT_EQ(a->getValueStoreName(), L"Kelvo90ConfigStore");
    EXPECT_EQ(a->getOriginalValue(), L"one");
    EXPECT_FALSE(a->isValueLocal());

    // The same store again with a change of letter case only: nothing fires.
    adapter()->addConfigStore(std::make_shared<ServerStore>(
        "Kelvo90ConfigStore", 100, KeyValues{{L"KeyA", L"ONE"}, {L"KeyB", L"TWO"}, {L"KeyC", L"three"}}));
    pump();
    // The total is still the five calls of the first batch, so the second batch added none. The
    // object also keeps the old spelling "one", because a text that differs only in case counts as
    // equal.
    EXPECT_EQ(observeA->total(), 5);
    EXPECT_EQ(observeB->total(), 5);
    EXPECT_EQ(a->getValue(), L"one");
    EXPECT_TRUE(a->equals(L"ONE"));

    // The user writes the administrator's value: local, overridden, from the user's store.
    a->setConfig(L"one");
    pump();
    // Writing "one" over "one" leaves the Value count at 1, but the source moves from the
    // administrator's store to the user's. That gives a second ValueStoreName call and the first
    // isOverridden call: being overridden depends on where the value comes from, not on a
    // different text.
    EXPECT_EQ(observeA->counts["Value"], 1);
    EXPECT_EQ(observeA->counts["ValueStoreName"], 2);
    EXPECT_EQ(observeA->counts["isOverridden"], 1);
    EXPECT_TRUE(a->getisOverridden());
    EXPECT_TRUE(a->isValueLocal());
}

TEST_F(ConfigServiceTest, ChangesMadeOffTheDispatcherArriveAsPostedTasks) {
    createFactory();
    start();
    auto value = service()->getConfig(L"Background");
    auto observer = observe(value);
    // The join makes sure the write has returned before the counts are read. A total of 0 then
    // means that the change is waiting in the queue, not that the thread was still on its way.
    std::thread writer([this] { adapter()->setConfig(L"Background", L"yes"); });
    writer.join();
    EXPECT_EQ(observer->total(), 0);  // nothing reaches the value before the dispatcher runs
    EXPECT_GT(factory->getServicesDispatcher()->getQueueSize(), 0u);
    pump();
    EXPECT_EQ(value->getValue(), L"yes");
    EXPECT_EQ(observer->counts["Value"], 1);
}

TEST_F(ConfigServiceTest, AliasesAnswerTheValueObjectOfTheCurrentKey) {
    createFactory();
    start();
    auto current = service()->getConfig(L"TFTPPrimaryServer");
    EXPECT_EQ(service()->getConfig(L"tftpserver1"), current);
    // C++ leaves open which of the two calls runs first, so the legacy name and the current name
    // must give the same object whichever one is asked for first.
    EXPECT_EQ(service()->getConfig(L"TftpServer2"), service()->getConfig(L"TFTPBackupServer1"));
    // A legacy key whose current key is not cached yet gets the current key's object.
    auto voicemail = service()->getConfig(L"VVM_Mailstore_Server_0");
    // The object reports the current key, not the legacy name it was asked for by.
    EXPECT_EQ(voicemail->getKey(), L"VoicemailPrimaryServer");
    EXPECT_EQ(service()->getConfig(L"VoicemailPrimaryServer"), voicemail);
    // A write under the legacy key fills the current key's object.
    adapter()->setConfig(L"TftpServer1", L"10.0.0.1");
    pump();
    // The object was fetched under the current name before the write, so the change must be
    // translated to the current key before the object to notify is looked up.
    EXPECT_EQ(current->getValue(), L"10.0.0.1");
}

TEST_F(ConfigServiceTest, ConfigurationLogText) {
    // The defaults are written before the service is created and started, so that they are there
    // when it loads its stores.
    configtest::writeDefaults({{L"Beta", L"b"}});
    createFactory();
    start();
    service()->getConfig(L"Beta");          // the defaults file keeps its keys lower-cased
    service()->getConfig(L"Initial_Info");  // sensitive, undefined
    // Alpha is not requested through getConfig, yet it is expected in the text below. Its original
    // value and original store stay empty because no administrator store or default holds it.
    adapter()->setConfig(L"Alpha", L"a");
    pump();
    // The expected text is compared whole, so one more defined key, another order or a changed
    // space fails the check. Initial_Info is listed because it was asked for, and its value is
    // replaced by VALUE_HIDDEN even though it has none, so the log does not tell whether a
    // sensitive key is set by way of its value field.
    const std::wstring expected =
        L"\n*********************** Master Configuration Settings *********************\n"
        L"\nOriginalValue is the value set by the administrator\n"
        L"\nValue is the value retrieved by searching the config sources by priority\n"
        L"\nDefined Values\n--------------\n"
        L"Key: Alpha -  Value - [a] valueStoreName [LocalFileConfigStore] | OriginalValue [] originalValueStoreName "
        L"[]\n"
        L"Key: beta -  Value - [b] valueStoreName [quelto-config-defaults.xml] | OriginalValue [b] "
        L"originalValueStoreName [quelto-config-defaults.xml]\n"
        L"\nUnDefined Values\n---------------\n"
        L"Key: Initial_Info -  Value - [VALUE_HIDDEN] valueStoreName [] | OriginalValue [VALUE_HIDDEN] "
        L"originalValueStoreName []\n"
        L"\n*************************** End Settings ***************************\n";
    EXPECT_EQ(service()->buildConfigLogText(), expected);
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    service()->logConfig();
    EXPECT_EQ(capture.count("Master Configuration Settings"), 1u);
    adapter()->setConfig(L"Initial_Info", L"secret-value");
    pump();
    service()->logConfig();
    EXPECT_FALSE(capture.contains("secret-value"));

    // A legacy name marked sensitive hides the value under its current name too.
    adapter()->setKeySensitive(L"TftpServer1");
    // The mark was made under the legacy name and the value is set under the current one, so
    // hiding has to compare keys after the alias has been resolved.
    adapter()->setConfig(L"TFTPPrimaryServer", L"tftp-secret");
    pump();
    service()->getConfig(L"TftpServer1");
    EXPECT_TRUE(capture.contains("findConfig key : [TftpServer1] is an alias for key : [TFTPPrimaryServer]"));
    service()->logConfig();
    EXPECT_FALSE(capture.contains("tftp-secret"));
}

// The messenger user name and the profile address name a person: every log
// of a value (the configuration text, the store lookup at debug level) shows
// them masked; the stored value is untouched.
TEST_F(ConfigServiceTest, ValuesThatNameAPersonAreLoggedMasked) {
    createFactory();
    start();
    // The capture opens before the writes, so the checks at the end also cover whatever the writes
    // themselves log.
    draxellogger::LogCapture capture(draxellogger::Level::Trace);
    adapter()->setConfig(L"nubraUserName", L"jane.doe@example.com");
    adapter()->setConfig(L"LastLoadedUserProfile", L"bob@corp.example");
    pump();
    std::wstring value;
    // The lookup ignores the case of the key and hands the caller the full address; masking
    // applies to the log lines only.
    ASSERT_TRUE(adapter()->getConfig(L"NUBRAUSERNAME", value, false));
    EXPECT_EQ(value, L"jane.doe@example.com");
    service()->getConfig(L"nubraUserName");
    service()->getConfig(L"LastLoadedUserProfile");
    service()->logConfig();
    EXPECT_TRUE(capture.contains("value: [j***@example.com]"));
    EXPECT_TRUE(capture.contains("Key: nubraUserName -  Value - [j***@example.com]"));
    EXPECT_TRUE(capture.contains("Key: LastLoadedUserProfile -  Value - [b***@corp.example]"));
    EXPECT_FALSE(capture.contains("jane.doe"));
    EXPECT_FALSE(capture.contains("bob@"));
}

TEST_F(ConfigServiceTest, ProblemReportDumpHoldsNoSensitiveKeyAndNoDefaults) {
    configtest::writeDefaults({{L"DefaultOnly", L"d"}});
    // This file has to exist before the dump is built, which takes in its content. Its XML
    // declaration must be left out there, since a second declaration inside the AllConfigs element
    // would make the document malformed.
    const std::string sso = configtest::configDirectory() + "/SSOAuthInfoStore.xml";
    ASSERT_TRUE(draxel::storage::EncryptFileUtils::writeDataToFileLegacy(
        sso, draxel::SecureString(std::string("<?xml version=\"1.0\"?>\n<SSO a=\"1\"/>")),
        draxel::storage::FileCategoryType::CONFIGURATION));
    createFactory();
    start();
    adapter()->setKeySensitive(L"Token");
    // The key is marked as Token and stored as token, so the filter must ignore case. The value
    // a<b needs escaping to stay valid XML.
    adapter()->addConfigStore(
        std::make_shared<ServerStore>("Kelvo90ConfigStore", 100, KeyValues{{L"Plain", L"a<b"}, {L"token", L"secret"}}));
    // The one key of this store is sensitive, so the store is expected in the dump with its name
    // and priority but without its content.
    adapter()->addConfigStore(std::make_shared<ServerStore>("SecretsOnly", 110, KeyValues{{L"Token", L"secret"}}));
    // A key that cannot name an element stays out; a legacy name of a
    // sensitive key is as secret as the key.
    adapter()->setKeySensitive(L"TFTPPrimaryServer");
    // An XML element name cannot hold a space, which rules out "two words". Fine shows that one
    // unusable key does not cost the store its other keys.
    adapter()->addConfigStore(std::make_shared<ServerStore>(
        "OddKeys", 120, KeyValues{{L"two words", L"x"}, {L"TftpServer1", L"secret"}, {L"Fine", L"f"}}));
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    const std::string dump = ZarvikCoreUtils::toString(service()->getAllConfigForPRT());
    // Searching backwards from position 0 can match only at the very start, so this is a "begins
    // with" check that does not scan the whole dump.
    EXPECT_EQ(dump.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AllConfigs>\n<AllMemoryConfigs>", 0), 0u)
        << dump;
    EXPECT_NE(dump.find("<store name=\"Kelvo90ConfigStore\" priority=\"100\">"), std::string::npos) << dump;
    EXPECT_NE(dump.find("<Plain>a&lt;b</Plain>"), std::string::npos) << dump;
    // The closing bracket is left out of the searched text, so an empty store may be written
    // either as a self-closed element or as an open and close pair.
    EXPECT_NE(dump.find("<store name=\"SecretsOnly\" priority=\"110\""), std::string::npos) << dump;
    // One search covers three places: token in Kelvo90ConfigStore, Token in SecretsOnly and
    // TftpServer1 in OddKeys all hold this text.
    EXPECT_EQ(dump.find("secret"), std::string::npos) << dump;
    EXPECT_NE(dump.find("<store name=\"OddKeys\" priority=\"120\">"), std::string::npos) << dump;
    EXPECT_NE(dump.find("<Fine>f</Fine>"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("two words"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("quelto-config-defaults.xml"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("DefaultOnly"), std::string::npos) << dump;
    EXPECT_NE(dump.find("</AllMemoryConfigs>\n\n<SSO a=\"1\"/>\n</AllConfigs>"), std::string::npos) << dump;
    // A configuration file that cannot be read is logged, and the dump is still produced with the
    // rest.
    EXPECT_TRUE(
        capture.contains("Failed to read config file " + configtest::configDirectory() + "/service-location.xml"));
}

// The full content of one added store, and the text that Meetings_Enabled must hold afterwards.
struct MeetingCase {
    KeyValues servers;
    const wchar_t* expected;
};

TEST_F(ConfigServiceTest, DerivedKeysFromTheServersOfAnAddedStore) {
    // All three flags start as false, so a "true" found later must have been derived from the
    // servers.
    configtest::writeDefaults(
        {{L"Telephony_Enabled", L"false"}, {L"Voicemail_Enabled", L"false"}, {L"Meetings_Enabled", L"false"}});
    // An address without a type counts, as does one with the type NUBRA, while the type Other does
    // not. A backup address is enough by itself. The empty case comes last, after cases that gave
    // "true", and so shows that the flag also goes back to "false".
    const MeetingCase cases[] = {
        {{{L"Meeting_Server_Address", L"m"}, {L"Meeting_Server_Type", L"Other"}}, L"false"},
        {{{L"Meeting_Server_Address", L"m"}}, L"true"},
        {{{L"Meeting_Server_Address", L"m"}, {L"Meeting_Server_Type", L"NUBRA"}}, L"true"},
        {{{L"Meeting_Server_Address_Backup2", L"m"}}, L"true"},
        {{}, L"false"},
    };
    createFactory();
    start();
    for (const auto& c : cases) {
        // The name and priority are the same in each round, so a new store takes the place of the
        // one before. If the old stores stayed, the empty case would still find an address and
        // give "true".
        adapter()->addConfigStore(std::make_shared<ServerStore>("TftpConfigStore", 41, c.servers));
        EXPECT_EQ(inMemory(L"Meetings_Enabled"), c.expected);
    }
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    // Each key drives one result: TarNicServer1 turns telephony on, the legacy voicemail key turns
    // voicemail on, and CachePasswordMobile set to false makes authentication at start-up
    // required. There is no meeting server, so that flag is logged as 0.
    adapter()->addConfigStore(std::make_shared<ServerStore>(
        "Kelvo90ConfigStore", 100,
        KeyValues{{L"TarNicServer1", L"x"}, {L"VVM_Mailstore_Server_0", L"v"}, {L"CachePasswordMobile", L"false"}}));
    EXPECT_EQ(inMemory(L"Telephony_Enabled"), L"true");
    EXPECT_EQ(inMemory(L"Voicemail_Enabled"), L"true");
    EXPECT_EQ(inMemory(L"STARTUP_AUTHENTICATION_REQUIRED"), L"true");
    EXPECT_TRUE(capture.contains("Setting telephonyEnabled flag: 1"));
    EXPECT_TRUE(capture.contains("Setting voicemailEnabled flag:1"));
    EXPECT_TRUE(capture.contains("Setting Meetings_Enabled flag: 0"));

    // An administrator store that sets the key wins: nothing derived, the store named.
    capture.clear();
    adapter()->addConfigStore(
        std::make_shared<ServerStore>("PresenceConfigStore", 50, KeyValues{{L"Telephony_Enabled", L"false"}}));
    EXPECT_TRUE(
        capture.contains("Telephony_Enabled explicitly set to 'false' in the 'PresenceConfigStore' config store"));
    // Only a prefix match runs the rules.
    capture.clear();
    // The name contains Kelvo but does not begin with it. Telephony_Enabled is still set
    // explicitly in PresenceConfigStore, so a run of the rules would have logged that line again.
    adapter()->addConfigStore(std::make_shared<ServerStore>("MyKelvoStore", 300, KeyValues{}));
    EXPECT_FALSE(capture.contains("explicitly set"));
    // A key marked sensitive keeps its value out of that line.
    adapter()->setKeySensitive(L"Telephony_Enabled");
    // The value is now "off" instead of "false", so the last check looks for a text that the
    // earlier steps did not use.
    adapter()->addConfigStore(
        std::make_shared<ServerStore>("PresenceConfigStore", 50, KeyValues{{L"Telephony_Enabled", L"off"}}));
    EXPECT_TRUE(capture.contains(
        "Telephony_Enabled explicitly set to 'VALUE_HIDDEN' in the 'PresenceConfigStore' config store"));
    EXPECT_FALSE(capture.contains("'off'"));
}

TEST_F(ConfigServiceTest, PolicyCleanUpRemovesUserServersWhenCustomisingIsForbidden) {
    createFactory();
    start();
    adapter()->setConfig(L"TFTPPrimaryServer", L"user.example");
    adapter()->setConfig(L"VoicemailPrimaryServer", L"vm.user");
    // "no" does not count as forbidding, so the user's server survives this store. The next store,
    // under the same name, says "False", and that does remove it.
    adapter()->addConfigStore(std::make_shared<ServerStore>(
        "AdminStore", 100, KeyValues{{L"Customize_Phone_Server", L"no"}, {L"TFTPPrimaryServer", L"admin.example"}}));
    EXPECT_EQ(service()->getConfig(L"TFTPPrimaryServer")->getValue(), L"user.example");
    adapter()->addConfigStore(std::make_shared<ServerStore>(
        "AdminStore", 100, KeyValues{{L"Customize_Phone_Server", L"False"}, {L"TFTPPrimaryServer", L"admin.example"}}));
    pump();
    // With the user's entry gone, the administrator's value is the one found. The voicemail server
    // is not covered by Customize_Phone_Server and keeps the user's value.
    auto tftp = service()->getConfig(L"TFTPPrimaryServer");
    EXPECT_EQ(tftp->getValue(), L"admin.example");
    EXPECT_EQ(tftp->getValueStoreName(), L"AdminStore");
    EXPECT_EQ(service()->getConfig(L"VoicemailPrimaryServer")->getValue(), L"vm.user");
}

}  // namespace

namespace {

TEST_F(ConfigServiceTest, ValueObjectUpdateRules) {
    createFactory();
    auto svc = service();
    // The notifiers are reached through the implementation class, hence the cast. start() is left
    // out, so the service is not ready and the value changes only through the direct calls below.
    auto value = std::dynamic_pointer_cast<ConfigValueImpl>(svc->getConfig(L"Rules"));
    ASSERT_TRUE(value);
    auto observer = observe(value);
    EXPECT_EQ(value->getConfigValueNotifiers(), value->getConfigValueNotifiers());
    EXPECT_FALSE(svc->getConfigReady());

    // Two silent changes of one property, then one fire.
    svc->OnConfigChanged(L"Rules", L"a", L"", false, true, L"S1", L"", true);
    // With true as its last argument the call stores the change and holds back the call-backs
    // until FireIfRequired; with false they run at once. The observer therefore sees "b" and not
    // the "a" that it replaced.
    svc->OnConfigChanged(L"Rules", L"b", L"", false, true, L"S1", L"", true);
    EXPECT_EQ(observer->total(), 0);
    svc->FireIfRequired(L"RULES");
    EXPECT_EQ(observer->counts["Value"], 1);
    EXPECT_EQ(observer->valuesSeen, std::vector<std::wstring>{L"b"});
    svc->FireIfRequired(L"Rules");
    // The batch also fired for other properties, so the next check counts from this total instead
    // of a fixed number.
    const int afterBatch = observer->total();

    // Only the store name changes: only its call-back runs.
    svc->OnConfigChanged(L"Rules", L"B", L"", false, true, L"S2", L"", false);
    EXPECT_EQ(observer->total(), afterBatch + 1);
    EXPECT_EQ(observer->counts["ValueStoreName"], 2);
    EXPECT_EQ(value->getValue(), L"b");  // a change of letter case is not stored

    // Same value from the same read-only store as the original: not local.
    svc->OnConfigChanged(L"Rules", L"x", L"x", false, true, L"Admin", L"Admin", false);
    EXPECT_FALSE(value->isValueLocal());
    // The value and the original are both "x", as in the call before, yet the value is now local
    // because it comes from a different store than the original. Comparing the texts alone would
    // give the wrong answer.
    svc->OnConfigChanged(L"Rules", L"x", L"x", true, true, L"LocalFileConfigStore", L"Admin", false);
    EXPECT_TRUE(value->isValueLocal());
}

TEST_F(ConfigServiceTest, FipsModeForcesPeerToPeerCallsOff) {
    configtest::writeDefaults({{L"Telephony_P2P_Enabled", L"true"}});
    createFactory();
    start();
    auto value = service()->getConfig(L"Telephony_P2P_Enabled");
    EXPECT_EQ(value->getValue(), L"true");
    // This switches the default OpenSSL library context, which the whole process shares. The
    // object was fetched before the switch and must still answer "false" after it, so the mode has
    // to be looked at on each read and not just when the object is made.
    ASSERT_EQ(EVP_default_properties_enable_fips(nullptr, 1), 1);
    EXPECT_EQ(value->getValue(), L"false");
    EXPECT_EQ(service()->getConfig(L"telephony_p2p_enabled")->getValue(), L"false");
    // Without switching back, later tests in the same process would run in FIPS mode. The checks
    // before this use EXPECT, so a failed one still gets here.
    EXPECT_EQ(EVP_default_properties_enable_fips(nullptr, 0), 1);
}

}  // namespace

// A key marked sensitive at run time whose value lives in the user's file is
// still hidden after a restart; the file keeps reading as before: one
// <userConfig> per key with its name and value.
TEST_F(ConfigServiceTest, KeyMarkedSensitiveStaysHiddenAfterARestart) {
    createFactory();
    start();
    adapter()->setConfig(L"Vendor_Api_Secret", L"hush-value");
    adapter()->setConfig(L"Vendor_Api_Host", L"host.example");
    pump();
    // The first write has to finish before the key is marked. Otherwise one write could carry both
    // the value and the mark, and the check would not show that the mark alone causes a rewrite.
    drainBackground();
    adapter()->setKeySensitive(L"Vendor_Api_Secret");  // the mark alone rewrites the file
    pump();
    drainBackground();

    draxel::SecureString data;
    ASSERT_TRUE(draxel::storage::EncryptFileUtils::readDataFromFileLegacy(
        configtest::configDirectory() + "/queltoLocalConfig.xml", data,
        draxel::storage::FileCategoryType::CONFIGURATION));
    draxel::SecureStringReader reader;
    data.getUnsecureString(reader);
    const std::string file(reader.c_str(), reader.getBufSize());
    // The mark is stored beside the value as an extra attribute. The unmarked key has no such
    // attribute, so its line looks as it did before.
    EXPECT_NE(file.find("<userConfig name=\"Vendor_Api_Secret\" value=\"hush-value\" sensitive=\"true\"/>"),
              std::string::npos)
        << file;
    EXPECT_NE(file.find("<userConfig name=\"Vendor_Api_Host\" value=\"host.example\"/>"), std::string::npos);

    draxellogger::LogCapture capture(draxellogger::Level::Trace);
    createFactory();  // a new start of the library over the same files
    start();
    // Nothing marks the key after the new start, so the answer has to come from the attribute in
    // the file.
    EXPECT_TRUE(adapter()->isKeySensitive(L"VENDOR_API_SECRET"));
    auto value = service()->getConfig(L"Vendor_Api_Secret");
    EXPECT_EQ(value->getValue(), L"hush-value");
    service()->logConfig();
    const std::wstring dump = service()->buildConfigLogText();
    EXPECT_EQ(dump.find(L"hush-value"), std::wstring::npos);
    // Finding the other value shows that the dump has content, so the missing secret is not just
    // the result of an empty text.
    EXPECT_NE(dump.find(L"host.example"), std::wstring::npos);
    EXPECT_EQ(capture.count("hush-value"), 0u);
}

namespace {

// Returns the user's file as readable text, or an empty string when it cannot be read, so a failed
// read shows up in the caller as a text that was not found.
std::string userFileText() {
    draxel::SecureString data;
    if (!draxel::storage::EncryptFileUtils::readDataFromFileLegacy(
            configtest::configDirectory() + "/queltoLocalConfig.xml", data,
            draxel::storage::FileCategoryType::CONFIGURATION)) {
        return std::string();
    }
    draxel::SecureStringReader reader;
    data.getUnsecureString(reader);
    return std::string(reader.c_str(), reader.getBufSize());
}

}  // namespace

// A value set just before the library shuts down is in the user's file after
// it, although its write was still queued behind other background work when
// the shut-down dropped the queue.
TEST_F(ConfigServiceTest, ValueSetJustBeforeShutDownIsOnDisk) {
    createFactory();
    start();
    auto background = factory->getBackgroundDispatcher();
    // Every background thread busy until the write is queued and the shut-down
    // has dropped the queue (nothing else takes from it meanwhile).
    constexpr int kThreads = 4;
    // The tasks share ownership of this state, so a task still running after an early return from
    // the test does not touch destroyed locals.
    auto state = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto held = std::make_shared<int>(0);
    auto queued = std::make_shared<std::atomic<bool>>(false);
    // The tasks get a plain pointer because an owning one would let the queue hold itself alive.
    // The local background keeps the dispatcher in existence through the shut-down and the reset
    // of the factory.
    Processing::TaskDispatcher* queue = background.get();
    // kThreads has to match the number of background threads. With fewer threads, held does not
    // reach 4 and the wait below runs out; with more, a free thread could take the write before
    // the shut-down.
    for (int i = 0; i < kThreads; ++i) {
        background->enqueue(
            [state, held, queued, queue] {
                {
                    std::lock_guard<std::mutex> lock(state->first);
                    ++*held;
                }
                state->second.notify_all();
                // An empty queue is not enough to let go, since the queue is already empty once
                // the four tasks have been taken; queued tells them that the write has been added.
                // The limit of 6000 polls of 10 ms, about 60 seconds, ends the hold if the test
                // fails.
                for (int polls = 0; polls < 6000 && !(*queued && queue->queueSize() == 0); ++polls) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            },
            "test-hold");
    }
    {
        std::unique_lock<std::mutex> lock(state->first);
        // The write may be queued only after all four threads are held. The condition is checked
        // under the lock, so a thread that reported before the wait began is counted too.
        ASSERT_TRUE(state->second.wait_for(lock, std::chrono::seconds(60), [&] { return *held == kThreads; }));
    }
    adapter()->setConfig(L"Vendor_Api_Host", L"late.example");
    pump();
    ASSERT_GE(background->queueSize(), 1u);  // the write waits behind the held threads
    *queued = true;

    // Dropping the queue brings its size to 0 and, with queued already set, releases the held
    // threads. If queued were set after this call, they would stay until their limit. The queued
    // write is lost here, so the value can reach the file only if the shut-down writes it itself.
    factory->shutdown();
    factory.reset();
    EXPECT_NE(userFileText().find("<userConfig name=\"Vendor_Api_Host\" value=\"late.example\"/>"), std::string::npos)
        << userFileText();
}
