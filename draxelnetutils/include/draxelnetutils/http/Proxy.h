#pragma once
// Proxies of HTTP requests: the proxy record, the bypass list reader, the
// platform ("system") proxy reader and the per-request resolver that caches
// the platform's answer.
//
// The platform proxy comes from the process environment ("http-proxy",
// "http-proxy-bypass", "proxy-pac") and, under a proxy auto-configuration
// script, from the Java application through the bridge in ProxyJniBridge.h.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "draxel/Mutex.h"
#include "draxel/SecureString.h"
#include "draxelnetutils/common/PolicyDriven.h"

namespace draxel {
namespace http {

struct ProxyType {
    enum Type : std::int32_t {
        HTTP = 0,
        HTTP_1_0 = 1,
        SOCKS4 = 2,
        SOCKS4A = 3,
        SOCKS5 = 4,
        SOCKS5_HOSTNAME = 5,
    };
};
// "HTTP", "HTTP 1.0", "SOCKS 4", "SOCKS 4A", "SOCKS 5", "SOCKS 5 HOSTNAME";
// other values as their number.
std::ostream& operator<<(std::ostream& out, ProxyType::Type type);

struct ProxyAuthentication {
    enum Type : std::int32_t {
        ANY = 0,
        BASIC = 1,
        DIGEST = 2,
        NTLM = 3,
    };
};
// "ANY", "BASIC", "DIGEST", "NTLM"; other values as their number.
std::ostream& operator<<(std::ostream& out, ProxyAuthentication::Type type);

// A proxy URL as logs may show it: a user-info part ("user:password@") in
// front of the host is shown as "*****@".
std::string loggableProxyUrl(const std::string& url);

// A proxy server with its credentials and bypass list. A plain value: not to
// be changed on one thread while another reads it.
class Proxy {
public:
    Proxy() = default;

    // URL: a host, host and port, or scheme "://" host and port; empty means
    // no proxy. Marks the server as set.
    void setProxyServer(std::string url, ProxyType::Type type);
    void setAuthentication(const std::string& userName, const SecureString& password, ProxyAuthentication::Type type);
    // Host tokens separated by ";", "," or blanks.
    void setBypassList(std::string list);

    const std::string& getURL() const { return url_; }
    const std::string& getUsername() const { return userName_; }
    SecureString getPassword() const { return password_; }
    ProxyType::Type getProxyType() const { return type_; }
    ProxyAuthentication::Type getProxyAuthenticationType() const { return authType_; }
    const std::string& getBypassList() const { return bypassList_; }
    bool isProxyServerSet() const { return serverSet_; }

    // Text for logs, lines ended by "\n"; user name and password only as
    // "*****".
    std::string serialize() const;

private:
    std::string userName_;
    SecureString password_;
    std::string url_;
    ProxyType::Type type_ = ProxyType::HTTP;
    ProxyAuthentication::Type authType_ = ProxyAuthentication::ANY;
    std::string bypassList_;
    bool serverSet_ = false;
};

// Decides from a bypass list whether a host is reached through the proxy.
// Stateless after construction apart from setBypassListTokens(); one reader
// per thread.
class ProxyBypassReader {
public:
    explicit ProxyBypassReader(const std::string& bypassList);
    virtual ~ProxyBypassReader();

    // True when the proxy must be used for `host`, false when a token of the
    // list matches it (the host is then reached directly). An empty host or
    // an empty list uses the proxy.
    virtual bool isProxyRequired(std::string host);
    virtual std::vector<std::string> getBypassListTokens() const;
    // Tokenises the list again, appending to the tokens.
    virtual void setBypassListTokens();

    // Whether `host` lies below the domain `token` (both lower case).
    static bool isLegacyWildcardMatch(const std::string& token, const std::string& host, std::size_t& position);

private:
    std::string bypassList_;
    std::vector<std::string> tokens_;
};

// Reads the platform proxy for a URL.
class HttpProxyConfigurationReader {
public:
    virtual ~HttpProxyConfigurationReader();
    // A new proxy, never null; its URL is empty when no proxy applies. May be
    // called on any thread; it may call into the Java VM.
    virtual std::shared_ptr<Proxy> getHttpProxyForUrl(const std::string& url) const;
};

// The platform proxy of one request, cached per URL and filtered through the
// system-proxy usage policy. Starts with the process-wide default policies;
// it does not follow their later changes. A request without one set answers
// the same way by itself (Request::getProxy()); a resolver lets a caller
// change the policies or the reader of one request.
//
// Thread safety: resolveSystemProxy() and setHttpProxyConfigurationReader()
// may be called on any thread; the mutex guards reader_, cacheValid_,
// cachedProxy_ and cachedUrl_, and the reader runs under it.
class SystemProxyResolver : public common::PolicyDriven {
public:
    SystemProxyResolver();
    ~SystemProxyResolver() override;

    // The platform proxy for `url`, or null under NEVER_USE_SYSTEM_PROXY. The
    // platform is asked again only when `url` differs from the last one.
    virtual std::shared_ptr<Proxy> resolveSystemProxy(const std::string& url);
    // Replaces the reader; a cached answer stays until another URL is asked.
    void setHttpProxyConfigurationReader(std::shared_ptr<HttpProxyConfigurationReader> reader);

private:
    std::shared_ptr<HttpProxyConfigurationReader> reader_;
    Mutex mutex_;  // recursive: the injected reader runs under it
    bool cacheValid_ GUARDED_BY(mutex_) = false;
    std::shared_ptr<Proxy> cachedProxy_ GUARDED_BY(mutex_);
    std::string cachedUrl_ GUARDED_BY(mutex_);
};

}  // namespace http
}  // namespace draxel
