// NAT64 prefixes read from the IPv6 addresses a DNS64 server answers for its
// well-known name: 16 input bytes are an address, shorter input is text.

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "draxelnetutils/ip/IpAddress.h"
#include "draxelnetutils/ip/Nat64PrefixParser.h"

// Turns the input into one IPv6 address text, has the parser derive a prefix from it, and checks
// the prefix's length and, for 16-byte input, its bytes against the address.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zarvikfuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text;
    if (size == 16) {
        char buffer[INET6_ADDRSTRLEN];
        if (inet_ntop(AF_INET6, data, buffer, sizeof buffer) == nullptr) return 0;
        text = buffer;
    } else {
        // Going through c_str() ends the text at its first zero byte.
        text = zarvikfuzz::text(data, size).c_str();
    }
    draxel::ip::Nat64PrefixParser parser(draxel::ip::Ipv6Address::createIpv6Address(text));
    const std::vector<std::uint8_t> prefix = parser.getPrefix();
    const std::size_t n = prefix.size();
    // The length counts the bytes before the embedded IPv4 address: a 64-bit prefix gives 9, not
    // 8, because octet 8 is reserved. Zero means no prefix.
    FUZZ_CHECK(n == 0 || n == 4 || n == 5 || n == 6 || n == 7 || n == 9 || n == 12,
               "prefix of a length RFC 6052 has no place for");
    if (n != 0 && size == 16) FUZZ_CHECK(std::memcmp(prefix.data(), data, n) == 0, "prefix is not the address's start");
    // Offsets 16 to 19 lie past a 16-byte address.
    for (std::size_t offset = 0; offset < 20; ++offset) {
        (void)draxel::ip::Nat64PrefixParser::getWKA1SearchVector(offset);
        (void)draxel::ip::Nat64PrefixParser::getWKA2SearchVector(offset);
    }
    return 0;
}
