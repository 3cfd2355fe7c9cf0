/*
 * Asks a server over HTTPS whether single sign-on is enabled, and separately whether it is
 * supported. isSSOEnabled builds one URL, or several when the request carries user identifiers,
 * and tries them in turn until an answer reports SSO or token reuse. Each try goes through
 * makeRequest, which consults the blacklist, sends the GET, records failures in the blacklist and
 * has a good body parsed. isSSOSupported looks only at the HTTP status and does not use the
 * blacklist. Both send through one HttpUtils, created on first use and guarded by a mutex.
 */
#include "kelvo-config/sso/SSOEnabledQuery.h"

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "draxel/Base64.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/edge/EdgeUtils.h"
#include "draxelnetutils/ip/IpUtils.h"
#include "kelvo-config/sso/SSOEnabledResults.h"
#include "zarvikcoreutils/LogMasking.h"
#include "zarvikcoreutils/StringUtils.h"

namespace draxel {
namespace kelvo90 {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.config");

const char* const kScheme = "https";
const char* const kSsoEnabledPath = "/ssosp/ws/public/singleSignOn";
const char* const kEdgePath = "/get_edge_sso?";
const char* const kSsoSupportedPath = "/oauthcb";
const std::uint32_t kDefaultPort = 8443;
const unsigned int kTransferTimeoutMs = 30000;

// Host and explicit port of "name", "name:port", "[v6]:port", "a.b.c.d:port"
// or a bare IPv6 literal (no port). A port that is not a number below 65536
// gives false.
bool splitServer(const std::string& server, std::string& host, std::uint32_t& port) {
    port = 0;
    std::string portText;
    if (!server.empty() && server.front() == '[') {
        const auto close = server.find(']');
        if (close == std::string::npos) return false;
        // For "[::1]:8443" the bracket closes at index 4, so the host is the 3 characters "::1"
        // and the port text starts at index 6.
        host = server.substr(1, close - 1);
        if (close + 1 < server.size()) {
            if (server[close + 1] != ':') return false;
            portText = server.substr(close + 2);
            if (portText.empty()) return false;
        }
    } else {
        const auto colon = server.find(':');
        // Exactly one colon separates a name from its port. Two or more, as in "2001:db8::1", can
        // only be a bare IPv6 literal, which is kept whole.
        if (colon != std::string::npos && server.find(':', colon + 1) == std::string::npos) {
            host = server.substr(0, colon);
            portText = server.substr(colon + 1);
            if (portText.empty()) return false;
        } else {
            host = server;
        }
    }
    if (!portText.empty()) {
        // strtoul would accept a sign or leading blanks, so only digits may pass, and five of them
        // cannot overflow. "99999" gets through here and is refused by the range test below.
        if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos) return false;
        port = static_cast<std::uint32_t>(std::strtoul(portText.c_str(), nullptr, 10));
        // An explicit port 0 is refused because 0 tells the caller that no port was given.
        if (port == 0 || port > 65535) return false;
    }
    return true;
}

// Returns an empty string on any failure, which callers must check for. requestPart has to bring
// its own leading slash, as nothing is put between it and the port; function only labels the log
// lines.
std::string buildUrl(const std::string& server, const std::string& requestPart, const char* function) {
    if (requestPart.empty()) {
        DLOG_WARNING(kLog, function << ": The request part is empty");
        return {};
    }
    if (server.empty()) {
        DLOG_WARNING(kLog, function << ": The server address is empty");
        return {};
    }
    std::string host;
    std::uint32_t port = 0;
    // splitServer accepts ":8443" and leaves the host empty, hence the extra test.
    if (!splitServer(server, host, port) || host.empty()) {
        DLOG_WARNING(kLog, function << ": Unable to extract fqdn from address");
        return {};
    }
    // "host1" is asked on 8443, "host1:443" on 443.
    const std::string hostWithPort = draxel::ip::IpUtils::appendPortToAddress(host, port != 0 ? port : kDefaultPort);
    if (hostWithPort.empty()) return {};
    return std::string(kScheme) + "://" + hostWithPort + requestPart;
}

HttpUtilsConfiguration buildHttpUtilsConfiguration(const SSOQueryRequest& request) {
    HttpUtilsConfiguration configuration;
    configuration.connectionTimeout = request.getTimeout();
    configuration.transferTimeout = kTransferTimeoutMs;
    if (request.isEdgeSSORequest()) {
        const auto& edgeUtils = draxel::edge::EdgeUtils::getInstance();
        // Without an EdgeUtils instance the user agent stays empty, and doGet then adds no such
        // header of its own.
        if (edgeUtils) configuration.userAgent = edgeUtils->getHttpUserAgent();
        configuration.neverUseEdge = true;
        // The path and query of these URLs carry the user's domain, name and email address, so
        // they are kept out of the network layer's log.
        configuration.hideRequestInLogs = true;
        // buildUrl adds 8443 when the server names no port; without this flag doGet could swap it
        // for another port. Requests that are not for the edge leave that rewriting on.
        configuration.keepDefaultPort = true;
    }
    return configuration;
}

// Both name tables are indexed by the numeric value of their enum, and the printing operators
// below repeat the highest index as a literal. A new code needs its entry and a raised bound;
// until then it prints as a number.
const char* const kCodeNames[] = {"SUCCESS", "CERTIFICATE_VALIDATION_ERROR", "CONNECTION_FAILED", "NETWORK_ERROR",
                                  "CONFIGURATION_ERROR"};
const char* const kSupportedNames[] = {"SUPPORTED", "NOT_SUPPORTED", "UNKNOWN"};

}  // namespace

