#pragma once
// The SSO-enabled query: asks a call-control server (or, for a named user,
// the edge gateway) whether single sign-on is enabled and whether a token may
// be reused, and whether the server's OAuth callback page exists.
//
// Every call runs synchronously on the caller's thread (discovery calls it off
// the services dispatcher). A query may be used from several threads: the only
// state it shares is the lazily created HttpUtils, guarded by its mutex. The
// blacklist is not locked: it belongs to the calling configuration query and
// must only be used by that query's thread.

#include <memory>
#include <ostream>
#include <string>

#include "Blacklist.h"
#include "draxel/Mutex.h"
#include "draxel/ThreadAnnotations.h"
#include "kelvo-config/http/HttpUtils.h"
#include "systemservice/records/KelvoCredentials.h"

namespace draxel {
namespace kelvo90 {

// One plain request: the host ("name", "name:port", an address), the
// connection time-out in milliseconds and whether it takes the edge form.
class SSOQueryRequest {
public:
    SSOQueryRequest() = default;
    SSOQueryRequest(std::string host, unsigned int timeout, bool edgeSSORequest);
    virtual ~SSOQueryRequest() = default;
    SSOQueryRequest(const SSOQueryRequest&) = default;
    SSOQueryRequest& operator=(const SSOQueryRequest&) = default;

    virtual std::string getHost() const { return host; }
    virtual unsigned int getTimeout() const { return timeout; }
    virtual bool isEdgeSSORequest() const { return edgeSSORequest; }

    bool operator==(const SSOQueryRequest& other) const;

protected:
    std::string host;
    unsigned int timeout = 0;
    bool edgeSSORequest = false;
};

// A request with the user's identifiers; it takes the edge form exactly when
// an identifier (e-mail address, UPN or user name) is set.
class SSOEnabledQueryRequest : public SSOQueryRequest {
public:
    SSOEnabledQueryRequest(std::string host, IdentifierInformation identifiers, unsigned int timeout);

    virtual IdentifierInformation getIdentifierInformation() const { return identifierInformation; }

    bool operator==(const SSOEnabledQueryRequest& other) const;

private:
    IdentifierInformation identifierInformation;
};

struct SSOEnabledQueryResultCode {
    enum Code : int {
        SUCCESS = 0,
        CERTIFICATE_VALIDATION_ERROR = 1,
        CONNECTION_FAILED = 2,
        NETWORK_ERROR = 3,
        CONFIGURATION_ERROR = 4,
    };
};
// The enumerator's name; another value as its number.
std::ostream& operator<<(std::ostream& out, SSOEnabledQueryResultCode::Code code);

struct SSOSupportedQueryResult {
    enum Code : int {
        SUPPORTED = 0,
        NOT_SUPPORTED = 1,
        UNKNOWN = 2,
    };
};
// The enumerator's name; another value as its number.
std::ostream& operator<<(std::ostream& out, SSOSupportedQueryResult::Code code);

// What one answer said. Equality leaves `hostUsed` out.
struct SSOEnabledHttpData {
    bool ssoEnabled = false;
    bool tokenReuse = false;
    bool allowEmbeddedSafariOnIos = false;
    std::string hostUsed;  // the host that gave the answer
    std::string loginUri;  // the login URI of the answer

    bool operator==(const SSOEnabledHttpData& other) const {
        return ssoEnabled == other.ssoEnabled && tokenReuse == other.tokenReuse && loginUri == other.loginUri &&
               allowEmbeddedSafariOnIos == other.allowEmbeddedSafariOnIos;
    }
    bool operator!=(const SSOEnabledHttpData& other) const { return !(*this == other); }
};

struct SSOEnabledQueryResult {
    explicit SSOEnabledQueryResult(SSOEnabledQueryResultCode::Code resultCode) : code(resultCode) {}
    SSOEnabledQueryResult(SSOEnabledQueryResultCode::Code resultCode, SSOEnabledHttpData data)
        : code(resultCode), httpData(std::move(data)) {}

    SSOEnabledQueryResultCode::Code code;
    SSOEnabledHttpData httpData;
};

class SSOEnabledQuery {
public:
    // A query without a blacklist.
    static std::shared_ptr<SSOEnabledQuery> CreateSSOEnabledQuery();

    virtual ~SSOEnabledQuery() = default;
    // Any thread; blocks for the requests (at most one per edge URL).
    [[nodiscard]] virtual SSOEnabledQueryResult isSSOEnabled(const SSOEnabledQueryRequest& request) = 0;
    // Any thread; one GET of "/oauthcb". Never consults or fills a blacklist.
    [[nodiscard]] virtual SSOSupportedQueryResult::Code isSSOSupported(const SSOQueryRequest& request) = 0;
};

class SSOEnabledQueryImpl : public SSOEnabledQuery {
public:
    struct HttpResult {
        HttpUtilsResult::Result result = HttpUtilsResult::UNKNOWN_ERROR;
        unsigned int statusCode = 0;
        std::string body;
    };

    // `blacklist` (not owned, may be null) must outlive the query; failing
    // servers are added to it and banned URLs are not asked.
    explicit SSOEnabledQueryImpl(DraxelUnified::Blacklist* blacklist = nullptr);
    ~SSOEnabledQueryImpl() override;

    [[nodiscard]] SSOEnabledQueryResult isSSOEnabled(const SSOEnabledQueryRequest& request) override;
    [[nodiscard]] SSOSupportedQueryResult::Code isSSOSupported(const SSOQueryRequest& request) override;

    // Replaces the HttpUtils used for the following requests. Any thread.
    void injectHttpUtils(std::shared_ptr<HttpUtils> utils);

    // "https://<host>:<port or 8443><requestPart>"; empty for an empty
    // server or part, or a host that cannot be used. The one-argument form
    // asks the SSO-enabled path "/ssosp/ws/public/singleSignOn".
    static std::string createSSORequestUrl(const std::string& server);
    static std::string createSSORequestUrl(const std::string& server, const std::string& requestPart);
    // The edge URLs for the identifiers, in the order user name, e-mail
    // address, UPN, user name taken from the e-mail address (those that
    // apply). The values are percent-encoded; "@" stays literal.
    static std::vector<std::string> createEdgeSSORequestUrl(const std::string& host,
                                                            const IdentifierInformation& identifiers);

protected:
    virtual SSOEnabledQueryResult makeRequest(const std::string& url, const HttpUtilsConfiguration& configuration);
    virtual HttpResult sendRequest(const std::string& url, const HttpUtilsConfiguration& configuration);

private:
    void addToBlackListIfItExists(const std::string& url, const HttpResult& httpResult);

    DraxelUnified::Blacklist* blacklist;  // not owned; used on the calling query's thread only
    draxel::Mutex httpUtilsMutex;
    std::shared_ptr<HttpUtils> httpUtils GUARDED_BY(httpUtilsMutex);
};

}  // namespace kelvo90
}  // namespace draxel
