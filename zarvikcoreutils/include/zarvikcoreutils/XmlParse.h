#pragma once
// The one entry point through which the library parses XML. Every document is
// parsed with fixed, safe options: nothing is fetched from the network, no
// DTD or external entity is loaded (a document that refers to one parses
// without it), entities are not expanded beyond libxml2's built-in limits,
// and input larger than a cap is refused before parsing. Recovery from
// malformed input happens only when the caller asks for it. Documents are
// allocated through the library's allocator (see draxel/MemoryManager.h).
//
// May be called on any thread; each call uses its own parser context.

#include <libxml/tree.h>

#include <cstddef>
#include <memory>
#include <string>

namespace ZarvikCoreUtils {

struct XmlDocDeleter {
    void operator()(xmlDoc* doc) const;
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocDeleter>;

// Default cap on a document's size: far above any configuration, cache or
// server answer the library reads, far below what would exhaust memory.
constexpr std::size_t kDefaultXmlMaxBytes = std::size_t{16} * 1024 * 1024;

struct XmlParseOptions {
    std::size_t maxBytes = kDefaultXmlMaxBytes;
    // Build a tree from malformed input as far as libxml2 can; the result
    // then says wellFormed == false.
    bool recover = false;
    // Merge CDATA sections into text nodes.
    bool mergeCdata = false;
    // Drop whitespace-only text nodes.
    bool dropBlankNodes = false;
    // Name of the document in libxml2's messages and as its base URL (never
    // fetched). Empty: none.
    std::string name;
};

struct [[nodiscard]] XmlParseResult {
    XmlDocPtr doc;  // null on failure
    // Whether the input was well-formed. With recover, doc may be set while
    // this is false.
    bool wellFormed = false;
    // Why the parse failed or was recovered ("" when it was well-formed).
    std::string error;

    explicit operator bool() const { return doc != nullptr; }
};

XmlParseResult parseXml(const char* data, std::size_t size, const XmlParseOptions& options = {});
XmlParseResult parseXml(const std::string& text, const XmlParseOptions& options = {});
// Reads and parses a file. A missing or unreadable file, or one over the cap,
// gives a null document and the reason.
XmlParseResult parseXmlFile(const std::string& path, const XmlParseOptions& options = {});

}  // namespace ZarvikCoreUtils
