/*
 * Parses one XML text in the constructor, keeps the resulting document for the parser's life and
 * answers queries on it. A query first goes through checkDocument, which tells an empty text from
 * one that did not parse; nodeSet then evaluates the XPath, and small helpers read the selected
 * libxml2 nodes: valueRun joins text, attributesOf lists attributes and walkChildren flattens
 * descendants. The look-ups of the root element use no XPath, and nodeInformation turns that
 * element into a tree. Names and values are copied into strings, so nothing handed to a caller
 * points into the document.
 */
#include "kelvo-config/xml/XmlParser.h"

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <cstddef>
#include <memory>

#include "draxellogger/DraxelLogger.h"

namespace draxel {
namespace kelvo90 {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.config");

using Result = XmlParserResult::Result;

// Frees the result object together with its node table. The document's own nodes listed in that
// table belong to the document and stay alive.
struct XPathObjectDeleter {
    void operator()(xmlXPathObject* object) const { xmlXPathFreeObject(object); }
};
using XPathObjectPtr = std::unique_ptr<xmlXPathObject, XPathObjectDeleter>;

struct XPathContextDeleter {
    void operator()(xmlXPathContext* context) const { xmlXPathFreeContext(context); }
};

// XPath errors are answered as result codes, never printed by libxml2.
void ignoreXPathError(void* /*userData*/, xmlErrorPtr /*error*/) {}

// Maps a null name or content to "", because building or appending a std::string from a null
// pointer is undefined. The pointer answered still belongs to the node, so callers copy it at
// once.
const char* text(const xmlChar* value) { return value == nullptr ? "" : reinterpret_cast<const char*>(value); }

// Only these node kinds have a child list at the xmlNode position; the
// others an XPath may select (namespace declarations above all) are
// different structures.
const xmlNode* childrenOf(const xmlNode* node) {
    if (node == nullptr) return nullptr;
    // The type field sits at the same position in libxml2's node, attribute, document and
    // namespace structures, so it can be read before it is known which one this is. The children
    // field may be read only after the switch has settled that.
    switch (node->type) {
        case XML_ELEMENT_NODE:
        case XML_ATTRIBUTE_NODE:
        case XML_DOCUMENT_NODE:
        case XML_DOCUMENT_FRAG_NODE:
        case XML_HTML_DOCUMENT_NODE:
            return node->children;
        default:
            return nullptr;
    }
}

void appendEntityReference(std::string& out, const xmlNode* node) {
    out += '&';
    out += text(node->name);
    out += ';';
}

// Joins the value run that starts at `first` (text and CDATA; comments and
// processing instructions skipped; entity references as written) into
// `value` and answers the first node after the run (null when the run ends
// the chain).
const xmlNode* valueRun(const xmlNode* first, std::string& value) {
    // For the children of <a>x<!-- c -->y<b/>z</a> the value becomes "xy" and the answer is the b
    // node; "z" lies after the run and is not read. A null `first` adds nothing and answers null.
    for (const xmlNode* node = first; node != nullptr; node = node->next) {
        switch (node->type) {
            case XML_TEXT_NODE:
            case XML_CDATA_SECTION_NODE:
                value += text(node->content);
                break;
            case XML_ENTITY_REF_NODE:
                appendEntityReference(value, node);
                break;
            case XML_COMMENT_NODE:
            case XML_PI_NODE:
                break;
            default:
                // Usually an element. When it is `first` itself, no node was consumed, which
                // walkChildren uses to recognise an element without a leading value.
                return node;
        }
    }
    return nullptr;
}

bool startsWithText(const xmlNode* first) {
    return first != nullptr && (first->type == XML_TEXT_NODE || first->type == XML_CDATA_SECTION_NODE);
}

// The attribute's whole text: its text children joined, entity references
// as written (never expanded, so a document cannot make one value huge).
std::string attributeValue(const xmlAttr* attribute) {
    std::string value;
    for (const xmlNode* child = attribute->children; child != nullptr; child = child->next) {
        if (child->type == XML_TEXT_NODE) {
            value += text(child->content);
        } else if (child->type == XML_ENTITY_REF_NODE) {
            appendEntityReference(value, child);
        }
    }
    return value;
}

// Replaces `pairs` with the node's attributes. A null node counts as SUCCESS with an empty list,
// while a node that is not an element answers ELEMENT_HAS_NO_ATTRIBUTES.
Result attributesOf(const xmlNode* node, NameValueList& pairs) {
    pairs.clear();
    if (node == nullptr) return XmlParserResult::SUCCESS;
    // The type is tested first because `properties` exists only in the element layout; an
    // attribute or namespace structure ends before that field.
    if (node->type != XML_ELEMENT_NODE || node->properties == nullptr) {
        return XmlParserResult::ELEMENT_HAS_NO_ATTRIBUTES;
    }
    for (const xmlAttr* attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
        // An attribute without child nodes is only logged. It is still listed below, with an empty
        // value, so callers can tell it from a missing attribute.
        if (attribute->children == nullptr) DLOG_DEBUG(kLog, "attribute empty");
        pairs.emplace_back(text(attribute->name), attributeValue(attribute));
    }
    return XmlParserResult::SUCCESS;
}

// Flattens the element chain that starts at `first`.
void walkChildren(const xmlNode* first, unsigned int depth, unsigned int maxDepth, const std::string& prefix,
                  bool includePath, bool includeParents, NameValueList& pairs) {
    // Depths count from 0, so maxDepth 1 covers the selected node's children and grandchildren.
    // This check also ends the recursion at a fixed level, however deeply the document is nested.
    if (depth > maxDepth) return;
    for (const xmlNode* node = first; node != nullptr; node = node->next) {
        // Text, CDATA, comments and the like add nothing.
        if (node->type != XML_ELEMENT_NODE) continue;
        const std::string nodeName = text(node->name);
        // With prefix "a" and element "b" the name is "a/b". At the top the prefix is empty and no
        // slash is put in front, which keeps paths relative to the selected node.
        const std::string name = includePath && !prefix.empty() ? prefix + "/" + nodeName : nodeName;
        // Must come before the valueRun comparison: with no children both `rest` and
        // node->children would be null, and <a/> would be taken for a parent instead of adding
        // ("a", "").
        if (node->children == nullptr) {
            pairs.emplace_back(name, std::string());
            continue;
        }
        std::string value;
        const xmlNode* rest = valueRun(node->children, value);
        // Compares positions, not text: the run may have consumed only a comment and left `value`
        // empty, and the element still counts as starting with its value.
        if (rest != node->children) {
            // The element starts with its value.
            if (rest == nullptr) {
                pairs.emplace_back(name, value);
            } else {
                // The value gathered so far is dropped: <a>1<b>2</b></a> gives only ("a/b", "2")
                // with includePath. Blank text counts as a value too, so an indented parent takes
                // this branch and adds no pair of its own, even with includeParents.
                walkChildren(rest, depth + 1, maxDepth, name, includePath, false, pairs);
            }
        } else {
            if (includeParents) pairs.emplace_back(name, std::string());
            // Passing false limits includeParents to depth 0; deeper parents show up only through
            // the names of their descendants, and only when includePath is set.
            walkChildren(node->children, depth + 1, maxDepth, name, includePath, false, pairs);
        }
    }
}

// Fills `tree` from an element and recurses into its children. False means that the node is null
// or not an element, and the caller then drops it. The recursion has no depth limit of its own and
// follows the nesting of the document.
bool nodeInformation(const xmlNode* node, XmlTreeObject& tree) {
    if (node == nullptr) {
        DLOG_WARNING(kLog, "The XML element is invalid, returning.");
        return false;
    }
    if (node->type != XML_ELEMENT_NODE) return false;
    (void)attributesOf(node, tree.element.attributes);
    // Only a leading text or CDATA node starts a value here. In <a><b/>x</a> the value stays empty
    // and b becomes a child.
    if (startsWithText(node->children)) {
        (void)valueRun(node->children, tree.element.value);
        if (tree.element.value.empty()) DLOG_WARNING(kLog, "There was no content in the XML element.");
    }
    tree.element.name = text(node->name);
    if (tree.element.name.empty()) DLOG_WARNING(kLog, "There was no name for the XML element.");
    // Text and comment children answer false and are skipped, so the tree holds elements only.
    // Each child is built in a fresh object, so nothing carries over between siblings.
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        XmlTreeObject converted;
        if (nodeInformation(child, converted)) tree.children.push_back(std::move(converted));
    }
    return true;
}

// Evaluates `xpath` and hands the result object to the caller. On SUCCESS it holds at least one
// node, which firstNode and the loop over selected nodes rely on. Its entries point into `doc`, so
// the object must not outlive the document.
Result nodeSet(xmlDoc* doc, const std::string& xpath, XPathObjectPtr& object) {
    std::unique_ptr<xmlXPathContext, XPathContextDeleter> context(xmlXPathNewContext(doc));
    if (!context) {
        DLOG_ERROR(kLog, "xpathCtx is null");
        return XmlParserResult::PARSING_FAILURE;
    }
    context->error = ignoreXPathError;
    // Makes the document the context node, so a relative path starts there: "device/userId"
    // selects the same nodes as "/device/userId".
    context->node = reinterpret_cast<xmlNode*>(doc);
    object.reset(xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath.c_str()), context.get()));
    // The result object does not need the context any more, so the context can go before the
    // result is looked at.
    context.reset();
    // Null means that the expression could not be compiled or evaluated. A valid expression that
    // selects nothing still gives an object and is handled below.
    if (!object) {
        DLOG_ERROR(kLog, "xpathObj is null");
        return XmlParserResult::PARSING_FAILURE;
    }
    // The type is tested first because nodesetval has a meaning only for node sets. An expression
    // such as "count(/a)" gives a number and therefore answers ELEMENT_DOES_NOT_EXIST.
    if (object->type != XPATH_NODESET || xmlXPathNodeSetIsEmpty(object->nodesetval)) {
        DLOG_WARNING(kLog, "xpath [" << xpath << "] does not exist");
        return XmlParserResult::ELEMENT_DOES_NOT_EXIST;
    }
    return XmlParserResult::SUCCESS;
}

