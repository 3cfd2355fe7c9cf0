#pragma once
// Asks the enterprise's call-control servers, one after the other, which
// version of the Yelt REST service they run and whether its users resource
// needs authentication ("https://" host ":" port "/corvix-yelt/version"). The
// answer goes into the query's fields and into the configuration's in-memory
// layer ("HomeYeltVersion", "HomeYeltServer", "HomeYeltServerWithPort",
// "UsersResourceAuthEnabled"), from which later runs reuse it unless forced.
// Failed servers go into the caller's blacklist: connection-class failures
// ban the host, anything else the exact URL. Logs to "draxel.yelt".
//
// Threads: a query object belongs to the thread that runs it (a discovery
// worker, or the thread of a client configuration download); run() blocks it
// for the HTTP requests. The configuration feature set does its own locking;
// the HTTP client is shared with the caller.

#include <chrono>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Blacklist.h"
#include "draxelnetutils/http/BasicHttpClient.h"
#include "draxelnetutils/http/HttpClientResult.h"

namespace DraxelUnified {

// The configuration service's interface (configservice/ConfigFeatureSet.h).
class ConfigFeatureSet;

struct Yelt {
    enum [[nodiscard]] Result : int{
        SUCCESS = 0,
        NO_SERVERS_CONFIGURED_ERROR = 1,
        NO_SERVERS_REACHABLE_ERROR = 2,
        EDGE_AUTHENTICATION_FAILED_ERROR = 3,
        CERTIFICATE_VALIDATION_ERROR = 4,
        HTTP_SERVER_ERROR = 5,
        UNABLE_TO_UPDATE_CONFIGURATION_ERROR = 6,
        XML_DOCUMENT_EMPTY_ERROR = 7,
        XML_DOCUMENT_HAS_NO_ROOT_NODE_ERROR = 8,
        XML_DOCUMENT_DOESNT_CONTAIN_REQUIRED_NODES_ERROR = 9,
        XML_DOCUMENT_UNABLE_TO_PARSE_ERROR = 10,
        UNKNOWN_ERROR = 11,
    };
};

// The name; another value as its number.
std::ostream& operator<<(std::ostream& out, Yelt::Result result);
// Writes the Yelt result of an HTTP client result into `target`: SUCCESS,
// NO_SERVERS_CONFIGURED_ERROR (URL not set), NO_SERVERS_REACHABLE_ERROR
// (unresolved, unreachable, timed out, proxy unresolved),
// CERTIFICATE_VALIDATION_ERROR (server or client certificate, TLS
// connection), EDGE_AUTHENTICATION_FAILED_ERROR, UNKNOWN_ERROR for any other
// value up to 21; a value above 21 leaves `target` unchanged.
Yelt::Result& operator<<(Yelt::Result& target, draxel::http::HttpClientResult::Result result);

// Reads a Yelt answer document. No state; any thread.
class YeltResponseParser {
public:
    // The elements below the root whose relative paths are in `names`
    // ("version", "capabilities/usersResourceAuthEnabled"), the first of
    // each name only. SUCCESS also when nothing matched.
    Yelt::Result parseXmlDocument(const std::string& xml, const std::vector<std::string>& names,
                                  std::map<std::string, std::string>& values) const;
};

class YeltVersionQuery {
public:
    // `servers`: host names, addresses or "host:port" texts, tried in order;
    // empty: the candidate-server keys of the configuration are read.
    YeltVersionQuery(std::shared_ptr<ConfigFeatureSet> configuration, std::vector<std::string> servers);

    // One run over the servers. Answers SUCCESS at once, without a request,
    // when the configuration already holds a version and `isForce` is false.
    // At most `maxAttempts` requests are sent (blacklisted servers are
    // skipped without counting); pass the largest unsigned value for no
    // limit. Servers that fail are added to `blacklist`.
    virtual Yelt::Result run(Blacklist& blacklist, bool isForce, unsigned int maxAttempts);
    virtual std::string getYeltVersion() const;
    virtual std::string getUsersResourceAuthEnabled() const;
    virtual std::string getYeltServerName() const;
    virtual std::string getYeltServerNameWithPort() const;
    // The client of later runs; without one a run takes one from the
    // network utilities factory.
    virtual void setHttpClient(std::shared_ptr<draxel::http::BasicHttpClient> client);

    // The limit of each request's whole transfer, so that a server that
    // accepts and never answers cannot hold the run (default 30 s).
    void setTransferTimeout(std::chrono::milliseconds limit) { transferTimeout = limit; }

private:
    bool loadVersionFromConfig();
    std::string getValueFromConfiguration(const std::string& key) const;
    bool addValueToConfiguration(const std::string& key, const std::string& value) const;
    std::vector<std::string> getServersFromConfiguration() const;
    static std::string appendPort(const std::string& server);
    static std::string createUri(const std::string& address);
    draxel::http::HttpClientResult::Result executeHttpRequest(const std::string& uri, std::string& body, int& status);
    static bool shouldBlacklistResult(const std::string& uri, draxel::http::HttpClientResult::Result result, int status,
                                      Blacklist& blacklist);
    Yelt::Result parseAnswer(const std::string& body, const std::string& host, const std::string& address);

    std::shared_ptr<draxel::http::BasicHttpClient> httpClient;
    std::shared_ptr<ConfigFeatureSet> configuration;
    std::vector<std::string> servers;
    std::string version;
    std::string usersResourceAuthEnabled;
    std::string serverName;
    std::string serverNameWithPort;
    std::chrono::milliseconds transferTimeout{30000};
};

}  // namespace DraxelUnified
