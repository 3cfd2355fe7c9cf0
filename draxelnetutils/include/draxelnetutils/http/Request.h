#pragma once
// The records that describe an HTTP(S) request and its answer: the options
// record that callers fill field by field, the request that carries it with
// its listener and proxy choice, multipart parts, credentials, progress and
// the response.
//
// Threads: a request and its options are filled by their creator and then
// handed to a client; the options record is shared, so the creator must not
// change it while a client executes the request. cancel()/isCancelled() may
// be called on any thread at any time.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "draxel/FastMutex.h"
#include "draxel/SecureString.h"
#include "draxel/ThreadAnnotations.h"
#include "draxelnetutils/common/Cookie.h"
#include "draxelnetutils/common/PolicySet.h"
#include "draxelnetutils/http/HttpClientResult.h"
#include "draxelnetutils/ip/IpAddress.h"

namespace draxel {
namespace http {

// The bits of acceptableTlsVersions. Contract: the values 1, 2 and 4 and the
// default, all three (7), are what callers and settings pass; TLS 1.3 follows
// the TLS 1.2 bit (OpenSSLOptions::translateTlsVersions).
constexpr std::uint32_t kTls10 = 1;
constexpr std::uint32_t kTls11 = 2;
constexpr std::uint32_t kTls12 = 4;
constexpr std::uint32_t kAllTlsVersions = kTls10 | kTls11 | kTls12;

class Proxy;
class SystemProxyResolver;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpMethod {
    enum Method : std::int32_t { GET = 0, POST = 1, PUT = 2, DELETE = 3, OPTIONS = 4 };
    // "GET" … "OPTIONS"; "unknown" for any other value.
    static std::string methodName(Method method);
};

struct IdentityMatchModel {
    enum Model : std::int32_t { SOFT_MATCH = 0, STRICT_MATCH = 1 };
};
// The name; nothing for other values.
std::ostream& operator<<(std::ostream& out, IdentityMatchModel::Model model);

struct HTTPFileOperation {
    enum Method : std::int32_t { DOWNLOAD = 0, UPLOAD = 1, NONE = 2 };
};

struct MultiformPartType {
    enum Type : std::int32_t { FROM_FILE = 0, FROM_STRING = 1, FROM_BUFFER = 2 };
};

// User name, password and OAuth access token of a request.
struct Credentials {
    std::string username;
    SecureString password;
    SecureString token;
};

// One part of a multipart form. A buffer part owns its own copy of the bytes
// (one extra zero byte at the end).
class MultiformPart {
public:
    MultiformPart(MultiformPartType::Type type, const std::string& name);
    ~MultiformPart();
    MultiformPart(const MultiformPart&) = delete;
    MultiformPart& operator=(const MultiformPart&) = delete;

    // Copies `length` bytes of `data` (none when data is null).
    void setBuffer(const void* data, std::uint32_t length);

    MultiformPartType::Type type;
    std::string name;
    std::string filePath;
    std::string content;
    const char* buffer() const { return buffer_.get(); }
    std::uint32_t bufferLength() const { return bufferLength_; }
    std::shared_ptr<HeaderList> headers;

private:
    std::unique_ptr<char[]> buffer_;
    std::uint32_t bufferLength_ = 0;
};

class HttpRequestOptions {
public:
    enum LoggingOption : std::int32_t {
        NO_FILE_PATH = 1,  // file paths print as "[...]"
        NO_URL = 2,        // URLs print as empty text
        NO_URL_PATH = 4,   // path and query of URLs print as "/[...]"
    };

    explicit HttpRequestOptions(const std::string& url);

    std::string methodName() const { return HttpMethod::methodName(method); }
    // "[acceptable cryptographic protocols] " and " TLS_1_0", " TLS_1_1",
    // " TLS_1_2" for each bit set.
    std::string acceptableTlsVersionsAsString() const;
    // "[Logging Options] " and "NO_FILE_PATH", "NO_URL" for bits 1 and 2.
    std::string loggingOptionAsString() const;
    // Whether any bit of `option` is set.
    bool isLoggingOptionSet(std::int32_t option) const { return (loggingOptions & option) != 0; }

    std::string url;
    SecureString body;
    std::int32_t numRetries = 0;
    bool followRedirects = true;
    std::int32_t transferTimeout = 0;    // ms; 0 = no limit
    std::int32_t lowSpeedTime = 0;       // s; file transfers; 0 = 10 s
    std::int32_t connectionTimeout = 0;  // ms; 0 = 60000
    HttpMethod::Method method = HttpMethod::GET;
    std::shared_ptr<HeaderList> headers = std::make_shared<HeaderList>();
    std::vector<common::Cookie> cookies;
    std::shared_ptr<Credentials> credentials;
    bool useProvidedIdentity = false;
    std::vector<std::string> referenceIdentifiers;
    std::string identifierToDisplay;
    std::int32_t authType = 0;  // 0 none, 1 HTTP basic, 3 OAuth bearer, 4 NTLM
    std::vector<std::shared_ptr<MultiformPart>> multiformParts;
    IdentityMatchModel::Model certIdentityValidationModel = IdentityMatchModel::SOFT_MATCH;
    std::uint32_t acceptableTlsVersions = kAllTlsVersions;  // kTls10 | kTls11 | kTls12
    std::int32_t loggingOptions = 0;
    bool forbidReuse = false;
    // The most bytes of response body the caller accepts; a longer answer
    // stops the transfer there and the request fails (FILE_WRITE_ERROR).
    // 0 = no limit. Downloads to a file are not limited by it.
    std::uint64_t maxResponseBodyBytes = 0;

