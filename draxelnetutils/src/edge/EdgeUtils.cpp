/*
 * Rewrites HTTP URLs and cookies so that requests for an origin server travel through an edge
 * server. The origin's protocol, host and port are packed with the edge domain into one encoded
 * token, which becomes the first path segment of the new URL and of the cookie paths. The global
 * edge state is looked up anew on each call, so one that is not built yet gives an error result,
 * not an exception. transformHttpUrl() comes first; its result feeds transformHttpCookies(), while
 * removeTransformedCookies() rebuilds the token to recognise rewritten cookies.
 */
#include "draxelnetutils/edge/EdgeUtils.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <stdexcept>

#include "draxel/Base64.h"
#include "draxel/Immortal.h"
#include "draxel/TimeSource.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/edge/EdgeUtilsImpl.h"
#include "draxelnetutils/edge/GlobalEdgeState.h"
#include "draxelnetutils/edge/GlobalEdgeStateAccess.h"
#include "draxelnetutils/http/HttpUtils.h"
#include "draxelnetutils/ip/IpUtils.h"

namespace draxel {
namespace edge {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.edge");

using Result = EdgeUtils::TransformHttpUrlResult;

// The one edge user agent of the process.
const std::string& processUserAgent() {
    // Drawn once per process from the process-wide generator; the one-time
    // initialisation of the local static keeps seeding and drawing together.
    static const draxel::Immortal<std::string> agent([] {
        ::srand48(draxel::TimeSource::real()->wallSeconds());  // NOLINT(concurrency-mt-unsafe)
        // The number runs from 0 to 999 and is not padded, so a draw of 3007 ends the agent in
        // "-7". The seed has a resolution of one second.
        return "Quelto-Android" + EdgeUtilsImpl::USER_AGENT_SEPARATOR +
               std::to_string(::lrand48() % 1000);  // NOLINT(concurrency-mt-unsafe)
    }());
    return *agent;
}

// The global edge state, or null (logged) while the edge subsystem is not
// built: rewriting then answers "not available" instead of throwing into the
// HTTP client that asked.
std::shared_ptr<GlobalEdgeState> globalEdgeState() {
    // Only std::logic_error is taken to mean that the state is not built; other exceptions pass
    // through to the caller.
    try {
        return GlobalEdgeStateAccess::get();
    } catch (const std::logic_error&) {
        DLOG_WARNING(kLog, "Global edge state is not initialized; edge rewriting is not available.");
        return nullptr;
    }
}

std::shared_ptr<Credentials> credentialsOf(const std::shared_ptr<GlobalEdgeState>& state) {
    return state ? state->getEdgeCredentials() : nullptr;
}

// An empty token stands for a missing state as well as missing credentials, so callers need only
// test for empty().
SecureString tokenOf(const std::shared_ptr<GlobalEdgeState>& state) {
    const auto credentials = credentialsOf(state);
    return credentials ? credentials->token : SecureString();
}

GlobalEdgeState::GetEdgeConfigurationResult configurationOf(const std::shared_ptr<GlobalEdgeState>& state,
                                                            bool useCache) {
    if (!state) {
        // A missing state is reported as unavailable connectivity, which the callers below turn
        // into their own EDGE_CONFIG_UNAVAILABLE.
        return GlobalEdgeState::GetEdgeConfigurationResult(
            GlobalEdgeState::GetEdgeConfigurationResult::EDGE_CONNECTIVITY_UNAVAILABLE);
    }
    return state->getEdgeConfiguration(useCache);
}

// Cookie lines can carry session values, so working copies are passed through here before they are
// released.
void wipe(std::string& text) { SecureStringUtils::DraxelZeroString(text); }

// The cookie-file line's tab-separated fields: domain, tail match, path,
// secure, expiration, name, value.
constexpr std::size_t kDomainField = 0;
constexpr std::size_t kPathField = 2;
constexpr std::size_t kCookieFields = 7;
constexpr const char* kHttpOnlyPrefix = "#HttpOnly_";

// Empty fields are kept, so that a cookie with an empty value still has its seven fields: "a",
// tab, tab, "b" gives three fields, the middle one empty. An empty line gives one empty field.
// joinFields() is the exact inverse.
std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t tab = line.find('\t', start);
        if (tab == std::string::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
}

std::string joinFields(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i != 0) line += '\t';
        line += fields[i];
    }
    return line;
}

