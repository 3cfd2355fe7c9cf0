/*
 * Decides whether a text is a numeric IP address or a plain host name, joins hosts with ports and
 * reads a connection's addresses from a libcurl handle. The address checks share numericFamily,
 * which leaves the parsing to getaddrinfo, and the host name check builds on them. Failures come
 * back as false or an empty string.
 */
#include "draxelnetutils/ip/IpUtils.h"

#include <curl/curl.h>
#include <netdb.h>
#include <sys/socket.h>

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/common/CurlLibrary.h"
#include "draxelnetutils/common/UrlParts.h"
#include "draxelnetutils/ip/ScopedWinSockInitialiser.h"

namespace draxel {
namespace ip {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.netutils.ip");

namespace {

// AF_INET or AF_INET6 for a numeric address text, else 0.
int numericFamily(const std::string& text) {
    if (text.empty()) return 0;
    // Windows needs Winsock started before getaddrinfo is called, so this object has to stay in
    // scope around the call.
    ScopedWinSockInitialiser sockets;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Keeps getaddrinfo from asking DNS: a name such as "example.com" fails at once instead of
    // being resolved.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (::getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return 0;
    // Read before the list is freed, as found points into it.
    const int family = found->ai_family;
    ::freeaddrinfo(found);
    return family;
}

std::string getIpAddressStringFromCurl(CURL* handle, CURLINFO info) {
    char* address = nullptr;
    const CURLcode code = netutils::curl().easy_getinfo(handle, info, &address);
    if (code != CURLE_OK) {
        DLOG_WARNING(kLog, "Unable to get IP address information from the Curl handle: " << code);
        return std::string();
    }
    // The text belongs to the curl handle, so it is copied; a null pointer becomes an empty
    // string.
    return address != nullptr ? std::string(address) : std::string();
}

}  // namespace

bool IpUtils::isIpv4Address(const std::string& text) { return numericFamily(text) == AF_INET; }

bool IpUtils::isIpv6Address(const std::string& text) { return numericFamily(text) == AF_INET6; }

bool IpUtils::isIpAddress(const std::string& text) {
    const int family = numericFamily(text);
    return family == AF_INET || family == AF_INET6;
}

std::string IpUtils::appendPortToAddress(const std::string& host, std::uint16_t port) {
    if (!HostnameValidator::isValidHostname(host)) {
        DLOG_WARNING(kLog, "Unable to append a port to the provided address. It is not a valid hostname: " << host);
        return std::string();
    }
    if (port == 0) {
        DLOG_WARNING(kLog, "Unable to append the port to the provided hostname. The port must not be 0");
        return std::string();
    }
    if (isIpv6Address(host)) return "[" + host + "]:" + std::to_string(port);
    return host + ":" + std::to_string(port);
}

std::string IpUtils::appendPortToAddress(const std::string& host, std::uint32_t port) {
    // Checked before the cast, which would wrap: 65616 would turn into port 80. Port 0 is left to
    // the 16-bit overload.
    if (port > 65535) {
        DLOG_WARNING(kLog, "The provided port number is out of range: " << port);
        return std::string();
    }
    return appendPortToAddress(host, static_cast<std::uint16_t>(port));
}

bool IpUtils::getIpAddressesFromCurl(void* curlHandle, std::string& localAddress, std::string& remoteAddress) {
    localAddress.clear();
    remoteAddress.clear();
    if (curlHandle == nullptr) return false;
    CURL* handle = static_cast<CURL*>(curlHandle);
    localAddress = getIpAddressStringFromCurl(handle, CURLINFO_LOCAL_IP);
    remoteAddress = getIpAddressStringFromCurl(handle, CURLINFO_PRIMARY_IP);
    // One known address is enough for true, so a caller has to expect that the other is empty.
    return !localAddress.empty() || !remoteAddress.empty();
}

bool HostnameValidator::isValidHostname(const std::string& text) {
    if (text.empty()) return false;
    if (!common::urlScheme(text).empty()) return false;
    // With a scheme in front, the text is parsed as what follows it in a URL. A request part means
    // that it holds more than a host.
    if (!common::urlRequest("http://" + text).empty()) return false;
    // A colon is accepted only in an IPv6 address: "::1" passes, "example.com:80" and the
    // bracketed "[::1]" do not.
    return IpUtils::isIpv6Address(text) || text.find(':') == std::string::npos;
}

}  // namespace ip
}  // namespace draxel