std::ostream& operator<<(std::ostream& out, SSOEnabledQueryResultCode::Code code) {
    const int value = static_cast<int>(code);
    if (value >= 0 && value <= 4) return out << kCodeNames[value];
    return out << value;
}

std::ostream& operator<<(std::ostream& out, SSOSupportedQueryResult::Code code) {
    const int value = static_cast<int>(code);
    if (value >= 0 && value <= 2) return out << kSupportedNames[value];
    return out << value;
}

SSOQueryRequest::SSOQueryRequest(std::string hostValue, unsigned int timeoutValue, bool edge)
    : host(std::move(hostValue)), timeout(timeoutValue), edgeSSORequest(edge) {}

bool SSOQueryRequest::operator==(const SSOQueryRequest& other) const {
    return host == other.host && edgeSSORequest == other.edgeSSORequest && timeout == other.timeout;
}

// The base class is initialised before the member, so isIdentifierSet() still sees the full
// identifiers; they are moved away only afterwards.
SSOEnabledQueryRequest::SSOEnabledQueryRequest(std::string hostValue, IdentifierInformation identifiers,
                                               unsigned int timeoutValue)
    : SSOQueryRequest(std::move(hostValue), timeoutValue, identifiers.isIdentifierSet()),
      identifierInformation(std::move(identifiers)) {}

bool SSOEnabledQueryRequest::operator==(const SSOEnabledQueryRequest& other) const {
    // The edge flag is not compared on its own, since the constructor derives it from the
    // identifiers.
    return host == other.host && identifierInformation == other.identifierInformation && timeout == other.timeout;
}

std::shared_ptr<SSOEnabledQuery> SSOEnabledQuery::CreateSSOEnabledQuery() {
    return std::make_shared<SSOEnabledQueryImpl>();
}

// The list is held as a plain pointer and not deleted here, so it must outlive this object. Null
// turns off both the lookup and the recording of failures.
SSOEnabledQueryImpl::SSOEnabledQueryImpl(DraxelUnified::Blacklist* list) : blacklist(list) {}

SSOEnabledQueryImpl::~SSOEnabledQueryImpl() = default;

// A request already running keeps the HttpUtils it started with; the new one serves later
// requests. After a null, the next request creates a default one.
void SSOEnabledQueryImpl::injectHttpUtils(std::shared_ptr<HttpUtils> utils) {
    draxel::ScopedLock lock(httpUtilsMutex);
    httpUtils = std::move(utils);
}

std::string SSOEnabledQueryImpl::createSSORequestUrl(const std::string& server) {
    return createSSORequestUrl(server, kSsoEnabledPath);
}

std::string SSOEnabledQueryImpl::createSSORequestUrl(const std::string& server, const std::string& requestPart) {
    return buildUrl(server, requestPart, "createSSORequestUrl");
}

