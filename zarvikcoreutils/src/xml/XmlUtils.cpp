/*
 * Reads, escapes, checks and rewrites XML and HTML text on top of libxml2. Smart pointers own the
 * libxml2 objects made here, while node and attribute pointers that are returned stay owned by
 * their document. XmlProcessor::processXml carries the main flow: text is parsed, wrapped in a div
 * if it is no well-formed document, then a reader walks the tree and a writer copies elements and
 * text into a buffer, with a handler able to take over single events.
 */
#include "zarvikcoreutils/XmlUtils.h"

#include <cstdlib>
#include <cstring>

#include "zarvikcoreutils/StringUtils.h"
#include "zarvikcoreutils/XmlParse.h"

namespace ZarvikCoreUtils {
namespace XmlUtils {

namespace {

// The pointer belongs to the string; with a temporary, as in X(getName(reader)), it is valid until
// the end of the full expression, which covers the call it is passed to.
const xmlChar* X(const std::string& text) { return reinterpret_cast<const xmlChar*>(text.c_str()); }

const char* C(const xmlChar* text) { return reinterpret_cast<const char*>(text); }

using DocHandle = std::unique_ptr<xmlDoc, DocFreer>;
using XPathContextHandle = std::unique_ptr<xmlXPathContext, xmlXPathContextFreer>;
using XPathObjectHandle = std::unique_ptr<xmlXPathObject, xmlXPathObjectFreer>;
using CharHandle = std::unique_ptr<xmlChar, xmlCharFreer>;

// Text and CDATA children joined and trimmed, when the first child carries
// content; empty text otherwise.
std::string childText(xmlNodePtr first) {
    // A nested element as first child has no content of its own, so the result is empty even if
    // text follows it. With text first, a nested element is skipped: x, a child, then y gives xy.
    if (first == nullptr || first->content == nullptr) {
        return std::string();
    }
    std::string text;
    for (xmlNodePtr child = first; child != nullptr; child = child->next) {
        if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) && child->content != nullptr) {
            text += C(child->content);
        }
    }
    return trim(text);
}

template <typename Text>
Text unescapeImpl(Text text, const Text& amp, const Text& gt, const Text& lt, const Text& quot, const Text& apos,
                  const Text& br) {
    using Char = typename Text::value_type;
    replaceAll(text, amp, Text(1, Char('&')));
    replaceAll(text, gt, Text(1, Char('>')));
    replaceAll(text, lt, Text(1, Char('<')));
    replaceAll(text, quot, Text(1, Char('"')));
    replaceAll(text, apos, Text(1, Char('\'')));
    replaceAll(text, br, Text(1, Char('\n')));
    return text;
}

template <typename Text>
Text escapeImpl(const Text& unescaped, const Text& amp, const Text& gt, const Text& lt, const Text& quot,
                const Text& apos, const Text& br) {
    using Char = typename Text::value_type;
    Text out;
    out.reserve(unescaped.size());
    Char previous = 0;
    for (Char c : unescaped) {
        switch (c) {
            case Char('\r'):
                out += br;
                break;
            case Char('\n'):
                // A "\r\n" pair is one line end: the '\r' has already written the break, so the
                // '\n' after it adds nothing. "a\n\nb" gives two breaks.
                if (previous != Char('\r')) {
                    out += br;
                }
                break;
            case Char('"'):
                out += quot;
                break;
            case Char('&'):
                out += amp;
                break;
            case Char('\''):
                out += apos;
                break;
            case Char('<'):
                out += lt;
                break;
            case Char('>'):
                out += gt;
                break;
            default:
                out += c;
                break;
        }
        previous = c;
    }
    return out;
}

}  // namespace

// ---- text reader ----------------------------------------------------------

bool resultToStringAndFree(xmlChar* value, std::string& text) {
    // A null value leaves the caller's text as it was; otherwise the text is copied before the
    // libxml2 string is freed.
    if (value == nullptr) {
        return false;
    }
    text = C(value);
    xmlFree(value);
    return true;
}

bool getName(xmlTextReaderPtr reader, std::string& text) {
    return resultToStringAndFree(xmlTextReaderName(reader), text);
}

bool getValue(xmlTextReaderPtr reader, std::string& text) {
    return resultToStringAndFree(xmlTextReaderValue(reader), text);
}

