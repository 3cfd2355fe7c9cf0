// The URL helpers, on URLs from servers, configuration and the user.

#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "draxelnetutils/http/HttpUtils.h"

using draxel::http::HttpUtils;

// Runs one text through the URL helpers, first as a URL and then as a comma-separated proxy list.
// Most results are dropped, as those calls only have to return; the host's length and the encoded
// bytes are checked.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zarvikfuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string url = zarvikfuzz::text(data, size);
    (void)HttpUtils::extractProtocolFromHttpUrl(url);
    (void)HttpUtils::extractHostnameFromStr(url);
    (void)HttpUtils::extractFqdnFromStr(url);
    (void)HttpUtils::extractFilenameFromHttpUrl(url);
    (void)HttpUtils::extractBaseUrlFromHttpUrl(url);
    (void)HttpUtils::extractRequestFromHttpUrl(url);
    (void)HttpUtils::checkUrlForIpV6(url);
    (void)HttpUtils::extractFullDomainFromHttpUrl(url);
    const std::string host = HttpUtils::extractHostFromHttpUrl(url);
    FUZZ_CHECK(host.size() <= url.size(), "host longer than the URL");
    // The number after the host's ":" as read (32 bits; callers judge the range).
    (void)HttpUtils::extractPortFromHttpUrl(url);
    const std::string encoded = HttpUtils::encodeForHttp(url);
    for (const char c : encoded) {
        // Without the cast, a byte from 0x80 up would be negative where char is signed and would
        // pass the comparison.
        FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80 && c != ' ', "encoded text keeps a byte it must encode");
    }

    // The text as a proxy list "a,b,c".
    std::vector<std::string> proxies;
    std::string::size_type start = 0;
    for (std::string::size_type comma = url.find(','); comma != std::string::npos; comma = url.find(',', start)) {
        proxies.push_back(url.substr(start, comma - start));
        start = comma + 1;
    }
    // The piece after the last comma has no comma to end it, so it is added here: "a,,b" gives
    // "a", "" and "b", and empty text gives one empty entry.
    proxies.push_back(url.substr(start));
    (void)HttpUtils::getProxyFromList("https", proxies);
    (void)HttpUtils::getProxyFromList("", proxies);
    return 0;
}
