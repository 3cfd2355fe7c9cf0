// XML, XHTML, JSON-argument and HTML helpers over libxml2.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "TestSupport.h"
#include "zarvikcoreutils/XmlParse.h"
#include "zarvikcoreutils/XmlUtils.h"

namespace xu = ZarvikCoreUtils::XmlUtils;

namespace {

using zarviktest::readFile;

std::string fixture(const std::string& name) { return readFile(zarviktest::testDataPath("xml/" + name)); }

// What `xmllint --xpath 'string(<expr>)'` prints for the file, without the
// line feed it adds.
std::string xmllintString(const std::string& file, const std::string& expr) {
    // The expression stands between double quotes and the path between single ones. Expressions
    // may therefore hold single quotes, as in [@key='farewell'], but not double quotes or a dollar
    // sign, which the shell would act on.
    const std::string command = "xmllint --xpath \"string(" + expr + ")\" '" + file + "' 2>/dev/null";
    std::string out = zarviktest::commandOutput(command);
    // Takes off one line feed only, so a value that ends in a line feed of its own keeps it.
    if (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

// Owns a parsed tree for the length of a test. Nodes reached through root() belong to it and must
// not be used after it is gone; doc is null when the text does not parse.
struct Doc {
    explicit Doc(const std::string& text)
        : doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), "test.xml", nullptr, 0)) {}
    ~Doc() { xmlFreeDoc(doc); }
    xmlNodePtr root() const { return xmlDocGetRootElement(doc); }
    xmlDocPtr doc;
};

}  // namespace

