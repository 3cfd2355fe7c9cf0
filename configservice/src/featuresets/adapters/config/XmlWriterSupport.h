#pragma once
// Small pieces shared by the stores that write their settings as XML through
// the libxml2 text writer.

#include <libxml/tree.h>
#include <libxml/xmlwriter.h>

#include <string>
#include <string_view>

namespace DraxelUnified {
namespace ConfigXml {

struct BufferFree {
    void operator()(xmlBuffer* buffer) const {
        if (buffer) xmlBufferFree(buffer);
    }
};
struct WriterFree {
    void operator()(xmlTextWriter* writer) const {
        if (writer) xmlFreeTextWriter(writer);
    }
};

inline const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// The writer names the encoding "UTF-8"; the files have always said "utf-8".
// Runs on pool threads that may still be writing while the process exits: the
// text is a constant without a destructor.
inline void lowerCaseEncodingName(std::string& text) {
    constexpr std::string_view kWritten = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    if (text.compare(0, kWritten.size(), kWritten) == 0) text.replace(30, 5, "utf-8");
}

}  // namespace ConfigXml
}  // namespace DraxelUnified