void wipe(std::vector<std::string>& fields) {
    // The loop has to go by reference; by value it would wipe copies and leave the fields as they
    // were.
    for (auto& field : fields) wipe(field);
}

// Takes its arguments by value on purpose: the copies are wiped after the comparison, while the
// caller's strings stay intact. The comparison is exact, including upper and lower case.
bool sameText(std::string a, std::string b) {
    const bool same = a == b;
    wipe(a);
    wipe(b);
    return same;
}

// Whether the path, from its second character on, begins with `tokenized`.
bool pathCarriesToken(const std::string& path, const std::string& tokenized) {
    // The size test guards compare(), which throws std::out_of_range when the start lies past the
    // end, as it would for an empty path. For the token "QUJD", "/QUJD/x" matches and "/x" does
    // not.
    return path.size() > 1 && path.compare(1, tokenized.size(), tokenized) == 0;
}

}  // namespace

std::shared_ptr<EdgeUtils>& EdgeUtils::getInstance() {
    // Kept until the process ends: pool threads may rewrite requests at exit.
    static draxel::Immortal<std::shared_ptr<EdgeUtils>> instance(std::make_shared<EdgeUtilsImpl>());
    return *instance;
}

// These strings are initialised at load time, and processUserAgent() reads the last one when the
// first instance is built. getInstance() must therefore not be called from a static initialiser
// that may run earlier.
const std::string EdgeUtilsImpl::EDGE_HTTPS_SERVER_PROTOCOL = "https";
const std::string EdgeUtilsImpl::TOKENIZED_URL_SEPARATOR_STRING = "/";
const std::string EdgeUtilsImpl::USER_AGENT_SEPARATOR = "-";

// Each instance copies the same process-wide agent, so building another one does not change how
// the process presents itself.
EdgeUtilsImpl::EdgeUtilsImpl() : userAgent(processUserAgent()) {}

SecureString EdgeUtilsImpl::getOAuthToken() const { return tokenOf(globalEdgeState()); }

bool EdgeUtilsImpl::getVerified() const {
    const auto credentials = credentialsOf(globalEdgeState());
    // Without credentials the answer is true, so true alone does not prove that any credentials
    // exist.
    return credentials ? credentials->verified : true;
}

// Builds the token that names the origin server. Domain "d", protocol "https" and host "h" give
// "d/https/h", encoded as "ZC9odHRwcy9o"; a port of 8443 would add "/8443" before encoding. The
// URL-safe alphabet contains no slash, so the token stays a single path segment.
Result::Result EdgeUtilsImpl::buildTokenizedBaseUrlEncoded(const std::string& url, std::string& tokenized) const {
    // Cleared first, so a caller gets an empty token with each of the error results.
    tokenized.clear();
    const auto state = globalEdgeState();
    const std::string domain = state ? state->getEdgeDomain() : std::string();
    if (domain.empty()) return Result::EDGE_DOMAIN_UNKNOWN;
    const std::string protocol = http::HttpUtils::extractProtocolFromHttpUrl(url);
    if (protocol.empty()) return Result::MALFORMED_URL;
    const std::string host = http::HttpUtils::extractHostFromHttpUrl(url);
    if (host.empty()) return Result::MALFORMED_URL;
    std::string plainBase = domain + TOKENIZED_URL_SEPARATOR_STRING + protocol + TOKENIZED_URL_SEPARATOR_STRING + host;
    const std::uint32_t port = http::HttpUtils::extractPortFromHttpUrl(url);
    // Port 0 is left out of the token. URLs that differ in this part get different tokens, and
    // removeTransformedCookies() will not match one with the other.
    if (port != 0) plainBase += TOKENIZED_URL_SEPARATOR_STRING + std::to_string(port);
    DLOG_DEBUG(kLog, "Base Url before encoding: " << plainBase);
    tokenized =
        base64url_encode_without_padding(reinterpret_cast<const unsigned char*>(plainBase.data()), plainBase.size());
    return Result::SUCCESS;
}