TEST(XmlUtilsEscaping, XmlEscapeAndUnescape) {
    struct Case {
        const char* in;
        const char* escaped;
    };
    // Escaping first unescapes the text fully and then escapes once, so "&amp;lt;" goes through
    // "&lt;" and "<" and ends as "&lt;". A CR LF pair counts as one break: "\r\r\n\n" is CR, CR
    // LF, LF and gives three.
    const Case cases[] = {
        {"a&amp;b", "a&amp;b"},  // already escaped: not escaped twice
        {"x\r\ny", "x<br />y"},  // CR LF pair gives one break
        {"\r\r\n\n", "<br /><br /><br />"},
        {"<\"'&>", "&lt;&quot;&#39;&amp;&gt;"},
        {"&amp;lt;", "&lt;"},  // unescaped fully first
        {"plain", "plain"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(xu::escapeXmlChars(std::string(c.in)), c.escaped) << c.in;
    }
    // Unescaping repeats until nothing is left to replace: "&amp;lt;" becomes "&lt;" and then "<".
    EXPECT_EQ(xu::unescapeXmlChars(std::string("&amp;lt;")), "<");
    EXPECT_EQ(xu::unescapeXmlChars(std::string("&quot;&#39;&gt;a<br />b")), "\"'>a\nb");
    EXPECT_EQ(xu::escapeXmlChars(std::wstring(L"\u00e9<\r\n")), L"\u00e9&lt;<br />");
    EXPECT_EQ(xu::unescapeXmlChars(std::wstring(L"&amp;lt;&#39;")), L"<'");
}

TEST(XmlUtilsEscaping, XhtmlAndJsonArguments) {
    // Only breaks, quotes and backslashes change here; the characters <, & and > pass through as
    // they are, unlike in escapeXmlChars.
    EXPECT_EQ(xu::encodePlainTextAsXHTML("a\r\nb\nc\"'\\<&>"), "a<br/>b<br/>c&#34;&#39;\\\\<&>");

    // Each kind of break turns into one space, a CR LF pair included, and "&apos;" becomes a plain
    // quote.
    EXPECT_EQ(xu::escapeXhtmlAsJsonArg("a\r\nb\rc\nd\\e\"f&apos;g"), "a b c d\\\\e\\\"f'g");
    // The round trip is exact because the text has no line breaks and no "&apos;", both of which
    // the escaping loses. It does have backslashes right before quotes, which come back wrong if
    // the two escapes are undone in the wrong order.
    const std::string xhtml = "<p class=\"x\">C:\\dir\\\"quoted\\\\\"</p>";
    EXPECT_EQ(xu::deEscapeJsonArgToXhtml(xu::escapeXhtmlAsJsonArg(xhtml)), xhtml);

    // C2 A0 is the UTF-8 form of the no-break space. The literal is split because a hex escape
    // would otherwise take in the letter b as another digit.
    EXPECT_EQ(xu::convertUTF8ToHtml("a\xC2\xA0"
                                    "b"),
              "a&nbsp;b");
    // FF cannot occur in UTF-8 and goes, while the valid pair C3 A9 stays as bytes and is not
    // turned into an entity.
    EXPECT_EQ(xu::convertUTF8ToHtml("\xFFok \xC3\xA9"), "ok \xC3\xA9");  // malformed bytes dropped
}

TEST(XmlUtilsNodes, ValuesFromTheConfigurationFixture) {
    Doc d(fixture("config.xml"));
    ASSERT_NE(d.doc, nullptr);
    // Gives the first child of that name; the second server is reached through its siblings
    // further down.
    xmlNodePtr server = xu::extractXmlNode(d.root(), "server");
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(xu::extractXmlNode(d.root(), "Server"), nullptr);  // exact name
    EXPECT_EQ(xu::extractXmlNode(d.root(), "missing"), nullptr);

    EXPECT_EQ(xu::extractStringFromXmlNode(xu::extractXmlNode(server, "name")), "Primary & backup");
    EXPECT_EQ(xu::extractStringFromXmlNode(xu::extractXmlNode(server, "note")), "raw <text> & more");
    EXPECT_EQ(xu::extractIntFromXmlNode(xu::extractXmlNode(server, "timeout")), 30);
    EXPECT_EQ(xu::extractStringFromXmlNode(xu::extractXmlAttribute(server, "host")), "edge.example.test");
    EXPECT_EQ(xu::extractIntFromXmlNode(xu::extractXmlAttribute(server, "port")), 5061);
    EXPECT_TRUE(xu::extractBoolFromXmlNode(xu::extractXmlAttribute(server, "secure")));
    EXPECT_EQ(xu::extractXmlAttribute(server, "Host"), nullptr);

    // The document is parsed without dropping blanks, so the white space between two elements is a
    // text node of its own. The loop steps over such nodes to the next element.
    xmlNodePtr second = server->next;
    while (second != nullptr && second->type != XML_ELEMENT_NODE) {
        second = second->next;
    }
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(xu::extractIntFromXmlNode(xu::extractXmlNode(second, "timeout")), -12);  // atoi prefix
    EXPECT_FALSE(xu::extractBoolFromXmlNode(xu::extractXmlAttribute(second, "secure")));

    xmlNodePtr user = xu::extractXmlNode(d.root(), "user");
    EXPECT_EQ(xu::extractStringFromXmlNode(xu::extractXmlNode(user, "display")),
              "J\xC3\xB6rg Stra\xC3\x9F"
              "e");
    // Text that does not start with a number gives 0, the same as a real zero.
    EXPECT_EQ(xu::extractIntFromXmlNode(xu::extractXmlNode(user, "display")), 0);

    xmlNodePtr flags = xu::extractXmlNode(d.root(), "flags");
    EXPECT_EQ(xu::extractStringFromXmlNode(flags), "");  // first child is an element
    xmlNodePtr first = xu::extractXmlNode(flags, "flag");
    // Only the exact lower-case word counts as true.
    EXPECT_FALSE(xu::extractBoolFromXmlNode(first));       // "True"
    // Uses the direct sibling, so the fixture must keep the two flags next to each other with no
    // white space between them.
    EXPECT_TRUE(xu::extractBoolFromXmlNode(first->next));  // "true"
    EXPECT_EQ(xu::extractXmlStringFromXmlNode(d.doc, first), "<flag>True</flag>");

    // Blanks, text and blanks around it.
    Doc blanks("<a>  \n text \t </a>");
    EXPECT_EQ(xu::extractStringFromXmlNode(blanks.root()), "text");
    // Only the first child is looked at, so text that follows an element is not found.
    Doc mixed("<a><b/>tail</a>");
    EXPECT_EQ(xu::extractStringFromXmlNode(mixed.root()), "");
    Doc empty("<a/>");
    EXPECT_EQ(xu::extractStringFromXmlNode(empty.root()), "");
    // A null node gives an empty string, so a failed lookup can be passed straight on to the
    // extractor.
    EXPECT_EQ(xu::extractStringFromXmlNode(static_cast<xmlNodePtr>(nullptr)), "");

    // xmlStrdup allocates with libxml2's allocator, so the pointer needs its own deleter in place
    // of the default delete.
    std::shared_ptr<xmlChar> owned(xmlStrdup(reinterpret_cast<const xmlChar*>("owned")), xu::xmlCharFreer());
    EXPECT_EQ(xu::toString(owned), "owned");
    EXPECT_EQ(xu::toString(std::shared_ptr<xmlChar>()), "");
}

TEST(XmlUtilsNodes, XPathAgreesWithXmllint) {
    struct Case {
        const char* file;
        const char* xpath;
    };
    // The list mixes elements, attributes, predicates and a path that matches nothing. For paths
    // with several matches XPath's string() takes the first node in document order, so the helper
    // has to pick the same one.
    const Case cases[] = {
        {"config.xml", "/config/server[1]/name"},
        {"config.xml", "/config/server[1]/timeout"},
        {"config.xml", "/config/server[2]/@host"},
        {"config.xml", "//token/@kind"},
        {"config.xml", "/config/user/display"},
        {"config.xml", "//note"},
        {"config.xml", "/config/@version"},
        {"config.xml", "/config/nothing"},
        {"messages.xml", "/messages/message[@key='farewell']"},
        {"messages.xml", "/messages/message[@key='empty']"},
        {"messages.xml", "//message[2]/@key"},
    };
    for (const Case& c : cases) {
        const std::string path = zarviktest::testDataPath(std::string("xml/") + c.file);
        const std::string expected = xmllintString(path, c.xpath);
        EXPECT_EQ(xu::extractStringUsingXmlPath(readFile(path), c.xpath), expected) << c.xpath;
    }
    // Fixed answers, which hold without the outside tool.
    EXPECT_EQ(xu::extractStringUsingXmlPath(fixture("config.xml"), "/config/server[1]/name"), "Primary & backup");
    EXPECT_EQ(xu::extractStringUsingXmlPath(fixture("config.xml"), "//nothing"), "");
    EXPECT_EQ(xu::extractStringUsingXmlPath(fixture("config.xml"), "count(//server)"), "");  // not a node set
    // A bad expression, a document that does not parse and a path without a match all give an
    // empty string, so the result does not tell them apart.
    EXPECT_EQ(xu::extractStringUsingXmlPath(fixture("config.xml"), "//[broken"), "");
    EXPECT_EQ(xu::extractStringUsingXmlPath(std::string("<not xml"), "/a"), "");

    Doc d(fixture("messages.xml"));
    EXPECT_EQ(xu::extractStringUsingXmlPath(d.doc, "/messages/message[1]"), "Welcome back");

    // The context refers to the document of d. It is declared later and so freed first, while that
    // document still exists.
    std::unique_ptr<xmlXPathContext, xu::xmlXPathContextFreer> context(xmlXPathNewContext(d.doc));
    // The upper-case name finds the same node as /messages/message[1] above, so this lookup
    // ignores case, unlike extractXmlNode.
    xmlNodePtr found = xu::getFirstXPathResult("MESSAGE", d.root(), context.get());
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(xu::extractStringFromXmlNode(found), "Welcome back");
    EXPECT_EQ(xu::getFirstXPathResult("missing", d.root(), context.get()), nullptr);
}

TEST(XmlUtilsNodes, ReaderAttributesAndDump) {
    const std::string text = fixture("messages.xml");
    std::unique_ptr<xmlTextReader, xu::xmlTextReaderFreer> reader(
        xmlReaderForMemory(text.data(), static_cast<int>(text.size()), "messages.xml", nullptr, 0));
    ASSERT_TRUE(reader);
    // A new reader stands before the first node, so one read is needed to reach the root element.
    ASSERT_EQ(xmlTextReaderRead(reader.get()), 1);
    EXPECT_EQ(xu::getName(reader.get()), "messages");
    std::string value = "untouched";
    EXPECT_FALSE(xu::getValue(reader.get(), value));  // an element has no value
    // A false return leaves the caller's string as it was.
    EXPECT_EQ(value, "untouched");
    auto attributes = xu::readAttributes(reader.get(), false, true);
    ASSERT_EQ(attributes.size(), 1u);
    EXPECT_EQ(attributes[0], std::make_pair(std::string("lang"), std::string("en")));

    // Move to the second message and copy it.
    int seen = 0;
    // The type test keeps end tags out of the count, and seen goes up only for elements named
    // "message". The loop stops with the reader on the start of the second one.
    while (xmlTextReaderRead(reader.get()) == 1) {
        if (xmlTextReaderNodeType(reader.get()) == XML_READER_TYPE_ELEMENT && xu::getName(reader.get()) == "message" &&
            ++seen == 2) {
            break;
        }
    }
    auto upper = xu::readAttributes(reader.get(), true, false);
    ASSERT_EQ(upper.size(), 1u);
    EXPECT_EQ(upper[0].second, "farewell");
    // Puts the reader back on the element in case it still stands on one of its attributes,
    // because dumpNode starts from the current node.
    xmlTextReaderMoveToElement(reader.get());

    // The writer puts its output into this buffer, so the buffer is declared first and outlives
    // it.
    std::unique_ptr<xmlBuffer, xu::xmlBufferFreer> buffer(xmlBufferCreate());
    std::unique_ptr<xmlTextWriter, xu::xmlTextWriterFreer> writer(xmlNewTextWriterMemory(buffer.get(), 0));
    xu::dumpNode(reader.get(), writer.get(), "message");
    // Read while the writer is still open, so dumpNode must have passed on all its output by the
    // time it returns. The text is escaped again on the way out.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get()))),
              "<message key=\"farewell\">See you &lt;soon&gt;</message>");
}

