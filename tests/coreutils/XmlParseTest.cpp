/*
 * Checks XML parsing from a string and from a file under options that set a size cap and a
 * recovery mode. A parse hands back the document, a well-formed flag and an error text together,
 * and the result tests true when there is a document to use. After a recovery the document and the
 * error are both present. Where content matters, it is read back as the text below the root
 * element, and outside references are tried with recovery both off and on.
 */
#include "zarvikcoreutils/XmlParse.h"

#include <gtest/gtest.h>
#include <libxml/tree.h>

#include <string>

#include "TestSupport.h"

namespace {

using ZarvikCoreUtils::parseXml;
using ZarvikCoreUtils::parseXmlFile;
using ZarvikCoreUtils::XmlParseOptions;

// Joins the text of the root and everything below it. xmlNodeGetContent returns a fresh
// allocation, so it is copied into the string before xmlFree; the root itself belongs to the
// result's document and is not freed here.
std::string rootText(const ZarvikCoreUtils::XmlParseResult& result) {
    xmlNode* root = xmlDocGetRootElement(result.doc.get());
    if (root == nullptr) return "<no root>";
    xmlChar* text = xmlNodeGetContent(root);
    std::string out = text != nullptr ? reinterpret_cast<const char*>(text) : "";
    xmlFree(text);
    return out;
}

TEST(XmlParse, WellFormedDocumentParses) {
    const auto result = parseXml(std::string("<config><key>value</key></config>"));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result.wellFormed);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(rootText(result), "value");
}

// Nothing outside the document is read: neither an external entity nor an
// external DTD, whether named by a file path or a URL.
TEST(XmlParse, ExternalEntitiesAndDtdsAreNeverLoaded) {
    zarviktest::TempDir dir;
    const std::string secret = dir.path() + "/secret.txt";
    zarviktest::writeFile(secret, "TOP-SECRET");
    const std::string dtd = dir.path() + "/defs.dtd";
    // Both planted files exist and hold a marker text, so a marker in the parsed content can only
    // come from reading them.
    zarviktest::writeFile(dtd, "<!ENTITY fromdtd \"LOADED-DTD\">");
    const std::string documents[] = {
        "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY ext SYSTEM \"file://" + secret + "\">]><r>&ext;</r>",
        "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY ext SYSTEM \"" + secret + "\">]><r>&ext;</r>",
        "<?xml version=\"1.0\"?><!DOCTYPE r SYSTEM \"" + dtd + "\"><r>&fromdtd;</r>",
        "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY % p SYSTEM \"" + dtd + "\"> %p;]><r>&fromdtd;</r>",
        "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY ext SYSTEM \"http://127.0.0.1:9/x\">]><r>&ext;</r>",
    };
    for (const auto& text : documents) {
        // With recovery on, the parser may still hand back a tree where the strict run gives none,
        // so both are searched.
        for (bool recover : {false, true}) {
            XmlParseOptions options;
            options.recover = recover;
            const auto result = parseXml(text, options);
            // Refusing the document is an accepted outcome too, so the content is searched only
            // when there is a tree.
            if (result.doc) {
                const std::string content = rootText(result);
                EXPECT_EQ(content.find("TOP-SECRET"), std::string::npos) << text;
                EXPECT_EQ(content.find("LOADED-DTD"), std::string::npos) << text;
            }
        }
    }
}

TEST(XmlParse, OversizedEmptyAndMalformedInputGiveClearErrors) {
    XmlParseOptions small;
    small.maxBytes = 64;
    // 3 + 100 + 4 = 107 bytes, against a cap of 64.
    const std::string big = "<r>" + std::string(100, 'x') + "</r>";
    const auto refused = parseXml(big, small);
    EXPECT_FALSE(refused);
    EXPECT_NE(refused.error.find("exceeds the limit of 64 bytes"), std::string::npos) << refused.error;

    EXPECT_EQ(parseXml(std::string()).error, "empty document");

    const auto broken = parseXml(std::string("<a><b></a>"));
    EXPECT_FALSE(broken);
    EXPECT_FALSE(broken.error.empty());

    XmlParseOptions recover;
    recover.recover = true;
    const auto recovered = parseXml(std::string("<a><b>text</a>"), recover);
    ASSERT_TRUE(recovered);
    // A recovered result is true although the input was broken, so a caller that needs sound XML
    // must look at wellFormed as well.
    EXPECT_FALSE(recovered.wellFormed);
    EXPECT_FALSE(recovered.error.empty());
}

TEST(XmlParse, FilesAreReadWithTheSameRules) {
    zarviktest::TempDir dir;
    const std::string path = dir.path() + "/doc.xml";
    zarviktest::writeFile(path, "<r>file</r>");
    const auto result = parseXmlFile(path);
    ASSERT_TRUE(result);
    EXPECT_EQ(rootText(result), "file");

    EXPECT_NE(parseXmlFile(dir.path() + "/missing.xml").error.find("cannot read"), std::string::npos);
    // The path of the directory itself, which exists but holds no document.
    EXPECT_NE(parseXmlFile(dir.path()).error.find("not a regular file"), std::string::npos);
    XmlParseOptions small;
    small.maxBytes = 4;
    // The file is 11 bytes long, so the cap of 4 refuses it.
    EXPECT_NE(parseXmlFile(path, small).error.find("exceeds the limit"), std::string::npos);
}

}  // namespace
