#pragma once
// The Yelt SRV records that service discovery found and the candidate DNS
// domains of a configuration query, ranked by where they came from; the
// best domain completes bare host names in URLs (bare names do not resolve
// on every platform). And the home-location source of the hybrid cloud flow,
// which asks the SRV-record servers for their Yelt version and builds the
// home Yelt URLs from the server that answered.
//
// Threads: both belong to the query that owns them and are used on its
// thread (the discovery worker); getHomeLocation blocks it for the requests.

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Blacklist.h"
#include "kelvo-config/dns/ServiceResourceRecord.h"
#include "kelvo-config/http/HttpUtils.h"
#include "systemservice/kelvo-config/dns/HomeYeltLocation.h"
#include "systemservice/records/KelvoCredentials.h"

namespace DraxelUnified {
// The configuration service's interface (configservice/ConfigFeatureSet.h).
class ConfigFeatureSet;
}  // namespace DraxelUnified

namespace draxel {
namespace kelvo90 {

struct DomainPriority {
    // A lower value is a higher priority.
    enum Priority : int {
        HOME_YELT_DOMAIN = 0,          // from the home Yelt URL
        LOCATOR_YELT_DOMAIN = 1,       // from an SRV record target
        SERVICE_DISCOVERY_DOMAIN = 2,  // the domain discovery ran for
    };
};

// The name; another value as its number.
std::ostream& operator<<(std::ostream& out, DomainPriority::Priority priority);

class DnsProvider {
public:
    // Stores the discovery domain (when not empty) and the domain of the
    // first record target that has one.
    DnsProvider(const std::string& serviceDiscoveryDomain, std::vector<ServiceResourceRecord> records);

    // The domain of the highest priority present; empty without any.
    virtual std::string getHighestPriorityDomain() const;
    virtual std::vector<ServiceResourceRecord> getDnsRecords() const;
    // SERVICE_DISCOVERY_DOMAIN takes `text` itself; the others the domain of
    // the host in `text` (a URL or a bare host). Replaces an earlier domain
    // of that priority; false (nothing stored) when there is none.
    virtual bool addPotentialDomain(const std::string& text, DomainPriority::Priority priority);

    // `url` with a bare host name completed with `domain` (its first
    // occurrence only); an IP address, an IPv6 literal or a dotted host
    // leaves it unchanged, as does an empty argument.
    static std::string convertHostnametoFQDNForAndroid(const std::string& url, const std::string& domain);

    // The records and domains, several lines, for logs.
    std::string toString() const;

private:
    std::vector<ServiceResourceRecord> records;
    std::map<DomainPriority::Priority, std::string> domains;
};

// The configuration feature set of the process-wide service factory; empty
// when there is none. Any thread.
std::shared_ptr<DraxelUnified::ConfigFeatureSet> getConfigFeatureSet();

class ServiceRecordHomeLocation {
public:
    // Keeps copies; servers the version query bans stay in this object's
    // blacklist copy.
    ServiceRecordHomeLocation(const HttpUtils& httpUtils, const KelvoCredentials& credentials,
                              const DraxelUnified::Blacklist& blacklist);
    virtual ~ServiceRecordHomeLocation();

    // Runs the Yelt version query over the record servers and builds the
    // home URLs from the one that answered. `result`: SUCCESS,
    // FAILED_HOME_NOT_FOUND (no records), FAILED_UNTRUSTED_CERT, FAILED (no
    // servers configured) or FAILED_CONNECTION; the strings stay empty
    // unless SUCCESS. The user name goes into the home URL path-encoded.
    HomeYeltLocation getHomeLocation(const std::vector<ServiceResourceRecord>& records);

private:
    HttpUtils httpUtils;
    KelvoCredentials credentials;
    DraxelUnified::Blacklist blacklist;
};

}  // namespace kelvo90
}  // namespace draxel