TEST(XmlUtilsHtml, ChecksTablesAndPlainText) {
    EXPECT_TRUE(xu::checkHTMLContainsImage("<p><img src=\"a.png\"></p>"));
    // The search is case-sensitive, so an upper-case tag is not found.
    EXPECT_FALSE(xu::checkHTMLContainsImage("<p><IMG src=\"a.png\"></p>"));

    // Pairs of point size and HTML size. Points without an entry of their own, such as 6, 13, 35
    // and 37, give 2, while 8 and 9 come back as themselves.
    const int ptToSize[][2] = {{7, 1},  {8, 8},  {9, 9},  {10, 2}, {12, 3}, {13, 2}, {14, 4},
                               {18, 5}, {24, 6}, {36, 7}, {6, 2},  {37, 2}, {35, 2}};
    for (const auto& c : ptToSize) {
        EXPECT_EQ(xu::convertPtToHtmlSize(c[0]), c[1]) << c[0];
    }
    // The way back: 1 to 7 give their point sizes, 8 and 9 stay, and anything else gives 10. Sizes
    // from the table survive both ways (12 to 3 to 12), but others do not (13 to 2 to 10).
    const int sizeToPt[][2] = {{0, 10}, {1, 7},  {2, 10}, {3, 12}, {4, 14},  {5, 18},
                               {6, 24}, {7, 36}, {8, 8},  {9, 9},  {10, 10}, {-1, 10}};
    for (const auto& c : sizeToPt) {
        EXPECT_EQ(xu::convertHtmlSizeToPt(c[0]), c[1]) << c[0];
    }

    struct HtmlCase {
        const char* html;
        bool wellFormed;
    };
    // A fragment without html and body tags passes; a wrong or missing end tag and an unknown
    // element do not.
    const HtmlCase htmlCases[] = {
        {"<p>hi</p>", true},     {"<html><body><p>a &amp; b</p></body></html>", true},
        {"<p>hi</b>", false},    {"<p><b>x</p>", false},
        {"<foo>x</foo>", false},
    };
    for (const HtmlCase& c : htmlCases) {
        // Starts at a value the checks do not expect, so a call that leaves the code unset is
        // noticed for a well-formed text.
        int code = -99;
        EXPECT_EQ(xu::checkHtmlIsWellFormed(c.html, code), c.wellFormed) << c.html;
        EXPECT_EQ(code == 0, c.wellFormed) << c.html;
        int safeCode = -99;
        EXPECT_EQ(xu::checkHtmlIsWellFormed_safe(c.html, safeCode), c.wellFormed);
        EXPECT_EQ(safeCode, code);
    }
    // For blank, empty or null text the answer is false and the code is not written, so after such
    // a call it still holds whatever the caller put there.
    int untouched = 42;
    EXPECT_FALSE(xu::checkHtmlIsWellFormed(" \t\n", untouched));
    EXPECT_FALSE(xu::checkHtmlIsWellFormed_safe("", untouched));
    EXPECT_FALSE(xu::checkHtmlIsWellFormed_safe(nullptr, untouched));
    EXPECT_EQ(untouched, 42);

    const std::string page = fixture("page.html");
    // The flag decides whether a break tag becomes a line feed or vanishes, which here joins
    // "friends" and "Second". The no-break space stays as its two bytes either way.
    EXPECT_EQ(xu::convertHTMLToPlainText(page, false), "Sign in\nHello\xC2\xA0world & friendsSecond line");
    EXPECT_EQ(xu::convertHTMLToPlainText(page, true), "Sign in\nHello\xC2\xA0world & friends\nSecond line");
    EXPECT_EQ(xu::convertHTMLToPlainText("a<br>b<BR/>c", true), "a\nb\nc");
    EXPECT_EQ(xu::convertHTMLToPlainText("", true), "");
}