// Call only after nodeSet answered SUCCESS; neither the pointers nor the table size are checked
// here.
const xmlNode* firstNode(const XPathObjectPtr& object) { return object->nodesetval->nodeTab[0]; }

}  // namespace

std::ostream& operator<<(std::ostream& out, XmlParserResult::Result result) {
    // Indexed by the enumerator's number, so the order must match the enum and a new enumerator
    // needs its name at the same position. Value 3 prints ELEMENT_HAS_NO_CHILDREN; 8 is past the
    // end and prints as "8".
    static const char* const kNames[] = {"SUCCESS",
                                         "XML_DATA_NOT_SET",
                                         "ELEMENT_DOES_NOT_EXIST",
                                         "ELEMENT_HAS_NO_CHILDREN",
                                         "ELEMENT_HAS_NO_ATTRIBUTES",
                                         "ELEMENT_HAS_NO_TEXT_CONTENT",
                                         "PARSING_FAILURE",
                                         "INVALID_ARGUMENT"};
    if (result >= 0 && static_cast<std::size_t>(result) < sizeof(kNames) / sizeof(kNames[0])) {
        return out << kNames[result];
    }
    return out << static_cast<int>(result);
}

// A constructor has no result code to give, so it records the outcome in members: textEmpty_ for
// an empty text, a null doc_ for one that did not parse. checkDocument turns these into codes on
// each later call.
XmlParser::XmlParser(const draxel::SecureString& xml) : xml_(xml) {
    draxel::SecureStringReader reader;
    xml_.getUnsecureString(reader);
    textEmpty_ = reader.getBufSize() == 0;
    if (textEmpty_) return;
    ZarvikCoreUtils::XmlParseOptions options;
    options.name = "input.xml";
    ZarvikCoreUtils::XmlParseResult parsed = ZarvikCoreUtils::parseXml(reader.c_str(), reader.getBufSize(), options);
    if (!parsed) {
        DLOG_DEBUG(kLog, "The XML text did not parse: " << parsed.error);
        return;
    }
    doc_ = std::move(parsed.doc);
}