// Gives one URL per known identifier, in the order they are to be tried. With a separate username
// the order is username, email, useridentifier; without one, the name taken from the email comes
// last. The list is empty when the domain is missing, the server cannot be split or no identifier
// qualifies.
std::vector<std::string> SSOEnabledQueryImpl::createEdgeSSORequestUrl(const std::string& host,
                                                                      const IdentifierInformation& identifiers) {
    std::vector<std::string> urls;
    if (identifiers.domain.empty()) {
        DLOG_WARNING(kLog, "The domain is empty, cannot attempt get_edge_sso");
        return urls;
    }
    // The domain becomes a path segment, and the base64url alphabet has no slash, plus or padding
    // sign to upset the URL: "a.com" becomes "YS5jb20".
    const std::string encodedDomain = draxel::base64url_encode_without_padding(
        reinterpret_cast<const unsigned char*>(identifiers.domain.data()), identifiers.domain.size());
    const auto add = [&](const std::string& parameter, const std::string& value) {
        std::string url = createSSORequestUrl(
            host, "/" + encodedDomain + kEdgePath + parameter + ZarvikCoreUtils::percentEncode(value, "@"));
        if (!url.empty()) urls.push_back(std::move(url));
    };

    bool usernameAdded = false;
    // A username equal to the email is not sent as it stands; the name derived from the email can
    // take its place below.
    if (!identifiers.username.empty() && identifiers.username != identifiers.email) {
        DLOG_DEBUG(kLog, "Username is present. Adding username to sso request url, "
                             << "username=******* ");
        add("username=", identifiers.username);
        usernameAdded = true;
    }
    std::string derivedName;
    // An email address that was only generated by default is neither sent nor used to derive a
    // name.
    if (!identifiers.isDefaultGeneratedEmail && !identifiers.email.empty()) {
        DLOG_DEBUG(kLog, "Adding "
                             << "email=" << ZarvikCoreUtils::maskUserIdentifier(identifiers.email));
        derivedName = ZarvikCoreUtils::extractUsernameFromUri(identifiers.email);
        add("email=", identifiers.email);
    }
    if (!identifiers.upn.empty()) {
        DLOG_DEBUG(kLog, "Adding "
                             << "useridentifier=" << ZarvikCoreUtils::maskUserIdentifier(identifiers.upn));
        add("useridentifier=", identifiers.upn);
    }
    if (!usernameAdded && !derivedName.empty()) {
        DLOG_DEBUG(kLog, "Adding "
                             << "username=*******");
        add("username=", derivedName);
    }
    return urls;
}

SSOEnabledQueryResult SSOEnabledQueryImpl::isSSOEnabled(const SSOEnabledQueryRequest& request) {
    DLOG_INFO(kLog, "About to make query to check if SSO is enabled");
    const std::string host = request.getHost();
    std::vector<std::string> urls;
    if (request.isEdgeSSORequest()) {
        urls = createEdgeSSORequestUrl(host, request.getIdentifierInformation());
    } else {
        urls.push_back(createSSORequestUrl(host));
    }
    const HttpUtilsConfiguration configuration = buildHttpUtilsConfiguration(request);

    // This stays the answer when no URL could be built and the loop does not run.
    SSOEnabledQueryResult result(SSOEnabledQueryResultCode::CONFIGURATION_ERROR);
    for (const auto& url : urls) {
        // Each try overwrites the one before. If none reports SSO or token reuse, the caller gets
        // the outcome of the last URL, and hostUsed is not filled in here.
        result = makeRequest(url, configuration);
        if (result.code == SSOEnabledQueryResultCode::SUCCESS &&
            (result.httpData.ssoEnabled || result.httpData.tokenReuse)) {
            result.httpData.hostUsed = host;
            break;
        }
    }
    DLOG_INFO(kLog, "SSO enabled query succeeded. Result : " << result.code);
    return result;
}

SSOSupportedQueryResult::Code SSOEnabledQueryImpl::isSSOSupported(const SSOQueryRequest& request) {
    const HttpUtilsConfiguration configuration = buildHttpUtilsConfiguration(request);
    const std::string url = buildUrl(request.getHost(), kSsoSupportedPath, "buildSSOSupportQueryUrl");
    if (url.empty()) return SSOSupportedQueryResult::UNKNOWN;
    const HttpResult httpResult = sendRequest(url, configuration);
    SSOSupportedQueryResult::Code code = SSOSupportedQueryResult::UNKNOWN;
    // Any completed request gives a firm answer: 200 means supported, 404 or 500 not supported. A
    // request that did not complete says nothing about the server and leaves UNKNOWN.
    if (httpResult.result == HttpUtilsResult::SUCCESS) {
        code =
            httpResult.statusCode == 200 ? SSOSupportedQueryResult::SUPPORTED : SSOSupportedQueryResult::NOT_SUPPORTED;
    }
    DLOG_INFO(kLog, "Is SSO support query succeeded. Result : " << code);
    return code;
}

