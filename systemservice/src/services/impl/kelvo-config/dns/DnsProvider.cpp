/*
 * Keeps the candidate DNS domains of a configuration query, completes bare host names with a
 * domain, and finds the home Yelt server from SRV records. The constructor seeds the domain map
 * from the discovery domain and the record targets; addPotentialDomain can add or replace entries
 * later, and getHighestPriorityDomain reads the best one at that moment. ServiceRecordHomeLocation
 * works apart from that map: it turns the records into host and port strings, runs the version
 * query over them and builds URLs from the server that answered.
 */
#include "kelvo-config/dns/DnsProvider.h"

#include <climits>
#include <sstream>
#include <utility>

#include "../EnumNames.h"
#include "configservice/ConfigFeatureSet.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/http/HttpUtils.h"
#include "draxelnetutils/ip/IpUtils.h"
#include "kelvo-config/yelt/YeltUtilities.h"
#include "servicesframework/ServiceFactory.h"
#include "servicesframework/UnifiedFactory.h"
#include "yelt/YeltVersionQuery.h"
#include "zarvikcoreutils/StringUtils.h"

namespace draxel {
namespace kelvo90 {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.config");

using UrlTools = draxel::http::HttpUtils;

// Listed in the order of the DomainPriority values 0, 1 and 2; a new value needs its name at the
// matching position.
const char* const kPriorityNames[] = {"HOME_YELT_DOMAIN", "LOCATOR_YELT_DOMAIN", "SERVICE_DISCOVERY_DOMAIN"};

}  // namespace

std::ostream& operator<<(std::ostream& out, DomainPriority::Priority priority) {
    return printEnumName(out, priority, kPriorityNames);
}

DnsProvider::DnsProvider(const std::string& serviceDiscoveryDomain, std::vector<ServiceResourceRecord> records)
    : records(std::move(records)) {
    if (!serviceDiscoveryDomain.empty()) {
        DLOG_DEBUG(kLog, "Adding domain " << serviceDiscoveryDomain << " with priority: SERVICE_DISCOVERY_DOMAIN");
        domains[DomainPriority::SERVICE_DISCOVERY_DOMAIN] = serviceDiscoveryDomain;
    } else {
        DLOG_WARNING(kLog, "SERVICE_DISCOVERY_DOMAIN is empty!");
    }
    bool added = false;
    // Uses the member, because the parameter of the same name has been moved from. The search
    // stops at the first target that yields a domain, so the order of the records decides which
    // one is kept. The virtual call runs this class's own addPotentialDomain, as a derived part
    // does not exist yet during construction.
    for (const ServiceResourceRecord& record : this->records) {
        if (addPotentialDomain(record.getTarget(), DomainPriority::LOCATOR_YELT_DOMAIN)) {
            added = true;
            break;
        }
    }
    if (!added) {
        DLOG_WARNING(kLog, "Unable to add any LOCATOR_YELT_DOMAIN. None of the provided dns records got any.");
    }
}

std::string DnsProvider::getHighestPriorityDomain() const {
    if (domains.empty()) {
        DLOG_WARNING(kLog, "The domain map is empty.");
        return std::string();
    }
    // The map is sorted by the enum value, so its first entry has the highest priority: with 1 and
    // 2 stored, 1 is chosen until a domain for 0 arrives. The empty check above is what makes
    // reading begin() valid.
    const auto& best = *domains.begin();
    DLOG_DEBUG(kLog,
               "The domain " << best.second << " was chosen due to it being the highest priority: " << best.first);
    return best.second;
}

std::vector<ServiceResourceRecord> DnsProvider::getDnsRecords() const { return records; }

bool DnsProvider::addPotentialDomain(const std::string& text, DomainPriority::Priority priority) {
    if (text.empty()) {
        DLOG_WARNING(kLog, "The string passed in is empty.");
        return false;
    }
    std::string domain;
    if (priority == DomainPriority::SERVICE_DISCOVERY_DOMAIN) {
        domain = text;
    } else {
        domain = UrlTools::extractFullDomainFromHttpUrl(text);
        // Text that gives no domain as it stands is tried once more with a scheme in front, so
        // that a bare host can be read as a URL.
        if (domain.empty()) domain = UrlTools::extractFullDomainFromHttpUrl("http://" + text);
        if (domain.empty()) {
            DLOG_WARNING(kLog, "There is no domain in the string \"" << YeltUtilities::maskUserNameInYeltLookupUrl(text)
                                                                     << "\".");
            return false;
        }
    }
    // Reached only with a domain in hand, so a failed call leaves an earlier domain of this
    // priority in place.
    domains[priority] = domain;
    DLOG_DEBUG(kLog, "Adding domain " << domain << " with priority: " << priority);
    DLOG_DEBUG(kLog, "Updated domain information:" << toString());
    return true;
}

namespace {

// Where the host of `url` begins: after "://" when there is one, and after a
// "user@" part of the authority.
std::string::size_type authorityHostStart(const std::string& url) {
    const std::string::size_type marker = url.find("://");
    const std::string::size_type start = marker == std::string::npos ? 0 : marker + 3;
    const std::string::size_type end = url.find_first_of("/?#", start);
    const std::string::size_type at = url.rfind('@', end == std::string::npos ? url.size() : end);
    return at != std::string::npos && at >= start ? at + 1 : start;
}

}  // namespace

// Logs show a user resource URL with the user masked.
std::string DnsProvider::convertHostnametoFQDNForAndroid(const std::string& url, const std::string& domain) {
    if (url.empty() || domain.empty()) {
        DLOG_WARNING(kLog, "Hostname or Url were empty, cannot convert for Android");
        return url;
    }
    std::string host = UrlTools::extractHostFromHttpUrl(url);
    // When no host can be extracted, the whole text is treated as the host name.
    if (host.empty()) host = url;
    // Tested on its own because an IPv6 literal usually has no dot, so the dot test further down
    // would not recognise it.
    if (UrlTools::checkUrlForIpV6(url)) {
        DLOG_INFO(kLog, "Url " << YeltUtilities::maskUserNameInYeltLookupUrl(url) << " is IPv6.");
        return url;
    }
    if (draxel::ip::IpUtils::isIpAddress(host)) {
        DLOG_INFO(kLog, "Url " << YeltUtilities::maskUserNameInYeltLookupUrl(url) << " is IPv4.");
        return url;
    }
    // One dot anywhere is enough to count as fully qualified; the name is not looked up.
    if (host.find('.') != std::string::npos) {
        DLOG_INFO(kLog, "Hostname " << host << " is FQDN");
        return url;
    }
    DLOG_INFO(kLog, "Adding domain: " << domain << " to hostname: " << host << " for Android");
    // Only the host of the authority changes: the same text in the scheme,
    // the user part or the path stays as it is.
    std::string converted = url;
    const std::string::size_type at = authorityHostStart(converted);
    if (converted.compare(at, host.size(), host) == 0) converted.replace(at, host.size(), host + "." + domain);
    DLOG_DEBUG(kLog, "Updated URL to " << YeltUtilities::maskUserNameInYeltLookupUrl(converted));
    return converted;
}

// Reads the map directly instead of calling getHighestPriorityDomain, which would write log lines
// of its own while this text is being built for a log.
std::string DnsProvider::toString() const {
    std::ostringstream out;
    out << "*------------------------------------*\n";
    out << "| kelvo-config Library DNS Information\n";
    std::string best;
    if (!domains.empty()) best = domains.begin()->second;
    out << "|\t\tHighest Priority Domain: " << best << "\n";
    for (const ServiceResourceRecord& record : records) out << "|\t\tDNS Record: " << record.toString() << "\n";
    for (const auto& entry : domains) out << "|\t\tDomain Source: " << entry.second << " : " << entry.first << "\n";
    out << "*------------------------------------*";
    return out.str();
}

// Answers null when there is no factory instance, when the instance is of another type, or when it
// has no unified factory.
std::shared_ptr<DraxelUnified::ConfigFeatureSet> getConfigFeatureSet() {
    const auto factory =
        std::dynamic_pointer_cast<DraxelUnified::ServiceFactoryImpl>(DraxelUnified::ServiceFactory::getInstance());
    if (!factory) return nullptr;
    const auto unified = factory->getUnifiedFactory();
    return unified ? unified->getFeatureSet<DraxelUnified::ConfigFeatureSet>() : nullptr;
}

ServiceRecordHomeLocation::ServiceRecordHomeLocation(const HttpUtils& httpUtils, const KelvoCredentials& credentials,
                                                     const DraxelUnified::Blacklist& blacklist)
    : httpUtils(httpUtils), credentials(credentials), blacklist(blacklist) {}

ServiceRecordHomeLocation::~ServiceRecordHomeLocation() = default;

HomeYeltLocation ServiceRecordHomeLocation::getHomeLocation(const std::vector<ServiceResourceRecord>& records) {
    DLOG_DEBUG(kLog, "Getting Home YELT Location using the Service Record information.");
    HomeYeltLocation location;
    if (records.empty()) {
        DLOG_WARNING(kLog, "empty service records, returning");
        location.result = KelvoConfigResult::FAILED_HOME_NOT_FOUND;
        return location;
    }
    DLOG_DEBUG(kLog, "Number of servers (ServiceResourceRecord): " << records.size());
    // Set in advance, so any answer of the query that is not handled below is reported as a
    // connection failure.
    location.result = KelvoConfigResult::FAILED_CONNECTION;
    std::vector<std::string> hosts;
    hosts.reserve(records.size());
    for (const ServiceResourceRecord& record : records) {
        // Each record brings its own port, so servers on different ports can be asked in one
        // query.
        hosts.push_back(draxel::ip::IpUtils::appendPortToAddress(record.getTarget(), record.getPort()));
    }
    DraxelUnified::YeltVersionQuery query(getConfigFeatureSet(), hosts);
    query.setHttpClient(httpUtils.getHttpClient());
    // Runs after the HTTP client is set. The member blacklist is passed, so bans from one call
    // still apply to the next call on this object.
    const DraxelUnified::Yelt::Result answer = query.run(blacklist, false, UINT_MAX);
    if (answer == DraxelUnified::Yelt::SUCCESS) {
        DLOG_DEBUG(kLog, "Yelt Version query success.");
        // The URLs need the port of the server that answered, while serverName is stored without
        // it.
        const std::string base = "https://" + query.getYeltServerNameWithPort();
        location.serverName = query.getYeltServerName();
        location.serversUrl = base + "/corvix-yelt/servers";
        location.version = query.getYeltVersion();
        const std::string& user = credentials.authentication.username;
        // Without a user name homeUserUrl stays empty although the result is still SUCCESS, so
        // callers must check the URL itself. Encoding keeps reserved characters in the name from
        // changing the path.
        if (!user.empty()) location.homeUserUrl = base + "/corvix-yelt/user/" + ZarvikCoreUtils::percentEncode(user);
        location.result = KelvoConfigResult::SUCCESS;
    } else if (answer == DraxelUnified::Yelt::CERTIFICATE_VALIDATION_ERROR) {
        location.result = KelvoConfigResult::FAILED_UNTRUSTED_CERT;
    } else if (answer == DraxelUnified::Yelt::NO_SERVERS_CONFIGURED_ERROR) {
        location.result = KelvoConfigResult::FAILED;
    }
    DLOG_INFO(kLog, "Home Location Result : " << location.result);
    return location;
}

}  // namespace kelvo90
}  // namespace draxel
