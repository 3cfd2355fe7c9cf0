#pragma once
// The rewriting of requests for the edge gateway: a URL meant for an internal
// server becomes one URL per HTTP edge server, with the internal scheme, host
// and port encoded into the first path segment; the cookies the internal
// server set are rewritten to match those URLs; the edge user agent, session
// cookies and OAuth token come from here too.
//
// Threads: the instance is immutable; every operation may be called on any
// thread, concurrently. Operations that consult the global edge state reach it
// through GlobalEdgeStateController::getGlobalEdgeState(), which waits up to
// one second for an edge subsystem being built. When there is none they never
// throw: they answer as without an edge configuration (EDGE_CONFIG_UNAVAILABLE,
// EDGE_DOMAIN_UNKNOWN, no cookies, no token, verified).

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "draxel/SecureString.h"
#include "draxelnetutils/common/Cookie.h"
#include "draxelnetutils/edge/EdgeConfig.h"

namespace draxel {
namespace edge {

class EdgeUtils {
public:
    struct TransformHttpUrlResult {
        enum Result : int {
            SUCCESS = 0,
            EDGE_CONFIG_UNAVAILABLE = 1,
            EDGE_HTTP_SERVER_UNAVAILABLE = 2,
            EDGE_DOMAIN_UNKNOWN = 3,
            MALFORMED_URL = 4,
            EDGE_AUTHENTICATION_FAILED = 5,
            EDGE_SSL_CONNECTION_ERROR = 8,
        };

        TransformHttpUrlResult(std::deque<std::string> u, Result r) : urls(std::move(u)), result(r) {}
        TransformHttpUrlResult(std::deque<std::string> u, std::string tokenized, Result r)
            : urls(std::move(u)), tokenizedBaseUrlEncoded(std::move(tokenized)), result(r) {}

        // One per HTTP edge server in the configuration's order: the first to
        // use, the others for failover. An edge server whose address cannot
        // take its port gives an empty entry.
        std::deque<std::string> urls;
        // The encoded first path segment; empty when the rewrite failed.
        std::string tokenizedBaseUrlEncoded;
        Result result;
    };

    struct GetHttpCookiesResult {
        enum Result : int { SUCCESS = 0, EDGE_CONFIG_UNAVAILABLE = 1 };

        std::vector<common::Cookie> cookies;
        Result result = EDGE_CONFIG_UNAVAILABLE;
    };

    virtual ~EdgeUtils() = default;

    // The URL for each HTTP edge server of the current edge configuration.
    virtual TransformHttpUrlResult transformHttpUrl(const std::string& url) const = 0;
    // The URL for `location` only, which must be one of the configuration's
    // HTTP edge servers (EDGE_HTTP_SERVER_UNAVAILABLE otherwise).
    virtual TransformHttpUrlResult transformHttpUrl(const std::string& url,
                                                    const EdgeServiceLocation& location) const = 0;
    // Rewritten copies of the cookies that `requestUrl`'s server set, for each
    // URL of `transformed` (URL-major order): the Domain field naming the
    // request's host names the edge host instead, and a Path other than ""
    // and "/" gets the tokenized segment in front. Only those two fields
    // change; name, value and flags stay byte for byte. Cookies that would
    // not change are not copied, nor copies that an edge host carrying a tab
    // or a line break would make unreadable.
    virtual std::vector<common::Cookie> transformHttpCookies(const std::vector<common::Cookie>& cookies,
                                                             const std::string& requestUrl,
                                                             const TransformHttpUrlResult& transformed) const = 0;
    // Removes the cookies whose path carries the tokenized segment of `url`
    // (the order of the rest is kept).
    virtual TransformHttpUrlResult::Result removeTransformedCookies(std::vector<common::Cookie>& cookies,
                                                                    const std::string& url) const = 0;
    // The cookies of the cached edge configuration.
    virtual GetHttpCookiesResult getHttpCookies() const = 0;
    // The token and the verified flag of the current edge credentials (empty
    // and true when there are none).
    virtual SecureString getOAuthToken() const = 0;
    virtual bool getVerified() const = 0;
    // "Quelto-Android-<n>", n below 1000 drawn once per process.
    virtual std::string getHttpUserAgent() const = 0;
    // edge domain "/" scheme "/" host ["/" port], Base64url without padding.
    virtual TransformHttpUrlResult::Result buildTokenizedBaseUrlEncoded(const std::string& url,
                                                                        std::string& tokenized) const = 0;

    // The process-wide instance (an EdgeUtilsImpl), created on first use.
    static std::shared_ptr<EdgeUtils>& getInstance();
};

}  // namespace edge
}  // namespace draxel
