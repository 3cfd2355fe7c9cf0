/*
 * Cuts URLs into their parts with string searches and picks a proxy from a list. For an empty URL
 * the functions log a warning and return an empty string, 0 or false. Those that need the
 * authority first find where it starts, skip any user info, and search from there for the
 * delimiter that ends their part. IPv6 literals contain colons themselves, so the host and port
 * functions test for them before taking a colon as the port mark. The functions keep no state
 * between calls.
 */
#include "draxelnetutils/http/HttpUtils.h"

#include <cctype>
#include <limits>

#include "UrlScan.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/common/UrlParts.h"
#include "draxelnetutils/ip/IpUtils.h"

namespace draxel {
namespace http {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.http");

namespace {

// Where the host begins when the authority starts at `start`: after a
// "userinfo@" part when there is one before the first "/", "?" or "#".
std::string::size_type skipUserInfo(const std::string& url, std::string::size_type start) {
    // One pass up to the end of the authority, keeping the last "@".
    std::string::size_type at = std::string::npos;
    // Stopping at the first "/", "?" or "#" keeps an "@" in the path or query from counting. The
    // last "@" wins: in "a@b@host" the result points at "host".
    for (std::string::size_type i = start; i < url.size(); ++i) {
        const char c = url[i];
        if (c == '/' || c == '?' || c == '#') break;
        if (c == '@') at = i;
    }
    return at == std::string::npos ? start : at + 1;
}

// After "://", or 0 when the URL has none.
std::string::size_type afterScheme(const std::string& url) {
    const std::string::size_type marker = url.find("://");
    return marker == std::string::npos ? 0 : marker + 3;
}

// Two characters after the first "/", or 0 when there is no "/".
std::string::size_type afterDoubleSlash(const std::string& url) {
    const std::string::size_type slash = url.find('/');
    return slash == std::string::npos ? 0 : slash + 2;
}

bool authorityIsIpV6(const std::string& url, std::string::size_type start);

bool urlIsEmpty(const std::string& url) {
    if (!url.empty()) return false;
    DLOG_WARNING(kLog, "url is empty");
    return true;
}

}  // namespace

std::string HttpUtils::extractProtocolFromHttpUrl(const std::string& url) {
    if (urlIsEmpty(url)) return std::string();
    return common::urlScheme(url);
}

std::string HttpUtils::extractHostnameFromStr(const std::string& url) {
    if (urlIsEmpty(url)) return std::string();
    const std::string::size_type start = skipUserInfo(url, afterDoubleSlash(url));
    if (start >= url.size()) return std::string();
    std::string::size_type end = scan::findAny(url, ":/", start);
    if (end == std::string::npos) end = url.size();
    std::string host = url.substr(start, end - start);
    if (ip::IpUtils::isIpAddress(host)) return host;
    return host.substr(0, host.find('.'));
}

std::string HttpUtils::extractFqdnFromStr(const std::string& url) {
    if (urlIsEmpty(url)) return std::string();
    const std::string::size_type start = skipUserInfo(url, afterDoubleSlash(url));
    if (start >= url.size()) return std::string();
    std::string::size_type end = scan::findAny(url, ":/", start);
    if (end == std::string::npos) end = url.size();
    return url.substr(start, end - start);
}

std::string HttpUtils::extractFilenameFromHttpUrl(const std::string& url) {
    if (urlIsEmpty(url)) return std::string();
    const std::string::size_type slash = url.rfind('/');
    if (slash == std::string::npos || slash + 1 >= url.size()) return std::string();
    return url.substr(slash + 1);
}

std::string HttpUtils::extractBaseUrlFromHttpUrl(const std::string& url) {
    if (urlIsEmpty(url)) return std::string();
    const std::string::size_type marker = url.find("//");
    if (marker == std::string::npos) return std::string();
    const std::string::size_type slash = url.find('/', marker + 2);
    if (slash == std::string::npos) return url;
    return url.substr(0, slash);
}

std::string HttpUtils::extractRequestFromHttpUrl(const std::string& url) {
    if (urlIsEmpty(url)) return std::string();
    return common::urlRequest(url);
}

bool HttpUtils::checkUrlForIpV6(const std::string& url) {
    if (urlIsEmpty(url)) return false;
    // User info is skipped first, as the colon in "user:pw@" would otherwise be taken as part of
    // the address.
    return authorityIsIpV6(url, skipUserInfo(url, afterScheme(url)));
}

namespace {

// checkUrlForIpV6() for a URL whose host part begins at `start`.
bool authorityIsIpV6(const std::string& url, std::string::size_type start) {
    if (start >= url.size()) return false;
    std::string::size_type end = url.find('/', start);
    if (end == std::string::npos) end = url.size();
    // Every IPv6 address text holds at least two colons: with fewer, the
    // authority is a name or an IPv4 address (with or without a port).
    std::size_t colons = 0;
    for (std::string::size_type i = start; i < end && colons < 2; ++i) {
        if (url[i] == ':') ++colons;
    }
    if (colons < 2) return false;
    std::string authority = url.substr(start, end - start);
    // A bracketed literal may be followed by ":port"; only the text inside
    // the brackets is the address.
    if (!authority.empty() && authority[0] == '[') {
        // For "[fe80::1]:443" close is 8, so characters 1 to 7 give "fe80::1".
        const std::string::size_type close = authority.find(']');
        if (close != std::string::npos) authority = authority.substr(1, close - 1);
    }
    std::string address;
    for (char c : authority) {
        if (c != '[' && c != ']') address += c;
    }
    return ip::IpUtils::isIpv6Address(address);
}

}  // namespace

std::string HttpUtils::extractHostFromHttpUrl(const std::string& url) {
    if (urlIsEmpty(url)) return std::string();
    std::string::size_type start = skipUserInfo(url, afterScheme(url));
    if (start >= url.size()) return std::string();
    char terminator = ':';
    if (authorityIsIpV6(url, start)) {
        DLOG_INFO(kLog, "URL is IPv6");
        if (url[start] == '[') ++start;
        terminator = ']';
    }
    const char markers[] = {terminator, '/', '\0'};
    std::string::size_type end = scan::findAny(url, markers, start);
    if (end == std::string::npos) end = url.size();
    return url.substr(start, end - start);
}

// Returns 0 when there is no port, when no digit follows the colon and when the number does not
// fit in 32 bits.
std::uint32_t HttpUtils::extractPortFromHttpUrl(const std::string& url) {
    if (urlIsEmpty(url)) return 0;
    std::string::size_type start = skipUserInfo(url, afterScheme(url));
    const std::string::size_type slash = url.find('/', start);
    if (checkUrlForIpV6(url)) {
        const std::string::size_type close = url.find(']', start);
        if (close == std::string::npos || (slash != std::string::npos && slash < close)) return 0;
        start = close + 1;
    }
    const std::string::size_type colon = url.find(':', start);
    // A colon after the first "/" belongs to the path, not to a port.
    if (colon == std::string::npos || (slash != std::string::npos && colon > slash) || colon + 1 >= url.size()) {
        return 0;
    }
    std::uint64_t port = 0;
    std::string::size_type at = colon + 1;
    if (!std::isdigit(static_cast<unsigned char>(url[at]))) return 0;
    for (; at < url.size() && std::isdigit(static_cast<unsigned char>(url[at])); ++at) {
        port = port * 10 + static_cast<std::uint64_t>(url[at] - '0');
        // Tested after each digit, so the 64-bit sum cannot overflow however long the run of
        // digits is.
        if (port > std::numeric_limits<std::uint32_t>::max()) return 0;
    }
    return static_cast<std::uint32_t>(port);
}

// Encodes only spaces and bytes from 0x80 up: a space becomes "%20" and the UTF-8 bytes C3 A9
// become "%C3%A9". A "%" passes unchanged, so text that is already encoded is not encoded twice.
std::string HttpUtils::encodeForHttp(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || byte == ' ') {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0f];
        } else {
            encoded += c;
        }
    }
    return encoded;
}

