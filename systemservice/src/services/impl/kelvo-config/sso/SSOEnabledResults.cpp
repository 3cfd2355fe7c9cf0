/*
 * Turns a server's XML answer into SSO flags and a login URI, and turns those into a configuration
 * with one login URL per host. The parser fills an SSOEnabledHttpData or reports
 * CONFIGURATION_ERROR. The builder copies the flags and takes protocol, port and path from the
 * login URI, then combines them with each host of the list. The host that answered comes first,
 * and short host names gain a domain where the longer name resolves. The parser object keeps the
 * document of its latest call, so one instance must not parse on two threads at once.
 */
#include "kelvo-config/sso/SSOEnabledResults.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <utility>

#include "draxel/SecureString.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/http/HttpUtils.h"
#include "draxelnetutils/ip/IpUtils.h"
#include "kelvo-config/xml/XmlParser.h"

namespace draxel {
namespace kelvo90 {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.config");

using UrlTools = draxel::http::HttpUtils;
using draxel::ip::IpUtils;

const char* const kErrorCodePath = "/SSOResult/ErrorCode";
const char* const kStatusPath = "/SSOResult/Response/SingleSignOn/Status";
const char* const kTokenPath = "/SSOResult/Response/SingleSignOn/Token";
const char* const kUriPath = "/SSOResult/Response/SingleSignOn/Uri";

bool isAnIpAddress(const std::string& host) {
    return UrlTools::checkUrlForIpV6("http://" + host) || IpUtils::isIpv4Address(host) || IpUtils::isIpv6Address(host);
}

bool hasDomain(const std::string& host) { return !isAnIpAddress(host) && host.find('.') != std::string::npos; }

// Gives an empty string, not a partial URL, when no address with port can be formed from the host.
std::string buildUrl(const std::string& host, const UrlElements& elements) {
    const std::string hostWithPort = IpUtils::appendPortToAddress(host, elements.port);
    if (hostWithPort.empty()) return {};
    return elements.protocol + "://" + hostWithPort + elements.path;
}

// Taken once from the login URL and reused for the other hosts, so the URLs built from it differ
// only in their host.
UrlElements extractUrlElements(const std::string& url) {
    UrlElements elements;
    elements.protocol = UrlTools::extractProtocolFromHttpUrl(url);
    elements.port = UrlTools::extractPortFromHttpUrl(url);
    elements.path = UrlTools::extractRequestFromHttpUrl(url);
    return elements;
}

std::string buildFirstUrl(const std::string& loginUrl, const std::string& hostUsed, const UrlElements& elements) {
    std::string url = loginUrl;
    const std::string loginHost = UrlTools::extractHostFromHttpUrl(loginUrl);
    if (isAnIpAddress(loginHost) && !isAnIpAddress(hostUsed)) {
        DLOG_INFO(kLog, "LoginUrl contains an IP address, replacing with hostUsed " << hostUsed);
        url = buildUrl(hostUsed, elements);
    } else if (!hasDomain(loginHost) && hasDomain(hostUsed)) {
        DLOG_INFO(kLog, "LoginUrl contains an hostname, replacing with hostUsed FQDN " << hostUsed);
        url = buildUrl(hostUsed, elements);
    }
    DLOG_INFO(kLog, "The first SSO login URL to be used is '" << url << "'");
    return url;
}

// The full host name after its first dot; empty for a single label or an
// address. Also takes a bare host ("name.domain" or "name.domain:port").
std::string domainOf(const std::string& text) {
    const std::string url = text.find("://") == std::string::npos ? "https://" + text : text;
    return UrlTools::extractFullDomainFromHttpUrl(url);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const UrlElements& elements) {
    return out << "protocol: " << elements.protocol << "\n"
               << "port: " << elements.port << "\n"
               << "path: " << elements.path << "\n";
}

// A null resolver is accepted; short host names then stay as they are.
SSOEnabledConfigurationBuilder::SSOEnabledConfigurationBuilder(std::shared_ptr<draxel::dns::DnsHostResolver> dns)
    : resolver(std::move(dns)) {}

// Login URLs are built only if SSO or token reuse is on and the answer held a URI; otherwise the
// list keeps its default. The host list is taken by value because building the URLs removes and
// renames entries.
SSOEnabledConfiguration SSOEnabledConfigurationBuilder::buildSSOEnabledConfiguration(const SSOEnabledHttpData& httpData,
                                                                                     std::vector<std::string> hosts) {
    DLOG_DEBUG(kLog, "Creating an SSOEnabledConfiguration from this");
    SSOEnabledConfiguration configuration;
    configuration.ssoEnabled = httpData.ssoEnabled;
    configuration.tokenReuse = httpData.tokenReuse;
    configuration.allowEmbeddedSafariOnIos = httpData.allowEmbeddedSafariOnIos;
    if ((httpData.ssoEnabled || httpData.tokenReuse) && !httpData.loginUri.empty()) {
        configuration.loginUrls = buildLoginUrlList(httpData.loginUri, httpData.hostUsed, std::move(hosts));
    }
    DLOG_DEBUG(kLog, "SSOEnabledConfiguration built : " << configuration);
    return configuration;
}

std::vector<std::string> SSOEnabledConfigurationBuilder::buildLoginUrlList(const std::string& loginUrl,
                                                                           const std::string& hostUsed,
                                                                           std::vector<std::string> hosts) {
    std::vector<std::string> urls;
    const UrlElements elements = extractUrlElements(loginUrl);
    DLOG_DEBUG(kLog, "Extracted URL elements from " << loginUrl << " : " << elements);
    urls.push_back(buildFirstUrl(loginUrl, hostUsed, elements));

    // The used host already has the first URL. It must be removed before addDomainIfNeeded runs,
    // since that can change the spelling the search relies on. The comparison is exact and only
    // the first match goes, so a duplicate entry yields another URL.
    const auto used = std::find(hosts.begin(), hosts.end(), hostUsed);
    if (used != hosts.end()) {
        DLOG_DEBUG(kLog, "Removing the hostUsed '" << hostUsed << "' from the list of ssoEnabledHosts");
        hosts.erase(used);
    } else {
        DLOG_WARNING(kLog, "Unexpected Condition: Unable to find the hostUsed '"
                               << hostUsed << "' into the list of ssoEnabledHosts");
    }

    std::string domain = UrlTools::extractFullDomainFromHttpUrl(loginUrl);
    // A login URL with an address or a single-label host yields no domain, so the used host is
    // tried next: "node1.eu.example.com" gives "eu.example.com". If that is empty too, the names
    // stay short.
    if (domain.empty()) domain = domainOf(hostUsed);
    DLOG_DEBUG(kLog, "Domain extracted from the loginUrl and the hostUsed: " << domain);
    if (!domain.empty()) {
        DLOG_DEBUG(kLog, "Using the extracted domain to transform the ssoEnabledHosts that are not in FQDN format");
        addDomainIfNeeded(hosts, domain);
    } else {
        DLOG_DEBUG(kLog, "No domain available, building the login URLs from original hosts list");
    }
    DLOG_DEBUG(kLog, "Populating the loginUrlList with URLs built from ssoEnabledHosts");
    for (const auto& host : hosts) urls.push_back(buildUrl(host, elements));
    return urls;
}

// Changes the list in place but keeps its order and size. Addresses and names with a dot are
// skipped. A longer name is taken only after it has resolved, because a host may live outside the
// login URL's domain and would then get an unusable URL.
void SSOEnabledConfigurationBuilder::addDomainIfNeeded(std::vector<std::string>& hosts, const std::string& domain) {
    for (auto& host : hosts) {
        if (isAnIpAddress(host) || hasDomain(host)) continue;
        const std::string longer = host + "." + domain;
        if (resolver && resolver->isResolvable(longer)) {
            DLOG_DEBUG(kLog, "Modifying ssoEnabledHost from '" << host << "' to '" << longer << "'");
            host = longer;
        } else {
            DLOG_INFO(kLog,
                      "Not modifying ssoEnabledHost from '" << host << "' to '" << longer << "' Host not resolved");
        }
    }
}

SSOEnabledQueryResponseParser::SSOEnabledQueryResponseParser() = default;
SSOEnabledQueryResponseParser::~SSOEnabledQueryResponseParser() = default;

// Needs `parser` to be set, which parseSSOResponse does first. The return value says whether a
// value was found, not what it was: "TRUE" sets the flag, and "no" clears it, yet both return
// true. On failure `flag` is left untouched.
bool SSOEnabledQueryResponseParser::readFlag(const std::string& path, bool& flag) const {
    NameValueList attributes;
    const XmlParserResult::Result result = parser->parseAttributesAsNameValuePairs(path, attributes);
    // An element without attributes passes this test so that the empty-list check below reports it
    // with its own message.
    if (result != XmlParserResult::SUCCESS && result != XmlParserResult::ELEMENT_HAS_NO_ATTRIBUTES) {
        DLOG_WARNING(kLog, "Failed to get attribute from path: " << path);
        return false;
    }
    if (attributes.empty()) {
        DLOG_WARNING(kLog, "No attribute found from path: " << path);
        return false;
    }
    // Only the first attribute counts, whatever its name.
    std::string value = attributes.front().second;
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    DLOG_DEBUG(kLog, "Parsed attribute value: " << value << " of path: " << path);
    flag = value == "true";
    return true;
}

// Yields either SUCCESS with data or CONFIGURATION_ERROR with default data, never a half-filled
// answer. `hostUsed` is not read from the body and stays empty here; the builder needs it to place
// the answering host first.
SSOEnabledQueryResult SSOEnabledQueryResponseParser::parseSSOResponse(const std::string& body) {
    if (body.empty()) {
        DLOG_WARNING(kLog, "response body is empty. Returning CONFIGURATION_ERROR.");
        return SSOEnabledQueryResult(SSOEnabledQueryResultCode::CONFIGURATION_ERROR);
    }
    parser = std::make_shared<XmlParser>(draxel::SecureString(body));

    std::string errorCode;
    // A missing error code is accepted, as the elements read below decide then. The comparison is
    // on text, so anything but exactly "0", even "00", counts as an error.
    if (parser->parseTextContentOfElement(kErrorCodePath, errorCode) == XmlParserResult::SUCCESS && errorCode != "0") {
        DLOG_DEBUG(kLog, "Parsed error code : " << errorCode);
        DLOG_WARNING(kLog, "checkErrorCode returned false. Returning CONFIGURATION_ERROR.");
        return SSOEnabledQueryResult(SSOEnabledQueryResultCode::CONFIGURATION_ERROR);
    }

    SSOEnabledHttpData data;
    // Both flags and the URI are read before any of them is judged, so that the warning below can
    // name each one that failed.
    const bool ssoRead = readFlag(kStatusPath, data.ssoEnabled);
    const bool tokenRead = readFlag(kTokenPath, data.tokenReuse);
    bool uriRead = parser->parseTextContentOfElement(kUriPath, data.loginUri) == XmlParserResult::SUCCESS;
    if (uriRead) {
        DLOG_DEBUG(kLog, "Parsed uri : " << data.loginUri);
    } else {
        // Drops whatever the failed read may have left, so the builder sees an empty URI and makes
        // no login URLs.
        data.loginUri.clear();
        DLOG_WARNING(kLog, "Failed to get uri.");
    }
    // The URI is required only when SSO is on. Status "false", Token "true" and no URI still
    // succeed, with an empty `loginUri`.
    const bool uriMissing = !uriRead && data.ssoEnabled;
    if (!ssoRead || !tokenRead || uriMissing) {
        std::ostringstream line;
        line << "Parsing failed. Returning CONFIGURATION_ERROR";
        if (!ssoRead) line << " ssoEnabledParseResult false";
        if (!tokenRead) line << " tokenReuseParseResult false";
        // Tests `uriRead`, not `uriMissing`, so the text can also appear when a flag caused the
        // failure and the URI was not required.
        if (!uriRead) line << " loginUrlParseResult false";
        DLOG_WARNING(kLog, line.str());
        return SSOEnabledQueryResult(SSOEnabledQueryResultCode::CONFIGURATION_ERROR);
    }
    DLOG_INFO(kLog, "Parse was successful : Values parsed are "
                        << "'SSO enabled " << data.ssoEnabled << "', 'tokenReuse: " << data.tokenReuse
                        << "', 'loginUrl: " << data.loginUri
                        << "', 'allowEmbeddedSafariOnIos: " << data.allowEmbeddedSafariOnIos << "'");
    return SSOEnabledQueryResult(SSOEnabledQueryResultCode::SUCCESS, data);
}

}  // namespace kelvo90
}  // namespace draxel
