/*
 * Declares the concrete rewriter: a URL's tokenized segment is joined to each edge server's
 * address, and the cookie operations work with that same segment. The only per-instance data is
 * the user agent.
 */
#pragma once
// The edge rewriting over the global edge state (see EdgeUtils.h).

#include <string>

#include "draxelnetutils/edge/EdgeUtils.h"

namespace draxel {
namespace edge {

class EdgeUtilsImpl : public EdgeUtils {
public:
    static const std::string EDGE_HTTPS_SERVER_PROTOCOL;      // "https"
    static const std::string TOKENIZED_URL_SEPARATOR_STRING;  // "/"
    static const std::string USER_AGENT_SEPARATOR;            // "-"

    // Takes the process's edge user agent.
    EdgeUtilsImpl();

    TransformHttpUrlResult transformHttpUrl(const std::string& url) const override;
    TransformHttpUrlResult transformHttpUrl(const std::string& url, const EdgeServiceLocation& location) const override;
    // Two edge URLs and three cookies that need rewriting give at most six copies, those for the
    // first URL ahead of those for the second.
    std::vector<common::Cookie> transformHttpCookies(const std::vector<common::Cookie>& cookies,
                                                     const std::string& requestUrl,
                                                     const TransformHttpUrlResult& transformed) const override;
    TransformHttpUrlResult::Result removeTransformedCookies(std::vector<common::Cookie>& cookies,
                                                            const std::string& url) const override;
    GetHttpCookiesResult getHttpCookies() const override;
    SecureString getOAuthToken() const override;
    // True also when no credentials exist, so it does not prove that a user has signed in.
    bool getVerified() const override;
    std::string getHttpUserAgent() const override { return userAgent; }
    // Base64url has no "/" in its alphabet, so the separators inside the token cannot split it
    // into several path segments.
    TransformHttpUrlResult::Result buildTokenizedBaseUrlEncoded(const std::string& url,
                                                                std::string& tokenized) const override;

    // "https://" address:tlsPort "/" tokenized request; empty (and logged)
    // when the address cannot take the port.
    static std::string buildTransformedUrl(const EdgeServiceLocation& location, const std::string& tokenized,
                                           const std::string& request);

private:
    // Const after construction, so getHttpUserAgent() can copy it on any thread without a lock.
    const std::string userAgent;
};

}  // namespace edge
}  // namespace draxel