std::string HttpUtils::extractFullDomainFromHttpUrl(const std::string& url) {
    if (urlIsEmpty(url)) return std::string();
    const std::string host = extractHostFromHttpUrl(url);
    const std::string::size_type dot = host.find('.');
    if (dot == std::string::npos) {
        DLOG_INFO(kLog, "Url is not FQDN");
        return std::string();
    }
    std::string domain = host.substr(dot + 1);
    DLOG_INFO(kLog, "Extracted domain from home Yelt URI is " << domain);
    for (char c : domain) {
        if (std::isalpha(static_cast<unsigned char>(c))) return domain;
    }
    DLOG_INFO(kLog, "Domain contains no letters- assume it is IP address");
    return std::string();
}

// Returns the first entry that fits, without its "key=" part. A key must equal the wanted scheme,
// and so must the scheme of a value with "://"; an entry with neither fits any scheme. For "https"
// the list {"http=p1:80", "p2:80"} gives "p2:80"; an empty scheme means "http" and gives "p1:80".
std::string HttpUtils::getProxyFromList(const std::string& scheme, const std::vector<std::string>& proxies) {
    const std::string wanted = scheme.empty() ? std::string("http") : scheme;
    if (proxies.empty()) {
        DLOG_DEBUG(kLog, "Proxy list empty");
        return std::string();
    }
    for (const std::string& entry : proxies) {
        std::string value = entry;
        const std::string::size_type equals = entry.find('=');
        if (equals != std::string::npos) {
            if (entry.compare(0, equals, wanted) != 0) continue;
            value = entry.substr(equals + 1);
        }
        const std::string::size_type marker = value.find("://");
        if (marker != std::string::npos && value.compare(0, marker, wanted) != 0) continue;
        return value;
    }
    return std::string();
}

}  // namespace http
}  // namespace draxel