std::string EdgeUtilsImpl::buildTransformedUrl(const EdgeServiceLocation& location, const std::string& tokenized,
                                               const std::string& request) {
    const std::string authority =
        ip::IpUtils::appendPortToAddress(location.address, static_cast<std::uint32_t>(location.tlsPort));
    if (authority.empty()) {
        // No exception is thrown for an address that cannot take the port; the empty string tells
        // the caller.
        DLOG_ERROR(kLog, "Unable to append the port to this hostname: " << location.address);
        return std::string();
    }
    // The request follows the token directly, with no separator added: authority "e:443", token
    // "T" and request "/a?b=1" end in "e:443/T/a?b=1".
    return EDGE_HTTPS_SERVER_PROTOCOL + "://" + authority + TOKENIZED_URL_SEPARATOR_STRING + tokenized + request;
}

Result EdgeUtilsImpl::transformHttpUrl(const std::string& url) const {
    if (url.empty()) {
        DLOG_WARNING(kLog, "Failed to transform Url because the original Url is empty.");
        return Result({}, Result::MALFORMED_URL);
    }
    const auto state = globalEdgeState();
    // The cached configuration is asked for only while a token is at hand; without one,
    // getEdgeConfiguration() is called with useCache false.
    const auto configuration = configurationOf(state, !tokenOf(state).empty());
    switch (configuration.result) {
        case GlobalEdgeState::GetEdgeConfigurationResult::SUCCESS:
            break;
        case GlobalEdgeState::GetEdgeConfigurationResult::EDGE_AUTHENTICATION_FAILED:
            DLOG_WARNING(kLog, "Edge Authentication has failed, returning.");
            return Result({}, Result::EDGE_AUTHENTICATION_FAILED);
        case GlobalEdgeState::GetEdgeConfigurationResult::SSL_CONNECTION_ERROR:
            DLOG_WARNING(kLog, "Edge Connection has failed with an SSL/TLS error, returning.");
            return Result({}, Result::EDGE_SSL_CONNECTION_ERROR);
        // Catches the remaining failures, including the one configurationOf() returns for a
        // missing state.
        default:
            DLOG_WARNING(kLog, "Failed to transform Url because Edge Configuration is not available.");
            return Result({}, Result::EDGE_CONFIG_UNAVAILABLE);
    }
    const EdgeService httpService = configuration.edgeConfig.getHttpEdgeService();
    if (!httpService.isServiceAvailable()) {
        DLOG_WARNING(kLog, "Failed to transform Url because Edge Http Server is not available.");
        return Result({}, Result::EDGE_HTTP_SERVER_UNAVAILABLE);
    }
    std::string tokenized;
    const Result::Result encoded = buildTokenizedBaseUrlEncoded(url, tokenized);
    if (encoded != Result::SUCCESS) {
        DLOG_WARNING(kLog, "Failed to encode Url with TransformHttpUrlResult: " << static_cast<int>(encoded));
        return Result({}, encoded);
    }
    const std::string request = http::HttpUtils::extractRequestFromHttpUrl(url);
    std::deque<std::string> urls;
    // Yields one URL per location, in the order of the configuration. All share the same token and
    // request and differ only in the authority.
    for (const auto& location : httpService.locations) {
        urls.push_back(buildTransformedUrl(location, tokenized, request));
    }
    // The token travels with the URLs, so that transformHttpCookies() can use it without building
    // it again.
    return Result(std::move(urls), tokenized, Result::SUCCESS);
}

