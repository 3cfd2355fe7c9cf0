#pragma once
// The one GET wrapper of call-control configuration retrieval: every
// configuration file, Yelt REST query and SSO-enabled check goes through it.
// A URL becomes one synchronous GET on a shared basic HTTP client, with the
// time-outs, user agent, credentials and logging options of a per-call
// configuration; the request is kept away from the edge gateway when asked
// or when the client's edge policy cannot be enforced; the network layer's
// results fold into the ten codes of HttpUtilsResult.
//
// Credentials travel only over https: a request that carries authentication
// to any other scheme is never sent and answers HTTP_CONFIGURATION_ERROR.
//
// Threads: doGet may be called on any thread and blocks it for the whole
// transfer; copies share the client. cancelAllKelvoRequests may be called on
// any thread at any time; it only sets the wrapper's flag (a running GET runs
// to its end and then answers REQUEST_CANCELLED). The edge-policy changes of
// a GET act on the shared client's policy set, which the network layer locks;
// two GETs running at once on one client can see each other's temporary edge
// policy.

#include <atomic>
#include <memory>
#include <ostream>
#include <string>

#include "Blacklist.h"
#include "draxelnetutils/common/Policy.h"
#include "draxelnetutils/http/BasicHttpClient.h"
#include "systemservice/records/KelvoCredentials.h"

namespace draxel {
namespace kelvo90 {

struct HttpUtilsResult {
    enum [[nodiscard]] Result : int{
        SUCCESS = 0,  // the request completed; the status code may be any value
        URL_NOT_SET_ERROR = 1,
        HTTP_CONFIGURATION_ERROR = 2,  // the request could not be configured (or would send credentials in clear)
        UNRESOLVED_HOST_ERROR = 3,
        HOST_UNREACHABLE_ERROR = 4,
        CONNECTION_TIMEOUT_ERROR = 5,
        CERTIFICATE_VALIDATION_ERROR = 6,
        EDGE_AUTHENTICATION_FAILED = 7,
        UNKNOWN_ERROR = 8,
        REQUEST_CANCELLED = 9,  // only from the wrapper's cancel flag
    };
};

// The names of 0 to 8; any other value, 9 included, as its decimal number.
std::ostream& operator<<(std::ostream& out, HttpUtilsResult::Result result);

// Per-call settings of one GET. A plain value.
struct HttpUtilsConfiguration {
    unsigned int connectionTimeout = 10000;  // ms
    unsigned int transferTimeout = 30000;    // ms, the whole transfer
    std::string userAgent;                   // sent as "User-Agent" when not empty
    bool neverUseEdge = false;               // NEVER_USE_EDGE_POLICY for this request only
    bool hideRequestInLogs = false;          // the network layer logs path and query as "/[...]"
    bool keepDefaultPort = false;            // port 8443 is not rewritten

    // Both time-outs, the user agent, neverUseEdge and keepDefaultPort
    // (hideRequestInLogs is not compared).
    bool operator==(const HttpUtilsConfiguration& other) const {
        return connectionTimeout == other.connectionTimeout && transferTimeout == other.transferTimeout &&
               userAgent == other.userAgent && neverUseEdge == other.neverUseEdge &&
               keepDefaultPort == other.keepDefaultPort;
    }
    bool operator!=(const HttpUtilsConfiguration& other) const { return !(*this == other); }
};

class HttpUtils {
public:
    // A client from the network utilities factory.
    HttpUtils();
    explicit HttpUtils(std::shared_ptr<draxel::http::BasicHttpClient> client);
    // The copy shares the client and takes the cancel flag as it is now;
    // cancelling one copy later does not cancel the other.
    HttpUtils(const HttpUtils& other);
    HttpUtils& operator=(const HttpUtils& other);
    virtual ~HttpUtils();

    // doGet with a default configuration and no authentication.
    virtual HttpUtilsResult::Result doGet(const std::string& url, unsigned int& statusCode, std::string& body);
    // doGet with no authentication.
    virtual HttpUtilsResult::Result doGet(const std::string& url, unsigned int& statusCode, std::string& body,
                                          const HttpUtilsConfiguration& configuration);
    // One synchronous GET on the calling thread. Cancelled before: answers
    // REQUEST_CANCELLED and leaves statusCode and body alone. Otherwise they
    // are reset first (the old body zeroed) and filled from the answer; an
    // HTTP error status still answers SUCCESS. `authentication`'s verified
    // authenticator becomes what was sent (a token beats a password).
    virtual HttpUtilsResult::Result doGet(const std::string& url, unsigned int& statusCode, std::string& body,
                                          const HttpUtilsConfiguration& configuration,
                                          AuthenticationInformation& authentication);
    virtual std::shared_ptr<draxel::http::BasicHttpClient> getHttpClient() const;
    // Any thread; one-way. Also cancels every copy that shares the cancel
    // (see shareCancelWithCopies).
    virtual void cancelAllKelvoRequests();
    // From now on, this object and every copy made from it (and copies of
    // those) share one cancel: cancelAllKelvoRequests on any of them cancels
    // all. Copies made before keep their own flag. The owner's thread,
    // before it hands out copies.
    void shareCancelWithCopies();

    // `url` unchanged with keepDefaultPort; otherwise with an explicit 8443
    // replaced by the internal Yelt service record's port, when one is known.
    std::string changeDefaultTomcatPort(const std::string& url, const HttpUtilsConfiguration& configuration) const;

    // The decimal number at the start of `text` (leading blanks skipped,
    // "11.5" gives 11); 0 when there is none or it does not fit an int.
    static int stringToInt(const std::string& text);

private:
    bool isCancelled() const;

    std::shared_ptr<draxel::http::BasicHttpClient> httpClient;
    std::atomic<bool> cancelled{false};
    // Set by shareCancelWithCopies; copied with the object. Immutable once
    // set (the flag itself is atomic).
    std::shared_ptr<std::atomic<bool>> sharedCancel;
};

// Keeps a GET off the edge gateway while the client's edge-usage policy
// cannot be enforced: the constructor puts NEVER_USE_EDGE_POLICY in place of
// such a policy and the destructor puts the policy back. Lives on the stack
// of the thread that made it; not copied.
class ScopedEdgePolicy {
public:
    explicit ScopedEdgePolicy(std::shared_ptr<draxel::http::BasicHttpClient>& client);
    ~ScopedEdgePolicy();
    ScopedEdgePolicy(const ScopedEdgePolicy&) = delete;
    ScopedEdgePolicy& operator=(const ScopedEdgePolicy&) = delete;

private:
    std::shared_ptr<draxel::http::BasicHttpClient> httpClient;
    std::shared_ptr<draxel::common::Policy> previousPolicy;
};

}  // namespace kelvo90
}  // namespace draxel

namespace DraxelUnified {

// Appends the result's printed name to the entry's reasons; returns the entry.
BlacklistAddress& operator<<(BlacklistAddress& address, const draxel::kelvo90::HttpUtilsResult::Result& result);

}  // namespace DraxelUnified
