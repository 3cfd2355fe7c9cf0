// The library's one XML entry point, with each of its options.

#include <libxml/tree.h>

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "zarvikcoreutils/XmlParse.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zarvikfuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The options come from the low four bits of the first byte, which also stays in the parsed
    // text: '<' is 60, binary 111100, so it drops blank nodes and caps the size at 64 bytes,
    // without recover or CDATA merging.
    const unsigned variant = size == 0 ? 0 : data[0];
    ZarvikCoreUtils::XmlParseOptions options;
    options.recover = (variant & 1) != 0;
    options.mergeCdata = (variant & 2) != 0;
    options.dropBlankNodes = (variant & 4) != 0;
    options.maxBytes = (variant & 8) != 0 ? 64 : ZarvikCoreUtils::kDefaultXmlMaxBytes;
    ZarvikCoreUtils::XmlParseResult result =
        ZarvikCoreUtils::parseXml(reinterpret_cast<const char*>(data), size, options);
    FUZZ_CHECK(!result.wellFormed || result.doc != nullptr, "well-formed without a document");
    FUZZ_CHECK(options.recover || result.wellFormed || result.doc == nullptr, "a malformed document without recover");
    FUZZ_CHECK(result.wellFormed == result.error.empty(), "error text and well-formedness disagree");
    FUZZ_CHECK(size <= options.maxBytes || result.doc == nullptr, "a document over the cap");
    if (result.doc) {
        xmlChar* dumped = nullptr;
        int length = 0;
        // Dumping walks the tree that was built, so damage in its nodes can show up here. The
        // buffer comes from libxml2 and needs xmlFree(), which accepts the null left by a failed
        // dump.
        xmlDocDumpMemory(result.doc.get(), &dumped, &length);
        xmlFree(dumped);
    }
    (void)ZarvikCoreUtils::parseXml(zarvikfuzz::text(data, size));
    return 0;
}