XmlParser::~XmlParser() = default;

Result XmlParser::checkDocument() const {
    if (textEmpty_) {
        DLOG_ERROR(kLog, "Xml Data was not set");
        return XmlParserResult::XML_DATA_NOT_SET;
    }
    if (!doc_) {
        DLOG_ERROR(kLog, "doc pointer is null");
        return XmlParserResult::PARSING_FAILURE;
    }
    return XmlParserResult::SUCCESS;
}

std::string XmlParser::getRootNode() const {
    if (checkDocument() != XmlParserResult::SUCCESS) return std::string();
    const xmlNode* root = xmlDocGetRootElement(doc_.get());
    return root == nullptr ? std::string() : std::string(text(root->name));
}

Result XmlParser::parseTextContentOfElement(const std::string& xpath, std::string& textContent) const {
    if (!textContent.empty()) {
        DLOG_WARNING(kLog, "textContent is not empty, it will be cleared");
        textContent.clear();
    }
    // Checked before the document, so an empty XPath answers INVALID_ARGUMENT even when the parser
    // has no text.
    if (xpath.empty()) {
        DLOG_ERROR(kLog, "Xml path was not set");
        return XmlParserResult::INVALID_ARGUMENT;
    }
    const Result checked = checkDocument();
    if (checked != XmlParserResult::SUCCESS) return checked;
    XPathObjectPtr object;
    const Result found = nodeSet(doc_.get(), xpath, object);
    if (found != XmlParserResult::SUCCESS) {
        DLOG_WARNING(kLog, "getNodeSet returned failure: " << found << " or the xpathObj is invalid.");
        return found;
    }
    // Attribute nodes have a child list too, so an XPath ending in "/@name" reads that attribute's
    // text through the same path.
    const xmlNode* children = childrenOf(firstNode(object));
    if (children == nullptr) {
        DLOG_INFO(kLog, "No text content");
        return XmlParserResult::ELEMENT_HAS_NO_TEXT_CONTENT;
    }
    (void)valueRun(children, textContent);
    // Empty text is still SUCCESS: for <a><b>1</b></a> the run of a ends at b before any text was
    // read.
    if (textContent.empty()) DLOG_WARNING(kLog, "There was no content in the XML child element.");
    return XmlParserResult::SUCCESS;
}

