#pragma once
// Who an OAuth access token belongs to, asked of the identity endpoint the
// single sign-on servers offer on port 8443: GET
// https://<host of the URL>:8443/ssosp/user/whoami with the token as a
// Bearer authorization, through a basic client that, over the edge gateway,
// authenticates with the request's own token. The user id is read from the
// answer and handed to a callback on the services dispatcher. The request
// has the token exchange's limits (Postman::kConnectionTimeoutMs and
// kTransferTimeoutMs): a server that accepts it and never answers ends it
// as a failure (an empty user id) within them.
//
// Threads: whoAmI and whoAmICredential may be called on any thread (the
// engine calls them on the services dispatcher) and return at once; the
// request runs on the background dispatcher as "WhoAmI::doBackgroundWork".
// Each call replaces the kept callback of its kind; the answer goes to the
// callback kept when the request ends, so two overlapping queries of one
// kind both answer the later callback. Every query answers exactly once,
// with an empty user id on any failure. Must be owned by a shared pointer.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "draxel/FastMutex.h"
#include "draxel/SecureString.h"
#include "draxel/ThreadAnnotations.h"
#include "draxelnetutils/http/HttpClientResult.h"
#include "draxelnetutils/http/Request.h"

namespace DraxelUnified {

class Credentials;
class OAuthToken;
class UnifiedFactory;

// The text after "USERID=" and one more character (the opening quote) up to
// the first "'/>" after it; empty when either marker is missing. Any thread.
std::string getUserNameFromResponse(const std::string& body);

class WhoAmI : public std::enable_shared_from_this<WhoAmI> {
public:
    using TokenCallback = std::function<void(std::shared_ptr<OAuthToken>, std::string)>;
    using CredentialCallback = std::function<void(std::shared_ptr<Credentials>, std::string)>;

    explicit WhoAmI(std::shared_ptr<UnifiedFactory> unifiedFactory);
    virtual ~WhoAmI();

    // For the token's access token; the callback gets the same token and the
    // user id ("WhoAmI::callOnDoneWithToken").
    virtual void whoAmI(std::shared_ptr<OAuthToken> token, const std::string& url, TokenCallback callback);
    // For the OAuth token a credential holds ("WhoAmI::callOnDoneWithCredential").
    virtual void whoAmICredential(std::shared_ptr<Credentials> credential, const std::string& url,
                                  CredentialCallback callback);

    // Builds and executes the request on the calling thread: URL_NOT_SET_ERROR
    // for an empty url or when no address can be built from it, otherwise
    // the client's result.
    // The limits of the requests made from now on (tests shorten them);
    // zero or less keeps the current value. Any thread.
    void setTimeouts(std::chrono::milliseconds connection, std::chrono::milliseconds transfer) EXCLUDES(mutex_);

    [[nodiscard]] draxel::http::HttpClientResult::Result doQuery(const draxel::SecureString& token,
                                                                 const std::string& url,
                                                                 draxel::http::Response& response);

private:
    // On the background dispatcher: the query, then the posted answer.
    std::string queryUserId(const draxel::SecureString& token, const std::string& url, bool logUserName);

    const std::shared_ptr<UnifiedFactory> unifiedFactory_;
    draxel::FastMutex mutex_;
    TokenCallback tokenCallback_ GUARDED_BY(mutex_);
    CredentialCallback credentialCallback_ GUARDED_BY(mutex_);
    std::int32_t connectionTimeoutMs_ GUARDED_BY(mutex_);
    std::int32_t transferTimeoutMs_ GUARDED_BY(mutex_);
};

}  // namespace DraxelUnified
