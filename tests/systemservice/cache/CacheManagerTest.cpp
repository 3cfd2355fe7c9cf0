// The cache manager: trees of named nodes as one-line XML documents in
// encrypted files, checked by libxml2 and xmllint.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "cache/CacheManager.h"
#include "draxel/SecureString.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelstorage/EncryptFileUtils.h"
#include "zarvikcoreutils/FileUtils.h"

using draxel::CacheManager;
using draxel::CacheObject;
using draxel::storage::EncryptFileUtils;
using draxel::storage::FileCategoryType;
using ZarvikCoreUtils::FileUtils;

namespace {

// Tests that trees of named nodes survive being turned into XML, stored encrypted and read back.
// The fixture holds a manager and two paths: callers pass the .xml path, while the content lands
// in a .dat twin beside it. Expected trees are built in memory and compared with what the manager
// reads, and xmllint judges the text independently. Numeric results matter throughout: 0 is
// success and other values tell apart the kinds of refusal. Node equality ignores the order of
// children, so order is checked separately.
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// The null check covers a reader without a buffer, since building a std::string from a null
// pointer is undefined. The text is copied out before the local reader goes away.
std::string plain(const draxel::SecureString& secret) {
    draxel::SecureStringReader reader;
    secret.getUnsecureString(reader);
    return reader.c_str() ? std::string(reader.c_str(), reader.getBufSize()) : std::string();
}

// Googletest builds a new fixture for each test, so no manager state carries over, but files on
// disk are another matter. Tests that expect a missing file need both paths absent when they
// start, because SetUp only creates the directory.
class CacheManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        directory = FileUtils::getConfigDirectory() + "/Cache";
        // A fatal failure in SetUp keeps the test body from running, so no test works on a missing
        // directory.
        ASSERT_TRUE(FileUtils::createDirectoryStructure(directory));
        EncryptFileUtils::initializeEncryptKeyManager("profile");
        path = directory + "/sso-services.xml";
        twin = directory + "/sso-services.dat";
    }

    // xmllint's verdict on a text (0 when well-formed).
    int xmllint(const std::string& text) {
        const std::string file = directory + "/lint.xml";
        zarviktest::writeFile(file, text);
        // Starting at -1 keeps a command that never reports a status from passing as well-formed,
        // which is 0.
        int status = -1;
        zarviktest::commandOutput("xmllint --noout '" + file + "' 2>&1", &status);
        return status;
    }

    // The document stored in the encrypted twin, decrypted.
    std::string storedDocument() {
        draxel::SecureString data;
        // EXPECT is used because the ASSERT macros return without a value and so do not compile in
        // a method that returns a string. After a failed read the test goes on with whatever the
        // buffer holds.
        EXPECT_TRUE(EncryptFileUtils::readDataFromFile(twin, data, FileCategoryType::CONFIGURATION));
        return plain(data);
    }

    // The three children cover a node with attribute and data, one with an attribute only and one
    // with neither.
    static CacheObject sample() {
        CacheObject root("SSOCache");
        root.addAttribute({"version", "2"});
        root.addAttribute({"user", "alice"});
        CacheObject first("Service");
        first.addAttribute({"id", "1000"});
        first.setObjectData("https://idp.example.test/authorize");
        CacheObject second("Service");
        second.addAttribute({"id", "1200"});
        CacheObject empty("Profile");
        root.addChildObject(first);
        root.addChildObject(second);
        root.addChildObject(empty);
        return root;
    }

    CacheManager manager;
    std::string directory, path, twin;
};

// Gives "name:id" for a child with an id and the bare name otherwise, in stored order. It exists
// because comparing two nodes with == does not notice reordered children.
std::vector<std::string> childNamesAndIds(const CacheObject& node) {
    std::vector<std::string> out;
    for (const auto& child : node.getAllChildren()) {
        CacheObject::Attribute id;
        out.push_back(child.getObjectName() + (child.getAttribute("id", id) ? ":" + id.second : ""));
    }
    return out;
}

}  // namespace