Result XmlParser::parseAttributesAsNameValuePairs(const std::string& xpath, NameValueList& pairs) const {
    if (!pairs.empty()) {
        DLOG_WARNING(kLog, "nameValuePairs vector was not empty, it will be cleared");
        pairs.clear();
    }
    const Result checked = checkDocument();
    if (checked != XmlParserResult::SUCCESS) return checked;
    XPathObjectPtr object;
    const Result found = nodeSet(doc_.get(), xpath, object);
    if (found != XmlParserResult::SUCCESS) {
        DLOG_WARNING(kLog, "getNodeSet returned failure: " << found << " or the xpathObj is invalid.");
        return found;
    }
    return attributesOf(firstNode(object), pairs);
}

Result XmlParser::parseChildElementsAsNameValuePairs(const std::string& xpath, NameValueList& pairs,
                                                     unsigned int maxDepth, bool includePath,
                                                     bool includeParents) const {
    const Result checked = checkDocument();
    if (checked != XmlParserResult::SUCCESS) return checked;
    if (!pairs.empty()) {
        DLOG_WARNING(kLog, "nameValuePairs vector was not empty, it will be cleared");
        pairs.clear();
    }
    XPathObjectPtr object;
    const Result found = nodeSet(doc_.get(), xpath, object);
    if (found != XmlParserResult::SUCCESS) {
        DLOG_WARNING(kLog, "getNodeSet returned failure: " << found << " or the xpathObj is invalid.");
        return found;
    }
    const xmlNode* children = childrenOf(firstNode(object));
    if (children == nullptr) return XmlParserResult::ELEMENT_HAS_NO_CHILDREN;
    walkChildren(children, 0, maxDepth, std::string(), includePath, includeParents, pairs);
    return XmlParserResult::SUCCESS;
}

Result XmlParser::searchForElements(const std::string& xpath, const std::vector<std::string>& names,
                                    NameValueList& found) const {
    const Result checked = checkDocument();
    if (checked != XmlParserResult::SUCCESS) return checked;
    if (names.empty()) {
        DLOG_WARNING(kLog, "The values to search for in the response are empty.");
        return XmlParserResult::INVALID_ARGUMENT;
    }
    NameValueList pairs;
    // Names are matched as whole paths: "usersResourceAuthEnabled" does not find
    // "capabilities/usersResourceAuthEnabled". Depth 5 reaches six levels below the selected node.
    const Result flattened = parseChildElementsAsNameValuePairs(xpath, pairs, 5, true, false);
    if (flattened != XmlParserResult::SUCCESS) {
        DLOG_ERROR(kLog, "Xml Parsing failed, error : " << flattened);
        return flattened;
    }
    // Tracked separately because `found` may already hold pairs from earlier searches, so its size
    // says nothing about this one.
    bool appended = false;
    // The searched names form the outer loop and set the order. Names {"b", "a"} over the pairs
    // a=1, b=2, a=3 append b=2, a=1, a=3; a name listed twice appends its matches twice.
    for (const std::string& name : names) {
        for (const NameValuePair& pair : pairs) {
            if (pair.first == name) {
                found.emplace_back(name, pair.second);
                appended = true;
            }
        }
    }
    return appended ? XmlParserResult::SUCCESS : XmlParserResult::ELEMENT_DOES_NOT_EXIST;
}

