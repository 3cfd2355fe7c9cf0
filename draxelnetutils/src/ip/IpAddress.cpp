/*
 * Holds IP addresses as text and works out their binary form on demand. The create functions ask
 * IpUtils whether the text is a numeric address of the wanted family and give an empty object if
 * it is not, so callers test for emptiness.
 */
#include "draxelnetutils/ip/IpAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/ip/IpUtils.h"

namespace draxel {
namespace ip {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.netutils.ip");

IpAddress IpAddress::createIpAddress(const std::string& address) {
    if (IpUtils::isIpAddress(address)) return IpAddress(address);
    return IpAddress();
}

bool IpAddress::isIpv4Address() const { return IpUtils::isIpv4Address(address_); }

bool IpAddress::isIpv6Address() const { return IpUtils::isIpv6Address(address_); }

std::vector<std::uint8_t> IpAddress::getBytes() const {
    // Converted on first use and kept. A failed conversion leaves the cache empty, so the next
    // call tries again.
    if (bytes_.empty() && !address_.empty()) {
        if (isIpv4Address()) {
            in_addr addr{};
            const int result = ::inet_pton(AF_INET, address_.c_str(), &addr);
            // The family check uses getaddrinfo, which can accept forms that inet_pton refuses,
            // such as "127.1"; the result is then empty.
            if (result == 1) {
                const auto* raw = reinterpret_cast<const std::uint8_t*>(&addr.s_addr);
                bytes_.assign(raw, raw + 4);
            } else {
                DLOG_ERROR(kLog, "inet_pton unable to populate sockAddr.sin_addr, pton_retval: " << result);
            }
        } else if (isIpv6Address()) {
            in6_addr addr{};
            const int result = ::inet_pton(AF_INET6, address_.c_str(), &addr);
            if (result == 1) {
                bytes_.assign(addr.s6_addr, addr.s6_addr + 16);
            } else {
                DLOG_ERROR(kLog, "inet_pton unable to populate sockAddr.sin6_addr, pton_retval: " << result);
            }
        }
    }
    return bytes_;
}

std::ostream& operator<<(std::ostream& out, const IpAddress& address) {
    if (address.isEmpty()) return out << "(empty)";
    return out << address.getAddress();
}

Ipv4Address Ipv4Address::createIpv4Address(const std::string& address) {
    if (IpUtils::isIpv4Address(address)) return Ipv4Address(address);
    return Ipv4Address();
}

Ipv6Address Ipv6Address::createIpv6Address(const std::string& address) {
    if (IpUtils::isIpv6Address(address)) return Ipv6Address(address);
    return Ipv6Address();
}

}  // namespace ip
}  // namespace draxel