std::string getName(xmlTextReaderPtr reader) {
    std::string text;
    getName(reader, text);
    return text;
}

std::string getValue(xmlTextReaderPtr reader) {
    std::string text;
    getValue(reader, text);
    return text;
}

std::vector<std::pair<std::string, std::string>> readAttributes(xmlTextReaderPtr reader, bool lowerCaseNames,
                                                                bool lowerCaseValues) {
    std::vector<std::pair<std::string, std::string>> attributes;
    if (xmlTextReaderHasAttributes(reader) != 1) {
        return attributes;
    }
    // The loop leaves the reader on the last attribute, so a caller that needs the element again
    // has to move back itself, as copyAttributes does.
    while (xmlTextReaderMoveToNextAttribute(reader) == 1) {
        std::string name = getName(reader);
        std::string value = getValue(reader);
        attributes.emplace_back(lowerCaseNames ? toLowercase(name) : name,
                                lowerCaseValues ? toLowercase(value) : value);
    }
    return attributes;
}

namespace {

void copyAttributes(xmlTextReaderPtr reader, xmlTextWriterPtr writer) {
    if (xmlTextReaderHasAttributes(reader) != 1) {
        return;
    }
    while (xmlTextReaderMoveToNextAttribute(reader) == 1) {
        const std::string name = getName(reader);
        const std::string value = getValue(reader);
        xmlTextWriterWriteAttribute(writer, X(name), X(value));
    }
    xmlTextReaderMoveToElement(reader);
}

}  // namespace

// Copies from the reader's current node on, without reading first, up to and including the first
// end tag called endName, and leaves the reader on that tag. Node types other than text, element
// and end tag are left out. The end of the document or a read error also ends the loop.
void dumpNode(xmlTextReaderPtr reader, xmlTextWriterPtr writer, const std::string& endName) {
    int status = 1;
    while (status == 1) {
        switch (xmlTextReaderNodeType(reader)) {
            case XML_READER_TYPE_TEXT:
                xmlTextWriterWriteString(writer, X(getValue(reader)));
                break;
            case XML_READER_TYPE_ELEMENT: {
                const bool empty = xmlTextReaderIsEmptyElement(reader) == 1;
                xmlTextWriterStartElement(writer, X(getName(reader)));
                copyAttributes(reader, writer);
                // An empty element brings no end event, so it has to be closed right here.
                if (empty) {
                    xmlTextWriterEndElement(writer);
                }
                break;
            }
            case XML_READER_TYPE_END_ELEMENT:
                xmlTextWriterEndElement(writer);
                if (getName(reader) == endName) {
                    xmlTextWriterFlush(writer);
                    return;
                }
                break;
            default:
                break;
        }
        xmlTextWriterFlush(writer);
        status = xmlTextReaderRead(reader);
    }
}

// ---- escaping ---------------------------------------------------------------

std::string unescapeXmlChars(const std::string& text) {
    return unescapeImpl<std::string>(text, "&amp;", "&gt;", "&lt;", "&quot;", "&#39;", "<br />");
}

std::wstring unescapeXmlChars(const std::wstring& text) {
    return unescapeImpl<std::wstring>(text, L"&amp;", L"&gt;", L"&lt;", L"&quot;", L"&#39;", L"<br />");
}

// Unescaping first keeps text that is already escaped from being escaped twice: "a &amp; b"
// becomes "a & b" and then "a &amp; b" again, the same result as for plain "a & b".
std::string escapeXmlChars(const std::string& text) {
    return escapeImpl<std::string>(unescapeXmlChars(text), "&amp;", "&gt;", "&lt;", "&quot;", "&#39;", "<br />");
}

std::wstring escapeXmlChars(const std::wstring& text) {
    return escapeImpl<std::wstring>(unescapeXmlChars(text), L"&amp;", L"&gt;", L"&lt;", L"&quot;", L"&#39;", L"<br />");
}

// Quotes become numeric references, backslashes are doubled and line ends become break tags, with
// "\r\n" counted as one: previous still holds '\r' when the '\n' arrives.
std::string encodePlainTextAsXHTML(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    char previous = 0;
    for (char c : text) {
        switch (c) {
            case '\r':
                out += "<br/>";
                break;
            case '\n':
                if (previous != '\r') {
                    out += "<br/>";
                }
                break;
            case '"':
                out += "&#34;";
                break;
            case '\'':
                out += "&#39;";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                out += c;
                break;
        }
        previous = c;
    }
    return out;
}

