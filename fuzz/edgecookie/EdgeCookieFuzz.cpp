// The edge rewriting of the cookies a server set. Input lines: the request
// URL, the tokenized segment, an edge URL, then cookie lines (libcurl's
// cookie list form). Whatever the server sent, a rewritten cookie keeps the
// name and the value of the cookie it came from.

#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "draxelnetutils/edge/EdgeUtilsImpl.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zarvikfuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream input(zarvikfuzz::text(data, size));
    std::string requestUrl;
    std::string tokenized;
    std::string edgeUrl;
    std::getline(input, requestUrl);
    std::getline(input, tokenized);
    std::getline(input, edgeUrl);
    std::vector<draxel::common::Cookie> cookies;
    std::set<std::pair<std::string, std::string>> origins;
    for (std::string line; std::getline(input, line);) {
        cookies.emplace_back(line);
        origins.emplace(cookies.back().getName(), cookies.back().getValue());
    }
    using Result = draxel::edge::EdgeUtils::TransformHttpUrlResult;
    const Result transformed({edgeUrl}, tokenized, Result::SUCCESS);
    const draxel::edge::EdgeUtilsImpl utils;
    for (const auto& rewritten : utils.transformHttpCookies(cookies, requestUrl, transformed)) {
        FUZZ_CHECK(!rewritten.isEmpty(), "a rewritten cookie does not parse");
        FUZZ_CHECK(origins.count({rewritten.getName(), rewritten.getValue()}) == 1,
                   "a rewritten cookie changed its name or value");
    }
    return 0;
}
