#pragma once
// IP address texts with their bytes.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace draxel {
namespace ip {

// A value holding an address text as given and, once asked for, its bytes.
// Not to be shared between threads while getBytes() may fill the cache.
class IpAddress {
public:
    IpAddress() = default;
    // Stores the text without checking it.
    explicit IpAddress(const std::string& address) : address_(address) {}
    virtual ~IpAddress() = default;
    IpAddress(const IpAddress&) = default;
    IpAddress& operator=(const IpAddress&) = default;

    // An address of the text when it is an IPv4 or IPv6 address, else an empty one.
    static IpAddress createIpAddress(const std::string& address);

    const std::string& getAddress() const { return address_; }
    bool isEmpty() const { return address_.empty(); }
    bool isIpv4Address() const;
    bool isIpv6Address() const;
    // 4 bytes for IPv4, 16 for IPv6, in network order; empty for any other text.
    std::vector<std::uint8_t> getBytes() const;

    // Exact text comparison, no normalisation.
    bool operator==(const IpAddress& other) const { return address_ == other.address_; }
    bool operator!=(const IpAddress& other) const { return !(*this == other); }

private:
    mutable std::vector<std::uint8_t> bytes_;
    std::string address_;
};

// The text, or "(empty)".
std::ostream& operator<<(std::ostream& out, const IpAddress& address);

class Ipv4Address : public IpAddress {
public:
    Ipv4Address() = default;
    explicit Ipv4Address(const std::string& address) : IpAddress(address) {}
    // Only IPv4 texts; any other gives an empty address.
    static Ipv4Address createIpv4Address(const std::string& address);
};

class Ipv6Address : public IpAddress {
public:
    Ipv6Address() = default;
    explicit Ipv6Address(const std::string& address) : IpAddress(address) {}
    // Only IPv6 texts; any other gives an empty address.
    static Ipv6Address createIpv6Address(const std::string& address);
};

}  // namespace ip
}  // namespace draxel
