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

#include "UrlScan.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/http/HttpUtils.h"
#include "draxelnetutils/http/SystemProxyUsagePolicy.h"
#include "draxelnetutils/http/android/ProxyJniBridge.h"

namespace draxel {
namespace http {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.http");

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trimBlanks(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    const std::size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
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
    if (first + tail > host.size() || host.compare(0, first, pattern, 0, first) != 0 ||
        host.compare(host.size() - tail, tail, pattern, last + 1, tail) != 0) {
        return false;
    }
    std::size_t p = 0, h = 0, star = std::string::npos, resume = 0;
    while (h < host.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = h;
        } else if (p < pattern.size() && pattern[p] == host[h]) {
            ++p;
            ++h;
        } else if (star != std::string::npos) {
            p = star + 1;
            h = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool hasOtherPatternCharacters(const std::string& token) {
    return scan::findAny(token, "^$\\+?()[]{}|/") != std::string::npos;
}

// An environment variable, or empty when it is unset or empty.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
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

void Proxy::setProxyServer(const std::string& url, ProxyType::Type type) {
    url_ = url;
    type_ = type;
    serverSet_ = true;
}

void Proxy::setAuthentication(const std::string& userName, const SecureString& password,
                              ProxyAuthentication::Type type) {
    userName_ = userName;
    password_ = password;
    authType_ = type;
}

void Proxy::setBypassList(const std::string& list) { bypassList_ = list; }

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

void ProxyBypassReader::setBypassListTokens() {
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
    if (token.empty() || token.size() >= host.size()) return false;
    position = host.size() - token.size();
    return host.compare(position, token.size(), token) == 0 && host[position - 1] == '.';
}

bool ProxyBypassReader::isProxyRequired(std::string host) {
    if (host.empty()) {
        DLOG_WARNING(kLog, "Hostname is empty, default to using the proxy");
        return true;
    }
    if (tokens_.empty()) {
        DLOG_INFO(kLog, "Bypass List is empty, default to using the proxy");
        return true;
    }
    host = lowerCase(host);
    bool required = true;
    for (const auto& raw : tokens_) {
        const std::string token = lowerCase(trimBlanks(raw));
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

std::shared_ptr<Proxy> HttpProxyConfigurationReader::getHttpProxyForUrl(const std::string& url) const {
    const std::string server = environment("http-proxy");
    const std::string bypass = environment("http-proxy-bypass");
    const std::string pac = environment("proxy-pac");
    std::string chosen;
    if (!pac.empty()) {
        const std::vector<std::string> answer = getProxy_NetUtil(url);
        if (!answer.empty()) chosen = answer.front();
        DLOG_DEBUG(kLog, "Pac - Android Relevant proxy for is '" << chosen << "'");
    } else {
        std::vector<std::string> list;
        if (!server.empty()) {
            list.push_back("http=" + server);
            list.push_back("https=" + server);
        }
        const std::string scheme = HttpUtils::extractProtocolFromHttpUrl(url);
        chosen = HttpUtils::getProxyFromList(scheme, list);
        DLOG_DEBUG(kLog, "Other - Android Relevant proxy for URL scheme " << scheme << " is '" << chosen << "'");
    }
    auto proxy = std::make_shared<Proxy>();
    proxy->setProxyServer(chosen, ProxyType::HTTP);
    if (!bypass.empty()) proxy->setBypassList(bypass);
    return proxy;
}

// ---- SystemProxyResolver ----

SystemProxyResolver::SystemProxyResolver()
    : common::PolicyDriven(true), reader_(std::make_shared<HttpProxyConfigurationReader>()) {}

SystemProxyResolver::~SystemProxyResolver() = default;

void SystemProxyResolver::setHttpProxyConfigurationReader(std::shared_ptr<HttpProxyConfigurationReader> reader) {
    ScopedLock lock(mutex_);
    reader_ = std::move(reader);
}

std::shared_ptr<Proxy> SystemProxyResolver::resolveSystemProxy(const std::string& url) {
    std::shared_ptr<Proxy> result;
    {
        ScopedLock lock(mutex_);
        if (!cacheValid_ || url != cachedUrl_) {
            cacheValid_ = true;
            cachedUrl_ = url;
            cachedProxy_ = reader_ ? reader_->getHttpProxyForUrl(url) : std::make_shared<Proxy>();
        }
        result = cachedProxy_;
    }
    const std::shared_ptr<common::Policy> policy = getPolicy(common::Policy::PolicyNature::SYSTEM_PROXY_USAGE);
    const auto usage = std::dynamic_pointer_cast<SystemProxyUsagePolicy>(policy);
    if (!policy) {
        DLOG_WARNING(kLog, "SystemProxyUsagePolicy is null and has not been enforced.");
    } else if (!usage) {
        DLOG_WARNING(kLog, "System Proxy Usage policy not available.");
    } else if (usage->enforce(result) != common::Policy::PolicyEnforcingResult::SUCCESS) {
        DLOG_WARNING(kLog, "System Proxy Usage Policy enforcement failed and policy is to be ignored.");
    }
    return result;
}

}  // namespace http
}  // namespace draxel
