#pragma once
// The HTTP exchanges of single sign-on after the browser step: codes and
// refresh tokens traded for tokens (on-premises servers directly or through
// the edge gateway, and the cloud identity service), the identity of a
// token's owner, and the cloud messenger's token for a cloud access token.
// Bodies are handed over as they came (secure strings); the engine reads
// them with the token record (OAuthToken).
//
// Credentials go only to https URLs: a request whose target is not https is
// not sent and answers as a failed exchange (a configuration error), with a
// warning naming only the target's base URL.
//
// Threads: the public operations may be called on any thread (the engine
// calls them on the services dispatcher); each returns at once. The request
// runs on the background dispatcher (the on-premises refresh on the shared
// utility pool) and its answer is posted to the services dispatcher as a
// named task, where the callback runs. Every request answers exactly once,
// to the callback given with it: two overlapping requests of one kind each
// answer their own (a late answer never reaches a later request's callback). Queued work keeps the implementation alive, so answers still
// arrive after the Postman is dropped.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "draxel/SecureString.h"

namespace DraxelUnified {

class UnifiedFactory;

class Postman : public std::enable_shared_from_this<Postman> {
public:
    // The limits of every exchange: connecting, and the whole transfer (a
    // server that accepts and never answers ends as a failed exchange).
    // The identity query of the single sign-on servers (WhoAmI) uses the same.
    static constexpr std::int32_t kConnectionTimeoutMs = 10000;
    static constexpr std::int32_t kTransferTimeoutMs = 30000;

    using Callback = std::function<void(const draxel::SecureString&)>;
    // (body, authorizationFailed): the status was 400, 401 or 403.
    using RefreshCallback = std::function<void(const draxel::SecureString&, bool)>;

    explicit Postman(std::shared_ptr<UnifiedFactory> unifiedFactory);
    virtual ~Postman();

    // Cloud identity code grant; authorizeUrl is the cloud authorize URL
    // (the test URL selects the test client pair).
    virtual void getOAuthResponceUsingCode(const draxel::SecureString& code, const std::string& authorizeUrl,
                                           Callback callback);
    // Cloud identity refresh grant.
    virtual void getOAuthResponceUsingRefreshToken(const draxel::SecureString& refreshToken,
                                                   const std::string& authorizeUrl, RefreshCallback callback);
    // Cloud identity user query.
    virtual void getWhoAmI(const draxel::SecureString& accessToken, const std::string& authorizeUrl, Callback callback);
    // The cloud messenger's token for a cloud access token, from the login
    // service at url.
    virtual void getNubraTokenFromAccessToken(const draxel::SecureString& accessToken, const std::string& url,
                                              Callback callback);
    // On-premises code grant; host is the authorize URL of the server (or of
    // the edge gateway with viaEdge).
    virtual void getUCOAuthResponceUsingCode(const draxel::SecureString& code, const std::string& host, bool viaEdge,
                                             Callback callback);
    // On-premises refresh grant.
    virtual void getUCOAuthResponceUsingRefreshToken(const draxel::SecureString& refreshToken, const std::string& host,
                                                     bool viaEdge, RefreshCallback callback);
    // On-premises identity query ("user/whoami").
    virtual void getUCWhoAmI(const draxel::SecureString& accessToken, const std::string& host, Callback callback);

    class Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace DraxelUnified
