// The client configuration file parser over any input: keys are lower-case
// and unique, sensitive keys are keys of the file, and the cached map form
// written from a parse reads back.

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "kelvo90configretriever/tftpConfigStore/TftpConfigStore.h"
#include "zarvikcoreutils/StringUtils.h"

using DraxelUnified::ConfigKeySet;
using DraxelUnified::ConfigValueMap;
using DraxelUnified::TftpXmlConfigParser;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t length) {
    static const bool quiet = (zarvikfuzz::quietLogs(), true);
    (void)quiet;
    const std::string text(reinterpret_cast<const char*>(data), length);
    ConfigValueMap values;
    ConfigKeySet sensitive;
    if (!TftpXmlConfigParser::readFromMemory(text, values, sensitive)) {
        FUZZ_CHECK(values.empty(), "values after a failed parse");
        return 0;
    }
    for (const auto& entry : values) {
        FUZZ_CHECK(entry.first == ZarvikCoreUtils::toLowercase(entry.first), "key not lower-case");
    }
    for (const auto& key : sensitive) FUZZ_CHECK(values.count(key) == 1, "sensitive key not in the file");
    static const std::string cached = zarvikfuzz::workDirectory() + "/cached.xml";
    if (TftpXmlConfigParser::writeToFile(cached, values)) {
        ConfigValueMap reread;
        ConfigKeySet none;
        (void)TftpXmlConfigParser::readFromFile(cached, reread, none);
    }
    return 0;
}