TEST_F(CacheManagerTest, DocumentIsOneLineInTheFixedFormat) {
    std::string xml;
    ASSERT_EQ(manager.createXmlDocument(sample(), xml), 0u);
    // Attributes and children keep the order in which they were added. Data goes into a CDATA
    // section, and a node without data gets a start and an end tag rather than a self-closing one.
    EXPECT_EQ(xml, std::string(kDeclaration) +
                       "<SSOCache version=\"2\" user=\"alice\">"
                       "<Service id=\"1000\"><![CDATA[https://idp.example.test/authorize]]></Service>"
                       "<Service id=\"1200\"></Service><Profile></Profile></SSOCache>");
    EXPECT_EQ(xmllint(xml), 0);
}

TEST_F(CacheManagerTest, FileRoundTripKeepsContentAndOrder) {
    const CacheObject written = sample();
    ASSERT_EQ(manager.writeToFile(written, path), 0u);
    EXPECT_TRUE(FileUtils::fileExists(twin));
    // The plain path must stay unused, or the content would lie on disk unencrypted.
    EXPECT_FALSE(FileUtils::fileExists(path));
    // The file holds ciphertext, not the document.
    EXPECT_EQ(zarviktest::readFile(twin).find("SSOCache"), std::string::npos);
    EXPECT_EQ(xmllint(storedDocument()), 0);

    CacheObject read;
    ASSERT_EQ(manager.readFromFile(path, read), 0u);
    EXPECT_EQ(read, written);
    // Equality compares content, while identity belongs to the single node object, so a tree read
    // back is equal yet has a new identity.
    EXPECT_NE(read.getIdentity(), written.getIdentity());
    EXPECT_EQ(read.getAttributes(), written.getAttributes());
    EXPECT_EQ(childNamesAndIds(read), (std::vector<std::string>{"Service:1000", "Service:1200", "Profile"}));
    EXPECT_EQ(read.getAllChildren()[2].getObjectData(), "");
}

TEST_F(CacheManagerTest, ValuesWithMarkupCharactersRoundTrip) {
    // The values aim at the places where XML changes text. "]]>" would end a CDATA section early,
    // a raw tab or line feed in an attribute is normalised to a blank by the parser, and "&amp;"
    // must come back as those five characters, not as "&".
    const std::vector<std::string> values = {
        "say \"hi\"",
        "a<b",
        "x&y",
        "1 > 0",
        "]]>",
        "a]]>b]]>c",
        "]]]>",
        "]]]]>>",
        "tab\there",
        "two\nlines",
        "&amp; stays text",
        "<![CDATA[nested]]>",
        "\xc3\xa4\xe2\x82\xac unicode",
    };
    for (const auto& value : values) {
        SCOPED_TRACE(value);
        CacheObject root("Cache");
        // The same value is used as attribute and as data because the two are escaped by different
        // rules: character references in one, CDATA sections in the other.
        root.addAttribute({"value", value});
        root.setObjectData(value);
        CacheObject child("Entry");
        child.setObjectData(value);
        root.addChildObject(child);

        std::string xml;
        ASSERT_EQ(manager.createXmlDocument(root, xml), 0u);
        EXPECT_EQ(xmllint(xml), 0) << xml;
        CacheObject parsed;
        ASSERT_EQ(manager.parseXmlDocument(xml, parsed), 0u);
        EXPECT_EQ(parsed, root) << xml;
    }
    // And once through the encrypted file.
    CacheObject root("Cache");
    root.addAttribute({"v", "\"<&>]]>"});
    root.setObjectData("\"<&>]]>");
    ASSERT_EQ(manager.writeToFile(root, path), 0u);
    EXPECT_EQ(xmllint(storedDocument()), 0);
    CacheObject read;
    ASSERT_EQ(manager.readFromFile(path, read), 0u);
    EXPECT_EQ(read, root);
}

