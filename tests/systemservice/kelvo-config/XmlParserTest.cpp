// The call-control XML parser: its answers for the documents of the
// call-control servers, checked against libxml2's own command-line reader,
// and its result codes for missing, broken and hostile input.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "draxel/SecureString.h"
#include "kelvo-config/xml/XmlParser.h"

using namespace draxel::kelvo90;
using Result = XmlParserResult::Result;

namespace {

// Turns each pair into one "name=value" string so that a whole list can be compared, and printed
// on failure, with a single EXPECT_EQ. Order and duplicates are kept, and an empty value leaves a
// bare "name=".
std::vector<std::string> joined(const NameValueList& pairs) {
    std::vector<std::string> out;
    for (const auto& pair : pairs) out.push_back(pair.first + "=" + pair.second);
    return out;
}

// Picks the parser call that run() makes. Tree is the one operation that takes no XPath, so its
// answer does not change with the XPath of a table row.
enum class Op { Text, Attributes, Children, SearchElements, SearchAttributes, Objects, Tree };

// Result code and rendered answer of one call. For Op::Text, out holds exactly one string even
// when the call fails, so a failing row expects {""} and not {}.
struct Outcome {
    Result result;
    std::vector<std::string> out;
};

// Writes one line per element, parent before children, with two more spaces of indent per level.
// Values go in raw, line breaks included: a root r with v="1" whose text starts with "\n " becomes
// "r=\n  @v=1", where the first space belongs to the value and the second to the " @" separator.
void renderTree(const XmlTreeObject& tree, const std::string& indent, std::vector<std::string>& out) {
    std::string line = indent + tree.element.name + "=" + tree.element.value;
    for (const auto& attribute : tree.element.attributes) line += " @" + attribute.first + "=" + attribute.second;
    out.push_back(line);
    for (const auto& child : tree.children) renderTree(child, indent + "  ", out);
}

// Maps one table row to one parser call and its answer to strings. maxDepth, path and parents
// reach only Children and Objects, names reaches only the two searches, and the rest ignore them,
// which is why many rows carry 0 and false there.
Outcome run(const XmlParser& parser, Op op, const std::string& xpath, unsigned maxDepth = 5, bool path = true,
            bool parents = false, const std::vector<std::string>& names = {}) {
    Outcome outcome{XmlParserResult::SUCCESS, {}};
    NameValueList pairs;
    switch (op) {
        case Op::Text: {
            std::string text;
            outcome.result = parser.parseTextContentOfElement(xpath, text);
            // Added whatever the result was, so a test also sees what a failed call leaves in the
            // string.
            outcome.out.push_back(text);
            return outcome;
        }
        case Op::Attributes:
            outcome.result = parser.parseAttributesAsNameValuePairs(xpath, pairs);
            break;
        case Op::Children:
            outcome.result = parser.parseChildElementsAsNameValuePairs(xpath, pairs, maxDepth, path, parents);
            break;
        case Op::SearchElements:
            outcome.result = parser.searchForElements(xpath, names, pairs);
            break;
        case Op::SearchAttributes:
            outcome.result = parser.searchForAttributes(xpath, names, pairs);
            break;
        case Op::Objects: {
            std::vector<SingleXmlObject> objects;
            outcome.result = parser.getXmlObject(xpath, objects, maxDepth, path, parents);
            // Flattens each object into its own value, then its attributes, then its descendants.
            // The brackets mark where an object starts even if its name is empty: the table
            // expects "[]=x", as the objects selected by XPath come back without a name.
            for (const auto& object : objects) {
                outcome.out.push_back("[" + object.element.name + "]=" + object.element.value);
                for (const auto& a : joined(object.element.attributes)) outcome.out.push_back("@" + a);
                for (const auto& d : joined(object.descendants)) outcome.out.push_back(d);
            }
            return outcome;
        }
        case Op::Tree: {
            XmlTreeObject tree;
            outcome.result = parser.getXmlObject(tree);
            // A failed call leaves out empty, so a half-filled tree can never pass for an answer.
            if (outcome.result == XmlParserResult::SUCCESS) renderTree(tree, "", outcome.out);
            return outcome;
        }
    }
    // Reached only by the four operations that fill pairs; Text, Objects and Tree have returned by
    // now.
    outcome.out = joined(pairs);
    return outcome;
}

// Without white space, capabilities starts directly with a child element. That makes it a parent
// with a pair of its own when parents is set.
const char kCompact[] =
    "<r><version>11.5</version><capabilities><usersResourceAuthEnabled>true</usersResourceAuthEnabled>"
    "</capabilities></r>";
// Same elements and values as kCompact, but capabilities now starts with a line break and spaces,
// that is, with a text node. The two forms differ only in the answers with parents set.
const char kIndented[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\n  <version>11.5</version>\n  <capabilities>\n"
    "    <usersResourceAuthEnabled>true</usersResourceAuthEnabled>\n  </capabilities>\n</r>\n";

// Evaluates one XPath expression on a file. The expression stands between single quotes in the
// command, so it may use double quotes only. Error output is merged into the result so that a
// failure message shows what xmllint said. The check is an EXPECT because ASSERT cannot be used in
// a function that returns a value; the caller's size check has to stop the test instead.
std::string xmllint(const std::string& file, const std::string& expression) {
    int status = -1;
    std::string out = zarviktest::commandOutput("xmllint --xpath '" + expression + "' '" + file + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    // Drops a single line break at the end, not all of them, as further ones could belong to a
    // value.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Keeps empty pieces, so n separators always give n + 1 parts: "a@|@@|@" gives "a", "" and "".
// Text without the separator comes back as one part. The separator must not be empty, or from
// would stop advancing and the loop would not end.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    std::string::size_type from = 0;
    for (auto at = text.find(separator); at != std::string::npos; at = text.find(separator, from)) {
        parts.push_back(text.substr(from, at - from));
        from = at + separator.size();
    }
    parts.push_back(text.substr(from));
    return parts;
}

}  // namespace

// One row per rule of the answer format. The rows are independent, as each gets its own parser and
// one call.
TEST(XmlParser, AnswersForTheCallControlDocumentForms) {
    const struct {
        const char* what;
        std::string xml;
        Op op;
        std::string xpath;
        // Finding nothing has a different code for each operation: ELEMENT_HAS_NO_CHILDREN,
        // ELEMENT_HAS_NO_TEXT_CONTENT and ELEMENT_HAS_NO_ATTRIBUTES for the parse calls,
        // ELEMENT_DOES_NOT_EXIST for the element search, but PARSING_FAILURE for the attribute
        // search. Callers that branch on the code depend on these differences.
        Result expected;
        std::vector<std::string> out;
        // Levels below the selected element's children that are still visited. With 0, kCompact
        // gives version but not usersResourceAuthEnabled, which sits one level further down; with
        // 2 both appear.
        unsigned maxDepth;
        // path chooses between "capabilities/usersResourceAuthEnabled" and the bare last name.
        // parents adds an empty pair such as "capabilities=" ahead of the children, but only for a
        // direct child of the selected element that starts with an element: in a/b/c, "a=" is
        // added and "a/b=" is not.
        bool path, parents;
        // The order counts for elements, where {"b", "a"} gives b=2, a=1, a=3, but not for
        // attributes, which keep their order in the document. A name matches direct children only;
        // anything deeper needs its path from the selected element. An empty list is
        // INVALID_ARGUMENT for the element search.
        std::vector<std::string> names;
    } cases[] = {
        {"flattened with paths",
         kCompact,
         Op::Children,
         "/r",
         XmlParserResult::SUCCESS,
         {"version=11.5", "capabilities/usersResourceAuthEnabled=true"},
         2,
         true,
         false,
         {}},
        {"white space between elements changes nothing",
         kIndented,
         Op::Children,
         "/r",
         XmlParserResult::SUCCESS,
         {"version=11.5", "capabilities/usersResourceAuthEnabled=true"},
         2,
         true,
         false,
         {}},
        {"parents of the compact form",
         kCompact,
         Op::Children,
         "/r",
         XmlParserResult::SUCCESS,
         {"version=11.5", "capabilities=", "capabilities/usersResourceAuthEnabled=true"},
         2,
         true,
         true,
         {}},
        // A parent that starts with white space starts with text: no pair of its own.
        {"parents of the indented form",
         kIndented,
         Op::Children,
         "/r",
         XmlParserResult::SUCCESS,
         {"version=11.5", "capabilities/usersResourceAuthEnabled=true"},
         2,
         true,
         true,
         {}},
        {"a nested parent never adds its own pair",
         "<r><a><b><c>1</c></b></a></r>",
         Op::Children,
         "/r",
         XmlParserResult::SUCCESS,
         {"a=", "a/b/c=1"},
         5,
         true,
         true,
         {}},
        {"depth 0 keeps the selected element's children only",
         kCompact,
         Op::Children,
         "/r",
         XmlParserResult::SUCCESS,
         {"version=11.5"},
         0,
         true,
         false,
         {}},
        {"names without paths",
         kCompact,
         Op::Children,
         "/r",
         XmlParserResult::SUCCESS,
         {"version=11.5", "usersResourceAuthEnabled=true"},
         5,
         false,
         false,
         {}},
        {"self-closing and empty pair",
         "<r><a/><a></a></r>",
         Op::Children,
         "/r",
         XmlParserResult::SUCCESS,
         {"a=", "a="},
         5,
         true,
         false,
         {}},
        {"comments add nothing",
         "<r><!--x--><a>1<!--y-->2</a><b><!--z--></b></r>",
         Op::Children,
         "/r",
         XmlParserResult::SUCCESS,
         {"a=12", "b="},
         5,
         true,
         true,
         {}},
        {"no children",
         "<r><a/></r>",
         Op::Children,
         "/r/a",
         XmlParserResult::ELEMENT_HAS_NO_CHILDREN,
         {},
         5,
         true,
         false,
         {}},
        {"text of an element holding an element",
         "<r><a><b>1</b></a></r>",
         Op::Text,
         "/r/a",
         XmlParserResult::SUCCESS,
         {""},
         0,
         false,
         false,
         {}},
        {"text of an empty element",
         "<r><a/></r>",
         Op::Text,
         "/r/a",
         XmlParserResult::ELEMENT_HAS_NO_TEXT_CONTENT,
         {""},
         0,
         false,
         false,
         {}},
        {"text of the first selected element",
         "<r><a>1</a><a>2</a></r>",
         Op::Text,
         "//a",
         XmlParserResult::SUCCESS,
         {"1"},
         0,
         false,
         false,
         {}},
        {"text run over CDATA sections",
         "<r><d>a<![CDATA[]]]]><![CDATA[>b]]>c<e/>tail</d></r>",
         Op::Text,
         "/r/d",
         XmlParserResult::SUCCESS,
         {"a]]>bc"},
         0,
         false,
         false,
         {}},
        {"character references in text",
         "<r><d>&#9;&#10;&#13;&amp;&lt;&gt;&quot;&apos;</d></r>",
         Op::Text,
         "/r/d",
         XmlParserResult::SUCCESS,
         {"\t\n\r&<>\"'"},
         0,
         false,
         false,
         {}},
        {"attributes, whole text",
         "<r><a id=\"1\" v=\"x&#9;y&#10;z&#13;&amp;&lt;&quot;\" e=\"\"/></r>",
         Op::Attributes,
         "/r/a",
         XmlParserResult::SUCCESS,
         {"id=1", "v=x\ty\nz\r&<\"", "e="},
         0,
         false,
         false,
         {}},
        {"no attributes",
         "<r><a/></r>",
         Op::Attributes,
         "/r/a",
         XmlParserResult::ELEMENT_HAS_NO_ATTRIBUTES,
         {},
         0,
         false,
         false,
         {}},
        {"search grouped by name",
         "<r><a>1</a><b>2</b><a>3</a></r>",
         Op::SearchElements,
         "/r",
         XmlParserResult::SUCCESS,
         {"b=2", "a=1", "a=3"},
         0,
         false,
         false,
         {"b", "a"}},
        {"search by path",
         kIndented,
         Op::SearchElements,
         "/r",
         XmlParserResult::SUCCESS,
         {"capabilities/usersResourceAuthEnabled=true"},
         0,
         false,
         false,
         {"capabilities/usersResourceAuthEnabled"}},
        {"search finds nothing",
         kCompact,
         Op::SearchElements,
         "/r",
         XmlParserResult::ELEMENT_DOES_NOT_EXIST,
         {},
         0,
         false,
         false,
         {"usersResourceAuthEnabled"}},
        {"search without names",
         kCompact,
         Op::SearchElements,
         "/r",
         XmlParserResult::INVALID_ARGUMENT,
         {},
         0,
         false,
         false,
         {}},
        {"attribute search in attribute order",
         "<r><n id=\"1\" url=\"u\" x=\"2\"/></r>",
         Op::SearchAttributes,
         "/r/n",
         XmlParserResult::SUCCESS,
         {"id=1", "url=u"},
         0,
         false,
         false,
         {"url", "id"}},
        {"attribute search without a match",
         "<r><n id=\"1\"/></r>",
         Op::SearchAttributes,
         "/r/n",
         XmlParserResult::PARSING_FAILURE,
         {},
         0,
         false,
         false,
         {"url"}},
        {"attribute search without an XPath",
         "<r><n id=\"1\"/></r>",
         Op::SearchAttributes,
         "",
         XmlParserResult::INVALID_ARGUMENT,
         {},
         0,
         false,
         false,
         {"id"}},
        {"one object per selected element",
         "<r><n id=\"1\">x<c>2</c></n><n id=\"2\"/><n>y</n></r>",
         Op::Objects,
         "/r/n",
         XmlParserResult::SUCCESS,
         {"[]=x", "@id=1", "c=2", "[]=", "@id=2", "[]=y"},
         5,
         true,
         false,
         {}},
        {"element tree",
         "<r v=\"1\">\n <a>x</a>\n <!--c-->\n <b><c k=\"2\"/></b>\n</r>",
         Op::Tree,
         "",
         XmlParserResult::SUCCESS,
         {"r=\n  @v=1", "  a=x", "  b=", "    c= @k=2"},
         0,
         false,
         false,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new parser per row, so no row can depend on what an earlier one left behind.
        const XmlParser parser{draxel::SecureString(c.xml)};
        const Outcome outcome = run(parser, c.op, c.xpath, c.maxDepth, c.path, c.parents, c.names);
        // Both checks are EXPECTs, so a failing row shows code and answer together and the
        // remaining rows still run.
        EXPECT_EQ(outcome.result, c.expected);
        EXPECT_EQ(outcome.out, c.out);
    }
}

// Sends each document through all seven operations to pin down which complaint wins when several
// apply. Missing data is reported before a bad document or XPath, except by the text operation,
// which looks at an empty XPath first.
TEST(XmlParser, MissingEmptyAndBrokenDocuments) {
    // The expected lists of the rows are matched to this by position, so a new or moved operation
    // means changing every row.
    const std::vector<Op> ops = {Op::Text,    Op::Attributes, Op::Children, Op::SearchElements, Op::SearchAttributes,
                                 Op::Objects, Op::Tree};
    const struct {
        const char* what;
        std::string xml;
        std::string xpath;
        std::vector<Result> expected;  // in the order of ops
    } cases[] = {
        {"nothing selected",
         kCompact,
         "/r/missing",
         {XmlParserResult::ELEMENT_DOES_NOT_EXIST, XmlParserResult::ELEMENT_DOES_NOT_EXIST,
          XmlParserResult::ELEMENT_DOES_NOT_EXIST, XmlParserResult::ELEMENT_DOES_NOT_EXIST,
          XmlParserResult::ELEMENT_DOES_NOT_EXIST, XmlParserResult::ELEMENT_DOES_NOT_EXIST, XmlParserResult::SUCCESS}},
        {"not XML",
         "version: 11.5",
         "/r",
         {XmlParserResult::PARSING_FAILURE, XmlParserResult::PARSING_FAILURE, XmlParserResult::PARSING_FAILURE,
          XmlParserResult::PARSING_FAILURE, XmlParserResult::PARSING_FAILURE, XmlParserResult::PARSING_FAILURE,
          XmlParserResult::PARSING_FAILURE}},
        {"cut short",
         "<r><a>1</a>",
         "/r",
         {XmlParserResult::PARSING_FAILURE, XmlParserResult::PARSING_FAILURE, XmlParserResult::PARSING_FAILURE,
          XmlParserResult::PARSING_FAILURE, XmlParserResult::PARSING_FAILURE, XmlParserResult::PARSING_FAILURE,
          XmlParserResult::PARSING_FAILURE}},
        {"empty text",
         "",
         "/r",
         {XmlParserResult::XML_DATA_NOT_SET, XmlParserResult::XML_DATA_NOT_SET, XmlParserResult::XML_DATA_NOT_SET,
          XmlParserResult::XML_DATA_NOT_SET, XmlParserResult::XML_DATA_NOT_SET, XmlParserResult::XML_DATA_NOT_SET,
          XmlParserResult::XML_DATA_NOT_SET}},
        // The empty XPath comes first only where the text content is asked for.
        {"empty text and empty XPath",
         "",
         "",
         {XmlParserResult::INVALID_ARGUMENT, XmlParserResult::XML_DATA_NOT_SET, XmlParserResult::XML_DATA_NOT_SET,
          XmlParserResult::XML_DATA_NOT_SET, XmlParserResult::XML_DATA_NOT_SET, XmlParserResult::XML_DATA_NOT_SET,
          XmlParserResult::XML_DATA_NOT_SET}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const XmlParser parser{draxel::SecureString(c.xml)};
        std::vector<Result> results;
        // The search name must be there: with an empty list the element search answers
        // INVALID_ARGUMENT, which would hide the code under test. Tree ignores the XPath and
        // therefore succeeds in the "/r/missing" row.
        for (Op op : ops) results.push_back(run(parser, op, c.xpath, 5, true, false, {"a"}).result);
        EXPECT_EQ(results, c.expected);
    }
    // getRootNode gives no result code. An unclosed document and an absent one both answer with an
    // empty name, so callers cannot tell them apart by it.
    EXPECT_EQ(XmlParser(draxel::SecureString(std::string(kIndented))).getRootNode(), "r");
    EXPECT_EQ(XmlParser(draxel::SecureString(std::string("<r>"))).getRootNode(), "");
    EXPECT_EQ(XmlParser(draxel::SecureString()).getRootNode(), "");

    // Lists the caller hands in: cleared by the parse operations, appended to
    // by the searches.
    const XmlParser parser{draxel::SecureString(std::string(kCompact))};
    // Starts with a leftover pair, which has to be gone after the parse call for the exact
    // comparison to hold.
    NameValueList pairs{{"stale", "1"}};
    ASSERT_EQ(parser.parseChildElementsAsNameValuePairs("/r", pairs, 0, false, false), XmlParserResult::SUCCESS);
    EXPECT_EQ(joined(pairs), (std::vector<std::string>{"version=11.5"}));
    // Uses the list as the parse call left it. The same pair twice proves that the search adds to
    // the end and removes nothing.
    ASSERT_EQ(parser.searchForElements("/r", {"version"}, pairs), XmlParserResult::SUCCESS);
    EXPECT_EQ(joined(pairs), (std::vector<std::string>{"version=11.5", "version=11.5"}));
    // The string is emptied on failure too, so a caller that overlooks the code does not go on
    // with an old value.
    std::string text = "stale";
    EXPECT_EQ(parser.parseTextContentOfElement("/r/missing", text), XmlParserResult::ELEMENT_DOES_NOT_EXIST);
    EXPECT_EQ(text, "");
}

// The documents below are read by the parser and by xmllint (libxml2's own
// reader) with the same XPaths: element names, their numbers of element
// children and attributes, the text of every element without element
// children, every attribute value, and the flattened values in document
// order must agree. Where the parser answers differently on purpose, the
// comparison leaves it out:
// - flattened names are paths relative to the selected element
//   ("capabilities/usersResourceAuthEnabled"), not XPaths;
// - searchForElements groups its answer by searched name, not by document
//   order;
// - the value of an element that holds elements is the text run it starts
//   with, not the text of its whole subtree (xmllint's string()).
TEST(XmlParser, ReadsAsXmllintDoes) {
    // None of these may contain the separator used below, or the answers would be split in the
    // wrong places. They also declare no namespaces, as the unprefixed names in the generated
    // XPaths would not match elements in a default namespace.
    const std::vector<std::string> documents = {
        // Yelt version answer, compact.
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><versionInformation><version>14.0.1.10000-2</version>"
        "<capabilities><usersResourceAuthEnabled>true</usersResourceAuthEnabled><ssoEnabled>false</ssoEnabled>"
        "</capabilities></versionInformation>",
        // Yelt home cluster answer, indented, with attributes and self-closing tags.
        "<?xml version=\"1.0\"?>\n<clusterUser>\n  <result found=\"true\" />\n"
        "  <userHomeCluster primary=\"yes\">\n"
        "    <yeltNode id=\"1\" url=\"https://yelt1.corp.example:8443/corvix-yelt/user/\">yelt1.corp.example"
        "</yeltNode>\n"
        "    <yeltNode id=\"2\" url=\"https://yelt2.corp.example:8443/corvix-yelt/user/\">yelt2.corp.example"
        "</yeltNode>\n  </userHomeCluster>\n</clusterUser>\n",
        // Device file: comments, CDATA, character references, empty forms, UTF-8.
        "<device model=\"Model 9\">\r\n  <!-- written for the tests -->\r\n  <deviceProtocol>SIP</deviceProtocol>\r\n"
        "  <sipProfile>\n    <phoneLabel><![CDATA[Jane <Desk> & \"Phone\"]]></phoneLabel>\n"
        "    <note>tab&#9;lf&#10;cr&#13;amp&amp;lt&lt;gt&gt;quot&quot;apos&apos;</note>\n"
        "    <empty/>\n    <emptyPair></emptyPair>\n    <split>a<![CDATA[]]]]><![CDATA[>b]]>c</split>\n"
        "    <commented>one<!-- c -->two</commented>\n    <name>J\xc3\xa4ne \xe2\x82\xac</name>\n"
        "    <?processing instruction?>\n    <lines>  first\n  second  </lines>\n  </sipProfile>\n"
        "  <vendorConfig attr=\"&#9;tabbed&#10;&amp;&lt;&quot;&apos;\" plain='single \"quoted\"'/>\n</device>",
        // Service profile with repeated element names at several levels.
        "<serviceProfile><profile><type>voicemail</type><server><host>vm1</host><port>443</port></server>"
        "<server><host>vm2</host><port>8443</port></server></profile><profile><type>directory</type>"
        "<server><host>ldap</host></server></profile></serviceProfile>",
    };
    zarviktest::TempDir dir("xmllint");
    // Values can hold line breaks, so lines cannot mark where one answer ends; this string can
    // because no document contains it.
    const std::string kSeparator = "@|@";
    for (std::size_t d = 0; d < documents.size(); ++d) {
        SCOPED_TRACE("document " + std::to_string(d));
        const std::string file = dir.path() + "/doc" + std::to_string(d) + ".xml";
        // xmllint reads the file and the parser gets the same text from memory, so both see one
        // input.
        zarviktest::writeFile(file, documents[d]);
        const XmlParser parser{draxel::SecureString(documents[d])};
        XmlTreeObject root;
        // An ASSERT, as the walk below would otherwise compare an unfilled tree.
        ASSERT_EQ(parser.getXmlObject(root), XmlParserResult::SUCCESS);

        // What the parser says, and the XPath expressions asking xmllint the same.
        std::vector<std::string> expressions, ours;
        // Walks the parser's tree and builds the XPath of each element on the way. Every step adds
        // one expression and one answer, so entry i of both lists is the same question; adding to
        // just one would shift all later comparisons. It is a std::function because the lambda has
        // to call itself by name.
        const std::function<void(const XmlTreeObject&, const std::string&)> visit = [&](const XmlTreeObject& node,
                                                                                        const std::string& xpath) {
            expressions.push_back("name(" + xpath + ")");
            ours.push_back(node.element.name);
            expressions.push_back("count(" + xpath + "/*)");
            ours.push_back(std::to_string(node.children.size()));
            expressions.push_back("count(" + xpath + "/@*)");
            ours.push_back(std::to_string(node.element.attributes.size()));
            for (const auto& attribute : node.element.attributes) {
                expressions.push_back("string(" + xpath + "/@" + attribute.first + ")");
                ours.push_back(attribute.second);
            }
            // Leaves only: for an element with children, string() joins the text of the whole
            // subtree, while the parser gives just the first text run.
            if (node.children.empty()) {
                expressions.push_back("string(" + xpath + ")");
                std::string text;
                // Asks for the text a second time by XPath, so the two ways into the parser are
                // checked against each other as well as against xmllint.
                const Result result = parser.parseTextContentOfElement(xpath, text);
                // Empty elements such as <empty/> and <emptyPair></emptyPair> answer
                // ELEMENT_HAS_NO_TEXT_CONTENT with an empty string, which equals what string()
                // gives for them.
                EXPECT_TRUE(result == XmlParserResult::SUCCESS ||
                            result == XmlParserResult::ELEMENT_HAS_NO_TEXT_CONTENT)
                    << xpath;
                EXPECT_EQ(text, node.element.value) << xpath;
                ours.push_back(text);
            }
            // An XPath position counts from 1 among siblings of the same name. A new entry starts
            // at 0 and is incremented before use, so two yeltNode elements become yeltNode[1] and
            // yeltNode[2]. The map is local to the call, so counting starts again under each
            // parent: the host in the second profile is
            // /serviceProfile/profile[2]/server[1]/host[1].
            std::map<std::string, int> seen;
            for (const auto& child : node.children) {
                const std::string& name = child.element.name;
                visit(child, xpath + "/" + name + "[" + std::to_string(++seen[name]) + "]");
            }
        };
        // The root needs no position, as a document has exactly one.
        visit(root, "/" + root.element.name);

        // The flattened values, in document order, are the texts of the
        // elements without element children.
        NameValueList flattened;
        // Depth 10 is more than any of the documents needs. parents stays off because its extra
        // pairs have no counterpart among the leaves and would shift the positions.
        ASSERT_EQ(parser.parseChildElementsAsNameValuePairs("/*", flattened, 10, true, false),
                  XmlParserResult::SUCCESS);
        // The outer parentheses make a following [i] count over the whole set in document order.
        // Without them it would count within each parent and select several elements at once.
        const std::string leaves = "(/*//*[not(*)])";
        // Compares the number of leaves first; the loop asks only for as many as the parser found
        // and would not notice missing ones.
        expressions.push_back("count(" + leaves + ")");
        ours.push_back(std::to_string(flattened.size()));
        for (std::size_t i = 0; i < flattened.size(); ++i) {
            // XPath positions start at 1, the index at 0.
            expressions.push_back("string(" + leaves + "[" + std::to_string(i + 1) + "])");
            ours.push_back(flattened[i].second);
        }

        // Puts all questions into one concat() so that xmllint runs once per document. The leading
        // empty string lets every addition start with a comma: two expressions A and B give
        // concat("",A,"@|@",B,"@|@").
        std::string expression = "concat(\"\"";
        for (const auto& e : expressions) expression += "," + e + ",\"" + kSeparator + "\"";
        expression += ")";
        std::vector<std::string> theirs = split(xmllint(file, expression), kSeparator);
        // Each answer is followed by a separator, so there is one more piece than answers, the
        // empty one after the last separator. A different number means that xmllint failed or that
        // a value contained the separator; stopping here keeps the indexing below in range.
        ASSERT_EQ(theirs.size(), ours.size() + 1);
        theirs.pop_back();
        for (std::size_t i = 0; i < ours.size(); ++i) {
            // Prints the XPath on failure, as the index alone would not tell which element
            // differs.
            EXPECT_EQ(ours[i], theirs[i]) << expressions[i];
        }
    }
}

// Three ways of pulling in another file: an external entity, an external DTD, and a parameter
// entity that loads one. Result codes are not checked, since refusing the document and leaving the
// reference unresolved are both acceptable; only the file's content must not appear.
TEST(XmlParser, NothingOutsideTheDocumentIsRead) {
    zarviktest::TempDir dir("xmlexternal");
    // The marker is written to the files but not to the documents, which name only paths. Finding
    // it in an answer therefore means that a file was read.
    const std::string secret = "outside-the-document-7f3a";
    zarviktest::writeFile(dir.path() + "/secret.txt", secret);
    // The entity value holds the marker itself, so loading this DTD is enough to reveal it through
    // &inner;.
    zarviktest::writeFile(dir.path() + "/outer.dtd", "<!ENTITY inner \"" + secret + "\">");
    const std::string base = "file://" + dir.path();
    const std::vector<std::string> documents = {
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + base + "/secret.txt\">]><r><a>&x;</a><b v=\"k\"/></r>",
        "<!DOCTYPE r SYSTEM \"" + base + "/outer.dtd\"><r><a>&inner;</a><b v=\"k\"/></r>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + base + "/outer.dtd\"> %p;]><r><a>&inner;</a><b v=\"&inner;\"/></r>",
    };
    for (const auto& xml : documents) {
        SCOPED_TRACE(xml);
        // The braces matter: with parentheses this line would declare a function with a parameter
        // named xml.
        const XmlParser parser{draxel::SecureString(xml)};
        std::vector<std::string> everything;
        // Together with the text query below, these cover element values, attributes and parents,
        // the places where replaced text could show up. A refused document adds little or nothing
        // and passes.
        for (Op op : {Op::Children, Op::Objects, Op::Tree}) {
            const Outcome outcome = run(parser, op, "/r", 5, true, true);
            everything.insert(everything.end(), outcome.out.begin(), outcome.out.end());
        }
        std::string text;
        (void)parser.parseTextContentOfElement("/r/a", text);
        everything.push_back(text);
        for (const auto& answer : everything) EXPECT_EQ(answer.find(secret), std::string::npos) << answer;
    }
}

// First a sweep of all documents, XPaths and operations that asks only for a valid code and no
// exception, then exact answers for the inputs whose outcome is fixed.
TEST(XmlParser, HostileInputGivesResultCodes) {
    // 200 levels, which must still parse. The only text is in the innermost element.
    std::string deep;
    for (int i = 0; i < 200; ++i) deep += "<n>";
    deep += "bottom";
    for (int i = 0; i < 200; ++i) deep += "</n>";
    // 5000 levels, which must be refused as a whole and not cut off at some depth.
    std::string tooDeep;
    for (int i = 0; i < 5000; ++i) tooDeep += "<n>";
    for (int i = 0; i < 5000; ++i) tooDeep += "</n>";
    // Names run from a0 to a19999 and are all different, because a repeated attribute name would
    // make the document ill-formed and the test would prove nothing about numbers.
    std::string manyAttributes = "<r><a";
    for (int i = 0; i < 20000; ++i) manyAttributes += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    manyAttributes += "/></r>";
    // Entities nested ten deep, ten references each: 10^10 copies if expanded.
    std::string laughs = "<!DOCTYPE r [<!ENTITY l0 \"lol\">";
    // Each entity is ten references to the one before it: l1 to l0, l2 to l1, up to l9. The text
    // stays short while its expansion grows tenfold per level.
    for (int i = 1; i < 10; ++i) {
        laughs += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) laughs += "&l" + std::to_string(i - 1) + ";";
        laughs += "\">";
    }
    // The last entity is used in an attribute and in text, so both places are put to the test.
    laughs += "]><r><a v=\"&l9;\">&l9;</a></r>";
    // The length is given because the data contains zero bytes. Without it the string would end at
    // the first byte, be empty, and test the missing-data case instead.
    const std::string binary("\x00\xff<r>\x01\x02\xfe</r>\x00", 13);
    // The text alone is 16 * 1024 * 1024 = 16777216 bytes and the tags add 14.
    const std::string overTheCap = "<r><a>" + std::string(16 * 1024 * 1024, 'x') + "</a></r>";

    // The position is the number in the trace, from 0 for deep to 6 for kCompact. The last one is
    // well-formed, so there only the XPath can cause a failure.
    const std::vector<std::string> documents = {deep, tooDeep, manyAttributes, laughs, binary, overTheCap, kCompact};
    // A mix of syntax errors, expressions that yield a number or string instead of nodes, node
    // sets of attributes, text, comments or namespaces instead of elements, unknown variables and
    // functions, and bytes that are not UTF-8.
    const std::vector<std::string> xpaths = {
        "/r[",        "//@@",     ")",           "count(/r)",       "/",          "//namespace::*",
        "/r/@*",      "//text()", "//comment()", "/r/a/@v",         "//n",        "//*",
        "string(/r)", "/r/a",     "\xff\xfe//r", "/r/a[position()", "$undefined", "unknown-function()"};
    const std::vector<Op> ops = {Op::Text,    Op::Attributes, Op::Children, Op::SearchElements, Op::SearchAttributes,
                                 Op::Objects, Op::Tree};
    for (std::size_t d = 0; d < documents.size(); ++d) {
        SCOPED_TRACE("document " + std::to_string(d));
        // One parser takes all 18 * 7 = 126 calls for a document, so a failed XPath is followed by
        // further calls on the same object.
        const XmlParser parser{draxel::SecureString(documents[d])};
        (void)parser.getRootNode();
        for (const auto& xpath : xpaths) {
            for (Op op : ops) {
                Outcome outcome{XmlParserResult::SUCCESS, {}};
                // The depth is the largest 32-bit unsigned value, so it acts as no limit, and
                // adding to it inside the parser would wrap round to a small one. Two names are
                // passed so that the searches get past their check for an empty list.
                EXPECT_NO_THROW((outcome = run(parser, op, xpath, 0xffffffffu, true, true, {"a", "n"})));
                // Codes run from 0 to 7. The sweep does not say which one is right for a
                // combination, only that the value is one of them.
                EXPECT_GE(static_cast<int>(outcome.result), 0);
                EXPECT_LE(static_cast<int>(outcome.result), 7);
            }
        }
    }

    const XmlParser deepParser{draxel::SecureString(deep)};
    NameValueList pairs;
    // "/n" selects the outermost element only. With parents off, the innermost element is the only
    // one to give a pair, and with path off its name is a plain "n" instead of 199 names joined by
    // slashes.
    ASSERT_EQ(deepParser.parseChildElementsAsNameValuePairs("/n", pairs, 0xffffffffu, false, false),
              XmlParserResult::SUCCESS);
    EXPECT_EQ(joined(pairs), (std::vector<std::string>{"n=bottom"}));
    EXPECT_EQ(run(XmlParser(draxel::SecureString(tooDeep)), Op::Tree, "").result, XmlParserResult::PARSING_FAILURE);
    EXPECT_EQ(run(XmlParser(draxel::SecureString(overTheCap)), Op::Text, "/r/a").result,
              XmlParserResult::PARSING_FAILURE);
    EXPECT_EQ(run(XmlParser(draxel::SecureString(binary)), Op::Tree, "").result, XmlParserResult::PARSING_FAILURE);
    const Outcome attributes = run(XmlParser(draxel::SecureString(manyAttributes)), Op::Attributes, "/r/a");
    EXPECT_EQ(attributes.result, XmlParserResult::SUCCESS);
    // All attributes must arrive in one answer, with none dropped for their number.
    EXPECT_EQ(attributes.out.size(), 20000u);
    EXPECT_EQ(run(XmlParser(draxel::SecureString(laughs)), Op::Tree, "").result, XmlParserResult::PARSING_FAILURE);
    // Entity references stay as written.
    const XmlParser entities{
        draxel::SecureString(std::string("<!DOCTYPE r [<!ENTITY e \"expanded\">]><r><a v=\"x&e;y\">p&e;q</a></r>"))};
    // A declared entity is kept as "&e;" and does not become "xexpandedy", whereas predefined ones
    // such as &amp; are decoded, as the first test shows.
    EXPECT_EQ(run(entities, Op::Attributes, "/r/a").out, (std::vector<std::string>{"v=x&e;y"}));
    EXPECT_EQ(run(entities, Op::Text, "/r/a").out, (std::vector<std::string>{"p&e;q"}));
    // A bad XPath is the XPath machinery failing.
    EXPECT_EQ(run(XmlParser(draxel::SecureString(std::string(kCompact))), Op::Text, "/r[").result,
              XmlParserResult::PARSING_FAILURE);
}

// A value without a name, here 8, one past the range accepted above, is printed as a number. The
// same operator makes failed comparisons of results readable in the test output.
TEST(XmlParser, ResultsPrintByName) {
    std::ostringstream out;
    out << XmlParserResult::SUCCESS << " " << XmlParserResult::PARSING_FAILURE << " "
        << XmlParserResult::INVALID_ARGUMENT << " " << static_cast<XmlParserResult::Result>(8);
    EXPECT_EQ(out.str(), "SUCCESS PARSING_FAILURE INVALID_ARGUMENT 8");
}