std::string escapeXhtmlAsJsonArg(const std::string& text) {
    std::string out = text;
    // The pair goes first so that it leaves one space, not two.
    replaceAll(out, "\r\n", " ");
    replaceAll(out, "\r", " ");
    replaceAll(out, "\n", " ");
    // Backslashes are doubled before quotes are escaped; the other way round, the backslash added
    // for a quote would be doubled as well.
    replaceAll(out, "\\", "\\\\");
    replaceAll(out, "\"", "\\\"");
    replaceAll(out, "&apos;", "'");
    return out;
}

// Undoes the quote and backslash steps of escapeXhtmlAsJsonArg: \\\" goes to \\" and then to \".
// Line ends that were turned into spaces do not come back.
std::string deEscapeJsonArgToXhtml(const std::string& text) {
    std::string out = text;
    replaceAll(out, "\\\"", "\"");
    replaceAll(out, "\\\\", "\\");
    return out;
}

std::string convertUTF8ToHtml(const std::string& text) {
    std::wstring wide = toWideString(text);
    replaceAll(wide, std::wstring(1, L'\u00A0'), L"&nbsp;");
    // The qualifier is needed because XmlUtils has its own toString, which hides the outer one.
    return ZarvikCoreUtils::toString(wide);
}

// ---- nodes and values -------------------------------------------------------

xmlNodePtr extractXmlNode(xmlNodePtr node, const std::string& name) {
    if (node == nullptr) {
        return nullptr;
    }
    // Looks at direct children only and compares case-sensitively. libxml2 keeps a namespace
    // prefix apart from the name, so the argument must not contain it.
    for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && child->name != nullptr && name == C(child->name)) {
            return child;
        }
    }
    return nullptr;
}

xmlAttrPtr extractXmlAttribute(xmlNodePtr node, const std::string& name) {
    // The properties field is meaningful for element nodes only; some other node kinds are laid
    // out differently behind the same pointer type.
    if (node == nullptr || node->type != XML_ELEMENT_NODE) {
        return nullptr;
    }
    for (xmlAttrPtr attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
        if (attribute->name != nullptr && name == C(attribute->name)) {
            return attribute;
        }
    }
    return nullptr;
}

std::string extractStringFromXmlNode(xmlNodePtr node) {
    return node == nullptr ? std::string() : childText(node->children);
}

std::string extractStringFromXmlNode(xmlAttrPtr attribute) {
    return attribute == nullptr ? std::string() : childText(attribute->children);
}

// atoi reads the leading number, so "12px" gives 12; a missing node or text without a number gives
// 0, like a real 0. The value must fit an int.
int extractIntFromXmlNode(xmlNodePtr node) { return std::atoi(extractStringFromXmlNode(node).c_str()); }

int extractIntFromXmlNode(xmlAttrPtr attribute) { return std::atoi(extractStringFromXmlNode(attribute).c_str()); }

// Exactly "true" after trimming counts; "TRUE" and "1" are false, as is a missing node.
bool extractBoolFromXmlNode(xmlNodePtr node) { return extractStringFromXmlNode(node) == "true"; }

bool extractBoolFromXmlNode(xmlAttrPtr attribute) { return extractStringFromXmlNode(attribute) == "true"; }

std::string extractXmlStringFromXmlNode(xmlDocPtr document, xmlNodePtr node) {
    if (node == nullptr) {
        return std::string();
    }
    std::unique_ptr<xmlBuffer, xmlBufferFreer> buffer(xmlBufferCreate());
    if (!buffer) {
        return std::string();
    }
    if (xmlNodeDump(buffer.get(), document, node, 0, 0) < 0) {
        return std::string();
    }
    // The content still belongs to the buffer, so it is copied out before the buffer is freed.
    const xmlChar* content = xmlBufferContent(buffer.get());
    return content == nullptr ? std::string() : std::string(C(content));
}

std::string toString(const std::shared_ptr<xmlChar>& text) { return text ? std::string(C(text.get())) : std::string(); }

