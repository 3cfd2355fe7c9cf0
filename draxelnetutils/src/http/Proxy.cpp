/*
 * Works out which proxy a URL should use on Android, decides whether a host skips the proxy, and
 * renders proxy settings for logs. A resolver asks its configuration reader, which consults
 * environment variables or the Java side and fills a Proxy; the resolver remembers the answer for
 * the last URL and then applies the usage policy to it. The remembered URL, the Proxy and the
 * reader are shared state behind one mutex. The bypass check stands apart: its list is split into
 * tokens on construction, and each query walks them until one matches the host.
 */
#include "draxelnetutils/http/Proxy.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
// GCC 12 reports a false "may be used uninitialized" inside <regex> when
// optimising with the sanitizers on.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#include <sstream>

#include "SystemProxy.h"
#include "UrlScan.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/http/HttpUtils.h"
#include "draxelnetutils/http/SystemProxyUsagePolicy.h"
#include "draxelnetutils/http/android/ProxyJniBridge.h"

namespace draxel {
namespace http {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.http");

void lowerCaseInPlace(std::string& text) {
    for (char& c : text) {
        // Lower-case letters, digits, dots and dashes are their own lower
        // case in every locale; only the others need the locale's answer.
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-') continue;
        // std::tolower is undefined for negative values other than EOF, so a char above 127 must
        // pass through unsigned char first.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
}

// `out` becomes `text` without leading and trailing blanks, in lower case;
// its buffer is reused.
void assignTrimmedLowerCase(std::string& out, const std::string& text) {
    // Only the space character counts as blank here; text made of nothing but spaces, or empty
    // text, leaves `out` empty.
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        out.clear();
        return;
    }
    const std::size_t last = text.find_last_not_of(' ');
    out.assign(text, first, last - first + 1);
    lowerCaseInPlace(out);
}

// `from` must not be empty, since an empty string is found at every position and the loop would
// not end.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Stepping over the inserted text matters when `to` contains `from`: after "." becomes
        // "\.", searching from the old position would find the same dot again.
        pos += to.size();
    }
}

// Whether `host` matches `pattern` whole, "*" standing for any run of
// characters: the same answer as the regular expression the token turns into
// when the token holds no other pattern character.
bool globMatch(const std::string& pattern, const std::string& host) {
    // Quick answers first: without a star the two must be equal; with one,
    // the text before the first star must begin the host and the text after
    // the last star end it, without overlapping.
    const std::size_t first = pattern.find('*');
    if (first == std::string::npos) return pattern == host;
    const std::size_t last = pattern.rfind('*');
    const std::size_t tail = pattern.size() - last - 1;
    // The length check has to come first, as it keeps host.size() - tail from wrapping below zero.
    // It also rejects overlaps: "a*a" needs 1 + 1 characters, so the host "a" fails.
    if (first + tail > host.size() || host.compare(0, first, pattern, 0, first) != 0 ||
        host.compare(host.size() - tail, tail, pattern, last + 1, tail) != 0) {
        return false;
    }
    // Greedy scan with one point of return. For "a*bc" and "abbc", the star first takes nothing
    // and "b" matches, but "c" meets the second "b"; the scan goes back to just after the star,
    // lets it take one character, and then "bc" matches the end.
    std::size_t p = 0, h = 0, star = std::string::npos, resume = 0;
    while (h < host.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = h;
        } else if (p < pattern.size() && pattern[p] == host[h]) {
            ++p;
            ++h;
        } else if (star != std::string::npos) {
            // Only the latest star is retried, because giving an earlier star more characters
            // could not open a match that the latest one cannot reach.
            p = star + 1;
            h = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The host is used up here, so any pattern text left after the trailing stars means no match.
    return p == pattern.size();
}

// Tells isProxyRequired whether a token needs the regular expression engine. "." and "*" don't
// count because globMatch handles them, and characters in neither list, such as "_" or ":", are
// literal either way.
bool hasOtherPatternCharacters(const std::string& token) {
    // Most characters of a token are letters, digits, dots and stars: one
    // compare for them instead of one per pattern character.
    for (const char c : token) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '*' || c == '-') continue;
        for (const char special : {'^', '$', '\\', '+', '?', '(', ')', '[', ']', '{', '}', '|', '/'}) {
            if (c == special) return true;
        }
    }
    return false;
}

