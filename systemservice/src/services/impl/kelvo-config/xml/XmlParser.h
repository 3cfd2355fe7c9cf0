#pragma once
// The one XML reader of call-control configuration retrieval: every server
// answer and configuration file is read through it. A parser wraps one
// document built from a secure text, answers XPath 1.0 questions about it
// (no namespaces registered, always evaluated from the document) and
// flattens elements into ordered (name, value) lists or into an element
// tree.
//
// Reading: through the library's one XML entry point (no network, no DTD or
// external entity loaded, a size cap; libxml2 kept silent; blank text nodes
// kept and entities not substituted). The clear copy of the text made to
// parse it is zeroed right after.
//
// Values: an element's value is the run of text and CDATA nodes that starts
// it, joined (comments and processing instructions inside the run are
// skipped, an entity reference stays as "&name;"); an attribute's value is
// its whole text. Names are the local names.
//
// Failures: no operation throws on bad input; each answers a result code
// and logs to "draxel.config".
//
// Threading: a parser is used by one thread at a time and holds no lock;
// separate parsers over copies of one secure text may live on different
// threads. A parser never changes its document: results never depend on
// earlier calls.

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "draxel/SecureString.h"
#include "zarvikcoreutils/XmlParse.h"

namespace draxel {
namespace kelvo90 {

struct XmlParserResult {
    // clang-format off
    enum [[nodiscard]] Result : int {
        SUCCESS = 0,
        XML_DATA_NOT_SET = 1,             // the parser was built from an empty text
        ELEMENT_DOES_NOT_EXIST = 2,       // the XPath selects nothing, or nothing searched for was found
        ELEMENT_HAS_NO_CHILDREN = 3,      // the selected element has no child nodes
        ELEMENT_HAS_NO_ATTRIBUTES = 4,    // the selected element has no attributes
        ELEMENT_HAS_NO_TEXT_CONTENT = 5,  // the selected element has no child node at all
        PARSING_FAILURE = 6,              // no document, the XPath machinery failed, or no searched attribute matched
        INVALID_ARGUMENT = 7,             // an empty XPath or an empty search list
    };
    // clang-format on
};

// The enumerator's name; another value as its number.
std::ostream& operator<<(std::ostream& out, XmlParserResult::Result result);

// (element or attribute name, or a slash-joined path of names; value), in
// document order, duplicates kept.
using NameValuePair = std::pair<std::string, std::string>;
using NameValueList = std::vector<NameValuePair>;

struct XmlElement {
    NameValueList attributes;
    std::string value;
    std::string name;
};

// An element and its element children, in document order.
struct XmlTreeObject {
    XmlElement element;
    std::vector<XmlTreeObject> children;
};

// A selected element (its name left empty) and its descendants, flattened
// as parseChildElementsAsNameValuePairs does.
struct SingleXmlObject {
    XmlElement element;
    NameValueList descendants;
};

class XmlParser {
public:
    // Keeps the secure text and parses it once. A text that does not parse
    // leaves no document; the operations then answer PARSING_FAILURE.
    explicit XmlParser(const draxel::SecureString& xml);
    ~XmlParser();
    XmlParser(const XmlParser&) = delete;
    XmlParser& operator=(const XmlParser&) = delete;

    // The root element's name; empty without text, document or root.
    std::string getRootNode() const;

    // The value of the first node the XPath selects. Checked in this order:
    // an empty XPath INVALID_ARGUMENT, an empty text XML_DATA_NOT_SET, no
    // document PARSING_FAILURE, nothing selected ELEMENT_DOES_NOT_EXIST, a
    // node without children ELEMENT_HAS_NO_TEXT_CONTENT; otherwise SUCCESS,
    // with an empty text when the node's value is empty.
    XmlParserResult::Result parseTextContentOfElement(const std::string& xpath, std::string& textContent) const;

    // The attributes of the first selected node, in document order (the list
    // is cleared first). ELEMENT_HAS_NO_ATTRIBUTES when it has none.
    XmlParserResult::Result parseAttributesAsNameValuePairs(const std::string& xpath, NameValueList& pairs) const;

    // Flattens the descendants of the first selected node (the list is
    // cleared first). Its children are at depth 0; a chain deeper than
    // maxDepth adds nothing. An element without children adds (name, ""); one
    // whose children are only its value adds (name, value); one whose value
    // run is followed by more children adds nothing itself and its children
    // are walked; one whose first child is an element adds (name, "") only at
    // depth 0 with includeParents, and its children are walked. With
    // includePath the names are paths relative to the selected node
    // ("capabilities/usersResourceAuthEnabled"). Only elements add pairs.
    // ELEMENT_HAS_NO_CHILDREN when the node has no child nodes.
    XmlParserResult::Result parseChildElementsAsNameValuePairs(const std::string& xpath, NameValueList& pairs,
                                                               unsigned int maxDepth, bool includePath,
                                                               bool includeParents) const;

    // Flattens the first selected node as above (maxDepth 5, paths, no
    // parents) and appends to `found`, for each searched name in the order
    // of `names`, every pair of that exact name in document order. `found`
    // is not cleared. INVALID_ARGUMENT for an empty `names`;
    // ELEMENT_DOES_NOT_EXIST when nothing was appended.
    XmlParserResult::Result searchForElements(const std::string& xpath, const std::vector<std::string>& names,
                                              NameValueList& found) const;

    // Appends to `found`, for each attribute of the first selected node in
    // document order, the searched names it matches exactly. `found` is not
    // cleared. INVALID_ARGUMENT for an empty XPath; PARSING_FAILURE (not
    // ELEMENT_DOES_NOT_EXIST) when nothing was appended.
    XmlParserResult::Result searchForAttributes(const std::string& xpath, const std::vector<std::string>& names,
                                                NameValueList& found) const;

    // The root element and every element below it.
    XmlParserResult::Result getXmlObject(XmlTreeObject& root) const;

    // One object per selected node, appended to `objects` (not cleared): its
    // attributes, value and descendants flattened as
    // parseChildElementsAsNameValuePairs does.
    XmlParserResult::Result getXmlObject(const std::string& xpath, std::vector<SingleXmlObject>& objects,
                                         unsigned int maxDepth, bool includePath, bool includeParents) const;

private:
    // Checks shared by the operations: text set, document present.
    XmlParserResult::Result checkDocument() const;

    draxel::SecureString xml_;
    bool textEmpty_ = true;
    ZarvikCoreUtils::XmlDocPtr doc_;
};

}  // namespace kelvo90
}  // namespace draxel
