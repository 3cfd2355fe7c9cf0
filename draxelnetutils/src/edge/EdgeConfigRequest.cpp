/*
 * Fetches the edge configuration over HTTPS and turns the XML answer into an EdgeConfig. A request
 * is checked, made into a URL and passed to the HTTP client; transport errors and status codes are
 * then mapped to one result type. A refresh takes only cookies from the answer, while a full
 * request hands the body to the response parser. The parser evaluates XPath expressions through
 * one context per thread and walks the matching nodes with small helpers. It writes into the
 * caller's config as it goes, so a failed parse can leave it partly filled.
 */
#include "draxelnetutils/edge/EdgeConfigRequest.h"

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <mutex>
#include <sstream>

#include "dnsutils/ServiceResourceRecordSorter.h"
#include "draxel/Base64.h"
#include "draxeldiagnostics/Diagnostics.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/ip/IpUtils.h"
#include "zarvikcoreutils/XmlParse.h"

namespace draxel {
namespace edge {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.edge");

std::ostream& operator<<(std::ostream& os, EdgeConfigHttpClient::Result result) {
    switch (result) {
        case EdgeConfigHttpClient::SUCCESS:
            return os << "SUCCESS";
        case EdgeConfigHttpClient::CERTIFICATE_VALIDATION_ERROR:
            return os << "CERTIFICATE_VALIDATION_ERROR";
        case EdgeConfigHttpClient::CONNECTION_FAILED:
            return os << "CONNECTION_FAILED";
        case EdgeConfigHttpClient::SSL_CONNECTION_ERROR:
            return os << "SSL_CONNECTION_ERROR";
        case EdgeConfigHttpClient::FAILED_TO_RESOLVE_HOST:
            return os << "FAILED_TO_RESOLVE_HOST";
        case EdgeConfigHttpClient::INTERNAL_ERROR:
            return os << "INTERNAL_ERROR";
        case EdgeConfigHttpClient::UNKNOWN_ERROR:
            return os << "UNKNOWN_ERROR";
    }
    // Values without a name fall out of the switch and print as numbers; the other two printers do
    // the same.
    return os << static_cast<std::int32_t>(result);
}

std::ostream& operator<<(std::ostream& os, EdgeConfigRequest::Result result) {
    switch (result) {
        case EdgeConfigRequest::SUCCESS:
            return os << "SUCCESS";
        case EdgeConfigRequest::ILLEGAL_ARGUMENT:
            return os << "ILLEGAL_ARGUMENT";
        case EdgeConfigRequest::FAILED_TO_PARSE_RESPONSE:
            return os << "FAILED_TO_PARSE_RESPONSE";
        case EdgeConfigRequest::CERTIFICATE_VALIDATION_ERROR:
            return os << "CERTIFICATE_VALIDATION_ERROR";
        case EdgeConfigRequest::CONNECTION_FAILED:
            return os << "CONNECTION_FAILED";
        case EdgeConfigRequest::SSL_CONNECTION_ERROR:
            return os << "SSL_CONNECTION_ERROR";
        case EdgeConfigRequest::FAILED_TO_RESOLVE_HOST:
            return os << "FAILED_TO_RESOLVE_HOST";
        case EdgeConfigRequest::AUTHENTICATION_FAILED:
            return os << "AUTHENTICATION_FAILED";
        case EdgeConfigRequest::UNSUCCESSFUL_RESPONSE:
            return os << "UNSUCCESSFUL_RESPONSE";
        case EdgeConfigRequest::INTERNAL_ERROR:
            return os << "INTERNAL_ERROR";
        case EdgeConfigRequest::FAILED_TO_REFRESH_COOKIE:
            return os << "FAILED_TO_REFRESH_COOKIE";
        case EdgeConfigRequest::TOO_MANY_REQUESTS:
            return os << "TOO_MANY_REQUESTS";
        case EdgeConfigRequest::UNKNOWN_ERROR:
            return os << "UNKNOWN_ERROR";
    }
    return os << static_cast<std::int32_t>(result);
}

std::ostream& operator<<(std::ostream& os, EdgeConfigResponse::Result result) {
    switch (result) {
        case EdgeConfigResponse::SUCCESS:
            return os << "SUCCESS";
        case EdgeConfigResponse::PARSING_FAILURE:
            return os << "PARSING_FAILURE";
        case EdgeConfigResponse::ELEMENT_DOES_NOT_EXIST:
            return os << "ELEMENT_DOES_NOT_EXIST";
    }
    return os << static_cast<std::int32_t>(result);
}

// ---- request ----------------------------------------------------------------

EdgeConfigRequestImpl::EdgeConfigRequestImpl(std::shared_ptr<EdgeConfigHttpClient> httpClient)
    : httpClient_(std::move(httpClient)) {}

// Stops at the first absent field and logs only that one. A token replaces the login: user name
// and password are demanded only while the token is empty.
bool EdgeConfigRequestImpl::isRequestParamValid(const EdgeConfigParams& params) {
    const char* missing = nullptr;
    if (params.host.empty()) {
        missing = "host not set";
    } else if (params.port == 0) {
        missing = "port not set";
    } else if (params.domain.empty()) {
        missing = "domain not set";
    } else if (params.token.empty() && params.username.empty()) {
        missing = "username not set";
    } else if (params.token.empty() && params.password.empty()) {
        missing = "password not set";
    }
    if (missing == nullptr) return true;
    DLOG_ERROR(kLog, missing);  // logged under this function's name
    return false;
}

std::string EdgeConfigRequestImpl::createRequestUrl(const EdgeConfigParams& params) {
    // The domain becomes a path segment, so it needs the URL-safe alphabet, which has no slash or
    // plus, and no trailing equals signs.
    const std::string encodedDomain = base64url_encode_without_padding(
        reinterpret_cast<const unsigned char*>(params.domain.data()), params.domain.size());
    const std::string hostPort = ip::IpUtils::appendPortToAddress(params.host, std::uint32_t{params.port});
    std::string url;
    if (!hostPort.empty()) {
        url = "https://" + hostPort + "/" + encodedDomain;
    } else {
        DLOG_ERROR(kLog, "Unable to append the port to this hostname: " << params.host);
    }
    if (params.refresh) {
        url += "/get_edge_refresh";
        if (params.ttlZero) url += "?ttl=0";
    } else {
        url += "/get_edge_config";
    }
    for (std::size_t i = 0; i < params.serviceNames.size(); ++i) {
        // The first service opens the query unless ttl already did. A refresh with ttlZero and
        // services a and b ends in /get_edge_refresh?ttl=0&service_name=a&service_name=b; without
        // ttlZero it ends in ?service_name=a&service_name=b.
        url += i == 0 ? (url.find('?') == std::string::npos ? "?" : "&") : "&";
        url += "service_name=" + params.serviceNames[i];
    }
    DraxelDiagnostics::DiagnosticsWrapper::AddRecord(DraxelDiagnostics::RECORD_NORMAL,
                                                     DraxelDiagnostics::SECTION_DISCOVERY, "Edge Configuration", url, 2,
                                                     std::string());
    return url;
}

// Each early return names the stage that failed. answerXml is written only after a full
// configuration has been parsed; a refresh leaves it as it was, even on success.
EdgeConfigRequest::Result EdgeConfigRequestImpl::execute(const EdgeConfigParams& params, EdgeConfig& config,
                                                         std::string& answerXml) {
    if (!isRequestParamValid(params)) return ILLEGAL_ARGUMENT;
    if (!httpClient_) return INTERNAL_ERROR;
    HttpClientParams request;
    request.url = createRequestUrl(params);
    request.username = params.username;
    request.password = params.password;
    request.token = params.token;
    request.domain = params.domain;
    request.cookie = params.cookie;
    HttpClientResponse response;
    const EdgeConfigHttpClient::Result transport = httpClient_->doGet(request, response);
    DLOG_DEBUG(kLog,
               "*-----* Get Edge Config HTTP Result: " << transport << ", HTTP Response Code: " << response.httpCode);
    // The transport result is judged before the HTTP status, so the status is acted on only when
    // the exchange itself succeeded.
    if (transport != EdgeConfigHttpClient::SUCCESS) {
        DLOG_ERROR(kLog, "Edge Config Request failed, httpResult: " << transport);
        switch (transport) {
            case EdgeConfigHttpClient::CERTIFICATE_VALIDATION_ERROR:
                return CERTIFICATE_VALIDATION_ERROR;
            case EdgeConfigHttpClient::CONNECTION_FAILED:
                return CONNECTION_FAILED;
            case EdgeConfigHttpClient::SSL_CONNECTION_ERROR:
                return SSL_CONNECTION_ERROR;
            case EdgeConfigHttpClient::FAILED_TO_RESOLVE_HOST:
                return FAILED_TO_RESOLVE_HOST;
            case EdgeConfigHttpClient::INTERNAL_ERROR:
                return INTERNAL_ERROR;
            // Covers UNKNOWN_ERROR and also a client result added later without a case of its own.
            default:
                return UNKNOWN_ERROR;
        }
    }
    switch (response.httpCode) {
        case 401:
        case 403:
            DLOG_ERROR(kLog, "Edge Config Authentication failed");
            return AUTHENTICATION_FAILED;
        case 429:
            DLOG_ERROR(kLog,
                       "Edge Auth Failed - Too Many Edge Auth Requests sent for this user - review RUVO rate limiting "
                       "settings ( \"Maximum authentications per period\" / \"Rate Control period\" )");
            return TOO_MANY_REQUESTS;
        case 200:
            break;
        default:
            DLOG_ERROR(kLog, "Edge Config Unsuccessful response, httpResponseCode: " << response.httpCode);
            return UNSUCCESSFUL_RESPONSE;
    }
    if (params.refresh) {
        // The body of a refresh is not parsed. An answer without cookies is a failure even with
        // status 200, since new cookies are all a refresh delivers.
        if (response.cookies.empty()) return FAILED_TO_REFRESH_COOKIE;
        for (const auto& cookie : response.cookies) config.addCookie(cookie);
        return SUCCESS;
    }
    // Parsing stores its findings directly in the caller's config, so on failure the parts read
    // before the error stay there.
    const EdgeConfigResponse::Result parsed = EdgeConfigResponse(response).parse(config);
    if (parsed != EdgeConfigResponse::SUCCESS) {
        DLOG_ERROR(kLog, "Failed to parse Edge Config Response: " << parsed);
        return FAILED_TO_PARSE_RESPONSE;
    }
    answerXml = response.body;
    return SUCCESS;
}

// ---- response ---------------------------------------------------------------

namespace {

// These deleters let unique_ptr release libxml2 objects with the library's own functions on each
// return path.
struct XPathObjectFree {
    void operator()(xmlXPathObjectPtr object) const { xmlXPathFreeObject(object); }
};
struct XPathContextFree {
    void operator()(xmlXPathContextPtr context) const { xmlXPathFreeContext(context); }
};
using XPathObject = std::unique_ptr<xmlXPathObject, XPathObjectFree>;

// The text of an element: the content of its first child when that is text.
std::string textOf(xmlNodePtr node) {
    xmlNodePtr child = node->children;
    if (child == nullptr || (child->type != XML_TEXT_NODE && child->type != XML_CDATA_SECTION_NODE) ||
        child->content == nullptr) {
        return std::string();
    }
    // Text that is broken up by a comment or a child element yields only the part before the
    // break.
    return reinterpret_cast<const char*>(child->content);
}

// A leading decimal number as a stream reads it; 0 without one. Negative
// numbers cannot be ports, priorities or weights and read as 0.
unsigned int numberOf(xmlNodePtr node) {
    xmlNodePtr child = node->children;
    if (child == nullptr || (child->type != XML_TEXT_NODE && child->type != XML_CDATA_SECTION_NODE) ||
        child->content == nullptr) {
        return 0;
    }
    // As `stream >> int` reads: blanks, a sign, digits; a value beyond the
    // int range reads as the nearest end of it.
    const char* p = reinterpret_cast<const char*>(child->content);
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
    bool negative = false;
    // Steps over one sign, plus or minus, and remembers whether it was a minus.
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (negative) return 0;
    constexpr unsigned int kMax = static_cast<unsigned int>(std::numeric_limits<int>::max());
    unsigned int value = 0;
    // Stops at the first character that isn't a digit, so 5061x reads as 5061, and text with no
    // leading digits stays 0.
    for (; *p >= '0' && *p <= '9'; ++p) {
        const unsigned int digit = static_cast<unsigned int>(*p - '0');
        // The test runs before the multiplication so that it can't overflow. With 214748364 so
        // far, a 7 gives 2147483647, but an 8 lowers the limit to 214748363 and the value is set
        // to kMax. Once there, further digits keep it there.
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return value;
}

// The type test lets callers pass each sibling unfiltered, including the whitespace text and
// comments between elements. The namespace is not looked at.
bool named(xmlNodePtr node, const char* name) {
    return node->type == XML_ELEMENT_NODE && xmlStrEqual(node->name, reinterpret_cast<const xmlChar*>(name));
}

// Applies the address/port/priority/weight children of one location.
void applyLocationField(xmlNodePtr node, OnPremServiceLocation& location) {
    if (named(node, "address")) {
        location.address = textOf(node);
    } else if (named(node, "port")) {
        location.port = numberOf(node);
    } else if (named(node, "priority")) {
        location.priority = numberOf(node);
    } else if (named(node, "weight")) {
        location.weight = numberOf(node);
    }
}

// The match is exact, including case; an empty or unknown text becomes OTHER_ERROR.
int errorCodeOf(const std::string& text) {
    if (text == "FormatError") return OnPremService::FORMAT_ERROR;
    if (text == "ServerError") return OnPremService::SERVER_ERROR;
    if (text == "NameError") return OnPremService::NAME_ERROR;
    if (text == "NotImplemented") return OnPremService::NOT_IMPLEMENTED;
    if (text == "Refused") return OnPremService::REFUSED;
    return OnPremService::OTHER_ERROR;
}

// The XPath context of the calling thread, pointed at `doc`: one context per
// thread serves every answer parsed on it, since making one registers every
// XPath function anew (about an eighth of a parse). Null when libxml2 could
// not make it.
xmlXPathContextPtr threadContext(xmlDocPtr doc) {
    // The initialiser runs once per thread. If it fails, the pointer stays null and later parses
    // on that thread fail as well.
    thread_local const std::unique_ptr<xmlXPathContext, XPathContextFree> context(xmlXPathNewContext(nullptr));
    if (!context) return nullptr;
    context->doc = doc;
    // Drops the current node of an earlier evaluation, which would belong to another document.
    context->node = nullptr;
    return context.get();
}

// Evaluates paths over one document through the thread's context, which it
// lets go of (pointing at no document) when it ends.
class Document {
public:
    explicit Document(xmlDocPtr doc) : context_(threadContext(doc)) {}
    ~Document() {
        // Without this the thread's context would outlive the parse with a pointer to a freed
        // document.
        if (context_ != nullptr) {
            context_->doc = nullptr;
            context_->node = nullptr;
        }
    }
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // The nodes of `path`; PARSING_FAILURE or ELEMENT_DOES_NOT_EXIST as logged.
    // An absent optional element is left to the caller to report.
    EdgeConfigResponse::Result nodeSet(const char* path, XPathObject& out, bool optional = false) {
        if (!context_) {
            DLOG_ERROR(kLog, "xpathCtx is null");
            return EdgeConfigResponse::PARSING_FAILURE;
        }
        out.reset(xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(path), context_));
        if (!out) {
            DLOG_ERROR(kLog, "xpathObj is null");
            return EdgeConfigResponse::PARSING_FAILURE;
        }
        // SUCCESS therefore promises at least one node, and the callers rely on that when they
        // index the first or last entry without checking.
        if (xmlXPathNodeSetIsEmpty(out->nodesetval)) {
            if (!optional) DLOG_WARNING(kLog, "xpath [" << path << "] does not exist");
            return EdgeConfigResponse::ELEMENT_DOES_NOT_EXIST;
        }
        return EdgeConfigResponse::SUCCESS;
    }

private:
    xmlXPathContextPtr context_;
};

// Accepts two layouts. Either each server element wraps the fields of one location, or address,
// port, priority and weight sit directly under the service. Only the first layout is sorted
// afterwards.
OnPremService readService(xmlNodePtr element) {
    OnPremService service;
    service.error = OnPremService::NO_ERROR;
    bool fromServers = false;
    for (xmlNodePtr child = element->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        if (named(child, "name")) {
            service.name = textOf(child);
        } else if (named(child, "server")) {
            if (child->children == nullptr) {
                DLOG_WARNING(kLog, "failed to parse on prem server for : " << service.name);
                // The empty server adds no location, but the loop goes on, so servers after it are
                // still read while the error code stays set.
                service.error = OnPremService::EMPTY_SERVER;
                continue;
            }
            OnPremServiceLocation location;
            for (xmlNodePtr field = child->children; field != nullptr; field = field->next) {
                applyLocationField(field, location);
            }
            service.locations.push_back(location);
            fromServers = true;
        } else if (named(child, "address")) {
            OnPremServiceLocation location;
            // In the flat layout the fields are siblings of the address. The walk starts at the
            // address itself, so a port, priority or weight counts only if it comes after it.
            for (xmlNodePtr field = child; field != nullptr; field = field->next) applyLocationField(field, location);
            service.locations.push_back(location);
        } else if (named(child, "error")) {
            DLOG_WARNING(kLog, "Error within service");
            // A service reported with an error still gets a location, holding only default values.
            service.locations.emplace_back();
            service.error = errorCodeOf(textOf(child));
        }
    }
    // Locations are turned into DNS service records to reuse that sorter, then rebuilt in the
    // resulting order. Only these four fields make the round trip, so a field added to the
    // location must be carried through the records too or it is lost here.
    if (fromServers) {
        std::vector<dns::ServiceResourceRecord> records;
        for (const auto& l : service.locations) records.emplace_back(l.priority, l.weight, l.port, l.address);
        dns::ServiceResourceRecordSorter(records).sortRecords();
        service.locations.clear();
        for (const auto& r : records) {
            OnPremServiceLocation location;
            location.address = r.getTarget();
            location.port = r.getPort();
            location.priority = r.getPriority();
            location.weight = r.getWeight();
            service.locations.push_back(location);
        }
    }
    return service;
}

// Ports that are not listed keep the defaults of the location; unknown elements are skipped.
EdgeServiceLocation readEdgeServer(xmlNodePtr server) {
    EdgeServiceLocation location;
    for (xmlNodePtr field = server->children; field != nullptr; field = field->next) {
        if (named(field, "address")) {
            location.address = textOf(field);
        } else if (named(field, "tlsPort")) {
            location.tlsPort = numberOf(field);
        } else if (named(field, "udpPort")) {
            location.udpPort = numberOf(field);
        }
    }
    return location;
}

}  // namespace

EdgeConfigResponse::EdgeConfigResponse(const HttpClientResponse& response)
    : httpCode_(response.httpCode), cookies_(response.cookies), body_(response.body) {}

// Reads services, then edge servers, then SIP routes, then cookies. Services and the TURN server
// may be absent; a SIP, XMPP or HTTP edge server or the SIP routes may not, and the first of these
// not found ends the parse.
EdgeConfigResponse::Result EdgeConfigResponse::parse(EdgeConfig& config) {
    ZarvikCoreUtils::XmlParseOptions options;
    options.name = "getEdgeConfigResponse.xml";
    const auto parsed = ZarvikCoreUtils::parseXml(body_, options);
    DLOG_DEBUG(kLog, "Response body: " << body_);
    if (!parsed.doc) {
        DLOG_ERROR(kLog, "Failed to parse xml response");
        return PARSING_FAILURE;
    }
    // Must be declared after the parsed document, as must the XPath results below. Locals are
    // destroyed in reverse order, so the context lets go and the node sets are freed while the
    // nodes they refer to still exist.
    Document document(parsed.doc.get());

    // On-premises services.
    XPathObject services;
    // Starts as true so that an answer without service elements gives the warning as well. The
    // flag affects only the log, not the result.
    bool lastServiceEmpty = true;
    if (document.nodeSet("/getEdgeConfigResponse/serviceConfig/service", services) == SUCCESS) {
        xmlNodeSetPtr nodes = services->nodesetval;
        for (int i = 0; i < nodes->nodeNr; ++i) {
            xmlNodePtr element = nodes->nodeTab[i];
            lastServiceEmpty = element->children == nullptr;
            if (lastServiceEmpty) continue;
            config.addOnPremService(readService(element));
        }
    }
    if (lastServiceEmpty) DLOG_WARNING(kLog, "Failed to find services in response");

    // Edge servers.
    struct EdgeKind {
        const char* path;
        const char* name;
        void (EdgeConfig::*set)(const EdgeService&);
        bool required;
    };
    // The order matters on failure: if the XMPP servers are not found, the SIP ones are already
    // stored, while HTTP and TURN are never read.
    const EdgeKind kinds[] = {
        {"/getEdgeConfigResponse/edgeConfig/sipEdgeServer/server", "sipEdgeServer", &EdgeConfig::setSipEdgeService,
         true},
        {"/getEdgeConfigResponse/edgeConfig/xmppEdgeServer/server", "xmppEdgeServer", &EdgeConfig::setXmppEdgeService,
         true},
        {"/getEdgeConfigResponse/edgeConfig/httpEdgeServer/server", "httpEdgeServer", &EdgeConfig::setHttpEdgeService,
         true},
        {"/getEdgeConfigResponse/edgeConfig/turnEdgeServer/server", "turnEdgeServer", &EdgeConfig::setTurnEdgeService,
         false},
    };
    for (const auto& kind : kinds) {
        XPathObject servers;
        // An optional kind suppresses the warning in nodeSet, leaving a debug message below as its
        // only trace.
        Result outcome = document.nodeSet(kind.path, servers, !kind.required);
        if (outcome == SUCCESS) {
            EdgeService service;
            xmlNodeSetPtr nodes = servers->nodesetval;
            for (int i = 0; i < nodes->nodeNr; ++i) {
                if (nodes->nodeTab[i]->children != nullptr)
                    service.locations.push_back(readEdgeServer(nodes->nodeTab[i]));
            }
            (config.*kind.set)(service);
            // The index is valid because SUCCESS means a non-empty set. If the last element has no
            // children, the kind counts as not found, although the setter has already run.
            if (nodes->nodeTab[nodes->nodeNr - 1]->children == nullptr) outcome = ELEMENT_DOES_NOT_EXIST;
        }
        if (outcome == SUCCESS) continue;
        if (kind.required) {
            DLOG_WARNING(kLog, "Failed to find " << kind.name << " in response");
            return outcome;
        }
        // Optional: its absence is an ordinary answer.
        DLOG_DEBUG(kLog, "Failed to find " << kind.name << " in response. Result is : " << outcome);
    }

    // SIP routes.
    XPathObject sipRequest;
    Result outcome = document.nodeSet("/getEdgeConfigResponse/edgeConfig/sipRequest", sipRequest);
    if (outcome == SUCCESS) {
        // Only the first sipRequest element is read, even if the path matches several.
        xmlNodePtr element = sipRequest->nodesetval->nodeTab[0];
        for (xmlNodePtr child = element->children; child != nullptr; child = child->next) {
            // The text of each child element is taken as a route, whatever the element is called.
            if (child->type == XML_ELEMENT_NODE) config.addSipRoute(textOf(child));
        }
        // An empty element is a failure only while the config holds no routes; a config that
        // already has some passes.
        if (config.getSipRoutes().empty() && element->children == nullptr) outcome = ELEMENT_DOES_NOT_EXIST;
    }
    if (outcome != SUCCESS) {
        DLOG_WARNING(kLog, "Failed to find sipRequestServer in response");
        return outcome;
    }

    // Cookies come last, so an answer rejected above leaves the config's cookies as they were.
    // addCookie also settles which X-Auth cookie stays.
    for (const auto& cookie : cookies_) config.addCookie(cookie);
    return SUCCESS;
}

}  // namespace edge
}  // namespace draxel