// Appends text depth first, in document order. The loop covers the following siblings too, so
// passing a node also takes in what stands after it; convertHTMLToPlainText relies on that for
// several top-level parts.
void getStringsFromNode(xmlNodePtr node, std::string& text, bool lineBreaks) {
    for (xmlNodePtr current = node; current != nullptr; current = current->next) {
        if (current->type == XML_TEXT_NODE) {
            if (current->content != nullptr) {
                text += C(current->content);
            }
        } else if (lineBreaks && current->type == XML_ELEMENT_NODE && current->name != nullptr &&
                   std::strcmp(C(current->name), "br") == 0) {
            text += '\n';
        }
        // What hangs below an entity reference or a DTD is declarations, not text of the document,
        // so the walk stays out of them.
        if (current->type != XML_ENTITY_REF_NODE && current->type != XML_DTD_NODE && current->children != nullptr) {
            getStringsFromNode(current->children, text, lineBreaks);
        }
    }
}

// ---- HTML -------------------------------------------------------------------

bool checkHTMLContainsImage(const std::string& html) { return html.find("<img") != std::string::npos; }

// 8 and 9 lie outside the HTML font sizes 1 to 7 and stand for themselves, which lets
// convertHtmlSizeToPt give 8 and 9 points back. Sizes without an entry fall to 2, so 11 points
// becomes 2 and comes back as 10.
int convertPtToHtmlSize(int points) {
    switch (points) {
        case 7:
            return 1;
        case 8:
            return 8;
        case 9:
            return 9;
        case 12:
            return 3;
        case 14:
            return 4;
        case 18:
            return 5;
        case 24:
            return 6;
        case 36:
            return 7;
        default:
            return 2;
    }
}

int convertHtmlSizeToPt(int size) {
    switch (size) {
        case 1:
            return 7;
        case 2:
            return 10;
        case 3:
            return 12;
        case 4:
            return 14;
        case 5:
            return 18;
        case 6:
            return 24;
        case 7:
            return 36;
        case 8:
            return 8;
        case 9:
            return 9;
        default:
            return 10;
    }
}

bool checkHtmlIsWellFormed(const std::string& html, int& errorCode) {
    // Blank input returns before errorCode is written, as does a failed context, so a caller that
    // reads it after a false has to set it beforehand.
    if (trim(html).empty()) {
        return false;
    }
    std::unique_ptr<htmlParserCtxt, HtmlParserCtxtFreer> ctxt(
        htmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, nullptr, XML_CHAR_ENCODING_NONE));
    if (!ctxt) {
        return false;
    }
    errorCode = htmlParseChunk(ctxt.get(), html.data(), static_cast<int>(html.size()), 0);
    // Freeing the parser context does not free the document it built, so that is done here, and
    // the pointer is cleared to leave nothing dangling in the context.
    if (ctxt->myDoc != nullptr) {
        xmlFreeDoc(ctxt->myDoc);
        ctxt->myDoc = nullptr;
    }
    return errorCode == 0;
}

bool checkHtmlIsWellFormed_safe(const char* html, int& errorCode) {
    if (html == nullptr || *html == '\0') {
        return false;
    }
    return checkHtmlIsWellFormed(std::string(html), errorCode);
}

std::string convertHTMLToPlainText(const std::string& html, bool lineBreaks) {
    std::string result;
    std::unique_ptr<htmlParserCtxt, HtmlParserCtxtFreer> ctxt(htmlNewParserCtxt());
    if (!ctxt) {
        return result;
    }
    // NOIMPLIED keeps the parser from adding html and body elements around a fragment, and RECOVER
    // lets it go on after errors. The length is passed as an int, so the html must fit one.
    DocHandle doc(htmlCtxtReadMemory(ctxt.get(), html.data(), static_cast<int>(html.size()), nullptr, nullptr,
                                     HTML_PARSE_RECOVER | HTML_PARSE_NOIMPLIED));
    if (doc && doc->children != nullptr) {
        getStringsFromNode(doc->children, result, lineBreaks);
    }
    return result;
}

// ---- XML checks and XPath ---------------------------------------------------

bool checkXmlIsWellFormed(const std::string& text) {
    if (text.empty()) {
        return false;
    }
    // With recover off, parseXml keeps a document just for well-formed text, so the pointer is the
    // answer. Text over the size limit yields no document and counts as not well-formed.
    return parseXml(text).doc != nullptr;
}

bool checkXmlIsWellFormed_safe(const char* text) {
    if (text == nullptr || *text == '\0') {
        return false;
    }
    return checkXmlIsWellFormed(std::string(text));
}

