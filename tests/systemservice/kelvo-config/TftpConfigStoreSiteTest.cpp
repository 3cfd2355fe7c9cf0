// The client configuration file's parser, cached forms and store against the
// real configuration service and the real system service on a dispatcher the
// test pumps: groups, repeated and case-differing settings, markup values,
// sensitive marks, FIPS, and directory credentials that leave the store.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CallControlTestSupport.h"
#include "DispatcherDrain.h"
#include "UserDataSystemService.h"
#include "configservice/ConfigFeatureSet.h"
#include "configservice/ConfigServiceImpl.h"
#include "draxel/AtomicFileWriter.h"
#include "draxel/SecureString.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelstorage/EncryptFileUtils.h"
#include "kelvo90configretriever/tftpConfigStore/TftpConfigStore.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice_interface/SystemService.h"
#include "zarvikcoreutils/FileUtils.h"
#include "zarvikcoreutils/StringUtils.h"

using DraxelUnified::ConfigKeySet;
using DraxelUnified::ConfigValueMap;
using DraxelUnified::HostPortPair;
using DraxelUnified::TftpConfigStore;
using DraxelUnified::TftpXmlConfigParser;

namespace {

// Binary mode keeps the bytes as they are on disk for exact comparison. A file that can't be
// opened reads as an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// xmllint's reading of an XPath expression over the file ("" when it fails).
std::string xmllint(const std::string& path, const std::string& xpath) {
    // Both arguments stand in single quotes for the shell, so neither may contain one. Error
    // output is dropped, and a tool that is not installed looks like an expression that failed.
    const std::string command = "xmllint --xpath '" + xpath + "' '" + path + "' 2>/dev/null";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    // Takes off the one line end that xmllint puts after its result, so a value can be compared
    // exactly.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// The length comes from the reader and not from a terminating zero, and the text is copied while
// the reader is still alive.
std::string plainSecret(const draxel::SecureString& secret) {
    draxel::SecureStringReader reader;
    secret.getUnsecureString(reader);
    return std::string(reader.c_str(), reader.getBufSize());
}

// A file of the configuration category, decrypted ("" when unreadable).
std::string plain(const std::string& path) {
    draxel::SecureString data;
    if (!draxel::storage::EncryptFileUtils::readDataFromFileLegacy(path, data,
                                                                   draxel::storage::FileCategoryType::CONFIGURATION)) {
        return "";
    }
    return plainSecret(data);
}

// The lookup adds no case folding of its own. That the tests find a key in another case than the
// file's comes from the comparison the map itself uses.
std::string value(const ConfigValueMap& values, const std::wstring& key) {
    const auto it = values.find(key);
    return it == values.end() ? "<undefined>" : ZarvikCoreUtils::toString(it->second);
}

// The Client group holds seven settings, and both settings of the Directory group repeat UpdateUrl
// in another case, so seven keys are left after parsing. The padding, the empty element, the
// nested markup and the CDATA block each stand for a different way of getting a value.
const char* const kFile = R"(<?xml version="1.0" encoding="utf-8"?>
<config>
  <Client>
    <UpdateUrl>  https://update.cc.lan/quelto  </UpdateUrl>
    <Telephony_P2P_Enabled>true</Telephony_P2P_Enabled>
    <Secret_Token Sensitive="TRUE">token-1</Secret_Token>
    <Other_Token sensitive="yes">token-2</Other_Token>
    <EmptySetting/>
    <Rich>head<b>bold</b> tail</Rich>
    <Data><![CDATA[a<b]]></Data>
  </Client>
  text between groups
  <Directory>
    <UPDATEURL>https://second.cc.lan/</UPDATEURL>
    <updateUrl>https://third.cc.lan/</updateUrl>
  </Directory>
</config>)";

class TftpConfigStoreTest : public calltest::CallControlTest {
protected:
    void SetUp() override {
        CallControlTest::SetUp();
        startConfigService();
        config_ = configuration();
        ASSERT_TRUE(config_);
    }
    // The service was built with the factory, so it is released before the base class takes its
    // surroundings down.
    void TearDown() override {
        system_.reset();
        CallControlTest::TearDown();
    }

    // Has to run before a store gets directory credentials, since the store hands them to the
    // service registered here.
    void installSystemService() {
        system_ = std::make_shared<discoverytest::UserDataSystemService>(factory());
        factory()->setService<DraxelUnified::SystemService>(1000, system_);
    }
    // Queued work runs when the test calls this, which lets a test look at the state before and
    // after.
    void pump() { factory()->getServicesDispatcher()->pumpAll(); }

    std::shared_ptr<DraxelUnified::ConfigFeatureSet> config_;
    std::shared_ptr<discoverytest::UserDataSystemService> system_;
};

}  // namespace

