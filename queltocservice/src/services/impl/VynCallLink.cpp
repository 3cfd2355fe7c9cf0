/*
 * Takes apart the text that describes a call link: a server address with its query, a host with a
 * port, a dotted version and a count of seconds. The functions keep no state between calls.
 * parseFullServerUrl cuts a link into server and query values and passes each value through
 * urlDecode. It runs neither splitServerName nor isServerPath, so its server and uri come back
 * unchecked.
 */
#include "queltocservice/VynCallLink.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <limits>

#include "draxelnetutils/common/CurlLibrary.h"

namespace DraxelUnified {
namespace vynlink {

bool isServerPath(const std::string& uri) {
    if (uri.empty() || uri[0] != '/') return false;
    // A second slash would make the rest read as a host, so "//a/b" is refused while "/" alone
    // passes.
    if (uri.size() > 1 && uri[1] == '/') return false;
    return std::none_of(uri.begin(), uri.end(), [](char c) {
        // Without the unsigned cast, bytes from 0x80 up could be negative and be refused as
        // control characters.
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F || c == '@' || c == '\\';
    });
}

std::string urlDecode(const std::string& text) {
    if (text.empty()) return text;
    int length = 0;
    char* decoded =
        ::draxel::netutils::curl().easy_unescape(nullptr, text.c_str(), static_cast<int>(text.size()), &length);
    if (decoded == nullptr) return text;
    // Built from the reported length, so a decoded %00 does not cut the value short.
    std::string result(decoded, static_cast<std::size_t>(length));
    ::draxel::netutils::curl().free(decoded);
    return result;
}

// host and port are written only on success. The port defaults to 443, and digits are read up to
// the first other character, so "a:8443x" gives 8443 while "a:" fails.
bool splitServerName(const std::string& name, std::string& host, unsigned& port) {
    static const char kInvalid[] = "~`!@#$%^&*()+={}|\\:;'\"<>,/?";
    const std::size_t colon = name.rfind(':');
    std::string before = name;
    unsigned long value = 443;
    if (colon != std::string::npos) {
        if (colon == 0) return false;
        before = name.substr(0, colon);
        value = 0;
        for (std::size_t i = colon + 1; i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])) != 0;
             ++i) {
            value = std::min<unsigned long>(value * 10 + static_cast<unsigned long>(name[i] - '0'), 0xFFFFFFFFul);
        }
        if (value == 0) return false;
    }
    // The set contains the colon, so "a:b:443" fails here: only the last colon was split off.
    if (before.find_first_of(kInvalid) != std::string::npos) return false;
    host = before;
    port = static_cast<unsigned>(value);
    return true;
}

// Needs four dot-separated parts and ignores further ones. "5.1-x.3.0" gives 5, 1, 3, 0, and a
// part without leading digits counts as 0. On failure the parts already read stay in numbers.
bool parseApiVersion(const std::string& text, unsigned (&numbers)[4]) {
    std::size_t count = 0;
    std::size_t i = 0;
    while (count < 4) {
        while (i < text.size() && text[i] == '.') ++i;
        if (i >= text.size()) break;
        unsigned long value = 0;
        for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0; ++i) {
            value = std::min<unsigned long>(value * 10 + static_cast<unsigned long>(text[i] - '0'), 0xFFFFFFFFul);
        }
        numbers[count++] = static_cast<unsigned>(value);
        while (i < text.size() && text[i] != '.') ++i;
    }
    return count == 4;
}

FullServerUrl parseFullServerUrl(const std::string& url) {
    FullServerUrl parts;
    const std::size_t slashes = url.find("//");
    const std::size_t serverStart = slashes == std::string::npos ? 0 : slashes + 2;
    const std::size_t question = url.rfind('?');
    // A question mark before serverStart would make the subtraction below wrap around.
    const bool hasQuery = question != std::string::npos && question >= serverStart;
    parts.server = url.substr(serverStart, hasQuery ? question - serverStart : std::string::npos);
    if (!hasQuery) return parts;
    const std::string query = url.substr(question + 1);
    std::size_t start = 0;
    while (true) {
        const std::size_t amp = query.find('&', start);
        const std::string piece = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        const std::size_t equals = piece.find('=');
        if (equals != std::string::npos) {
            std::string key = piece.substr(0, equals);
            std::transform(key.begin(), key.end(), key.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            std::string value = piece.substr(equals + 1);
            if (key == "callername") {
                std::string spaced;
                // Plus signs become %20 before decoding, so an escaped plus survives: "A+B%2BC"
                // gives "A B+C". Other keys keep their plus signs.
                for (const char c : value) spaced += c == '+' ? std::string("%20") : std::string(1, c);
                value = spaced;
            }
            value = urlDecode(value);
            if (key == "uri") {
                parts.uri = value;
                parts.hasUri = true;
            } else if (key == "callername") {
                parts.callerName = value;
                parts.hasCallerName = true;
            } else {
                // A repeated key keeps its last value.
                parts.parameters[key] = value;
            }
        }
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    return parts;
}

std::int32_t parseAutoCallSeconds(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    // Accumulated with a ceiling, so that no length of digits overflows.
    constexpr std::int64_t kCeiling = std::int64_t{1} << 32;
    std::int64_t value = 0;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0; ++at) {
        // The ceiling lies beyond the 32-bit range on both sides, so "-9999999999" stops at
        // -4294967296 and is then clamped to the minimum. Text without digits gives 0.
        value = std::min(kCeiling, value * 10 + (text[at] - '0'));
    }
    if (negative) value = -value;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

}  // namespace vynlink
}  // namespace DraxelUnified
