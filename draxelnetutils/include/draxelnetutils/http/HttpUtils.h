#pragma once
// Text helpers that take URLs apart. They never parse a URL fully: each one
// looks for fixed markers ("://", "//", "/", ":", "[", "]", "."). A user-info
// part ("user:password@") in front of the host is skipped by every helper
// that answers a host or a port.

#include <cstdint>
#include <string>
#include <vector>

namespace draxel {
namespace http {

class HttpUtils {
public:
    // The text before the first "://"; empty when it is missing or at position 0.
    static std::string extractProtocolFromHttpUrl(const std::string& url);
    // The first label of the host name, or an IP address literal whole.
    static std::string extractHostnameFromStr(const std::string& url);
    // The host as written, up to the first ":" or "/".
    static std::string extractFqdnFromStr(const std::string& url);
    // The text after the last "/"; empty when there is none or it ends the URL.
    static std::string extractFilenameFromHttpUrl(const std::string& url);
    // Scheme and authority; the whole URL when it has no path, empty without "//".
    static std::string extractBaseUrlFromHttpUrl(const std::string& url);
    // From the first "/" after the authority to the end; empty when there is none.
    static std::string extractRequestFromHttpUrl(const std::string& url);
    // Whether the authority's host is an IPv6 literal (bracketed or not).
    static bool checkUrlForIpV6(const std::string& url);
    // The host, without brackets for an IPv6 literal.
    static std::string extractHostFromHttpUrl(const std::string& url);
    // The explicit port, 0 when there is none or it cannot be read.
    static std::uint32_t extractPortFromHttpUrl(const std::string& url);
    // Every byte of value 0x80 or more and every blank as "%XX" (upper-case hex).
    static std::string encodeForHttp(const std::string& text);
    // The host without its first label; empty for a single-label host or an
    // IP address literal.
    static std::string extractFullDomainFromHttpUrl(const std::string& url);
    // The proxy of `scheme` ("http" when empty) among entries of the forms
    // "scheme=proxy" and "proxy"; empty when none fits.
    static std::string getProxyFromList(const std::string& scheme, const std::vector<std::string>& proxies);
};

}  // namespace http
}  // namespace draxel