SSOEnabledQueryResult SSOEnabledQueryImpl::makeRequest(const std::string& url,
                                                       const HttpUtilsConfiguration& configuration) {
    // A listed address is answered as CONNECTION_FAILED without any network traffic, which saves
    // waiting for a time-out again.
    if (blacklist != nullptr && blacklist->includedInList(url)) {
        DLOG_WARNING(kLog, "Host or Url: " << url << " is already in blacklist. Not making SSO Enabled request");
        return SSOEnabledQueryResult(SSOEnabledQueryResultCode::CONNECTION_FAILED);
    }
    HttpResult httpResult = sendRequest(url, configuration);
    // SUCCESS only means that the transfer completed, so the status needs its own test. A 404
    // enters this branch with result SUCCESS and leaves through the default case as
    // CONNECTION_FAILED, as time-outs do.
    if (httpResult.result != HttpUtilsResult::SUCCESS || httpResult.statusCode != 200) {
        addToBlackListIfItExists(url, httpResult);
        DLOG_WARNING(kLog, "SSOEnabledQuery Failed with HttpResult: " << httpResult.result
                                                                      << ", ResponseCode: " << httpResult.statusCode);
        switch (httpResult.result) {
            case HttpUtilsResult::CERTIFICATE_VALIDATION_ERROR:
                return SSOEnabledQueryResult(SSOEnabledQueryResultCode::CERTIFICATE_VALIDATION_ERROR);
            case HttpUtilsResult::UNRESOLVED_HOST_ERROR:
            case HttpUtilsResult::HOST_UNREACHABLE_ERROR:
                return SSOEnabledQueryResult(SSOEnabledQueryResultCode::NETWORK_ERROR);
            default:
                return SSOEnabledQueryResult(SSOEnabledQueryResultCode::CONNECTION_FAILED);
        }
    }
    DLOG_DEBUG(kLog, "SSOEnabledQuery Succeeded. Parse Response.");
    SSOEnabledQueryResponseParser parser;
    return parser.parseSSOResponse(httpResult.body);
}

SSOEnabledQueryImpl::HttpResult SSOEnabledQueryImpl::sendRequest(const std::string& url,
                                                                 const HttpUtilsConfiguration& configuration) {
    // The lock covers only the pointer. The local copy keeps the HttpUtils alive if another is
    // injected meanwhile, and the GET, which may take up to 30 seconds, runs without blocking
    // other callers.
    std::shared_ptr<HttpUtils> utils;
    {
        draxel::ScopedLock lock(httpUtilsMutex);
        if (!httpUtils) httpUtils = std::make_shared<HttpUtils>();
        utils = httpUtils;
    }
    HttpResult httpResult;
    httpResult.result = utils->doGet(url, httpResult.statusCode, httpResult.body, configuration);
    return httpResult;
}

void SSOEnabledQueryImpl::addToBlackListIfItExists(const std::string& url, const HttpResult& httpResult) {
    if (blacklist == nullptr) return;
    if (httpResult.result != HttpUtilsResult::SUCCESS) {
        DLOG_WARNING(kLog, "failed to connect to server, result=[" << httpResult.result << "].");
        // A certificate failure is not recorded, so the next query contacts the server again.
        if (httpResult.result == HttpUtilsResult::CERTIFICATE_VALIDATION_ERROR) return;
        DLOG_WARNING(kLog, "Adding host of url: " << url << "  to blacklist.");
        // The server could not be reached, so the entry is made for the host and not just for this
        // URL.
        DraxelUnified::BlacklistAddress address(url, DraxelUnified::BlacklistMatchType::HOST);
        address << "Unable to connect to the SSO Enabled Request Server: "
                << static_cast<unsigned int>(httpResult.result);
        blacklist->addAddress(address);
        return;
    }
    DLOG_WARNING(kLog, "Unexpected Http Response Code=[" << httpResult.statusCode << "]. Adding url: " << url
                                                         << " to blacklist.");
    // Here the server did answer, so only this URL is listed: a 404 for the username URL still
    // lets the email URL of the same host be tried.
    DraxelUnified::BlacklistAddress address(url, DraxelUnified::BlacklistMatchType::URL);
    address << "Unable to connect to the SSO Enabled Request Service: " << httpResult.statusCode;
    blacklist->addAddress(address);
}

}  // namespace kelvo90
}  // namespace draxel
