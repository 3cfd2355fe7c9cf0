#pragma once
// The locator step of a configuration query: any Yelt server tells which
// cluster is the user's home. The query asks
// "https://<locator>/corvix-yelt/clusterUser?<identifier>" for the user's
// identifiers in an order that depends on the server version, and answers
// the home cluster's user resource URI, host name, version and servers URI.
//
// Threads: every class here is used by one configuration query on its
// thread (the discovery worker); run blocks it for the requests. No shared
// state.
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Blacklist.h"
#include "kelvo-config/http/HttpUtils.h"
#include "kelvo-config/xml/XmlParser.h"
#include "systemservice/records/KelvoCredentials.h"

namespace draxel {
namespace kelvo90 {

struct LocatorYeltResult {
    enum [[nodiscard]] Result : int{
        SUCCESS = 0,
        NO_LOCATOR_YELT_ERROR = 1,           // no locator host
        USER_IDENTIFIER_NOT_SET_ERROR = 2,   // no identifier became a request
        LOCATOR_YELT_CONNECTION_FAILED = 3,  // banned locator URL, or the HTTP layer failed
        LOCATOR_YELT_REQUEST_FAILED = 4,     // a status other than 200
        NO_HOME_YELT_FOUND = 5,              // found="false"
        FAILED_TO_PARSE_RESPONSE_ERROR = 6,  // empty or unparsable answer
        FAILED_UNTRUSTED_CERT = 7,
    };

    LocatorYeltResult(Result code = USER_IDENTIFIER_NOT_SET_ERROR) : result(code) {}  // NOLINT: implicit by design

    Result result;
    std::string uri;              // the user resource URI on the home cluster
    std::string homeClusterHost;  // the home cluster's host name
    std::string version;          // the home cluster's Yelt version
    std::string serversUri;       // the home cluster's servers resource
};

// The name; another value as its number.
std::ostream& operator<<(std::ostream& out, LocatorYeltResult::Result result);

// CERTIFICATE_VALIDATION_ERROR gives FAILED_UNTRUSTED_CERT, every other
// value LOCATOR_YELT_CONNECTION_FAILED.
LocatorYeltResult::Result toLocatorYeltResult(HttpUtilsResult::Result result);

// The identifiers to try, in order, and the current one.
class LocatorYeltPriority {
public:
    virtual ~LocatorYeltPriority() = default;
    // The current entry's type and value; NONE (value untouched) when empty.
    virtual IdentifierInformation::IdentifierType getCurrentIdentifier(std::string& value) const;
    // False when empty or at the last entry; else moves on.
    virtual bool incrementIteration();
    // "Locator YELT Priority:" and one line per entry; user names hidden,
    // e-mail addresses and UPNs masked.
    std::string toString() const;
    size_t size() const { return entries.size(); }

protected:
    virtual void createAndOrderList(const IdentifierInformation& identifiers) = 0;

    std::vector<std::pair<IdentifierInformation::IdentifierType, std::string>> entries;
    size_t current = 0;
};

// Servers from 10.5 on: e-mail address (unless generated), UPN, user name.
class LocatorYeltPriorityEnhanced : public LocatorYeltPriority {
public:
    explicit LocatorYeltPriorityEnhanced(const IdentifierInformation& identifiers);

protected:
    void createAndOrderList(const IdentifierInformation& identifiers) override;
};

// Older servers: the user name, else the user part of the e-mail address.
class LocatorYeltPriorityLegacy : public LocatorYeltPriority {
public:
    explicit LocatorYeltPriorityLegacy(const IdentifierInformation& identifiers);

protected:
    void createAndOrderList(const IdentifierInformation& identifiers) override;
};

class LocatorYeltPriorityFactory {
public:
    static std::shared_ptr<LocatorYeltPriority> createLocatorYeltPriority(const std::string& version,
                                                                          const IdentifierInformation& identifiers);
};

class LocatorYeltRequestBuilder {
public:
    // "email=", "useridentifier=" or "username=" and the value
    // percent-encoded (all but the unreserved characters and "@"); empty for
    // any other type.
    static std::string buildRequest(IdentifierInformation::IdentifierType type, const std::string& value);
};

class LocatorYeltResponse {
public:
    explicit LocatorYeltResponse(const std::string& body);
    LocatorYeltResponse(const LocatorYeltResponse&) = delete;
    LocatorYeltResponse& operator=(const LocatorYeltResponse&) = delete;

    LocatorYeltResult::Result parse(std::string& uri, std::string& version, std::string& homeClusterHost,
                                    std::string& serversUri);

private:
    LocatorYeltResult::Result parseResult(std::string& uri, std::string& version);
    void parseHomeCluster(std::string& host, std::string& serversUri);

    bool empty;
    XmlParser parser;
};

class LocatorYeltQuery {
public:
    // `locator`: host or host:port.
    explicit LocatorYeltQuery(std::string locator);
    // Tries the identifiers of `priority` until one finds the home; on
    // success the priority's current entry is the one that worked. Failed
    // locators go into `blacklist` (connection failures ban the host, other
    // statuses the URL).
    LocatorYeltResult run(HttpUtils& httpUtils, const std::shared_ptr<LocatorYeltPriority>& priority,
                          DraxelUnified::Blacklist& blacklist);

private:
    std::string locator;
};

class HomeYeltUrlParser {
public:
    // The text after "corvix-yelt/user/" without "/" characters; empty when
    // the URL is empty or lacks the marker.
    static std::string getCorvixUserId(const std::string& url);
};

}  // namespace kelvo90
}  // namespace draxel