std::string extractStringUsingXmlPath(xmlDocPtr document, const std::string& xpath) {
    if (document == nullptr) {
        return std::string();
    }
    XPathContextHandle context(xmlXPathNewContext(document));
    if (!context) {
        return std::string();
    }
    XPathObjectHandle result(xmlXPathEvalExpression(X(xpath), context.get()));
    // Expressions that yield a number, string or boolean, such as count(//a), are not node sets
    // and give empty text.
    if (!result || result->type != XPATH_NODESET || result->nodesetval == nullptr || result->nodesetval->nodeNr < 1 ||
        result->nodesetval->nodeTab == nullptr) {
        return std::string();
    }
    xmlNodePtr first = result->nodesetval->nodeTab[0];
    if (first == nullptr) {
        return std::string();
    }
    // Joins the text directly below the first match, without that of nested elements. An attribute
    // match works too, as libxml2 keeps its value in child text nodes.
    CharHandle text(xmlNodeListGetString(document, first->children, 1));
    return text ? std::string(C(text.get())) : std::string();
}

std::string extractStringUsingXmlPath(const std::string& xml, const std::string& xpath) {
    XmlParseOptions options;
    options.name = "path.xml";
    DocHandle doc(parseXml(xml, options).doc.release());
    if (!doc) {
        return std::string();
    }
    return extractStringUsingXmlPath(doc.get(), xpath);
}

xmlNodePtr getFirstXPathResult(const std::string& name, xmlNodePtr node, xmlXPathContextPtr context) {
    if (context == nullptr || node == nullptr) {
        return nullptr;
    }
    // The name is not used as an XPath expression: "*" selects the element children of node, and
    // their names are then compared without regard to case, which an XPath name test would not do.
    // The context keeps node as its current node afterwards.
    context->node = node;
    XPathObjectHandle result(xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>("*"), context));
    if (!result || result->type != XPATH_NODESET || result->nodesetval == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
        xmlNodePtr child = result->nodesetval->nodeTab[i];
        if (child != nullptr && child->name != nullptr && caseInsensitiveStringEquals(C(child->name), name)) {
            return child;
        }
    }
    return nullptr;
}

// ---- outer tags -------------------------------------------------------------

std::string wrapWithOuterTag(const std::string& content, const std::string& tag) {
    const std::string t = trim(tag);
    if (t.empty()) {
        return content;
    }
    // Blank content, spaces included, becomes the self-closing form, which unwrapFromOuterTag
    // turns back into an empty string.
    if (trim(content).empty()) {
        return "<" + t + "/>";
    }
    return "<" + t + ">" + content + "</" + t + ">";
}

// Strips the tag if it encloses the whole trimmed content, ignoring case; otherwise the content
// comes back unchanged, with its outer spaces. A start tag with attributes does not match.
std::string unwrapFromOuterTag(const std::string& content, const std::string& tag) {
    const std::string t = trim(tag);
    if (t.empty()) {
        return content;
    }
    const std::string c = trim(content);
    if (caseInsensitiveStringEquals(c, "<" + t + "/>")) {
        return std::string();
    }
    const std::string open = "<" + t + ">";
    const std::string close = "</" + t + ">";
    const std::string::size_type openAt = caseInsensitiveFind(c, open);
    const std::string::size_type closeAt = caseInsensitiveRFind(c, close);
    // For tag div around abc, open has 5 characters, closeAt is 8 and 8 + 6 equals the length 14,
    // so the 3 characters from position 5 remain: abc.
    if (openAt == 0 && closeAt != std::string::npos && closeAt >= open.size() && closeAt + close.size() == c.size()) {
        return c.substr(open.size(), closeAt - open.size());
    }
    return content;
}

// ---- streaming rewriter -----------------------------------------------------