    static constexpr std::uint32_t TLS_1_0 = 1;
    static constexpr std::uint32_t TLS_1_1 = 2;
    static constexpr std::uint32_t TLS_1_2 = 4;
};

// Expected and transferred byte counts.
struct ProgressData {
    double total = 0;
    double now = 0;
};

class Response {
public:
    Response();

    // The value of the first header whose name matches `name` regardless of
    // case; empty when none does.
    std::string getHeader(const std::string& name) const;

    std::int32_t statusCode = 0;
    std::shared_ptr<std::vector<std::string>> redirectLocations = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<HeaderList> headers = std::make_shared<HeaderList>();
    std::vector<common::Cookie> cookies;
    std::string body;
    std::string transformedUrl;
    ip::IpAddress localAddress{""};
    ip::IpAddress destinationAddress{""};
};

// Receives the results of asynchronous requests, on the client's threads.
class HttpClientListener {
public:
    virtual void onRequestFailure(std::uint32_t requestId, HttpClientResult::Result result) = 0;
    virtual void onResponseReceived(std::uint32_t requestId, const Response& response) = 0;
    virtual void onProgressUpdated(std::uint32_t requestId, ProgressData progress) = 0;
    virtual ~HttpClientListener() = default;
};

class Request {
public:
    // Both take the process-wide default policies as they are now: the
    // system-proxy usage policy among them is the one this request obeys.
    explicit Request(const std::string& url);
    explicit Request(std::shared_ptr<HttpRequestOptions> options);
    ~Request();

    // Sets the cancelled flag for good; a running transfer stops at its next
    // callback, a queued one is answered REQUEST_CANCELLED.
    void cancel() { cancelled_.store(true); }
    bool isCancelled() const { return cancelled_.load(); }

    std::shared_ptr<HttpRequestOptions> getOptions() const { return options_; }
    void setOptions(std::shared_ptr<HttpRequestOptions> options) { options_ = std::move(options); }
    std::shared_ptr<HttpClientListener> getListener() const { return listener_; }
    void setListener(std::shared_ptr<HttpClientListener> listener) { listener_ = std::move(listener); }
    void setProxy(std::shared_ptr<Proxy> proxy) { proxy_ = std::move(proxy); }
    void useSystemProxy(bool use) { useSystemProxy_ = use; }
    bool isSystemProxyUsed() const { return useSystemProxy_; }
    // The resolver that answers for the system proxy from now on, in place
    // of the request's own resolution; null means no system proxy. Creator's
    // thread, before the request is handed to a client.
    void setSystemProxyResolver(std::shared_ptr<SystemProxyResolver> resolver) {
        resolver_ = std::move(resolver);
        resolverSet_ = true;
    }

    // The request's own proxy, else the system proxy when asked for, else
    // null. A proxy with an empty URL means no proxy. Without a resolver set,
    // the platform's proxy for the URL (asked again only when the URL
    // changed) filtered by the system-proxy usage policy the request took
    // when it was made, as a SystemProxyResolver made then would answer. Any
    // thread.
    std::shared_ptr<Proxy> getProxy() const;

    // The request as text for logs; empty without options. Header values only
    // for a fixed list of harmless headers, "Redacted" for the others; no
    // secret and no body content.
    std::string serialize() const;

private:
    std::shared_ptr<HttpRequestOptions> options_;
    std::shared_ptr<HttpClientListener> listener_;
    std::shared_ptr<Proxy> proxy_;
    // The system proxy without a resolver: the platform's answer for the
    // last URL asked, filtered on every call.
    std::shared_ptr<Proxy> resolveSystemProxy(const std::string& url) const;

    bool useSystemProxy_ = false;
    std::shared_ptr<SystemProxyResolver> resolver_;
    bool resolverSet_ = false;
    // The default policies when the request was made; shared, never changed.
    std::shared_ptr<const common::PolicySet::Policies> defaultPolicies_;
    mutable FastMutex proxyMutex_;
    mutable bool systemProxyCached_ GUARDED_BY(proxyMutex_) = false;
    mutable std::string systemProxyUrl_ GUARDED_BY(proxyMutex_);
    mutable std::shared_ptr<Proxy> systemProxy_ GUARDED_BY(proxyMutex_);
    std::atomic<bool> cancelled_{false};
};

// A request sent as a multipart form; each adder appends a part to the
// options' multiformParts.
class MultiformRequest : public Request {
public:
    explicit MultiformRequest(const std::string& url);

    void addPartFromFile(const std::string& name, const std::string& filePath,
                         std::shared_ptr<HeaderList> headers = nullptr);
    void addPartFromString(const std::string& name, const std::string& content,
                           std::shared_ptr<HeaderList> headers = nullptr);
    void addPartFromBuffer(const std::string& name, const void* data, std::uint32_t length,
                           std::shared_ptr<HeaderList> headers = nullptr);
};

// Whether text holds a carriage return or a line feed, which no header, URL
// or cookie line may carry into a request or a log.
bool containsLineBreak(const std::string& text);
bool containsLineBreak(const char* text, std::size_t length);

}  // namespace http
}  // namespace draxel
