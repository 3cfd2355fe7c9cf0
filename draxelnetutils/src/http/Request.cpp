/*
 * Models HTTP requests and responses, picks the proxy a request goes through and renders a request
 * as text for the log. A Request shares an HttpRequestOptions, which the multiform variant fills
 * with parts and serialize() reads. getProxy() prefers a proxy set on the request, then a
 * resolver, then the request's own lookup, whose last answer is cached under a mutex and then put
 * through the default usage policy. The URL and the header, cookie and part names pass a line
 * break check before they are written, so one of them cannot spread over several log lines.
 */
#include "draxelnetutils/http/Request.h"

#include <strings.h>
#include <algorithm>
#include <cctype>
#include <cstdint>

#include <charconv>
#include <cstring>

#include "SystemProxy.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/common/DefaultPoliciesStore.h"
#include "draxelnetutils/common/FailureManagementPolicy.h"
#include "draxelnetutils/http/Proxy.h"

namespace draxel {
namespace http {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.httpclient");
const draxellogger::Logger& kPolicyLog = draxellogger::getLogger("draxel.policies");

std::string lowerCase(std::string text) {
    // The lambda takes an unsigned char because std::tolower is undefined for negative values
    // other than EOF, which a plain char above 0x7F can be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Decides whether serialize() prints a header's value. A name that is not listed is redacted, so a
// new header stays hidden until it is added here.
bool isHarmlessHeader(const std::string& name) {
    struct Shown {
        const char* name;
        std::size_t length;
    };
    // Each length must equal the character count of its name; an entry with a wrong count would
    // never match and its value would come out as "Redacted".
    static const Shown kShown[] = {{"ACCEPT", 6},        {"CONNECTION", 10}, {"CONTENT-LENGTH", 14},
                                   {"CONTENT-TYPE", 12}, {"HOST", 4},        {"PROXY-CONNECTION", 16},
                                   {"USER-AGENT", 10}};
    // Compared as C strings (up to a zero byte); one of another length
    // cannot match.
    const std::size_t length = std::strlen(name.c_str());
    for (const Shown& shown : kShown) {
        // The integer test comes first and spares string comparisons: "Host" has length 4 and is
        // compared with "HOST" alone.
        if (length == shown.length && strcasecmp(name.c_str(), shown.name) == 0) return true;
    }
    return false;
}

const char kRefusedForLog[] = "(refused: holds a line break)";

// Text for a log line: a value carrying a line break is not written.
std::string forLog(const std::string& text) { return containsLineBreak(text) ? std::string(kRefusedForLog) : text; }

// Appends forLog(text) to `out` without an intermediate copy.
void appendForLog(std::string& out, const std::string& text) {
    if (containsLineBreak(text)) {
        out.append(kRefusedForLog);
    } else {
        out.append(text);
    }
}

// Appends the URL as loggableProxyUrl() shows it, refused with a line break.
void appendUrlForLog(std::string& out, const std::string& url) {
    // Without an "@" there is no user information to hide.
    if (url.find('@') == std::string::npos) {
        appendForLog(out, url);
    } else {
        appendForLog(out, loggableProxyUrl(url));
    }
}

void appendDecimal(std::string& out, std::int32_t value) {
    // The longest value, -2147483648, takes 11 characters, so to_chars cannot run out of room and
    // its error code needs no check. It writes no terminator, hence the append up to end.ptr.
    char digits[16];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof(digits), value);
    out.append(digits, end.ptr);
}

// Each set bit adds a name with its own leading space, so a mask of TLS_1_1 and TLS_1_2 ends in "
// TLS_1_1 TLS_1_2". A mask with none of the three bits leaves only the label.
void appendAcceptableTlsVersions(std::string& out, std::uint32_t versions) {
    out.append("[acceptable cryptographic protocols] ");
    if ((versions & HttpRequestOptions::TLS_1_0) != 0) out.append(" TLS_1_0");
    if ((versions & HttpRequestOptions::TLS_1_1) != 0) out.append(" TLS_1_1");
    if ((versions & HttpRequestOptions::TLS_1_2) != 0) out.append(" TLS_1_2");
}

}  // namespace

bool containsLineBreak(const std::string& text) { return containsLineBreak(text.data(), text.size()); }

// Only `length` bounds the scan, so zero bytes inside the text do not end it. Sending texts under
// 8 bytes through the byte loop also guarantees that the overlapping read at the end never starts
// before the text.
bool containsLineBreak(const char* text, std::size_t length) {
    if (length < sizeof(std::uint64_t)) {
        // Too short for one word: byte by byte (copying the bytes into a
        // word would cost a stalled load).
        for (std::size_t i = 0; i < length; ++i) {
            if (text[i] == '\n' || text[i] == '\r') return true;
        }
        return false;
    }
    // Eight characters per step: a word holds a line break when XOR with
    // the break in every byte leaves a zero byte, which (w - 0x01..) & ~w
    // & 0x80.. tells exactly.
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    const auto holdsBreak = [](const char* at) {
        std::uint64_t word = 0;
        // memcpy allows a read from an unaligned address. Byte order does not matter, as the
        // result only says whether some byte matched.
        std::memcpy(&word, at, sizeof(word));
        const std::uint64_t lf = word ^ (kOnes * '\n');
        const std::uint64_t cr = word ^ (kOnes * '\r');
        // A line feed gives the byte 0x0A ^ 0x0A = 0, and (0 - 1) & ~0 has its high bit set. An
        // 'A' gives 0x41 ^ 0x0A = 0x4B, and 0x4A & 0xB4 is 0, so nothing is flagged.
        return ((((lf - kOnes) & ~lf) | ((cr - kOnes) & ~cr)) & kHighs) != 0;
    };
    const char* p = text;
    std::size_t left = length;
    // For 20 characters the loop reads at offsets 0 and 8 and leaves 4, so the last check reads
    // offsets 12 to 19. A multiple of 8 leaves 0 and needs no further read.
    for (; left >= sizeof(std::uint64_t); p += sizeof(std::uint64_t), left -= sizeof(std::uint64_t)) {
        if (holdsBreak(p)) return true;
    }
    // The last few characters: the text's last word, which overlaps
    // characters already seen.
    return left != 0 && holdsBreak(text + length - sizeof(std::uint64_t));
}

std::string HttpMethod::methodName(Method method) {
    switch (method) {
        case GET:
            return "GET";
        case POST:
            return "POST";
        case PUT:
            return "PUT";
        case DELETE:
            return "DELETE";
        case OPTIONS:
            return "OPTIONS";
    }
    // Reached only by a value outside the enumerators. Without a default label, compilers can warn
    // when an enumerator is added but not handled above.
    return "unknown";
}

std::ostream& operator<<(std::ostream& out, IdentityMatchModel::Model model) {
    switch (model) {
        case IdentityMatchModel::SOFT_MATCH:
            return out << "SOFT_MATCH";
        case IdentityMatchModel::STRICT_MATCH:
            return out << "STRICT_MATCH";
    }
    // A value outside the enumerators writes nothing, so a log line that prints the model just
    // lacks it.
    return out;
}

// ---- MultiformPart ----

MultiformPart::MultiformPart(MultiformPartType::Type partType, const std::string& partName)
    : type(partType), name(partName) {}

MultiformPart::~MultiformPart() {
    // The wipe has to run in the destructor body, while buffer_ still owns the bytes and
    // bufferLength_ still describes them.
    if (buffer_) SecureStringUtils::DraxelZeroMemory(buffer_.get(), bufferLength_);
}

// Copies the data, so the caller keeps its own memory. The old buffer is wiped and released first,
// so `data` must not point into it. Null data leaves the part without a buffer and with length 0.
void MultiformPart::setBuffer(const void* data, std::uint32_t length) {
    if (buffer_) SecureStringUtils::DraxelZeroMemory(buffer_.get(), bufferLength_);
    buffer_.reset();
    bufferLength_ = 0;
    if (data == nullptr) return;
    // Widening before the + 1 keeps the largest 32-bit length from wrapping to 0 where size_t is
    // 64 bits. The zero-initialised extra byte leaves a terminator after the data, which
    // bufferLength_ does not count. If the allocation throws, the part is already in its empty
    // state.
    buffer_.reset(new char[static_cast<std::size_t>(length) + 1]());
    std::memcpy(buffer_.get(), data, length);
    bufferLength_ = length;
}

// ---- HttpRequestOptions ----

HttpRequestOptions::HttpRequestOptions(const std::string& requestUrl) : url(requestUrl) {}

std::string HttpRequestOptions::acceptableTlsVersionsAsString() const {
    std::string text;
    appendAcceptableTlsVersions(text, acceptableTlsVersions);
    return text;
}

std::string HttpRequestOptions::loggingOptionAsString() const {
    std::string text = "[Logging Options] ";
    if (isLoggingOptionSet(NO_FILE_PATH)) text += "NO_FILE_PATH";
    if (isLoggingOptionSet(NO_URL)) text += "NO_URL";
    return text;
}

// ---- Response ----

Response::Response() = default;

// Ignores case and returns the first match in list order. An empty result can mean no header list,
// no such header or a header with an empty value; callers cannot tell these apart.
std::string Response::getHeader(const std::string& name) const {
    if (!headers) return std::string();
    const std::string wanted = lowerCase(name);
    for (const auto& header : *headers) {
        if (lowerCase(header.first) == wanted) return header.second;
    }
    return std::string();
}

// ---- Request ----

Request::Request(const std::string& url) : Request(std::make_shared<HttpRequestOptions>(url)) {}

// The URL constructor delegates here. `options` may be null, which getProxy() and serialize()
// check for. The shared default policies are fetched once, and resolveSystemProxy() later reads
// them from the member.
Request::Request(std::shared_ptr<HttpRequestOptions> options)
    : options_(std::move(options)), defaultPolicies_(common::DefaultPoliciesStore::getAllPoliciesShared()) {
    // The set is built for the log line alone, so the level check spares the copying when debug
    // output is off.
    if (kPolicyLog.isDebugEnabled()) {
        // The set a resolver of the request's own would hold.
        common::PolicySet set;
        set.addPolicy(common::FailureManagementPolicy::IGNORE_SOFT_FAILURE_POLICY);
        set.addAll(*defaultPolicies_);
        DLOG_DEBUG(kPolicyLog, "PolicySet : " << set.toString());
    }
}

Request::~Request() = default;

// A proxy set on the request wins even when useSystemProxy_ is off. The result is null when no
// proxy applies, so callers must check it.
std::shared_ptr<Proxy> Request::getProxy() const {
    if (proxy_) {
        DLOG_DEBUG(kLog, "Using the Proxy defined for this request");
        return proxy_;
    }
    // resolverSet_ with a null resolver_ means no system proxy at all, whereas a resolver that was
    // never set leads to the request's own lookup.
    if (!useSystemProxy_ || !options_ || (resolverSet_ && !resolver_)) return nullptr;
    std::shared_ptr<Proxy> proxy =
        resolver_ ? resolver_->resolveSystemProxy(options_->url) : resolveSystemProxy(options_->url);
    // Only the log line depends on the URL being non-empty; a proxy with an empty URL is still
    // returned.
    if (proxy && !proxy->getURL().empty()) DLOG_DEBUG(kLog, "A System Proxy will be used for this request");
    return proxy;
}

// Keeps one answer, for the last URL asked; another URL replaces it. The policy is applied to each
// call's result and not to the cached proxy.
std::shared_ptr<Proxy> Request::resolveSystemProxy(const std::string& url) const {
    std::shared_ptr<Proxy> result;
    {
        // Held during the lookup, so threads that ask at the same time wait for one answer instead
        // of each reading the configuration. It is released before the policy runs.
        FastScopedLock lock(proxyMutex_);
        // The separate flag lets a null answer count as cached, so a URL without a proxy is not
        // looked up again.
        if (!systemProxyCached_ || url != systemProxyUrl_) {
            systemProxyCached_ = true;
            systemProxyUrl_ = url;
            systemProxy_ = HttpProxyConfigurationReader().getHttpProxyForUrl(url);
        }
        // A copy of the pointer: a policy that empties `result` leaves systemProxy_ in place for
        // the next call.
        result = systemProxy_;
    }
    // As a resolver's policy set answers: the default of that nature, else
    // the unknown policy.
    const common::Policy* usage = common::Policy::UNKNOWN_POLICY.get();
    // The first policy of this nature wins and null entries are skipped. The raw pointer stays
    // valid because defaultPolicies_ keeps the set alive.
    for (const auto& policy : *defaultPolicies_) {
        if (policy && policy->getNature() == common::Policy::PolicyNature::SYSTEM_PROXY_USAGE) {
            usage = policy.get();
            break;
        }
    }
    enforceSystemProxyUsage(usage, result);
    return result;
}

// Header values appear only if isHarmlessHeader() accepts the name, cookies only by name and the
// body only by its size. Null options give an empty string.
std::string Request::serialize() const {
    if (!options_) return std::string();
    const HttpRequestOptions& o = *options_;
    // The fixed lines take under 300 characters; each header line its name,
    // its value (or "Redacted") and 12 more.
    std::size_t expected = 320 + o.url.size();
    if (o.headers) {
        // The 20 is the 12 fixed characters plus the 8 of "Redacted", which may be longer than the
        // value it replaces. The sum is only a reservation; parts, cookies and the proxy are not
        // counted and may still make the string grow.
        for (const auto& header : *o.headers) expected += header.first.size() + header.second.size() + 20;
    }
    std::string out;
    out.reserve(expected);
    const auto line = [&out](const char* label, const std::string& value) {
        out.append(label).append(value).push_back('\n');
    };
    const auto number = [&out](const char* label, std::int32_t value) {
        out.append(label);
        appendDecimal(out, value);
        out.push_back('\n');
    };
    out.append("[url] ");
    appendUrlForLog(out, o.url);
    out.push_back('\n');
    number("[method] ", static_cast<std::int32_t>(o.method));
    out.append("[followRedirects] ").append(o.followRedirects ? "1\n" : "0\n");
    number("[transferTimeout] ", o.transferTimeout);
    number("[connectionTimeout] ", o.connectionTimeout);
    number("[numRetries] ", o.numRetries);
    number("[authType] ", o.authType);
    appendAcceptableTlsVersions(out, o.acceptableTlsVersions);
    out.push_back('\n');
    out.append("[useSystemProxy] ").append(useSystemProxy_ ? "1\n" : "0\n");
    // Only a part's name and numeric type are shown; its content and file path stay out of the
    // text.
    for (const auto& part : o.multiformParts) {
        if (part)
            line("[multiform part] ", forLog(part->name) + ":" + std::to_string(static_cast<std::int32_t>(part->type)));
    }
    if (o.headers) {
        for (const auto& header : *o.headers) {
            out.append("[header] ");
            appendForLog(out, header.first);
            out.append(": ");
            // The name is shown either way, so an Authorization header becomes "[header]
            // Authorization: Redacted".
            if (isHarmlessHeader(header.first)) {
                appendForLog(out, header.second);
            } else {
                out.append("Redacted");
            }
            out.push_back('\n');
        }
    }
    for (const auto& cookie : o.cookies) line("[cookie] ", forLog(cookie.getName()));
    // Only a proxy set on the request is written. Calling getProxy() here would make a log line
    // trigger a system proxy lookup.
    if (proxy_) out.append(proxy_->serialize());
    out.append("[size of body] ").append(std::to_string(o.body.plainLength())).push_back('\n');
    return out;
}

// ---- MultiformRequest ----

MultiformRequest::MultiformRequest(const std::string& url) : Request(url) {}

// Only stores the path; the file is not opened here. The header list is shared with the caller,
// not copied, so later changes to it show in the part. Without options the part is discarded.
void MultiformRequest::addPartFromFile(const std::string& name, const std::string& filePath,
                                       std::shared_ptr<HeaderList> headers) {
    auto part = std::make_shared<MultiformPart>(MultiformPartType::FROM_FILE, name);
    part->filePath = filePath;
    part->headers = std::move(headers);
    if (auto options = getOptions()) options->multiformParts.push_back(std::move(part));
}

void MultiformRequest::addPartFromString(const std::string& name, const std::string& content,
                                         std::shared_ptr<HeaderList> headers) {
    auto part = std::make_shared<MultiformPart>(MultiformPartType::FROM_STRING, name);
    part->content = content;
    part->headers = std::move(headers);
    if (auto options = getOptions()) options->multiformParts.push_back(std::move(part));
}

// setBuffer() copies the bytes, so the caller may free `data` on return. Null data still adds a
// part, one without a buffer.
void MultiformRequest::addPartFromBuffer(const std::string& name, const void* data, std::uint32_t length,
                                         std::shared_ptr<HeaderList> headers) {
    auto part = std::make_shared<MultiformPart>(MultiformPartType::FROM_BUFFER, name);
    part->setBuffer(data, length);
    part->headers = std::move(headers);
    if (auto options = getOptions()) options->multiformParts.push_back(std::move(part));
}

}  // namespace http
}  // namespace draxel