TEST_F(TftpConfigStoreTest, TheParserFlattensGroupsAndTheCachedFormsReadBack) {
    // The two outputs start with content because they are treated differently: the parser empties
    // the value map but adds to the set of sensitive keys, so "left over" goes and "kept" stays.
    ConfigValueMap values{{L"left over", L"x"}};
    ConfigKeySet sensitive{L"kept"};
    ASSERT_TRUE(TftpXmlConfigParser::readFromMemory(kFile, values, sensitive));
    EXPECT_EQ(value(values, L"left over"), "<undefined>");
    // The first occurrence wins, across groups and whatever the case.
    EXPECT_EQ(value(values, L"updateurl"), "https://update.cc.lan/quelto");
    EXPECT_EQ(value(values, L"TELEPHONY_P2P_ENABLED"), "true");
    // An empty element is a setting with an empty value, not a missing one, which would read as
    // "<undefined>" here.
    EXPECT_EQ(value(values, L"emptysetting"), "");
    // An element with child elements keeps its markup, its own tags included. The CDATA block
    // below has no child elements and gives its bare text.
    EXPECT_EQ(value(values, L"rich"), "<Rich>head<b>bold</b> tail</Rich>");
    EXPECT_EQ(value(values, L"data"), "a<b");
    EXPECT_EQ(values.size(), 7u);
    // The mark counts whatever the case of "true", while "yes" does not mark Other_Token.
    EXPECT_EQ(sensitive, (ConfigKeySet{L"kept", L"secret_token"}));

    struct Bad {
        const char* name;
        std::string text;
    };
    // The first two have to be refused: one has no content, the other never closes its root. The
    // entity case may be refused or parsed, as long as nothing from the named file gets into the
    // value.
    const Bad bad[] = {{"empty", ""},
                       {"not XML", "<config><a>1</a>"},
                       {"entity", "<!DOCTYPE c [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><c><g><k>&e;</k></g></c>"}};
    for (const auto& b : bad) {
        ConfigValueMap out{{L"left over", L"x"}};
        ConfigKeySet keys;
        const bool read = TftpXmlConfigParser::readFromMemory(b.text, out, keys);
        if (read) {
            // A document that parses without its external entity keeps no file content.
            EXPECT_EQ(value(out, L"k").find("root:"), std::string::npos) << b.name;
        }
        // The output is emptied even when reading fails, so a caller can't go on with old values
        // by mistake.
        EXPECT_EQ(value(out, L"left over"), "<undefined>") << b.name;
        if (std::string(b.name) != "entity") {
            EXPECT_FALSE(read) << b.name;
        }
    }

    // Map form: written atomically, read by xmllint and by the parser.
    const std::string cached = dir().path() + "/cache/dir/cachedTftp.xml";
    // The test creates neither of the two directories in this path, so the write has to make them.
    ASSERT_TRUE(TftpXmlConfigParser::writeToFile(cached, values));
    // A search with rfind from position 0 can match at the very start alone, which makes this a
    // check of the prefix.
    EXPECT_EQ(readFile(cached).rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Quelto>\n <CachedConfig>\n", 0), 0u)
        << readFile(cached);
    EXPECT_EQ(xmllint(cached, "string(/Quelto/CachedConfig/updateurl)"), "https://update.cc.lan/quelto");
    // The tags come back from string(), so the value was stored as escaped text. Had it been
    // written as child elements, the result would be "headbold tail".
    EXPECT_EQ(xmllint(cached, "string(/Quelto/CachedConfig/rich)"), "<Rich>head<b>bold</b> tail</Rich>");
    ConfigValueMap reread;
    ConfigKeySet none;
    ASSERT_TRUE(TftpXmlConfigParser::readFromFile(cached, reread, none));
    EXPECT_EQ(reread, values);
    // The map still holds the values read just before, so this also shows that a missing file
    // empties it.
    EXPECT_FALSE(TftpXmlConfigParser::readFromFile(dir().path() + "/missing.xml", reread, none));
    EXPECT_TRUE(reread.empty());

    // Text form: what libxml2 saves; a text that does not parse writes nothing.
    const std::string saved = dir().path() + "/saved/quelto-config.xml";
    ASSERT_TRUE(TftpXmlConfigParser::writeToFile(saved, std::string(kFile)));
    // The text form keeps the groups and the repeated settings. This third URL is one that
    // flattening into a map drops.
    EXPECT_EQ(xmllint(saved, "string(/config/Directory/updateUrl)"), "https://third.cc.lan/");
    EXPECT_FALSE(TftpXmlConfigParser::writeToFile(dir().path() + "/bad.xml", std::string("<open>")));
    EXPECT_FALSE(ZarvikCoreUtils::FileUtils::fileExists(dir().path() + "/bad.xml"));
}

// The switch is forced off in two places. The store holds "true" from before FIPS and answers
// "false" once it is on, so it decides when read; the parser already puts "false" into the map it
// fills.
TEST_F(TftpConfigStoreTest, FipsModeTurnsThePeerToPeerSwitchOff) {
    ConfigValueMap values;
    ConfigKeySet sensitive;
    ASSERT_TRUE(TftpXmlConfigParser::readFromMemory(kFile, values, sensitive));
    TftpConfigStore store(factory());
    store.updateConfig(values, sensitive);
    std::wstring read;
    ASSERT_TRUE(store.getValue(L"Telephony_P2P_Enabled", read));
    EXPECT_EQ(read, L"true");
    // This changes the default library context of the whole process, so it is turned back before
    // the values read meanwhile are compared.
    ASSERT_EQ(EVP_default_properties_enable_fips(nullptr, 1), 1);
    ASSERT_TRUE(store.getValue(L"telephony_p2p_enabled", read));
    ConfigValueMap inFips;
    // The result is kept and checked after FIPS is off again, so a failed parse does not end the
    // test with the mode still on.
    const bool parsed = TftpXmlConfigParser::readFromMemory(kFile, inFips, sensitive);
    ASSERT_EQ(EVP_default_properties_enable_fips(nullptr, 0), 1);
    EXPECT_EQ(read, L"false");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(value(inFips, L"telephony_p2p_enabled"), "false");
}

TEST_F(TftpConfigStoreTest, TheStoreAnswersReadOnlyAndMarksTheFilesSensitiveKeysWhenAdded) {
    const std::string legacy = ZarvikCoreUtils::FileUtils::getConfigDirectory() +
                               ZarvikCoreUtils::FileUtils::FileSeparator() + "quelto-config.xml";
    // Puts a leftover file where the constructor of the store looks for one. It is gone before
    // updateConfig runs, so the constructor is what removes it.
    ASSERT_TRUE(draxel::writeFileAtomically(legacy, std::string("<old/>")).ok());
    ConfigValueMap values;
    ConfigKeySet sensitive;
    ASSERT_TRUE(TftpXmlConfigParser::readFromMemory(kFile, values, sensitive));
    auto store = std::make_shared<TftpConfigStore>(factory());
    EXPECT_FALSE(ZarvikCoreUtils::FileUtils::fileExists(legacy));
    store->updateConfig(values, sensitive);

    // Trace level takes in the most detailed lines too, without which finding no token in the log
    // would say little.
    draxellogger::LogCapture capture(draxellogger::Level::Trace);
    // The sensitive keys reach the configuration when the store is added. The queues of both
    // dispatchers are then emptied so that no work is outstanding when the checks start.
    config_->addConfigStore(store);
    pump();
    zarviktest::drainBackground(*factory()->getBackgroundDispatcher());
    EXPECT_TRUE(config_->isKeySensitive(L"Secret_Token"));
    EXPECT_FALSE(config_->isKeySensitive(L"Other_Token"));
    std::wstring read;
    std::wstring storeName;
    bool legacyKey = false;
    ASSERT_TRUE(config_->getConfig(L"Secret_Token", read, storeName, legacyKey, false));
    EXPECT_EQ(read, L"token-1");
    EXPECT_EQ(storeName, L"TftpConfigStore");
    auto service = factory()->getService<DraxelUnified::ConfigService>();
    ASSERT_TRUE(service);
    (void)service->getConfig(L"Secret_Token");
    // The read above and this dump are there to provoke log lines about the sensitive setting; the
    // loop then checks that none of them shows its value.
    service->logConfig();
    for (const auto& message : capture.messages()) EXPECT_EQ(message.find("token-1"), std::string::npos) << message;

    // On a read-only store the call leaves a log line and changes nothing, so UpdateUrl still
    // answers afterwards.
    store->removeAllValues();
    EXPECT_TRUE(capture.contains("TftpConfigStore::removeAllValues() should not be called on read only store"));
    EXPECT_TRUE(store->getValue(L"UpdateUrl", read));
    EXPECT_EQ(store->getName(), "TftpConfigStore");
    EXPECT_EQ(store->getPriority(), 40);
    EXPECT_EQ(store->getCachedPriority(), 41);
    EXPECT_TRUE(store->isReadOnly());

    // Two pairs are equal when host and port both match, and the host is compared with its case.
    EXPECT_EQ(HostPortPair("h", 1), HostPortPair("h", 1));
    EXPECT_NE(HostPortPair("h", 1), HostPortPair("h", 2));
    EXPECT_NE(HostPortPair("h", 1), HostPortPair("H", 1));
    HostPortPair copy("x", 9);
    copy = HostPortPair("h", 1);
    EXPECT_EQ(copy.getHost(), "h");
    EXPECT_EQ(copy.getPort(), 1u);
}

// Directory credentials go to the system service once, on the dispatcher,
// with the directory authenticator; the password stays in no store, no
// cached copy and no log line.
TEST_F(TftpConfigStoreTest, DirectoryCredentialsLeaveTheStoreForTheSystemService) {
    installSystemService();
    // One password carries the sensitive mark and the other does not, so both have to be kept out
    // of the log and the cache whether the file marks them or not.
    const std::string file =
        "<config><Directory><ConnectionUserDn>cn=reader,dc=cc</ConnectionUserDn>"
        "<QadConnectionPassword>Qad-Secret-81</QadConnectionPassword>"
        "<connectionpassword sensitive=\"true\">Ad-Secret-82</connectionpassword></Directory></config>";
    // Opened before parsing, so the lines of the parser, the store and the configuration service
    // are all searched below.
    draxellogger::LogCapture capture(draxellogger::Level::Trace);
    ConfigValueMap values;
    ConfigKeySet sensitive;
    ASSERT_TRUE(TftpXmlConfigParser::readFromMemory(file, values, sensitive));
    auto store = std::make_shared<TftpConfigStore>(factory());
    store->updateConfig(values, sensitive);
    EXPECT_TRUE(system_->updates.empty());  // queued, not run
    config_->addConfigStore(store);
    pump();
    zarviktest::drainBackground(*factory()->getBackgroundDispatcher());
    // The second round runs whatever the background work has posted back to the dispatcher.
    pump();

    ASSERT_EQ(system_->updates.size(), 1u);
    EXPECT_EQ(system_->updates[0].username, "cn=reader,dc=cc");
    // The later key in map order wins.
    EXPECT_EQ(plainSecret(system_->updates[0].password), "Qad-Secret-81");
    EXPECT_EQ(system_->updates[0].authenticatorId, 1500u);
    EXPECT_FALSE(system_->updates[0].verified);
    std::wstring read;
    EXPECT_FALSE(store->getValue(L"QadConnectionPassword", read));
    EXPECT_FALSE(store->getValue(L"ConnectionPassword", read));
    EXPECT_TRUE(store->getValue(L"connectionuserdn", read));
    // The store adds this setting itself when it hands credentials over; the file has no such
    // element.
    ASSERT_TRUE(store->getValue(L"LdapCredentialsOrigin", read));
    EXPECT_EQ(read, L"QueltoConfig");
    // Walking over all keys also catches a password kept under a name this test does not know.
    // Both passwords contain "Secret".
    for (const auto& key : store->getKeys()) {
        std::wstring v;
        ASSERT_TRUE(store->getValue(key, v));
        EXPECT_EQ(v.find(L"Secret"), std::wstring::npos);
    }
    for (const auto& message : capture.messages()) {
        // "Secret-8" is common to "Qad-Secret-81" and "Ad-Secret-82", so one search covers both.
        EXPECT_EQ(message.find("Secret-8"), std::string::npos) << message;
    }
    // The configuration service's cached copy of the store, decrypted, holds
    // neither password but the user name.
    const std::string decrypted =
        plain(ZarvikCoreUtils::FileUtils::getConfigDirectory() + "/Cache/cachedTftpConfigStore.xml");
    // The user name has to be found first: a cache file that is missing or can't be decrypted
    // reads as an empty string, and the next check would pass on that.
    EXPECT_NE(decrypted.find("cn=reader,dc=cc"), std::string::npos) << decrypted;
    EXPECT_EQ(decrypted.find("Secret-8"), std::string::npos) << decrypted;
}

// Without a password there is nothing to hand over. The user name then stays an ordinary setting,
// and the origin setting that goes with a hand-over is not added.
TEST_F(TftpConfigStoreTest, AUserNameAlonePostsNothing) {
    installSystemService();
    ConfigValueMap values{{L"QadConnectionUsername", L"reader"}};
    draxellogger::LogCapture capture;
    TftpConfigStore store(factory());
    store.updateConfig(values);
    pump();
    EXPECT_TRUE(system_->updates.empty());
    EXPECT_TRUE(capture.contains("There are no directory credentials available."));
    std::wstring read;
    EXPECT_FALSE(store.getValue(L"LdapCredentialsOrigin", read));
    // The key was stored with capitals and is asked for in lower case, so the store's lookup
    // ignores case.
    EXPECT_TRUE(store.getValue(L"qadconnectionusername", read));
}
