// File-backed stores: the user's encrypted settings file, the defaults file,
// the XML cache format, the bootstrap file and the device-management store.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "configservice/BootstrapConfigStore.h"
#include "configservice/ConfigConstants.h"
#include "configservice/ConfigStoreManager.h"
#include "configservice/LocalFileConfigStore.h"
#include "configservice/XmlConfigParser.h"
#include "configservice/XmlConfigStore.h"
#include "draxel/SecureString.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelstorage/EncryptFileUtils.h"
#include "zarvikcoreutils/FileUtils.h"
#include "zarvikcoreutils/StringUtils.h"

using namespace DraxelUnified;
using draxel::storage::EncryptFileUtils;
using draxel::storage::FileCategoryType;
using ZarvikCoreUtils::FileUtils;

namespace {

std::string configDir() { return FileUtils::getConfigDirectory(); }

void writeText(const std::string& path, const std::string& text) {
    FileUtils::createParentDirectory(path);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string clear(const draxel::SecureString& s) {
    draxel::SecureStringReader reader;
    // The length comes from the reader rather than from a terminator, so the text may contain zero
    // bytes.
    s.getUnsecureString(reader);
    return std::string(reader.c_str(), reader.getBufSize());
}

// A missing key and an empty value both come back as an empty string; tests that need to tell them
// apart call getValue() directly.
std::wstring get(ConfigStore& store, const std::wstring& key) {
    std::wstring v;
    store.getValue(key, v);
    return v;
}

std::vector<std::string> filesIn(const std::string& directory) {
    std::vector<std::string> all;
    FileUtils::getFilesFromDirectory(directory, "", all);
    std::vector<std::string> names;
    // Drops the directory and the slash after it: for directory "/c", "/c/a.dat" becomes "a.dat".
    // Callers compare the whole list, so a leftover temporary or plain file fails the test too.
    for (const auto& p : all) names.push_back(p.substr(directory.size() + 1));
    return names;
}

}  // namespace

// Writes through one store, looks at the decrypted file itself, then reads it back through a
// second store, so the file format and the round trip are checked separately.
TEST(LocalFileStore, UserStoreKeepsOnlyItsEncryptedFileInValidFormat) {
    EncryptFileUtils::initializeEncryptKeyManager("profile");
    {
        LocalFileConfigStore user("LocalFileConfigStore", 20, true);
        // b_key is stored before A_key so that the order check further down shows sorting rather
        // than insertion order. The values contain the characters that XML requires to be escaped.
        user.storeValue(L"b_key", L"two & <three>");
        user.storeValue(L"A_key", L"one \"quoted\"");
        // This key is written to the file under another name, VoicemailPrimaryServer, and is read
        // back under that name below.
        user.storeValue(L"vvm_mailstore_server_0", L"vm.example");
        user.persistValues();
    }
    EXPECT_EQ(filesIn(configDir()), std::vector<std::string>{"queltoLocalConfig.dat"});

    draxel::SecureString data;
    // The category selects the key, so the file has to be read with the one it was written with.
    ASSERT_TRUE(EncryptFileUtils::readDataFromFile(configDir() + "/queltoLocalConfig.dat", data,
                                                   FileCategoryType::CONFIGURATION));
    const std::string xml = clear(data);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u) << xml;
    const std::size_t a = xml.find("<userConfig name=\"A_key\" value=\"one &quot;quoted&quot;\"/>");
    const std::size_t b = xml.find("<userConfig name=\"b_key\" value=\"two &amp; &lt;three&gt;\"/>");
    const std::size_t vm = xml.find("<userConfig name=\"VoicemailPrimaryServer\" value=\"vm.example\"/>");
    EXPECT_NE(a, std::string::npos) << xml;
    EXPECT_NE(b, std::string::npos) << xml;
    EXPECT_NE(vm, std::string::npos) << xml;
    EXPECT_LT(a, b);
    EXPECT_NE(xml.find("<Quelto>"), std::string::npos);
    zarviktest::TempDir tmp("h10-xmllint");
    writeText(tmp.path() + "/user.xml", xml);
    // Relies on xmllint being on the path; exit status 0 means that an independent parser accepts
    // the file.
    EXPECT_EQ(std::system(("xmllint --noout '" + tmp.path() + "/user.xml'").c_str()), 0);

