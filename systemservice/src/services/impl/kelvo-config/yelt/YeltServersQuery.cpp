/*
 * Turns the address of a cluster's servers resource into a list of server names, and that list
 * into home user URLs. A query's run() does the HTTP GET, maps the outcome to a result code and,
 * on status 200, hands the body to a YeltServersResponse. That object's parse() picks the server
 * entries out of the XML and decides for each whether the cluster's domain is added. The shuffle
 * and the URL building are separate static steps that work on the finished list. Responses share
 * one resolver and one edge state for the process, kept behind a lock.
 */
#include "kelvo-config/yelt/YeltServersQuery.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "../EnumNames.h"
#include "draxel/Immortal.h"
#include "draxel/Mutex.h"
#include "draxel/SecureString.h"
#include "draxel/ThreadAnnotations.h"
#include "draxeldiagnostics/Diagnostics.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/http/HttpUtils.h"
#include "draxelnetutils/ip/IpUtils.h"
#include "draxelnetutils/netutils/GlobalEdgeStateController.h"
#include "kelvo-config/yelt/YeltUtilities.h"
#include "zarvikcoreutils/Random.h"

namespace draxel {
namespace kelvo90 {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.config");

using UrlTools = draxel::http::HttpUtils;

// Names stand in the order of the enum values 0 to 9, so a new result code needs its name at the
// matching position.
const char* const kResultNames[] = {
    "SUCCESS",
    "FAILED_TO_PARSE_RESPONSE_ERROR",
    "INVALID_YELT_SERVER_URI_ERROR",
    "NO_SERVER_URI_CONTAINED_IN_XML_RESPONSE_ERROR",
    "YELT_SERVERS_CONNECTION_FAILED_ERROR",
    "YELT_SERVERS_QUERY_FAILED_ERROR",
    "YELT_SERVERS_UNAUTHORISED_ERROR",
    "EMPTY_YELT_SERVER_LIST_ERROR",
    "NO_HOME_YELT_URI_ERROR",
    "INVALID_HOME_YELT_URI_ERROR",
};

// The class-level resolver and edge state of the responses. A background
// refetch and a discovery run may parse at the same time, so both are read
// and replaced under the lock.
class SharedLookups {
public:
    // Made on first use. The caller gets its own shared pointer, so the slow DNS check runs after
    // the lock is released, and a resolver replaced meanwhile stays alive until that check ends.
    std::shared_ptr<draxel::dns::DnsHostResolver> resolver() {
        draxel::ScopedLock lock(mutex_);
        if (!resolver_) resolver_ = std::make_shared<draxel::dns::DnsHostResolver>();
        return resolver_;
    }
    void setResolver(std::shared_ptr<draxel::dns::DnsHostResolver> resolver) {
        draxel::ScopedLock lock(mutex_);
        resolver_ = std::move(resolver);
    }
    // The kept state, else the controller's when it is initialised (then
    // kept); empty without one.
    std::shared_ptr<draxel::edge::GlobalEdgeState> edgeState() {
        {
            draxel::ScopedLock lock(mutex_);
            if (edgeState_) return edgeState_;
        }
        // The controller is asked without holding the lock, so a slow or throwing call cannot
        // block the other users of these lookups.
        std::shared_ptr<draxel::edge::GlobalEdgeState> state;
        if (draxel::netutils::GlobalEdgeStateController::isInitialized()) {
            try {
                state = draxel::netutils::GlobalEdgeStateController::getGlobalEdgeState();
            } catch (const std::exception& e) {
                DLOG_WARNING(kLog, "The global edge state is not available: " << e.what());
            }
        }
        draxel::ScopedLock lock(mutex_);
        // Checked again because another thread may have set a state while the lock was free; that
        // one wins. A null result is not remembered as final, so the next call asks the controller
        // again.
        if (!edgeState_) edgeState_ = state;
        return edgeState_;
    }
    void setEdgeState(std::shared_ptr<draxel::edge::GlobalEdgeState> state) {
        draxel::ScopedLock lock(mutex_);
        edgeState_ = std::move(state);
    }

private:
    draxel::Mutex mutex_;
    std::shared_ptr<draxel::dns::DnsHostResolver> resolver_ GUARDED_BY(mutex_);
    std::shared_ptr<draxel::edge::GlobalEdgeState> edgeState_ GUARDED_BY(mutex_);
};

// The one instance is made on the first call, and the language makes that initialisation safe when
// threads race for it.
SharedLookups& sharedLookups() {
    static draxel::Immortal<SharedLookups> lookups;
    return *lookups;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, YeltServersResult::Result result) {
    return printEnumName(out, result, kResultNames);
}

YeltServersQuery::YeltServersQuery(const std::string& uri) : uri(uri) {
    DLOG_DEBUG(kLog, "YELT servers query api: " << uri);
}

YeltServersResult::Result YeltServersQuery::run(HttpUtils httpUtils, std::vector<std::string>& servers) {
    if (uri.empty()) return YeltServersResult::INVALID_YELT_SERVER_URI_ERROR;
    servers.clear();
    unsigned int status = 0;
    std::string body;
    const HttpUtilsResult::Result httpResult = httpUtils.doGet(uri, status, body);
    if (httpResult == HttpUtilsResult::SUCCESS) DLOG_DEBUG(kLog, "Response body: " << body);
    const YeltServersResult::Result result = convertHttpUtilsResult(httpResult, status);
    if (result != YeltServersResult::SUCCESS) {
        std::ostringstream value;
        value << "FAILED. error: " << result;
        DraxelDiagnostics::DiagnosticsWrapper::AddRecord(DraxelDiagnostics::RECORD_ERROR,
                                                         DraxelDiagnostics::SECTION_KELVO_SUMMARY, "YELT Servers",
                                                         value.str(), 0, "");
        draxel::SecureStringUtils::DraxelZeroString(body);
        return result;
    }
    // The response copies the body in its constructor, so the local string can be wiped before
    // parsing starts.
    YeltServersResponse response(body);
    draxel::SecureStringUtils::DraxelZeroString(body);
    return response.parse(servers, uri);
}

// The status counts only when the request itself succeeded; after a failed request it may still be
// the 0 that run() started with. Status 200 returns at once, while the other statuses fall through
// to the shared error log, so 503 is logged and gives YELT_SERVERS_QUERY_FAILED_ERROR.
YeltServersResult::Result YeltServersQuery::convertHttpUtilsResult(HttpUtilsResult::Result result,
                                                                   unsigned int status) {
    if (result != HttpUtilsResult::SUCCESS) {
        DLOG_ERROR(kLog, "YELT Servers connection failed httpResult: [" << result << "]");
        return YeltServersResult::YELT_SERVERS_CONNECTION_FAILED_ERROR;
    }
    YeltServersResult::Result converted = YeltServersResult::YELT_SERVERS_QUERY_FAILED_ERROR;
    switch (status) {
        case 200:
            return YeltServersResult::SUCCESS;
        case 404:
            converted = YeltServersResult::INVALID_YELT_SERVER_URI_ERROR;
            break;
        case 401:
            converted = YeltServersResult::YELT_SERVERS_UNAUTHORISED_ERROR;
            break;
        default:
            break;
    }
    DLOG_ERROR(kLog, "YELT Servers query failed responseCode: [" << status << "]");
    return converted;
}

void YeltServersQuery::randomiseYeltServers(std::vector<std::string>& servers) {
    if (servers.empty()) {
        DLOG_ERROR(kLog, "YELT Server randomization was skipped, yeltServers vector was empty.");
        return;
    }
    // Every swap draws from the project's random source (the cryptographic
    // one, safe on any thread): an edge refetch and a discovery may shuffle
    // at the same time, which the process-wide 48-bit generator is not safe
    // for. One source object for the process, made once: making one seeds
    // that generator, which is no safer.
    static ZarvikCoreUtils::Random random;
    // Starts at the second entry, so a list of one stays as it is. Entries are only swapped, so
    // none is lost or doubled.
    for (std::size_t i = 1; i < servers.size(); ++i) {
        const std::size_t j = random.getRandom(static_cast<unsigned int>(i));
        std::swap(servers[i], servers[j]);
    }
}

// With a home URL on host a, port 8443, and servers b and c, the result is the same URL on b:8443
// and then on c:8443. The output is cleared before the inputs are read, so it must not be the same
// vector as the server list.
YeltServersResult::Result YeltServersQuery::transformYeltServersToYeltHome(std::vector<std::string>& homeUrls,
                                                                           const std::vector<std::string>& servers,
                                                                           const std::string& homeUserUrl) {
    homeUrls.clear();
    if (homeUserUrl.empty()) return YeltServersResult::NO_HOME_YELT_URI_ERROR;
    // The error still comes with one usable entry, the unchanged home URL, so a caller can go on
    // with the node it already knows.
    if (servers.empty()) {
        homeUrls.push_back(homeUserUrl);
        return YeltServersResult::EMPTY_YELT_SERVER_LIST_ERROR;
    }
    const std::string scheme = UrlTools::extractProtocolFromHttpUrl(homeUserUrl);
    const std::string path = UrlTools::extractRequestFromHttpUrl(homeUserUrl);
    if (scheme.empty() || path.empty()) return YeltServersResult::INVALID_HOME_YELT_URI_ERROR;
    const std::uint32_t port = UrlTools::extractPortFromHttpUrl(homeUserUrl);
    for (const std::string& server : servers) {
        // Port 0 means there is none to carry over, and the server name is then used bare. A
        // server that yields an empty address is skipped, so the output can be shorter than the
        // server list.
        const std::string address = port != 0 ? draxel::ip::IpUtils::appendPortToAddress(server, port) : server;
        if (!address.empty()) homeUrls.push_back(scheme + "://" + address + path);
    }
    return YeltServersResult::SUCCESS;
}

YeltServersResponse::YeltServersResponse(const std::string& body) : body(body) {}

bool YeltServersResponse::isValidServerUri(const NameValuePair& pair) {
    return (pair.first == "yeltServer" || pair.first == "server") && !pair.second.empty();
}

// Tests run from cheap to costly, with the blocking DNS lookup last. For server node1 and domain
// lab.test, the name node1.lab.test is looked up, and only if it resolves does the caller add the
// domain; otherwise node1 is kept as received.
bool YeltServersResponse::canDomainBeAppended(const std::string& server, const std::string& domain) const {
    if (domain.empty()) {
        DLOG_WARNING(kLog, "Domain is empty.");
        return false;
    }
    // A dot marks a name that is already qualified or an IPv4 address, and adding a domain to
    // either would break it.
    if (UrlTools::checkUrlForIpV6(server) || server.find('.') != std::string::npos) {
        DLOG_WARNING(kLog, "The YeltServer: " << server << " is not a host.");
        return false;
    }
    // The user counts as outside only when a state is known, internal connectivity is missing and
    // edge connectivity is present. With neither kind of connectivity the lookup is still tried.
    const auto edgeState = sharedLookups().edgeState();
    const bool inside =
        !edgeState || edgeState->isInternalConnectivityAvailable() || !edgeState->isEdgeConnectivityAvailable();
    if (!inside) return false;
    DLOG_INFO(kLog, "User is on prem. Checking is yelt server reachable");
    const std::string fullName = server + "." + domain;
    if (!sharedLookups().resolver()->isResolvable(fullName)) {
        DLOG_DEBUG(kLog, server << "." << domain << " is not resolvable.");
        return false;
    }
    return true;
}

YeltServersResult::Result YeltServersResponse::parse(std::vector<std::string>& servers, const std::string& uri) {
    if (body.empty()) return YeltServersResult::FAILED_TO_PARSE_RESPONSE_ERROR;
    servers.clear();
    // The domain comes from the URI the list was fetched from, not from the XML, so bare names are
    // completed with the domain of the queried node.
    const std::string domain = UrlTools::extractFullDomainFromHttpUrl(uri);
    XmlParser parser{draxel::SecureString(body)};
    NameValueList pairs;
    XmlParserResult::Result result = parser.parseChildElementsAsNameValuePairs("/yeltServers", pairs, 2, true, false);
    // The second root name is tried only when the first is absent. Any other failure, such as a
    // root without children, goes straight to the mapping below.
    if (result == XmlParserResult::ELEMENT_DOES_NOT_EXIST) {
        DLOG_DEBUG(kLog, "'YeltServers' element does not exist in this YELT XML, trying 'Servers'.");
        result = parser.parseChildElementsAsNameValuePairs("/servers", pairs, 2, true, false);
    }
    if (result != XmlParserResult::SUCCESS) {
        DLOG_WARNING(kLog, "Xml Parsing failed, error : " << result);
        return result == XmlParserResult::ELEMENT_HAS_NO_CHILDREN
                   ? YeltServersResult::NO_SERVER_URI_CONTAINED_IN_XML_RESPONSE_ERROR
                   : YeltServersResult::FAILED_TO_PARSE_RESPONSE_ERROR;
    }
    for (const NameValuePair& pair : pairs) {
        DLOG_DEBUG(kLog, "Checking " << pair.first << ", " << pair.second);
        // An unsuitable element is skipped and does not fail the parse, so SUCCESS can come with
        // an empty list; callers have to check for that.
        if (!isValidServerUri(pair)) {
            DLOG_DEBUG(kLog, "Element is not a valid YELT server.");
            continue;
        }
        std::string server = pair.second;
        DLOG_DEBUG(kLog, "Found YELT Server: " << server << ". About to check if domain: " << domain
                                               << " should be appended.");
        if (canDomainBeAppended(server, domain)) {
            DLOG_DEBUG(kLog, "Domain: " << domain << " appended to YELT Server: " << server);
            server += "." + domain;
        }
        servers.push_back(server);
    }
    return YeltServersResult::SUCCESS;
}

void YeltServersResponse::setDnsHostResolver(std::shared_ptr<draxel::dns::DnsHostResolver> resolver) {
    sharedLookups().setResolver(std::move(resolver));
}

// Installs a fresh resolver at once, unlike the edge state reset, which only clears the slot.
void YeltServersResponse::resetDnsHostResolver() {
    sharedLookups().setResolver(std::make_shared<draxel::dns::DnsHostResolver>());
}

void YeltServersResponse::setGlobalEdgeState(std::shared_ptr<draxel::edge::GlobalEdgeState> state) {
    sharedLookups().setEdgeState(std::move(state));
}

// With the slot empty, the next parse that needs the state takes it from the controller again, if
// that is initialised by then.
void YeltServersResponse::resetGlobalEdgeState() { sharedLookups().setEdgeState(nullptr); }

}  // namespace kelvo90
}  // namespace draxel
