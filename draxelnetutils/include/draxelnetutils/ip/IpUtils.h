#pragma once
// Address text tests, port appending and the addresses of a libcurl handle.

#include <cstdint>
#include <string>

namespace draxel {
namespace ip {

class IpUtils {
public:
    // By the family getaddrinfo reports for the text as a numeric host.
    static bool isIpv4Address(const std::string& text);
    static bool isIpv6Address(const std::string& text);
    static bool isIpAddress(const std::string& text);

    // "host:port", or "[host]:port" for an IPv6 literal; empty when the host
    // is not a valid host name or the port is 0 (or, for the 32-bit form,
    // above 65535).
    static std::string appendPortToAddress(const std::string& host, std::uint16_t port);
    static std::string appendPortToAddress(const std::string& host, std::uint32_t port);

    // The local and the connected-to address of a libcurl easy handle; true
    // when at least one is known. A null handle gives two empty texts.
    static bool getIpAddressesFromCurl(void* curlHandle, std::string& localAddress, std::string& remoteAddress);
};

// Accepts host names and address literals without scheme, path or port.
class HostnameValidator {
public:
    static bool isValidHostname(const std::string& text);
};

}  // namespace ip
}  // namespace draxel
