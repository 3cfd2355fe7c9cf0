// The configuration XML format (server configuration and cache documents),
// and the cache document written from what was read.

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "configservice/XmlConfigParser.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zarvikfuzz::quietLogs();
    (void)zarvikfuzz::workDirectory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    DraxelUnified::ConfigValueMap keys;
    DraxelUnified::XmlSensitiveKeys sensitive;
    if (!DraxelUnified::XmlConfigParser::readFromMemory(zarvikfuzz::text(data, size), keys, sensitive)) return 0;
    // What was read can be written as a cache document, and that reads again.
    std::string document;
    if (DraxelUnified::XmlConfigParser::buildCacheDocument(keys, sensitive, document)) {
        DraxelUnified::ConfigValueMap again;
        DraxelUnified::XmlSensitiveKeys againSensitive;
        FUZZ_CHECK(DraxelUnified::XmlConfigParser::readFromMemory(document, again, againSensitive),
                   "a written cache document does not read");
    }
    return 0;
}
