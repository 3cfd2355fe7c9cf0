#pragma once
// Finds the NAT64 prefix in front of a well-known IPv4 address (192.0.0.170
// or 192.0.0.171) embedded in an IPv6 address at an RFC 6052 position.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "draxelnetutils/ip/IpAddress.h"

namespace draxel {
namespace ip {

class Nat64PrefixParser {
public:
    explicit Nat64PrefixParser(const Ipv6Address& address);

    // The prefix bytes (4, 5, 6, 7, 9 or 12 of them); empty when the address
    // holds no well-known address at exactly one allowed position.
    std::vector<std::uint8_t> getPrefix();

    // The pattern to look for at byte `offset`; empty where no prefix may end.
    static std::vector<std::uint8_t> getWKA1SearchVector(std::size_t offset);
    static std::vector<std::uint8_t> getWKA2SearchVector(std::size_t offset);

private:
    Ipv6Address address_;
    std::vector<std::uint8_t> prefix_;
};

}  // namespace ip
}  // namespace draxel
