/*
 * Parses XML from memory or a file through libxml2 and returns the document with an error text.
 * parseXmlFile checks the file, reads it whole and hands the text to parseXml, which checks the
 * size, sets the library up once and parses with network access off. External entities are refused
 * by a loader installed for the whole process.
 */
#include "zarvikcoreutils/XmlParse.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "draxel/MemoryManager.h"

namespace ZarvikCoreUtils {

namespace {

// Nothing outside the document is ever read, whatever it refers to.
xmlParserInputPtr refuseExternalEntity(const char* /*url*/, const char* /*id*/, xmlParserCtxtPtr /*ctxt*/) {
    return nullptr;
}

void setUpOnce() {
    // call_once lets several threads reach the first parse together; the others wait until the
    // loader is installed.
    static std::once_flag once;
    std::call_once(once, [] {
        draxel::memorymanager::initialiseXmlLibrary();
        xmlSetExternalEntityLoader(refuseExternalEntity);
    });
}

std::string lastError(xmlParserCtxtPtr ctxt) {
    const xmlError* error = xmlCtxtGetLastError(ctxt);
    if (error == nullptr || error->message == nullptr) return "not well-formed";
    // libxml2 ends its messages with a line break, which would split the line number off.
    std::string text = error->message;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::ostringstream out;
    out << text << " (line " << error->line << ")";
    return out.str();
}

}  // namespace

void XmlDocDeleter::operator()(xmlDoc* doc) const {
    if (doc != nullptr) xmlFreeDoc(doc);
}

XmlParseResult parseXml(const char* data, std::size_t size, const XmlParseOptions& options) {
    XmlParseResult result;
    if (data == nullptr || size == 0) {
        result.error = "empty document";
        return result;
    }
    // xmlCtxtReadMemory takes the length as an int, so the size has to fit one whatever maxBytes
    // allows.
    if (size > options.maxBytes || size > static_cast<std::size_t>(INT_MAX)) {
        result.error = "document of " + std::to_string(size) + " bytes exceeds the limit of " +
                       std::to_string(options.maxBytes) + " bytes";
        return result;
    }
    setUpOnce();
    std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)> ctxt(xmlNewParserCtxt(), xmlFreeParserCtxt);
    if (!ctxt) {
        result.error = "out of memory";
        return result;
    }
    int flags = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    if (options.recover) flags |= XML_PARSE_RECOVER;
    if (options.mergeCdata) flags |= XML_PARSE_NOCDATA;
    if (options.dropBlankNodes) flags |= XML_PARSE_NOBLANKS;
    const char* url = options.name.empty() ? nullptr : options.name.c_str();
    result.doc.reset(xmlCtxtReadMemory(ctxt.get(), data, static_cast<int>(size), url, nullptr, flags));
    // With recover on, a document can come back although it is not well-formed; the result then
    // carries both the document and the error.
    result.wellFormed = result.doc != nullptr && ctxt->wellFormed != 0;
    if (!result.wellFormed) {
        result.error = lastError(ctxt.get());
        if (!options.recover) result.doc.reset();
    }
    return result;
}

XmlParseResult parseXml(const std::string& text, const XmlParseOptions& options) {
    return parseXml(text.data(), text.size(), options);
}

XmlParseResult parseXmlFile(const std::string& path, const XmlParseOptions& options) {
    XmlParseResult result;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        result.error = "cannot read '" + path + "': " + std::generic_category().message(errno);
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.error = "'" + path + "' is not a regular file";
        return result;
    }
    // Checked before reading, so an oversized file is not loaded into memory.
    if (static_cast<std::size_t>(info.st_size) > options.maxBytes) {
        result.error = "document of " + std::to_string(info.st_size) + " bytes exceeds the limit of " +
                       std::to_string(options.maxBytes) + " bytes";
        return result;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A failed open sets the stream's fail flag, which shows up here; an empty file passes and is
    // refused by parseXml.
    if (!in.good() && !in.eof()) {
        result.error = "cannot read '" + path + "'";
        return result;
    }
    // The path serves as document name when the caller gave none.
    XmlParseOptions named = options;
    if (named.name.empty()) named.name = path;
    return parseXml(text, named);
}

}  // namespace ZarvikCoreUtils
