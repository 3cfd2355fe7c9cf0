// The who-am-I answer: whatever the body, the user id is a piece of it that
// follows "USERID=" and ends before "'/>".

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "system/WhoAmI.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zarvikfuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    const std::string id = DraxelUnified::getUserNameFromResponse(body);
    if (!id.empty()) {
        FUZZ_CHECK(body.find("USERID=") != std::string::npos, "an id without the marker");
        FUZZ_CHECK(body.find(id + "'/>") != std::string::npos, "an id not followed by the end marker");
    }
    return 0;
}