TEST_F(CacheManagerTest, TreesThatCannotBeWrittenAreRefusedAndNothingIsStored) {
    draxellogger::LogCapture capture(draxellogger::Level::Error);
    // The old content shows that a refused call clears the output rather than leaving it. A
    // nameless root gives 2, and no text is produced.
    std::string xml = "stale";
    EXPECT_EQ(manager.createXmlDocument(CacheObject(), xml), 2u);
    EXPECT_EQ(xml, "");
    EXPECT_EQ(manager.writeToFile(CacheObject(), path), 2u);

    struct Case {
        const char* what;
        std::string element;
        std::string attribute;
    };
    // Each entry has one bad name and one good one, so the refusal can be traced to it. An empty
    // name on a child gives 4, unlike the 2 for a nameless root, and a prefix without a namespace
    // declaration is refused too.
    const std::vector<Case> cases = {
        {"element name starting with a digit", "1abc", "id"},
        {"element name with a blank", "a b", "id"},
        {"element name with markup", "a><b", "id"},
        {"empty child name", "", "id"},
        {"attribute name with a blank", "Entry", "my id"},
        {"attribute name with a quote", "Entry", "id\""},
        {"undeclared prefix", "x:Entry", "id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CacheObject root("Cache");
        CacheObject child(c.element);
        child.addAttribute({c.attribute, "1"});
        root.addChildObject(child);
        EXPECT_EQ(manager.createXmlDocument(root, xml), 4u);
        // rfind with position 0 can only match at the very start, so a result of 0 means the text
        // begins with the declaration. With code 4 the caller therefore holds a document that
        // failed validation and must go by the code, not by whether the text is empty.
        EXPECT_EQ(xml.rfind(kDeclaration, 0), 0u);  // the text is still handed out
        EXPECT_EQ(manager.writeToFile(root, path), 4u);
    }
    // A character XML cannot hold at all.
    CacheObject control("Cache");
    // XML 1.0 forbids the character 0x07 even as a character reference, so no escaping could save
    // this value.
    control.setObjectData(std::string("bell\x07"));
    EXPECT_EQ(manager.writeToFile(control, path), 4u);

    // Checked after all the refused writes, so a single one that left a file behind would fail
    // here.
    EXPECT_FALSE(FileUtils::fileExists(twin));
    EXPECT_FALSE(FileUtils::fileExists(path));
    EXPECT_TRUE(capture.contains("Unable to validate the XML document."));
}

TEST_F(CacheManagerTest, UnreadableInputGivesItsCode) {
    CacheObject tree;
    // Empty input has its own code, 1, while text that is present but not well-formed gives 4.
    EXPECT_EQ(manager.parseXmlDocument("", tree), 1u);
    EXPECT_EQ(manager.parseXmlDocument("<Cache><open></Cache>", tree), 4u);
    EXPECT_EQ(manager.parseXmlDocument("just text", tree), 4u);

    // The capture has to exist before the read, since it is what collects the error. The message
    // names the path the caller passed, not the twin.
    draxellogger::LogCapture capture(draxellogger::Level::Error);
    EXPECT_EQ(manager.readFromFile(path, tree), 6u);
    EXPECT_TRUE(capture.contains("Failed to read config file " + path));

    // Damaged ciphertext.
    zarviktest::writeFile(twin, "not ciphertext at all, not even a block");
    // Content that cannot be decrypted gives the same code as a missing file, so a caller cannot
    // tell the two apart by the number.
    EXPECT_EQ(manager.readFromFile(path, tree), 6u);
    // Well encrypted, broken XML.
    ASSERT_TRUE(EncryptFileUtils::writeDataToFileLegacy(path, draxel::SecureString(std::string("<Cache><x></Cache>")),
                                                        FileCategoryType::CONFIGURATION));
    // Getting 4 instead of 6 shows that decryption succeeded and the parser was the one to refuse.
    EXPECT_EQ(manager.readFromFile(path, tree), 4u);
}

TEST_F(CacheManagerTest, PlainFileOfAnOlderVersionMigratesToItsEncryptedTwin) {
    const std::string old =
        std::string(kDeclaration) + "<Cache version=\"1\"><Item id=\"7\"><![CDATA[seven]]></Item></Cache>";
    // Only the plain file is written here, so the read below has to fall back to it.
    zarviktest::writeFile(path, old);

    CacheObject read;
    ASSERT_EQ(manager.readFromFile(path, read), 0u);
    EXPECT_EQ(read.getObjectName(), "Cache");
    ASSERT_EQ(read.getAllChildren().size(), 1u);
    EXPECT_EQ(read.getAllChildren()[0].getObjectData(), "seven");
    // Reading has a side effect: the plain file is gone afterwards and its exact bytes are in the
    // twin, not a newly formatted document.
    EXPECT_FALSE(FileUtils::fileExists(path));
    EXPECT_EQ(storedDocument(), old);

    CacheObject again;
    // With the plain file gone, this second read can only be served by the twin.
    ASSERT_EQ(manager.readFromFile(path, again), 0u);
    EXPECT_EQ(again, read);

    // Removal takes the .xml path as well, yet it is the .dat twin that disappears, after which
    // reading gives 6 again.
    manager.removeFile(path);
    EXPECT_FALSE(FileUtils::fileExists(twin));
    EXPECT_EQ(manager.readFromFile(path, again), 6u);
}

TEST(CacheObjectTest, EditingAndEquality) {
    CacheObject node("Node");
    EXPECT_FALSE(node.addAttribute({"a", "1"}));
    EXPECT_FALSE(node.addAttribute({"b", "2"}));
    // True means that an existing name was given a new value. The attribute keeps its place, so
    // "a" still comes before "b".
    EXPECT_TRUE(node.addAttribute({"a", "3"}));
    EXPECT_EQ(node.getAttributes(), (std::vector<CacheObject::Attribute>{{"a", "3"}, {"b", "2"}}));
    CacheObject::Attribute found;
    EXPECT_FALSE(node.getAttribute("c", found));

    CacheObject left("L"), right("R");
    EXPECT_FALSE(node.addChildObject(left));
    EXPECT_FALSE(node.addChildObject(right));
    // Children are matched by identity, not by name or content, so a newly built "L" removes
    // nothing.
    EXPECT_FALSE(node.removeChildObject(CacheObject("L")));  // same name, another node
    EXPECT_EQ(node.getAllChildren().size(), 2u);

    // A changed copy goes back in its place.
    auto children = node.getAllChildren();
    children[0].setObjectData("changed");
    // A copy keeps the identity of its source, so adding it replaces the child at index 0 and
    // returns true instead of appending a third one.
    EXPECT_TRUE(node.addChildObject(children[0]));
    EXPECT_EQ(node.getAllChildren()[0].getObjectData(), "changed");
    // The stored child now has other data than left, but they still share an identity, which is
    // enough to remove it.
    EXPECT_TRUE(node.removeChildObject(left));
    EXPECT_EQ(node.getAllChildren()[0].getObjectName(), "R");

    // Built apart, children in another order: equal; identities differ.
    CacheObject a("T"), b("T");
    a.addChildObject(CacheObject("x"));
    a.addChildObject(CacheObject("y"));
    b.addChildObject(CacheObject("y"));
    b.addChildObject(CacheObject("x"));
    EXPECT_EQ(a, b);
    EXPECT_NE(a.getIdentity(), b.getIdentity());
    b.addAttribute({"k", "v"});
    EXPECT_NE(a, b);
    CacheObject c("T");
    c.addChildObject(CacheObject("x"));
    c.addChildObject(CacheObject("x"));
    // Both nodes have two children and each child of c has a match in a, so a one-way search would
    // call them equal. Duplicates must be paired off one by one: x and x against x and y leaves y
    // without a partner.
    EXPECT_NE(a, c);
}

TEST(CacheObjectTest, LogRendering) {
    CacheObject root("Root");
    root.addAttribute({"v", "1"});
    CacheObject child("Child");
    child.setObjectData("d");
    root.addChildObject(child);
    // Each level is indented by one tab, and a part that is empty is left out: the root shows no
    // data and the child no attribute. Every node line ends with a tab before the line feed.
    EXPECT_EQ(root.toString(),
              "*----------------------- Cache Contents -----------------------*\n"
              "[Name] Root\t[Attribute Name] v, [Attribute Data] 1\t\n"
              "\t[Name] Child\t[Data] d\t\n"
              "*--------------------------------------------------------------*");
}

TEST_F(CacheManagerTest, EveryCharacterOfValuesSurvivesTheFile) {
    // Carriage returns are the hard part: an XML parser turns a raw one into a line feed, even
    // inside CDATA, so it only survives if it is written in another form.
    const std::string awkward = "tab\tline\ncarriage\rquote\" lt< amp& gt> ]]> end]]";
    CacheObject root("Cache");
    root.addAttribute({"value", awkward});
    root.addAttribute({"blank", " \t\r\n "});
    root.setObjectData(awkward);
    CacheObject child("Entry");
    child.addAttribute({"id", "1"});
    // Two terminators in a row, followed by a line ending as the last characters, test the
    // splitting and the end of the data together.
    child.setObjectData("]]>]]>\r\n");
    root.addChildObject(child);

    ASSERT_EQ(manager.writeToFile(root, path), 0u);
    CacheObject read;
    ASSERT_EQ(manager.readFromFile(path, read), 0u);
    EXPECT_EQ(read, root);
    CacheObject::Attribute value;
    ASSERT_TRUE(read.getAttribute("value", value));
    // Compares the text itself, so the result does not rest on the node's own equality alone.
    EXPECT_EQ(value.second, awkward);
    EXPECT_EQ(read.getAllChildren()[0].getObjectData(), "]]>]]>\r\n");
}

TEST_F(CacheManagerTest, FileOfAnEarlierVersionReadsBackTheSameTree) {
    // Bytes as the cache manager has always written them, stored encrypted.
    const std::string stored = std::string(kDeclaration) +
                               "<HomeYelt version=\"3\" note=\"a&#9;b&#10;c&#13;&amp;&lt;&gt;&quot;\">"
                               "<![CDATA[top]]>"
                               "<Node url=\"https://yelt1.corp.example:8443/corvix-yelt/user/\">"
                               "<![CDATA[x]]]]><![CDATA[>y]]></Node>"
                               "<Node url=\"https://yelt2.corp.example:8443/corvix-yelt/user/\"></Node>"
                               "<Profile default=\"true\"><Xml><![CDATA[<serviceProfile/>]]></Xml></Profile>"
                               "</HomeYelt>";
    // The document is stored through the storage layer, not the manager, so the read is tested
    // against fixed bytes and not against whatever the manager writes today.
    ASSERT_TRUE(
        EncryptFileUtils::writeDataToFileLegacy(path, draxel::SecureString(stored), FileCategoryType::CONFIGURATION));

    CacheObject expected("HomeYelt");
    expected.addAttribute({"version", "3"});
    // The stored form holds references, so &#9;, &#10; and &#13; must come back as tab, line feed
    // and carriage return.
    expected.addAttribute({"note", "a\tb\nc\r&<>\""});
    expected.setObjectData("top");
    CacheObject first("Node");
    first.addAttribute({"url", "https://yelt1.corp.example:8443/corvix-yelt/user/"});
    // The stored text splits the terminator over two sections: the first holds "x]]" and the
    // second ">y", and joined they give "x]]>y".
    first.setObjectData("x]]>y");
    CacheObject second("Node");
    second.addAttribute({"url", "https://yelt2.corp.example:8443/corvix-yelt/user/"});
    CacheObject profile("Profile");
    profile.addAttribute({"default", "true"});
    CacheObject xml("Xml");
    // This markup sits inside CDATA, so it must be read as the data of Xml and not as a further
    // child.
    xml.setObjectData("<serviceProfile/>");
    profile.addChildObject(xml);
    expected.addChildObject(first);
    expected.addChildObject(second);
    expected.addChildObject(profile);

    CacheObject read;
    ASSERT_EQ(manager.readFromFile(path, read), 0u);
    EXPECT_EQ(read, expected);
    EXPECT_EQ(childNamesAndIds(read), (std::vector<std::string>{"Node", "Node", "Profile"}));
    // And it is written again byte for byte.
    std::string again;
    ASSERT_EQ(manager.createXmlDocument(read, again), 0u);
    // The byte comparison also fixes the order of the two Node children, which the name list above
    // cannot tell apart because neither has an id.
    EXPECT_EQ(again, stored);
}