// An environment variable, or empty when it is unset or empty.
std::string environment(const char* name) {
    // The value is copied at once, since the pointer from getenv may stop being valid when the
    // environment changes.
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// HttpUtils::getProxyFromList(scheme, {"http=" + server, "https=" + server})
// for a server that is not empty, without building the list.
std::string proxyForScheme(const std::string& scheme, const std::string& server) {
    // A URL without a scheme is treated as http; a scheme other than http or https gets no proxy.
    const std::string wanted = scheme.empty() ? std::string("http") : scheme;
    if (wanted != "http" && wanted != "https") return std::string();
    const std::size_t marker = server.find("://");
    if (marker != std::string::npos && server.compare(0, marker, wanted) != 0) return std::string();
    return server;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, ProxyType::Type type) {
    switch (type) {
        case ProxyType::HTTP:
            return out << "HTTP";
        case ProxyType::HTTP_1_0:
            return out << "HTTP 1.0";
        case ProxyType::SOCKS4:
            return out << "SOCKS 4";
        case ProxyType::SOCKS4A:
            return out << "SOCKS 4A";
        case ProxyType::SOCKS5:
            return out << "SOCKS 5";
        case ProxyType::SOCKS5_HOSTNAME:
            return out << "SOCKS 5 HOSTNAME";
    }
    // Reached only by a value that matches no enumerator, which is printed as its number.
    return out << static_cast<std::int32_t>(type);
}

std::ostream& operator<<(std::ostream& out, ProxyAuthentication::Type type) {
    switch (type) {
        case ProxyAuthentication::ANY:
            return out << "ANY";
        case ProxyAuthentication::BASIC:
            return out << "BASIC";
        case ProxyAuthentication::DIGEST:
            return out << "DIGEST";
        case ProxyAuthentication::NTLM:
            return out << "NTLM";
    }
    return out << static_cast<std::int32_t>(type);
}

// ---- Proxy ----

std::string loggableProxyUrl(const std::string& url) {
    const std::size_t scheme = url.find("://");
    const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const std::size_t end = scan::findAny(url, "/?#", start);
    const std::size_t at = url.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at == std::string::npos || at < start) return url;
    return url.substr(0, start) + "*****" + url.substr(at);
}

// serverSet_ becomes true even for an empty url, which is what getHttpProxyForUrl passes when it
// finds no proxy.
void Proxy::setProxyServer(std::string url, ProxyType::Type type) {
    url_ = std::move(url);
    type_ = type;
    serverSet_ = true;
}

void Proxy::setAuthentication(const std::string& userName, const SecureString& password,
                              ProxyAuthentication::Type type) {
    userName_ = userName;
    password_ = password;
    authType_ = type;
}

void Proxy::setBypassList(std::string list) { bypassList_ = std::move(list); }

// Text meant for logs: the user name and password appear as a fixed mask that doesn't show their
// length, and only when they are set. The bypass list line is written even when the list is empty.
std::string Proxy::serialize() const {
    std::ostringstream out;
    out << "[proxy]\n";
    if (!url_.empty()) out << "Server: " << loggableProxyUrl(url_) << "\n";
    if (!userName_.empty()) out << "Username: *****\n";
    if (!password_.empty()) out << "Password: *****\n";
    out << "\t[bypass list]: " << bypassList_ << "\n";
    return out.str();
}

// ---- ProxyBypassReader ----

ProxyBypassReader::ProxyBypassReader(const std::string& bypassList) : bypassList_(bypassList) { setBypassListTokens(); }

ProxyBypassReader::~ProxyBypassReader() = default;

