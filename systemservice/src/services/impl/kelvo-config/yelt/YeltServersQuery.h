#pragma once
// The servers resource of a home Yelt cluster: fetched once per discovery
// step, its answer turned into the list of the cluster's servers (bare names
// completed with the cluster's domain when the user is inside the enterprise
// and the full name resolves), then shuffled and turned into one home user
// URL per server by the Yelt provider.
//
// Threads: a query and a response are short-lived and used by one thread (a
// discovery worker or the background refetch; both may parse at once).
// run() and parse() block that thread for the HTTP request and the DNS
// checks. The class-level resolver and edge state are shared by all
// responses; their setters and resets may be called on any thread and take
// the class lock, as does every parse that reads them.

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "dnsutils/DnsHostResolver.h"
#include "draxelnetutils/edge/GlobalEdgeState.h"
#include "kelvo-config/http/HttpUtils.h"
#include "kelvo-config/xml/XmlParser.h"

namespace draxel {
namespace kelvo90 {

struct YeltServersResult {
    enum [[nodiscard]] Result : int{
        SUCCESS = 0,
        FAILED_TO_PARSE_RESPONSE_ERROR = 1,
        INVALID_YELT_SERVER_URI_ERROR = 2,                  // empty query URI, or status 404
        NO_SERVER_URI_CONTAINED_IN_XML_RESPONSE_ERROR = 3,  // the servers element has no children
        YELT_SERVERS_CONNECTION_FAILED_ERROR = 4,
        YELT_SERVERS_QUERY_FAILED_ERROR = 5,  // a status other than 200, 401, 404
        YELT_SERVERS_UNAUTHORISED_ERROR = 6,
        EMPTY_YELT_SERVER_LIST_ERROR = 7,
        NO_HOME_YELT_URI_ERROR = 8,
        INVALID_HOME_YELT_URI_ERROR = 9,
    };
};

// The name; another value as its number.
std::ostream& operator<<(std::ostream& out, YeltServersResult::Result result);

class YeltServersQuery {
public:
    explicit YeltServersQuery(const std::string& uri);

    // GETs the servers URI (default configuration, no credentials) and
    // parses the answer into `servers` (emptied first; empty on failure).
    YeltServersResult::Result run(HttpUtils httpUtils, std::vector<std::string>& servers);

    // A failed request: YELT_SERVERS_CONNECTION_FAILED_ERROR; otherwise by
    // status: 200 SUCCESS, 401 YELT_SERVERS_UNAUTHORISED_ERROR, 404
    // INVALID_YELT_SERVER_URI_ERROR, else YELT_SERVERS_QUERY_FAILED_ERROR.
    static YeltServersResult::Result convertHttpUtilsResult(HttpUtilsResult::Result result, unsigned int status);
    // Shuffles the entries with the process-wide lrand48 generator.
    static void randomiseYeltServers(std::vector<std::string>& servers);
    // `homeUrls` becomes the home user URL with its host replaced by each
    // server in turn (same scheme, port and path).
    static YeltServersResult::Result transformYeltServersToYeltHome(std::vector<std::string>& homeUrls,
                                                                    const std::vector<std::string>& servers,
                                                                    const std::string& homeUserUrl);

private:
    std::string uri;
};

class YeltServersResponse {
public:
    explicit YeltServersResponse(const std::string& body);

    // The servers of the answer, in document order, into `servers` (emptied
    // first unless the answer is empty); `uri` gives the cluster's domain.
    YeltServersResult::Result parse(std::vector<std::string>& servers, const std::string& uri);
    // A "yeltServer" or "server" pair with a value.
    static bool isValidServerUri(const NameValuePair& pair);

    // The resolver that tells whether a completed name resolves; by default
    // the real DNS resolver. Any thread.
    static void setDnsHostResolver(std::shared_ptr<draxel::dns::DnsHostResolver> resolver);
    static void resetDnsHostResolver();
    // The edge state asked whether the user is inside; by default taken from
    // the global edge state controller when it is initialised (without one
    // the user counts as not edge-only). Any thread.
    static void setGlobalEdgeState(std::shared_ptr<draxel::edge::GlobalEdgeState> state);
    static void resetGlobalEdgeState();

private:
    bool canDomainBeAppended(const std::string& server, const std::string& domain) const;

    std::string body;
};

}  // namespace kelvo90
}  // namespace draxel