Result EdgeUtilsImpl::transformHttpUrl(const std::string& url, const EdgeServiceLocation& location) const {
    if (url.empty()) {
        DLOG_WARNING(kLog, "Failed to transform Url because the original Url is empty.");
        return Result({}, Result::MALFORMED_URL);
    }
    const auto state = globalEdgeState();
    const auto configuration = configurationOf(state, !tokenOf(state).empty());
    if (configuration.result == GlobalEdgeState::GetEdgeConfigurationResult::EDGE_AUTHENTICATION_FAILED) {
        DLOG_WARNING(kLog, "Edge Authentication has failed, returning.");
        return Result({}, Result::EDGE_AUTHENTICATION_FAILED);
    }
    // Each failure other than a failed authentication ends here, an SSL error included, which the
    // overload without a location reports separately.
    if (configuration.result != GlobalEdgeState::GetEdgeConfigurationResult::SUCCESS) {
        DLOG_WARNING(kLog, "Failed to transform Url because Edge Configuration is not available.");
        return Result({}, Result::EDGE_CONFIG_UNAVAILABLE);
    }
    const EdgeService httpService = configuration.edgeConfig.getHttpEdgeService();
    if (!httpService.isServiceAvailable()) {
        DLOG_WARNING(kLog, "Failed to transform Url because Edge Http Server is not available.");
        return Result({}, Result::EDGE_HTTP_SERVER_UNAVAILABLE);
    }
    bool known = false;
    // The caller's location must equal one in the current configuration. One kept from an earlier
    // configuration is refused if it is no longer listed there.
    for (const auto& candidate : httpService.locations) known = known || candidate == location;
    if (!known) {
        DLOG_WARNING(kLog,
                     "Failed to transform Url because there's no matched HttpEdgeService found in Edge Configuration.");
        return Result({}, Result::EDGE_HTTP_SERVER_UNAVAILABLE);
    }
    std::string tokenized;
    const Result::Result encoded = buildTokenizedBaseUrlEncoded(url, tokenized);
    if (encoded != Result::SUCCESS) {
        DLOG_WARNING(kLog, "Failed to encode Url with TransformHttpUrlResult: " << static_cast<int>(encoded));
        return Result({}, encoded);
    }
    std::deque<std::string> urls{
        buildTransformedUrl(location, tokenized, http::HttpUtils::extractRequestFromHttpUrl(url))};
    return Result(std::move(urls), tokenized, Result::SUCCESS);
}

std::vector<common::Cookie> EdgeUtilsImpl::transformHttpCookies(const std::vector<common::Cookie>& cookies,
                                                                const std::string& requestUrl,
                                                                const TransformHttpUrlResult& transformed) const {
    // Holds only cookies that were changed, with a copy for each edge URL that calls for one: two
    // URLs and three cookies give at most six. The cookies passed in are not modified.
    std::vector<common::Cookie> rewritten;
    if (transformed.result != Result::SUCCESS) {
        DLOG_WARNING(kLog, "TransformHttpUrl has failed. No cookie will be transformed.");
        return rewritten;
    }
    const std::string requestHost = http::HttpUtils::extractHostFromHttpUrl(requestUrl);
    if (requestHost.empty()) {
        DLOG_WARNING(kLog, "Malformed original Url: " << requestUrl << ". No cookie will be transformed.");
        return rewritten;
    }
    const std::string& tokenized = transformed.tokenizedBaseUrlEncoded;
    for (const auto& edgeUrl : transformed.urls) {
        const std::string edgeHost = http::HttpUtils::extractHostFromHttpUrl(edgeUrl);
        // An entry without an extractable host has nothing to put into the domain field, so it
        // yields no cookies.
        if (edgeHost.empty()) continue;
        for (const auto& cookie : cookies) {
            std::string raw = cookie.getRawFormat();
            std::vector<std::string> fields = splitFields(raw);
            // A line with more or fewer than seven fields is skipped, since its domain and path
            // could not be located by position. Its working copies are wiped here because continue
            // bypasses the wipes at the end of the loop.
            if (fields.size() != kCookieFields) {
                wipe(raw);
                wipe(fields);
                continue;
            }
            // Set by either edit; one of them is enough for the cookie to be returned.
            bool changed = false;
            // Only the Domain and Path fields are ever edited: the host may
            // also appear in the cookie's name or value, which stay as they are.
            std::string& domain = fields[kDomainField];
            // libcurl marks an HttpOnly cookie by a prefix on its domain
            // field; the prefix stays, the domain after it is compared.
            std::string cookieDomain = cookie.getDomain();
            if (cookieDomain.rfind(kHttpOnlyPrefix, 0) == 0) cookieDomain.erase(0, std::strlen(kHttpOnlyPrefix));
            // Matches the host itself or the host with a leading dot, the form that covers
            // subdomains. A cookie set for a parent domain matches neither and keeps its domain.
            if (sameText(cookieDomain, requestHost) || sameText(cookieDomain, "." + requestHost)) {
                const std::size_t at = domain.find(requestHost);
                if (at == std::string::npos) {
                    DLOG_DEBUG(
                        kLog, "Host : " << requestHost << " not found in Cookie Domain: " << cookie.getDomain() << ".");
                } else {
                    DLOG_DEBUG(kLog, "Replace Http Cookie Domain from: " << requestHost << " to " << edgeHost);
                    // Only the host part is exchanged, so the marker and a leading dot survive:
                    // with host "shop" and edge host "e", "#HttpOnly_.shop" becomes
                    // "#HttpOnly_.e".
                    domain.replace(at, requestHost.size(), edgeHost);
                    changed = true;
                }
            }
            const std::string& path = cookie.getPath();
            // The root path "/" already covers the tokenized URL and needs no edit. A path that
            // carries the token is left alone, or it would get the token twice.
            if (path.size() > 1 && !pathCarriesToken(path, tokenized)) {
                std::string& pathField = fields[kPathField];
                const std::size_t at = pathField.find(path);
                if (at == std::string::npos) {
                    DLOG_DEBUG(kLog, "Nothing will be added to Http Cookie Path: " << path);
                } else {
                    DLOG_DEBUG(kLog, "Adding tokenizedBaseUrlEncoded: "
                                         << tokenized << " to the front of Http Cookie Path: " << path);
                    // With the token "T", "/cart" becomes "/T/cart", so the cookie applies only
                    // below this origin's segment on the edge host, which other origins may share.
                    pathField.insert(at, TOKENIZED_URL_SEPARATOR_STRING + tokenized);
                    changed = true;
                }
            }
            if (changed) {
                std::string modified = joinFields(fields);
                common::Cookie copy(modified);
                // An edge host carrying a tab or a line break would break
                // the line apart: such a copy is dropped, never half-sent.
                if (copy.isEmpty()) {
                    DLOG_WARNING(kLog,
                                 "Rewritten cookie for edge host " << edgeHost << " is malformed and is dropped.");
                } else {
                    rewritten.push_back(std::move(copy));
                }
                // Wiped only after the copy has been built from it and checked.
                wipe(modified);
            }
            wipe(raw);
            wipe(fields);
        }
    }
    return rewritten;
}

