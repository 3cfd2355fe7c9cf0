// One cookie line of libcurl's cookie list (seven tab-separated fields).

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "draxelnetutils/common/Cookie.h"

// Parses a line into a cookie, then parses that cookie's raw format again and expects an equal
// cookie.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zarvikfuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string line = zarvikfuzz::text(data, size);
    draxel::common::Cookie cookie(line);
    if (!cookie.isEmpty()) {
        // Cookies are kept one per line, so a CR or LF inside one would split it when the list is
        // read back.
        FUZZ_CHECK(cookie.getRawFormat().find_first_of("\r\n") == std::string::npos, "a line break was kept");
        draxel::common::Cookie again(cookie.getRawFormat());
        FUZZ_CHECK(again == cookie, "a parsed cookie does not parse to itself");
        (void)cookie.getValue();
    }
    return 0;
}
