// IP address and host-name texts, checked against inet_pton: every text
// inet_pton reads is an address of that family with the same bytes. The
// library asks getaddrinfo for a numeric host, which also takes the older
// IPv4 forms ("127.1", "0x7f000001"; inet_aton reads those) and IPv6 scope
// ids ("fe80::1%1"); nothing else may count as an address.

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "dnsutils/DnsUtils.h"
#include "draxelnetutils/ip/IpAddress.h"
#include "draxelnetutils/ip/IpUtils.h"

using draxel::ip::HostnameValidator;
using draxel::ip::IpAddress;
using draxel::ip::IpUtils;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zarvikfuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 256) return 0;  // no address is longer; getaddrinfo is slow on long names
    const std::string text(zarvikfuzz::text(data, size).c_str());  // the C functions see up to a zero byte

    in_addr v4{};
    in6_addr v6{};
    const bool pton4 = inet_pton(AF_INET, text.c_str(), &v4) == 1;
    const bool pton6 = inet_pton(AF_INET6, text.c_str(), &v6) == 1;
    const bool is4 = IpUtils::isIpv4Address(text);
    const bool is6 = IpUtils::isIpv6Address(text);
    FUZZ_CHECK(!(is4 && is6), "both families");
    FUZZ_CHECK(IpUtils::isIpAddress(text) == (is4 || is6), "isIpAddress disagrees");

    const IpAddress address = IpAddress::createIpAddress(text);
    FUZZ_CHECK(address.isEmpty() == !(is4 || is6) || text.empty(), "createIpAddress disagrees");
    const std::vector<std::uint8_t> bytes = IpAddress(text).getBytes();
    if (pton4) {
        FUZZ_CHECK(is4, "inet_pton reads an IPv4 address the library refuses");
        FUZZ_CHECK(bytes.size() == 4 && std::memcmp(bytes.data(), &v4, 4) == 0, "IPv4 bytes differ from inet_pton");
    } else if (is4) {
        in_addr older{};
        FUZZ_CHECK(inet_aton(text.c_str(), &older) != 0, "an IPv4 address neither inet_pton nor inet_aton reads");
        FUZZ_CHECK(bytes.empty(), "bytes for a text inet_pton refuses");
    }
    if (pton6) {
        FUZZ_CHECK(is6, "inet_pton reads an IPv6 address the library refuses");
        FUZZ_CHECK(bytes.size() == 16 && std::memcmp(bytes.data(), &v6, 16) == 0, "IPv6 bytes differ from inet_pton");
    } else if (is6) {
        FUZZ_CHECK(text.find('%') != std::string::npos, "an IPv6 address inet_pton refuses, without a scope id");
    }
    FUZZ_CHECK(draxel::ip::Ipv4Address::createIpv4Address(text).isEmpty() == !is4 || text.empty(), "IPv4 factory");
    FUZZ_CHECK(draxel::ip::Ipv6Address::createIpv6Address(text).isEmpty() == !is6 || text.empty(), "IPv6 factory");
    FUZZ_CHECK(draxel::dns::DnsUtils::GetIpAddressFamily(text) == (is4   ? AF_INET
                                                                   : is6 ? AF_INET6
                                                                         : 0),
               "DNS family test disagrees");
    (void)draxel::dns::DnsUtils::convertIpToArpaEntry(text);

    // Host names: a valid one takes a port; an address literal is a valid host.
    const bool valid = HostnameValidator::isValidHostname(text);
    if (pton4 || pton6) FUZZ_CHECK(valid, "an address literal is not a valid host");
    const std::string withPort = IpUtils::appendPortToAddress(text, static_cast<std::uint16_t>(8443));
    FUZZ_CHECK(withPort.empty() != valid, "port appended to an invalid host, or refused for a valid one");
    (void)IpUtils::appendPortToAddress(text, static_cast<std::uint32_t>(70000));
    return 0;
}