    LocalFileConfigStore again("LocalFileConfigStore", 20, true);
    // The spelling differs from the stored A_key and b_key on purpose: lookups ignore case.
    EXPECT_EQ(get(again, L"a_key"), L"one \"quoted\"");
    EXPECT_EQ(get(again, L"B_KEY"), L"two & <three>");
    EXPECT_EQ(get(again, L"VoicemailPrimaryServer"), L"vm.example");
}

TEST(LocalFileStore, PlainFileIsMigratedAndDamagedFileIsKept) {
    EncryptFileUtils::initializeEncryptKeyManager("profile");
    writeText(configDir() + "/queltoLocalConfig.xml", "<Quelto><userConfig name=\"k\" value=\"v\"/></Quelto>");
    {
        LocalFileConfigStore user("LocalFileConfigStore", 20, true);
        EXPECT_EQ(get(user, L"k"), L"v");
    }
    // Opening the store was enough to migrate: the plain file is gone and the encrypted one exists
    // without any persistValues() call.
    EXPECT_EQ(filesIn(configDir()), std::vector<std::string>{"queltoLocalConfig.dat"});

    // Damage the encrypted file: the store starts empty, and a copy of the
    // file survives the next write.
    const std::string dat = configDir() + "/queltoLocalConfig.dat";
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(FileUtils::getAllBytesFromFile(dat, bytes));
    // With 16-byte blocks in CBC mode, this is the last byte of the block before the final one,
    // and changing it changes the same bits of the last decrypted byte, the padding length. Any
    // valid length from 1 to 16 XOR 0x33 gives at least 35, which no padding allows.
    bytes[bytes.size() - 17] ^= 0x33;  // breaks the padding of the last block
    writeText(dat, std::string(bytes.begin(), bytes.end()));
    // Capturing starts before the store is built, so a message logged during loading is not
    // missed.
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    LocalFileConfigStore user("LocalFileConfigStore", 20, true);
    EXPECT_TRUE(user.getKeys().empty());
    EXPECT_TRUE(capture.contains("Failed to decrypt the data, category: CONFIGURATION"));
    user.storeValue(L"new", L"1");
    user.persistValues();
    std::vector<unsigned char> kept;
    ASSERT_TRUE(FileUtils::getAllBytesFromFile(configDir() + "/queltoLocalConfig-unreadable.bak", kept));
    // The copy has to equal the damaged bytes exactly, so that nothing of the unreadable file is
    // lost when the new settings are written.
    EXPECT_EQ(kept, bytes);
}