bool XmlProcessor::processXml(xmlDocPtr document, std::string& output, IXmlHandler* handler, bool indent,
                              bool fullEndTags) {
    if (document == nullptr) {
        return false;
    }
    std::unique_ptr<xmlTextReader, xmlTextReaderFreer> reader(xmlReaderWalker(document));
    std::unique_ptr<xmlBuffer, xmlBufferFreer> buffer(xmlBufferCreate());
    if (!reader || !buffer) {
        return false;
    }
    // The writer puts its output into the buffer without owning it. Declared after the buffer, it
    // is destroyed first, which matters because freeing it can still flush into the buffer.
    std::unique_ptr<xmlTextWriter, xmlTextWriterFreer> writer(xmlNewTextWriterMemory(buffer.get(), 0));
    if (!writer) {
        return false;
    }
    if (indent) {
        xmlTextWriterSetIndent(writer.get(), 1);
    }
    xmlTextReaderPtr r = reader.get();
    xmlTextWriterPtr w = writer.get();
    int status;
    while ((status = xmlTextReaderRead(r)) == 1) {
        // Starts false for each event; a handler that sets it takes over the writing of that
        // event. A non-empty element still brings its end event, so a handler that leaves out a
        // start tag has to leave out the end as well, or the writer closes a different element.
        bool handled = false;
        switch (xmlTextReaderNodeType(r)) {
            case XML_READER_TYPE_ELEMENT: {
                std::string name = getName(r);
                // Read before the handler and copyAttributes run, as both can move the reader off
                // the element.
                const bool empty = xmlTextReaderIsEmptyElement(r) == 1;
                if (handler != nullptr) {
                    handler->onStartElement(r, w, name, empty, handled);
                }
                if (!handled) {
                    xmlTextWriterStartElement(w, X(name));
                    copyAttributes(r, w);
                    if (empty) {
                        if (fullEndTags) {
                            // Writing an empty string closes the start tag, so the writer then
                            // adds a separate end tag instead of the self-closing form.
                            xmlTextWriterWriteRaw(w, reinterpret_cast<const xmlChar*>(""));
                        }
                        xmlTextWriterEndElement(w);
                    }
                }
                break;
            }
            case XML_READER_TYPE_END_ELEMENT: {
                const std::string name = getName(r);
                if (handler != nullptr) {
                    handler->onEndElement(r, w, name, handled);
                }
                if (!handled) {
                    xmlTextWriterEndElement(w);
                }
                break;
            }
            case XML_READER_TYPE_TEXT:
            case XML_READER_TYPE_SIGNIFICANT_WHITESPACE: {
                std::string value = getValue(r);
                if (handler != nullptr) {
                    handler->onText(r, w, value, handled);
                }
                if (!handled) {
                    xmlTextWriterWriteString(w, X(value));
                }
                break;
            }
            // CDATA sections, comments and processing instructions end up here and are not copied.
            default:
                break;
        }
        xmlTextWriterFlush(w);
    }
    if (status == 0) {
        xmlTextWriterFlush(w);
        const xmlChar* content = xmlBufferContent(buffer.get());
        output = content == nullptr ? std::string() : std::string(C(content));
    }
    return true;
}

namespace {

// A document only when the text is well-formed: a recovered parse of several
// top-level elements would keep only the first one and drop the rest.
DocHandle parseWellFormed(const std::string& text) {
    XmlParseOptions options;
    // CDATA has to arrive as plain text nodes, because the document overload of processXml does
    // not copy CDATA nodes.
    options.mergeCdata = true;
    return DocHandle(parseXml(text, options).doc.release());
}

}  // namespace

// Tries the text as a document first, then as a fragment inside a div that is stripped after
// rewriting. For hello followed by a b element, the first parse fails and the second sees a single
// root. In that case the handler also receives the events of the added div; if it renames that
// tag, unwrapFromOuterTag finds no match and strips nothing.
bool XmlProcessor::processXml(const std::string& text, std::string& output, IXmlHandler* handler, bool indent,
                              bool fullEndTags) {
    DocHandle doc = parseWellFormed(text);
    if (doc) {
        return processXml(doc.get(), output, handler, indent, fullEndTags);
    }
    const std::string wrapped = wrapWithOuterTag(text, "div");
    // A fragment (HTML-like text with several parts) is read as far as it
    // goes: recovery is wanted here.
    XmlParseOptions options;
    options.recover = true;
    options.mergeCdata = true;
    doc.reset(parseXml(wrapped, options).doc.release());
    if (!doc) {
        return false;
    }
    std::string rewritten = output;
    const bool ok = processXml(doc.get(), rewritten, handler, indent, fullEndTags);
    if (ok) {
        output = unwrapFromOuterTag(rewritten, "div");
    }
    return ok;
}

}  // namespace XmlUtils
}  // namespace ZarvikCoreUtils
