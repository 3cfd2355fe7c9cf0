// Property files as they are read from disk: the input is the file.

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "zarvikcoreutils/PropertyFileUtil.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zarvikfuzz::quietLogs();
    (void)zarvikfuzz::workDirectory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = zarvikfuzz::workDirectory() + "/input.properties";
    zarvikfuzz::writeFile(path, data, size);
    ZarvikCoreUtils::PropertyFileUtil file(path);
    // Look up the key of every line that has one.
    const std::string text = zarvikfuzz::text(data, size);
    std::string::size_type start = 0;
    while (start < text.size()) {
        std::string::size_type end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        const std::string::size_type colon = line.find(':');
        std::string value;
        if (colon != std::string::npos) (void)file.getValue(line.substr(0, colon), value);
        start = end + 1;
    }
    std::string value;
    (void)file.getValue("", value);
    return 0;
}