TEST(LocalFileStore, ReadingRules) {
    const std::string dir = configDir() + "/defaults";
    // Each element stands for one reading rule: element and attribute names match in any case, the
    // first of two equal keys wins, depth does not matter, and an entry without a name is dropped.
    writeText(dir + "/quelto-config-defaults.xml",
              "<Quelto><UserConfig Name=\"TelephonyEnabled\" VALUE=\"true\"/>"
              "<userConfig name=\"dup\" value=\"first\"/><userConfig name=\"DUP\" value=\"second\"/>"
              "<a><b><c><USERCONFIG name=\"deep\" value=\"3\"/></c></b></a>"
              "<userConfig name=\"VVM_Mailstore_Server_0\" value=\"vm\"/>"
              "<userConfig value=\"no-name\"/></Quelto>");
    LocalFileConfigStore defaults("quelto-config-defaults.xml", 2147483647, dir, "quelto-config-defaults.xml", true,
                                  true);
    // Six entries leave four keys, lower-cased and sorted: DUP falls to dup and the nameless one
    // is skipped. The voicemail key keeps its name here, unlike in the user's settings file.
    const std::vector<std::wstring> expectedKeys = {L"deep", L"dup", L"telephonyenabled", L"vvm_mailstore_server_0"};
    EXPECT_EQ(defaults.getKeys(), expectedKeys);
    EXPECT_EQ(get(defaults, L"TelephonyEnabled"), L"true");
    EXPECT_EQ(get(defaults, L"dup"), L"first");
    EXPECT_EQ(get(defaults, L"VVM_Mailstore_Server_0"), L"vm");

    // A read-only or destroyed store writes nothing.
    defaults.persistValues();
    // The encrypted name is checked because that is the file a save would have produced.
    EXPECT_FALSE(FileUtils::fileExists(dir + "/quelto-config-defaults.dat"));
    // This store differs from the defaults store in its last argument, which leaves it writable,
    // so only destroy() can be what stops the save.
    LocalFileConfigStore writable("w", 20, dir, "w.xml", true, false);
    writable.storeValue(L"x", L"1");
    writable.destroy();
    writable.persistValues();
    EXPECT_FALSE(FileUtils::fileExists(dir + "/w.dat"));

    // A corrupt plain file is moved aside.
    writeText(dir + "/bad.xml", "<Quelto><userConfig");
    LocalFileConfigStore bad("bad", 1, dir, "bad.xml", true, true);
    EXPECT_TRUE(bad.getKeys().empty());
    EXPECT_FALSE(FileUtils::fileExists(dir + "/bad.xml"));
    // The file is renamed rather than deleted, so its content can still be looked at and the next
    // start does not meet it again.
    EXPECT_TRUE(FileUtils::fileExists(dir + "/bad-backup.xml"));
}

TEST(XmlConfig, ParsingTable) {
    ConfigValueMap keys;
    XmlSensitiveKeys sensitive;
    // In this format the element name is the key, one level below a group element. Text is
    // trimmed, CDATA included. An element with children keeps its own markup as the value, as Foo
    // does. The servicesdomain in the second group loses to the earlier ServicesDomain, since keys
    // ignore case and the first one counts.
    ASSERT_TRUE(XmlConfigParser::readFromMemory(
        "<Quelto><CachedConfig>"
        "<Telephony_Enabled> true </Telephony_Enabled>"
        "<ServicesDomain>first</ServicesDomain>"
        "<Foo><Bar>x</Bar></Foo>"
        "<S1 sensitive=\"TRUE\">a</S1><S2 sensitive=\"yes\">b</S2><S3 sensitive=\"1\">c</S3>"
        "<Empty/><Cdata><![CDATA[ c<d ]]></Cdata>"
        "</CachedConfig><Other><servicesdomain>second</servicesdomain></Other></Quelto>",
        keys, sensitive));
    const std::map<std::wstring, std::wstring> expected = {{L"telephony_enabled", L"true"},
                                                           {L"servicesdomain", L"first"},
                                                           {L"foo", L"<Foo><Bar>x</Bar></Foo>"},
                                                           {L"s1", L"a"},
                                                           {L"s2", L"b"},
                                                           {L"s3", L"c"},
                                                           {L"empty", L""},
                                                           {L"cdata", L"c<d"}};
    // A std::map compares keys exactly, so this also checks that they were lower-cased.
    const std::map<std::wstring, std::wstring> got(keys.begin(), keys.end());
    EXPECT_EQ(got, expected);
    // Only the word true, in any case, marks a key as sensitive; "yes" and "1" do not, so S1 is
    // the only one.
    EXPECT_EQ(sensitive.size(), 1u);
    EXPECT_EQ(sensitive.count(L"S1"), 1u);
    // Empty input and input that does not parse are both reported as false rather than as an empty
    // configuration.
    EXPECT_FALSE(XmlConfigParser::readFromMemory("", keys, sensitive));
    EXPECT_FALSE(XmlConfigParser::readFromMemory("<broken", keys, sensitive));

    // The name is cut at the dot even when the dot belongs to a directory, so everything after
    // "a/b" is dropped; a name without a dot simply gets the suffix.
    EXPECT_EQ(getEncryptedFileName("a/b.c/file"), "a/b.dat");
    EXPECT_EQ(getEncryptedFileName("file"), "file.dat");
}

