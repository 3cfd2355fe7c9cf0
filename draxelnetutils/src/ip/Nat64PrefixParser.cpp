#include "draxelnetutils/ip/Nat64PrefixParser.h"

#include <algorithm>

#include "draxellogger/DraxelLogger.h"

namespace draxel {
namespace ip {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.netutils.ip");

namespace {

constexpr std::size_t kAddressLength = 16;
constexpr std::size_t kFullPrefixOffset = 12;

using SearchVector = std::vector<std::uint8_t> (*)(std::size_t);

std::vector<std::uint8_t> searchPattern(std::size_t offset, std::uint8_t last) {
    switch (offset) {
        case 4:
        case 9:
        case 12:
            return {192, 0, 0, last};
        // The pattern spans the reserved octet 8 (always zero); as the
        // well-known addresses carry zero bytes one pattern fits all three.
        case 5:
        case 6:
        case 7:
            return {192, 0, 0, 0, last};
        default:
            // An empty pattern marks an offset where no prefix may end; searchForValidWKA() relies
            // on it to recognise a misplaced address.
            return {};
    }
}

bool matchesAt(const std::vector<std::uint8_t>& bytes, std::size_t offset, const std::vector<std::uint8_t>& pattern) {
    // The size test must come before std::equal, which would read past the end: a four-byte
    // pattern just fits 16 bytes at offset 12, but not at 13.
    if (pattern.empty() || offset + pattern.size() > bytes.size()) return false;
    return std::equal(pattern.begin(), pattern.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

// The one allowed offset of the well-known address, or 0 when it is missing,
// appears twice or stands at an offset where no prefix may end.
std::size_t searchForValidWKA(const std::vector<std::uint8_t>& bytes, SearchVector patterns) {
    const std::vector<std::uint8_t> plain = patterns(kFullPrefixOffset);
    std::size_t found = 0;
    // n is unsigned, so it is tested before it is decremented: the body sees 12 down to 0. Offset
    // 0 has no pattern of its own, so it cannot be a valid match and is free to mean "none".
    for (std::size_t n = kFullPrefixOffset + 1; n-- > 0;) {
        const std::vector<std::uint8_t> pattern = patterns(n);
        if (!pattern.empty()) {
            if (matchesAt(bytes, n, pattern)) {
                if (found != 0) {
                    DLOG_WARNING(
                        kLog, "found a second instance of the WKA at index: " << n << ", treating as an invalid WKA");
                    return 0;
                }
                DLOG_DEBUG(kLog, "WKA found at index: " << n);
                found = n;
            }
        } else if (matchesAt(bytes, n, plain)) {
            DLOG_WARNING(kLog,
                         "found an instance of the WKA at an invalid index: " << n << ", treating as an invalid WKA");
            return 0;
        }
    }
    return found;
}

}  // namespace

Nat64PrefixParser::Nat64PrefixParser(const Ipv6Address& address) : address_(address) {}

std::vector<std::uint8_t> Nat64PrefixParser::getWKA1SearchVector(std::size_t offset) {
    return searchPattern(offset, 170);
}

std::vector<std::uint8_t> Nat64PrefixParser::getWKA2SearchVector(std::size_t offset) {
    return searchPattern(offset, 171);
}

std::vector<std::uint8_t> Nat64PrefixParser::getPrefix() {
    const std::vector<std::uint8_t> bytes = address_.getBytes();
    if (bytes.size() != kAddressLength) {
        DLOG_WARNING(kLog, "Unexpected input of " << bytes.size() << " bytes");
        return {};
    }
    if (!prefix_.empty()) return prefix_;
    DLOG_DEBUG(kLog, "searching for WKA1");
    std::size_t offset = searchForValidWKA(bytes, &Nat64PrefixParser::getWKA1SearchVector);
    // A duplicate or misplaced WKA1 also gives 0, so WKA2 is still tried after one.
    if (offset == 0) {
        DLOG_DEBUG(kLog, "searching for WKA2");
        offset = searchForValidWKA(bytes, &Nat64PrefixParser::getWKA2SearchVector);
    }
    if (offset == 0) return {};
    // A match at offset 12 keeps bytes 0 to 11. Only a found prefix is cached; after a failed
    // search the next call searches again.
    prefix_.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return prefix_;
}

}  // namespace ip
}  // namespace draxel