TEST(XmlUtilsXml, WellFormedness) {
    EXPECT_FALSE(xu::checkXmlIsWellFormed(""));
    EXPECT_TRUE(xu::checkXmlIsWellFormed("<a><b/></a>"));
    EXPECT_TRUE(xu::checkXmlIsWellFormed(fixture("config.xml")));
    EXPECT_FALSE(xu::checkXmlIsWellFormed("<a>"));
    // Each element is fine by itself, but a document may have only one root.
    EXPECT_FALSE(xu::checkXmlIsWellFormed("<a/><b/>"));
    EXPECT_FALSE(xu::checkXmlIsWellFormed_safe(""));
    EXPECT_FALSE(xu::checkXmlIsWellFormed_safe(nullptr));
    EXPECT_TRUE(xu::checkXmlIsWellFormed_safe("<a>x</a>"));
}

TEST(XmlUtilsXml, OuterTags) {
    struct Case {
        const char* content;
        const char* tag;
        // The expected result; the second table uses the same field for the unwrapped text.
        const char* wrapped;
    };
    // Blanks around the tag name are trimmed while those in the content stay. Blank content gives
    // a self-closed tag, and a blank tag name leaves the content as it is.
    const Case wrapCases[] = {
        {"x", "div", "<div>x</div>"},
        {" x ", " div ", "<div> x </div>"},
        {"  \t", "div", "<div/>"},
        {"x", "  ", "x"},
    };
    for (const Case& c : wrapCases) {
        EXPECT_EQ(xu::wrapWithOuterTag(c.content, c.tag), c.wrapped) << c.content << "|" << c.tag;
    }
    // The tag matches without regard to case and to blanks around the whole text, and only the
    // outermost pair goes, so the inner div stays. When the text is not wholly wrapped in the
    // plain tag it comes back unchanged, its leading blank included.
    const Case unwrapCases[] = {
        {"<div>x</div>", "div", "x"},
        {"  <DIV>a<div>b</div></Div> ", "div", "a<div>b</div>"},
        {" <DIV/> ", "div", ""},
        {"<div class=\"c\">x</div>", "div", "<div class=\"c\">x</div>"},  // attributes: unchanged
        {" <div>x</div>tail", "div", " <div>x</div>tail"},
        {"<p>x</p>", "div", "<p>x</p>"},
        {"<div>x</div>", " ", "<div>x</div>"},
        {"<div></div>", "div", ""},
    };
    for (const Case& c : unwrapCases) {
        EXPECT_EQ(xu::unwrapFromOuterTag(c.content, c.tag), c.wrapped) << c.content;
    }
}