Result XmlParser::searchForAttributes(const std::string& xpath, const std::vector<std::string>& names,
                                      NameValueList& found) const {
    const Result checked = checkDocument();
    if (checked != XmlParserResult::SUCCESS) return checked;
    if (xpath.empty()) {
        DLOG_WARNING(kLog, "The element to search through is empty.");
        return XmlParserResult::INVALID_ARGUMENT;
    }
    NameValueList attributes;
    const Result listed = parseAttributesAsNameValuePairs(xpath, attributes);
    if (listed != XmlParserResult::SUCCESS) {
        DLOG_ERROR(kLog, "Error parsing the xml doc : " << listed);
        return listed;
    }
    bool appended = false;
    // The loops are nested the other way round from searchForElements, so matches follow the order
    // of the attributes in the document, not the order of `names`.
    for (const NameValuePair& attribute : attributes) {
        for (const std::string& name : names) {
            if (attribute.first == name) {
                found.emplace_back(name, attribute.second);
                appended = true;
            }
        }
    }
    return appended ? XmlParserResult::SUCCESS : XmlParserResult::PARSING_FAILURE;
}

Result XmlParser::getXmlObject(XmlTreeObject& root) const {
    const Result checked = checkDocument();
    if (checked != XmlParserResult::SUCCESS) return checked;
    // The root element itself, not a look-up of its name: a prefixed or
    // namespaced root is not selected by an XPath without namespaces.
    const xmlNode* rootElement = xmlDocGetRootElement(doc_.get());
    if (rootElement == nullptr) {
        DLOG_ERROR(kLog, "XML document pointer is null.");
        return XmlParserResult::PARSING_FAILURE;
    }
    // Built in a local and moved out only at the end, so `root` keeps its former content on every
    // failure.
    XmlTreeObject tree;
    if (!nodeInformation(rootElement, tree)) {
        DLOG_ERROR(kLog, "Failed to get information on the root node.");
        return XmlParserResult::ELEMENT_HAS_NO_CHILDREN;
    }
    root = std::move(tree);
    return XmlParserResult::SUCCESS;
}

Result XmlParser::getXmlObject(const std::string& xpath, std::vector<SingleXmlObject>& objects, unsigned int maxDepth,
                               bool includePath, bool includeParents) const {
    const Result checked = checkDocument();
    if (checked != XmlParserResult::SUCCESS) return checked;
    XPathObjectPtr object;
    const Result found = nodeSet(doc_.get(), xpath, object);
    if (found != XmlParserResult::SUCCESS) {
        DLOG_WARNING(kLog, "getNodeSet returned failure: " << found << ".");
        return found;
    }
    const xmlNodeSet* nodes = object->nodesetval;
    // Visits all selected nodes, where the other XPath queries read just the first. A node without
    // attributes or children still yields an object with those parts empty, so only null entries
    // are left out.
    for (int index = 0; index < nodes->nodeNr; ++index) {
        const xmlNode* node = nodes->nodeTab[index];
        if (node == nullptr) {
            DLOG_WARNING(kLog, "There were no attributes in the XML element.");
            continue;
        }
        SingleXmlObject single;
        (void)attributesOf(node, single.element.attributes);
        const xmlNode* children = childrenOf(node);
        if (children != nullptr) {
            // Descendants and value are read from the same child list independently. For
            // <a>1<b>2</b></a> the object gets the descendant ("b", "2") and the value "1", which
            // the flattening of a parent would have dropped.
            walkChildren(children, 0, maxDepth, std::string(), includePath, includeParents, single.descendants);
            (void)valueRun(children, single.element.value);
            if (single.element.value.empty()) DLOG_WARNING(kLog, "There was no content in the XML child element.");
        } else {
            DLOG_WARNING(kLog, "There were no child nodes in the XML element.");
        }
        objects.push_back(std::move(single));
    }
    return XmlParserResult::SUCCESS;
}

}  // namespace kelvo90
}  // namespace draxel
