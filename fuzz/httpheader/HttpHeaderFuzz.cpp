// A response header line as libcurl hands it over ("Name: value").

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "draxelnetutils/http/CurlHttpUtils.h"

// Passes one line to the header splitter and to the TLS version and cipher readers, which get the
// whole line too.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zarvikfuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string line = zarvikfuzz::text(data, size);
    const auto pair = draxel::http::CurlHttpUtils::buildHeaderPair(line);
    // For the 4-byte line "A: b", name and value together may hold at most 4 bytes.
    FUZZ_CHECK(pair.first.size() + pair.second.size() <= line.size(), "a header grew");
    (void)draxel::http::CurlHttpUtils::getSslVersion(line);
    (void)draxel::http::CurlHttpUtils::getCipherSuite(line);
    return 0;
}