Result::Result EdgeUtilsImpl::removeTransformedCookies(std::vector<common::Cookie>& cookies,
                                                       const std::string& url) const {
    std::string tokenized;
    // The token is built from the current edge domain, so cookies are recognised only if they were
    // rewritten under the same domain, protocol, host and port. On failure the caller's list stays
    // untouched.
    const Result::Result encoded = buildTokenizedBaseUrlEncoded(url, tokenized);
    if (encoded != Result::SUCCESS) {
        DLOG_WARNING(kLog, "Failed to get tokenizedBaseUrlEncoded. No cookie modification happened.");
        return encoded;
    }
    std::vector<common::Cookie> kept;
    kept.reserve(cookies.size());
    for (auto& cookie : cookies) {
        const std::string& path = cookie.getPath();
        // Both "/T" and "/T/cart" are dropped for the token "T", while "/cart" is kept.
        if (path.size() > tokenized.size() && pathCarriesToken(path, tokenized)) continue;
        kept.push_back(std::move(cookie));
    }
    // The entries still in the old list have been moved from or are to be dropped, so the whole
    // list is replaced. The kept cookies retain their order.
    cookies = std::move(kept);
    return Result::SUCCESS;
}

EdgeUtils::GetHttpCookiesResult EdgeUtilsImpl::getHttpCookies() const {
    GetHttpCookiesResult answer;
    // Asks for the cached configuration whether or not there is a token, unlike the URL rewriting
    // above.
    const auto configuration = configurationOf(globalEdgeState(), true);
    if (configuration.result != GlobalEdgeState::GetEdgeConfigurationResult::SUCCESS) {
        DLOG_WARNING(kLog, "cached edge config not available, returning empty http cookies, initialResult: "
                               << configuration.result);
        // The cookie list stays empty here, so the result is what tells a failure from a
        // configuration without cookies.
        answer.result = GetHttpCookiesResult::EDGE_CONFIG_UNAVAILABLE;
        return answer;
    }
    answer.cookies = configuration.edgeConfig.getCookies();
    answer.result = GetHttpCookiesResult::SUCCESS;
    return answer;
}

}  // namespace edge
}  // namespace draxel
