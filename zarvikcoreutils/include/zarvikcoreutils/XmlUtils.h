#pragma once
// Helpers over libxml2: typed values from parsed XML, escaping for XML, XHTML
// and JSON string arguments, well-formedness checks, HTML to plain text,
// XPath to string, outer-tag wrapping and a streaming rewriter.

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <libxml/xmlreader.h>
#include <libxml/xmlwriter.h>
#include <libxml/xpath.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ZarvikCoreUtils {
namespace XmlUtils {

// Deleters for the owning handles of libxml2 objects.
struct DocFreer {
    void operator()(xmlDocPtr doc) const {
        if (doc) xmlFreeDoc(doc);
    }
};
struct HtmlParserCtxtFreer {
    void operator()(htmlParserCtxtPtr ctxt) const {
        if (ctxt) htmlFreeParserCtxt(ctxt);
    }
};
struct xmlBufferFreer {
    void operator()(xmlBufferPtr buffer) const {
        if (buffer) xmlBufferFree(buffer);
    }
};
struct xmlCharFreer {
    void operator()(xmlChar* text) const {
        if (text) xmlFree(text);
    }
};
struct xmlTextReaderFreer {
    void operator()(xmlTextReaderPtr reader) const {
        if (reader) xmlFreeTextReader(reader);
    }
};
struct xmlTextWriterFreer {
    void operator()(xmlTextWriterPtr writer) const {
        if (writer) xmlFreeTextWriter(writer);
    }
};
struct xmlXPathContextFreer {
    void operator()(xmlXPathContextPtr ctxt) const {
        if (ctxt) xmlXPathFreeContext(ctxt);
    }
};
struct xmlXPathObjectFreer {
    void operator()(xmlXPathObjectPtr object) const {
        if (object) xmlXPathFreeObject(object);
    }
};

// Text-reader helpers.
std::string getName(xmlTextReaderPtr reader);
std::string getValue(xmlTextReaderPtr reader);
bool getName(xmlTextReaderPtr reader, std::string& text);
bool getValue(xmlTextReaderPtr reader, std::string& text);
// Assigns `value` to `text` and frees it; false (text untouched) when missing.
bool resultToStringAndFree(xmlChar* value, std::string& text);
// (name, value) pairs of the current element's attributes in document order.
std::vector<std::pair<std::string, std::string>> readAttributes(xmlTextReaderPtr reader, bool lowerCaseNames,
                                                                bool lowerCaseValues);
// Copies the reader's stream to the writer until the end tag `endName`.
void dumpNode(xmlTextReaderPtr reader, xmlTextWriterPtr writer, const std::string& endName);

// Escaping.
std::string unescapeXmlChars(const std::string& text);
std::wstring unescapeXmlChars(const std::wstring& text);
std::string escapeXmlChars(const std::string& text);
std::wstring escapeXmlChars(const std::wstring& text);
std::string encodePlainTextAsXHTML(const std::string& text);
std::string escapeXhtmlAsJsonArg(const std::string& text);
std::string deEscapeJsonArgToXhtml(const std::string& text);
std::string convertUTF8ToHtml(const std::string& text);

// Nodes and values.
xmlNodePtr extractXmlNode(xmlNodePtr node, const std::string& name);
xmlAttrPtr extractXmlAttribute(xmlNodePtr node, const std::string& name);
std::string extractStringFromXmlNode(xmlNodePtr node);
std::string extractStringFromXmlNode(xmlAttrPtr attribute);
int extractIntFromXmlNode(xmlNodePtr node);
int extractIntFromXmlNode(xmlAttrPtr attribute);
bool extractBoolFromXmlNode(xmlNodePtr node);
bool extractBoolFromXmlNode(xmlAttrPtr attribute);
std::string extractXmlStringFromXmlNode(xmlDocPtr document, xmlNodePtr node);
std::string toString(const std::shared_ptr<xmlChar>& text);
void getStringsFromNode(xmlNodePtr node, std::string& text, bool lineBreaks);

// HTML.
bool checkHTMLContainsImage(const std::string& html);
int convertPtToHtmlSize(int points);
int convertHtmlSizeToPt(int size);
bool checkHtmlIsWellFormed(const std::string& html, int& errorCode);
bool checkHtmlIsWellFormed_safe(const char* html, int& errorCode);
std::string convertHTMLToPlainText(const std::string& html, bool lineBreaks);

// XML checks and XPath.
bool checkXmlIsWellFormed(const std::string& text);
bool checkXmlIsWellFormed_safe(const char* text);
std::string extractStringUsingXmlPath(const std::string& xml, const std::string& xpath);
std::string extractStringUsingXmlPath(xmlDocPtr document, const std::string& xpath);
xmlNodePtr getFirstXPathResult(const std::string& name, xmlNodePtr node, xmlXPathContextPtr context);

// Outer tags.
std::string wrapWithOuterTag(const std::string& content, const std::string& tag);
std::string unwrapFromOuterTag(const std::string& content, const std::string& tag);

// Lets a caller rewrite a document streamed through XmlProcessor. Setting
// `handled` suppresses the default output for that node.
class IXmlHandler {
public:
    virtual ~IXmlHandler() = default;
    virtual void onStartElement(xmlTextReaderPtr reader, xmlTextWriterPtr writer, std::string& name, bool isEmpty,
                                bool& handled) = 0;
    virtual void onEndElement(xmlTextReaderPtr reader, xmlTextWriterPtr writer, const std::string& name,
                              bool& handled) = 0;
    virtual void onText(xmlTextReaderPtr reader, xmlTextWriterPtr writer, std::string& value, bool& handled) = 0;
};

class XmlProcessor {
public:
    static bool processXml(const std::string& text, std::string& output, IXmlHandler* handler, bool indent,
                           bool fullEndTags);
    static bool processXml(xmlDocPtr document, std::string& output, IXmlHandler* handler, bool indent,
                           bool fullEndTags);
};

}  // namespace XmlUtils
}  // namespace ZarvikCoreUtils