TEST(XmlConfig, WellKnownPasswordTextIsZeroedInTheDocument) {
    const std::string xml = "<Q><G><ConnectionPassword>hunter2</ConnectionPassword></G></Q>";
    // The test keeps the document alive itself, because it looks into the tree after parsing.
    std::shared_ptr<xmlDoc> doc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "x", nullptr, 0),
                                XmlDocFreer());
    ASSERT_TRUE(doc);
    ConfigValueMap keys;
    XmlSensitiveKeys sensitive;
    ASSERT_TRUE(XmlConfigParser::parseXmlConfig(doc, keys, sensitive));
    // The value is copied out before the text in the tree is overwritten, so the caller still gets
    // the password.
    EXPECT_EQ(keys[L"connectionpassword"], L"hunter2");
    // Steps from Q to G to ConnectionPassword to its text node. This works because the XML has no
    // white space between elements; indentation would add text nodes and shift the path.
    xmlNode* text = xmlDocGetRootElement(doc.get())->children->children->children;
    ASSERT_TRUE(text && text->content);
    // hunter2 has seven characters, and each has to be zero.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(text->content[i], 0) << i;
}

TEST(XmlConfig, CacheFileRoundTripWithSensitiveMarksAndInvalidKeys) {
    EncryptFileUtils::initializeEncryptKeyManager("profile");
    const std::string path = configDir() + "/Cache/cachedTftpConfigStore.xml";
    // Two of the five keys cannot be XML element names: one contains a space and the other starts
    // with a digit. They are left out of the file while the rest is still written.
    ConfigValueMap values = {
        {L"b", L"2"}, {L"A", L"1 & <x>"}, {L"bad key", L"x"}, {L"9lives", L"x"}, {L"ConnectionPassword", L"pw"}};
    // Written in lower case while the value's key is in mixed case, to show that the mark is
    // matched without regard to case.
    ConfigKeySet sensitive = {L"connectionpassword"};
    // This constructor takes the values and writes the file at once. The path ends in .xml, but
    // what appears on disk is the encrypted .dat file.
    CacheConfigStore written("cachedTftpConfigStore.xml", 41, path, values, sensitive);
    EXPECT_EQ(filesIn(configDir() + "/Cache"), std::vector<std::string>{"cachedTftpConfigStore.dat"});

    draxel::SecureString data;
    ASSERT_TRUE(EncryptFileUtils::readDataFromFile(configDir() + "/Cache/cachedTftpConfigStore.dat", data,
                                                   FileCategoryType::CONFIGURATION));
    const std::string xml = clear(data);
    EXPECT_LT(xml.find("<A>"), xml.find("<b>")) << xml;
    EXPECT_NE(xml.find("<Quelto>"), std::string::npos);
    EXPECT_NE(xml.find("<CachedConfig>"), std::string::npos);
    EXPECT_NE(xml.find("<ConnectionPassword sensitive=\"true\">pw</ConnectionPassword>"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("bad key"), std::string::npos);
    EXPECT_EQ(xml.find("9lives"), std::string::npos);

    // Read back: the valid keys, lower-cased, and the sensitive mark again.
    auto loaded = std::make_shared<CacheConfigStore>("cachedTftpConfigStore.xml", 41, path);
    // The file keeps the spelling A, but loading lower-cases the keys, so the original case does
    // not survive the round trip.
    EXPECT_EQ(loaded->getKeys(), (std::vector<std::wstring>{L"a", L"b", L"connectionpassword"}));
    EXPECT_EQ(get(*loaded, L"A"), L"1 & <x>");
    EXPECT_EQ(loaded->getSensitiveKeys(), std::vector<std::wstring>{L"connectionpassword"});
    ConfigStoreManager manager(nullptr);
    manager.addStore(loaded);
    // The manager learns of the mark from the store it was given, and its lookup ignores case too.
    EXPECT_TRUE(manager.isKeySensitive(L"ConnectionPassword"));

    // Writes of a read-only XML store stay in memory; it never answers
    // "CertificateValidationEnabled".
    loaded->storeValue(L"CertificateValidationEnabled", L"true");
    // The non-empty start value shows that a refused lookup also clears the output.
    std::wstring v = L"x";
    EXPECT_FALSE(loaded->getValue(L"certificatevalidationenabled", v));
    EXPECT_EQ(v, L"");
}

TEST(XmlConfig, UrlProvisioningCacheUsesTheDefaultCategory) {
    // No seed: only the DEFAULT category has a key.
    const std::string path = configDir() + "/Cache/cachedUrlProvisioningConfigStore.xml";
    // The file name decides the category: this one is encrypted under DEFAULT, which works without
    // seeding the key manager. Adding initializeEncryptKeyManager() to this test would defeat the
    // last check.
    ASSERT_TRUE(XmlConfigParser::writeToFile(path, ConfigValueMap{{L"ServicesDomain", L"d"}}));
    draxel::SecureString data;
    EXPECT_TRUE(EncryptFileUtils::readDataFromFile(configDir() + "/Cache/cachedUrlProvisioningConfigStore.dat", data,
                                                   FileCategoryType::DEFAULT));
    // Another cache name needs a category that has no key here, so the write reports failure.
    EXPECT_FALSE(XmlConfigParser::writeToFile(configDir() + "/Cache/cachedOther.xml", ConfigValueMap{{L"k", L"v"}}));
}

TEST(BootstrapStore, LinesTable) {
    const std::string path = configDir() + "/bootstrap.txt";
    // A key ends at the first colon, and further colons or blanks before the value are skipped:
    // "a::b" gives b, while "c: b : d" keeps its later colon. A repeated key takes the last value,
    // the reverse of the XML rule.
    writeText(path,
              "  # comment\n"
              "ServicesDomain : example : local \n"
              "servicesdomain: other\n"
              "\n"
              "a::b\n"
              "c: b : d\n"
              "flag\n"
              ":::\n"
              "Telephony_P2P_Enabled: true\n");
    BootstrapConfigStore store("BootstrapConfigStore", path, 5);
    EXPECT_EQ(get(store, L"ServicesDomain"), L"other");
    EXPECT_EQ(get(store, L"a"), L"b");
    EXPECT_EQ(get(store, L"c"), L"b : d");
    std::wstring v;
    // Calls the store directly because get() could not tell a key without a value from a missing
    // one.
    EXPECT_TRUE(store.getValue(L"flag", v));
    EXPECT_EQ(v, L"");
    // The five are servicesdomain, a, c, flag and the telephony key. The comment, the blank line
    // and the line of colons give none, and the two servicesdomain lines count once.
    EXPECT_EQ(store.getKeys().size(), 5u);
    EXPECT_FALSE(store.storeValue(L"x", L"y"));
    EXPECT_FALSE(store.removeValue(L"a"));

    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    BootstrapConfigStore missing("BootstrapConfigStore", path + ".none", 5);
    EXPECT_TRUE(missing.getKeys().empty());
    // A missing file is no error for the caller: the store is empty and the warning appears once.
    EXPECT_EQ(capture.count("File does not exist " + path + ".none"), 1u);
}

TEST(MdmStore, FixedNameAndPriorityTrimmedValues) {
    struct Retriever : MdmConfigRetriever {
        ConfigValueMap getMdmConfigValues() override {
            // Counts the fetches, so the test can see how often the store goes back to its source.
            ++calls;
            return {{L"AllowUrlProvisioning", L" true "}};
        }
        int calls = 0;
    };
    auto retriever = std::make_shared<Retriever>();
    MdmConfigStore store(retriever);
    EXPECT_EQ(store.getName(), "MdmConfigStore");
    EXPECT_EQ(store.getPriority(), 500);
    // The cached copy ranks one step away from the live store: 500 becomes 501.
    EXPECT_EQ(store.getCachedPriority(), 501);
    EXPECT_EQ(get(store, L"allowurlprovisioning"), L"true");
    // Construction and a lookup together caused a single fetch.
    EXPECT_EQ(retriever->calls, 1);
    // Without a retriever the store is still usable and has no keys.
    MdmConfigStore empty(nullptr);
    EXPECT_TRUE(empty.getKeys().empty());
}

TEST(SensitiveKeySecuring, ReplacesOnlyTheWellKnownPasswords) {
    ConfigValueMap values = {
        {L"connectionpassword", L"pw1"}, {L"QadConnectionPassword", L"pw2"}, {L"ConnectionUserDn", L"cn=x"}};
    // Works in place: the caller's map holds the encoded passwords afterwards.
    SensitiveKeySecuringUtility::secureWellKnownSensitiveKeys(values);
    EXPECT_EQ(values[L"ConnectionUserDn"], L"cn=x");
    for (const auto& entry :
         {std::make_pair(L"connectionpassword", "pw1"), std::make_pair(L"QadConnectionPassword", "pw2")}) {
        const std::wstring encoded = values[entry.first];
        EXPECT_NE(encoded, ZarvikCoreUtils::toWideString(entry.second));
        // Decoding gives the original back, so the replacement is reversible and a reader of these
        // keys has to decode them first.
        EXPECT_EQ(clear(draxel::StringEncryptionFacility::decodeEncryptedString(ZarvikCoreUtils::toString(encoded))),
                  entry.second);
    }
    // A map without any of the passwords passes through unchanged.
    ConfigValueMap other = {{L"ConnectionUserDn", L"cn=x"}};
    SensitiveKeySecuringUtility::secureWellKnownSensitiveKeys(other);
    EXPECT_EQ(other[L"ConnectionUserDn"], L"cn=x");
}

// A plain XML file written from text keeps libxml2's own serialisation byte
// for byte, now through the atomic writer; text that does not parse writes
// nothing and leaves the earlier file.
TEST(XmlConfig, PlainFileFromTextKeepsTheSerialisation) {
    // The double blank and the single quotes are not how libxml2 writes XML, so the saved file is
    // compared with libxml2's output and not with this text.
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Quelto><a  x='1'>t&amp;u</a>"
        "<b/><!-- note --></Quelto>";
    const std::string path = configDir() + "/plain/saved.xml";
    ASSERT_TRUE(XmlConfigParser::writeToFile(path, xml));
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "xmlDocument", nullptr, 0);
    ASSERT_NE(doc, nullptr);
    const std::string reference = configDir() + "/plain/reference.xml";
    // xmlSaveFile() returns the number of bytes written, or -1 on failure.
    ASSERT_GE(xmlSaveFile(reference.c_str(), doc), 0);
    xmlFreeDoc(doc);
    std::vector<unsigned char> written;
    std::vector<unsigned char> expected;
    ASSERT_TRUE(FileUtils::getAllBytesFromFile(path, written));
    ASSERT_TRUE(FileUtils::getAllBytesFromFile(reference, expected));
    EXPECT_EQ(written, expected);

    // The end tag does not match the open element, so parsing fails before the target is touched;
    // the comparison below confirms that the earlier content is still there.
    EXPECT_FALSE(XmlConfigParser::writeToFile(path, "<Quelto><unclosed></Quelto>"));
    std::vector<unsigned char> after;
    ASSERT_TRUE(FileUtils::getAllBytesFromFile(path, after));
    EXPECT_EQ(after, expected);
}