std::vector<std::string> ProxyBypassReader::getBypassListTokens() const { return tokens_; }

// Appends to tokens_ without clearing it, so it is meant to run once, from the constructor. Runs
// of separators yield no empty tokens.
void ProxyBypassReader::setBypassListTokens() {
    std::size_t separators = 0;
    for (const char c : bypassList_) separators += (c == ';' || c == ',' || c == ' ') ? 1 : 0;
    // A list with n separators holds at most n + 1 tokens, so push_back needn't reallocate.
    // "a.com;, b.com" reserves 4 and stores 2.
    tokens_.reserve(tokens_.size() + separators + 1);
    std::size_t pos = 0;
    while (pos < bypassList_.size()) {
        const std::size_t start = scan::findNotAny(bypassList_, ";, ", pos);
        if (start == std::string::npos) break;
        std::size_t end = scan::findAny(bypassList_, ";, ", start);
        if (end == std::string::npos) end = bypassList_.size();
        tokens_.push_back(bypassList_.substr(start, end - start));
        pos = end;
    }
}

bool ProxyBypassReader::isLegacyWildcardMatch(const std::string& token, const std::string& host,
                                              std::size_t& position) {
    // The token must be strictly shorter, so that position - 1 stays a valid index; a host equal
    // to the token is left to the whole-host match in isProxyRequired.
    if (token.empty() || token.size() >= host.size()) return false;
    position = host.size() - token.size();
    return host.compare(position, token.size(), token) == 0 && host[position - 1] == '.';
}

// Returns false as soon as one token covers the host, and true when none does or when there is
// nothing to compare. The host is taken by value so that it can be lowered in place.
bool ProxyBypassReader::isProxyRequired(std::string host) {
    if (host.empty()) {
        DLOG_WARNING(kLog, "Hostname is empty, default to using the proxy");
        return true;
    }
    if (tokens_.empty()) {
        DLOG_INFO(kLog, "Bypass List is empty, default to using the proxy");
        return true;
    }
    lowerCaseInPlace(host);
    bool required = true;
    std::string token;
    for (const auto& raw : tokens_) {
        assignTrimmedLowerCase(token, raw);
        std::size_t position = 0;
        if (isLegacyWildcardMatch(token, host, position)) {
            DLOG_DEBUG(kLog, "Match found comparing token: \"" << token << "\" and hostname: \"" << host
                                                               << "\" at position: " << position);
            required = false;
            break;
        }
        // The token as a regular expression: "." literal, "*" any run.
        const auto asPattern = [&token] {
            std::string pattern = token;
            // Dots must be escaped before stars are expanded, or the dot in the new ".*" would be
            // escaped too. "*.lan" becomes "*\.lan" and then ".*\.lan".
            replaceAll(pattern, ".", "\\.");
            replaceAll(pattern, "*", ".*");
            return pattern;
        };
        if (!hasOtherPatternCharacters(token)) {
            if (globMatch(token, host)) {
                DLOG_INFO(kLog, "Host: " << host << ", matched token: " << asPattern());
                required = false;
                break;
            }
            continue;
        }
        const std::string pattern = asPattern();
        try {
            // Other pattern characters keep their regular expression meaning: "host[12].lan"
            // becomes "host[12]\.lan" and matches "host1.lan". A malformed token makes the
            // constructor throw; it is then logged and skipped, and the remaining tokens are still
            // tried.
            const std::regex expression(pattern, std::regex::ECMAScript);
            if (std::regex_match(host, expression)) {
                DLOG_INFO(kLog, "Host: " << host << ", matched token: " << pattern);
                required = false;
                break;
            }
        } catch (const std::exception&) {
            DLOG_WARNING(kLog, "Regex failed: " << pattern);
        }
    }
    DLOG_DEBUG(kLog, "proxyRequired: " << required);
    return required;
}

// ---- HttpProxyConfigurationReader ----

HttpProxyConfigurationReader::~HttpProxyConfigurationReader() = default;