namespace {

// Renames <b> to <strong>, upper-cases text and drops <skip> start and end tags.
class RewritingHandler : public xu::IXmlHandler {
public:
    // A changed name is what the processor writes, and setting handled stops it from writing the
    // tag. What lies inside a handled element is still processed.
    void onStartElement(xmlTextReaderPtr, xmlTextWriterPtr, std::string& name, bool, bool& handled) override {
        ++starts;
        if (name == "b") {
            name = "strong";
        }
        handled = name == "skip";
    }
    void onEndElement(xmlTextReaderPtr, xmlTextWriterPtr, const std::string& name, bool& handled) override {
        // The start tag of this element was not written, so its end has to be claimed as well, or
        // the output would get an end tag too many.
        handled = name == "skip";
    }
    // The text is changed in place and the flag left alone, so the processor itself writes and
    // escapes the new value.
    void onText(xmlTextReaderPtr, xmlTextWriterPtr, std::string& value, bool&) override {
        for (char& c : value) {
            // toupper is undefined for negative values, which a plain char can have for bytes
            // above 127; hence the cast.
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    int starts = 0;
};

}  // namespace

TEST(XmlUtilsXml, ProcessorRewritesDocuments) {
    std::string out;
    EXPECT_TRUE(xu::XmlProcessor::processXml("<a x=\"1\">t &amp; u<e/></a>", out, nullptr, false, false));
    EXPECT_EQ(out, "<a x=\"1\">t &amp; u<e/></a>");
    // With the last flag set, an empty element is written as a start and end pair. The comment and
    // the processing instruction are dropped.
    EXPECT_TRUE(xu::XmlProcessor::processXml("<a><e/><!-- gone --><?pi gone?></a>", out, nullptr, false, true));
    EXPECT_EQ(out, "<a><e></e></a>");

    // Two siblings without a common parent go through the "div" wrapping.
    EXPECT_TRUE(xu::XmlProcessor::processXml("<a>1</a><b y=\"2\"/>", out, nullptr, false, false));
    EXPECT_EQ(out, "<a>1</a><b y=\"2\"/>");
    // Bare text at the top level is no XML document by itself, yet it is taken and comes back
    // without any added tag.
    EXPECT_TRUE(xu::XmlProcessor::processXml("hello <i>there</i>", out, nullptr, false, false));
    EXPECT_EQ(out, "hello <i>there</i>");
    // CDATA comes out as ordinary escaped text: the same content in another form.
    EXPECT_TRUE(xu::XmlProcessor::processXml("<![CDATA[<x>]]>", out, nullptr, false, false));
    EXPECT_EQ(out, "&lt;x&gt;");

    RewritingHandler handler;
    EXPECT_TRUE(xu::XmlProcessor::processXml("<p>hi <b>you</b><skip>s</skip></p>", out, &handler, false, false));
    // Text in the dropped element stays and is upper-cased as well, giving "S". The end tag
    // follows the new name "strong" although onEndElement does not rename it.
    EXPECT_EQ(out, "<p>HI <strong>YOU</strong>S</p>");
    // p, b and skip: the dropped element is counted too.
    EXPECT_EQ(handler.starts, 3);

    Doc d("<r><c>1</c></r>");
    std::string indented;
    // The fourth argument turns on indenting, here one space for each level.
    EXPECT_TRUE(xu::XmlProcessor::processXml(d.doc, indented, nullptr, true, false));
    EXPECT_NE(indented.find("\n <c>1</c>"), std::string::npos) << indented;

    EXPECT_FALSE(xu::XmlProcessor::processXml(static_cast<xmlDocPtr>(nullptr), out, nullptr, false, false));
}

// The XML helpers parse through the one entry point: nothing outside the
// document is read, and a document over the size cap is refused.
TEST(XmlUtilsEntryPoint, OutsideReferencesStayUnreadAndOversizedDocumentsAreRefused) {
    zarviktest::TempDir tmp("zarvik-xml");
    const std::string secret = tmp.path() + "/secret.txt";
    zarviktest::writeFile(secret, "LEAKED-CONTENT");
    const std::string withEntity = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e SYSTEM \"file://" + secret +
                                   "\">]><r><v>&e;</v><w>kept</w></r>";
    // The entity that is not loaded does not spoil the rest of the document, so its other elements
    // can still be read.
    EXPECT_EQ(xu::extractStringUsingXmlPath(withEntity, "/r/w"), "kept");
    EXPECT_EQ(xu::extractStringUsingXmlPath(withEntity, "/r/v").find("LEAKED"), std::string::npos);
    std::string rewritten;
    EXPECT_TRUE(xu::XmlProcessor::processXml(withEntity, rewritten, nullptr, false, false));
    EXPECT_EQ(rewritten.find("LEAKED"), std::string::npos);

    std::string big = "<r>";
    // The text alone fills the cap, and the 7 bytes of tags take the document just over it.
    big.append(ZarvikCoreUtils::kDefaultXmlMaxBytes, 'x');
    big += "</r>";
    // The text is well formed, so size is the only reason for the refusal; the caller sees the
    // same false or empty result as for broken input.
    EXPECT_FALSE(xu::checkXmlIsWellFormed(big));
    EXPECT_EQ(xu::extractStringUsingXmlPath(big, "/r"), "");
    EXPECT_TRUE(xu::checkXmlIsWellFormed("<r>small</r>"));
}