// Always returns a Proxy object; having no proxy is expressed by an empty server, not by a null
// pointer.
std::shared_ptr<Proxy> HttpProxyConfigurationReader::getHttpProxyForUrl(const std::string& url) const {
    const std::string server = environment("http-proxy");
    std::string bypass = environment("http-proxy-bypass");
    const char* pac = std::getenv("proxy-pac");
    std::string chosen;
    // A non-empty "proxy-pac" takes precedence over "http-proxy". If its lookup returns nothing,
    // `chosen` stays empty and the server variable isn't used as a fallback.
    if (pac != nullptr && *pac != '\0') {
        const std::vector<std::string> answer = getProxy_NetUtil(url);
        if (!answer.empty()) chosen = answer.front();
        DLOG_DEBUG(kLog, "Pac - Android Relevant proxy for is '" << chosen << "'");
    } else {
        const std::string scheme = HttpUtils::extractProtocolFromHttpUrl(url);
        chosen = server.empty() ? HttpUtils::getProxyFromList(scheme, {}) : proxyForScheme(scheme, server);
        DLOG_DEBUG(kLog, "Other - Android Relevant proxy for URL scheme " << scheme << " is '" << chosen << "'");
    }
    auto proxy = std::make_shared<Proxy>();
    proxy->setProxyServer(std::move(chosen), ProxyType::HTTP);
    if (!bypass.empty()) proxy->setBypassList(std::move(bypass));
    return proxy;
}

// ---- SystemProxyResolver ----

SystemProxyResolver::SystemProxyResolver()
    : common::PolicyDriven(true), reader_(std::make_shared<HttpProxyConfigurationReader>()) {}

SystemProxyResolver::~SystemProxyResolver() = default;

// Takes the same lock as resolveSystemProxy, so a swap waits for a lookup in progress. A null
// reader is accepted; new lookups then yield a default Proxy.
void SystemProxyResolver::setHttpProxyConfigurationReader(std::shared_ptr<HttpProxyConfigurationReader> reader) {
    ScopedLock lock(mutex_);
    reader_ = std::move(reader);
}

std::shared_ptr<Proxy> SystemProxyResolver::resolveSystemProxy(const std::string& url) {
    std::shared_ptr<Proxy> result;
    {
        ScopedLock lock(mutex_);
        // Only the latest URL is remembered, so alternating between two URLs asks the reader every
        // time. The lookup runs under the lock, and other callers wait for it.
        if (!cacheValid_ || url != cachedUrl_) {
            cacheValid_ = true;
            cachedUrl_ = url;
            cachedProxy_ = reader_ ? reader_->getHttpProxyForUrl(url) : std::make_shared<Proxy>();
        }
        // The pointer is copied under the lock so that the policy can run after the lock is
        // released.
        result = cachedProxy_;
    }
    // Runs on every call, including cache hits, so the policy in force now applies even to a
    // remembered proxy.
    enforceSystemProxyUsage(getPolicy(common::Policy::PolicyNature::SYSTEM_PROXY_USAGE).get(), result);
    return result;
}

// Failure here is only logged, so the caller goes on with the proxy as it stands. The null test
// comes before the type test because dynamic_cast gives null for a null policy as well, and the
// two cases have different messages.
void enforceSystemProxyUsage(const common::Policy* policy, std::shared_ptr<Proxy>& proxy) {
    const auto* usage = dynamic_cast<const SystemProxyUsagePolicy*>(policy);
    if (policy == nullptr) {
        DLOG_WARNING(kLog, "SystemProxyUsagePolicy is null and has not been enforced.");
    } else if (usage == nullptr) {
        DLOG_WARNING(kLog, "System Proxy Usage policy not available.");
    } else if (usage->enforce(proxy) != common::Policy::PolicyEnforcingResult::SUCCESS) {
        DLOG_WARNING(kLog, "System Proxy Usage Policy enforcement failed and policy is to be ignored.");
    }
}

}  // namespace http
}  // namespace draxel
