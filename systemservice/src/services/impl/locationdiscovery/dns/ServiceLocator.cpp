/*
 * Looks up SRV records for a domain from a fixed table of ranked queries and turns the answers
 * into a result code, a primary service and a ranked service list. The wrapper chooses the service
 * types and completes the domain; the executor picks the matching table rows, sends their queries
 * as one parallel batch and folds the outcomes into one code. The executor holds the answers
 * between calls, so executeDnsQueries must run before getResult, and another lookup on the same
 * executor must not come in between. The same table supplies the record names used for edge
 * requests and ranking.
 */
#include "locationdiscovery/dns/ServiceLocator.h"

#include <algorithm>
#include <sstream>

#include "dnsutils/DnsQuery.h"
#include "dnsutils/DnsUtils.h"
#include "dnsutils/ServiceResourceRecordSorter.h"
#include "draxellogger/DraxelLogger.h"
#include "locationdiscovery/ServiceDiscoveryExcludedServicesManager.h"

#ifndef ZARVIK_DISCOVERY_PRODUCT_DOMAIN
// A build may define this beforehand; it becomes the fixed domain of the row ranked 12.
#define ZARVIK_DISCOVERY_PRODUCT_DOMAIN "example.com"
#endif
#ifndef ZARVIK_DISCOVERY_CLOUD_DOMAIN
#define ZARVIK_DISCOVERY_CLOUD_DOMAIN "example.net"
#endif

namespace DraxelUnified {

static const draxellogger::Logger& kLog = draxellogger::getLogger("service-discovery");

namespace {

// An empty domain marks a row that takes the domain of the caller; an empty subLabel is left out
// of the query name.
ServiceQueryItem row(ServiceRecord::Type type, ServiceScope scope, int rank, const char* label, const char* protocol,
                     const char* subLabel = "", const char* domain = "") {
    ServiceQueryItem item;
    item.type = type;
    item.scope = scope;
    item.rank = rank;
    item.label = label;
    item.protocol = protocol;
    item.subLabel = subLabel;
    item.domain = domain;
    return item;
}

// A lower rank is preferred: answers are sorted by it and the first becomes the primary service.
// The locator wrapper requests only CORVIX and LORVIK, so its lookups use the rows ranked 1 and 3.
// A row added or removed here also changes countServiceQueryItemList.
std::vector<ServiceQueryItem> buildTable() {
    using SN = const char*;
    const SN tcp = "_tcp";
    return {
        row(ServiceRecord::CORVIX, SERVICE_SCOPE_INTERNAL, 1, ServiceName::CORVIX_MORVANE_YELT, tcp),
        row(ServiceRecord::NUBRA, SERVICE_SCOPE_EXTERNAL, 2, ServiceName::NUBRA_XMPP_CLIENT, tcp),
        row(ServiceRecord::LORVIK, SERVICE_SCOPE_INTERNAL, 3, ServiceName::LORVIK_LORVIKLOGIN, tcp),
        row(ServiceRecord::CORVIX_LEGACY, SERVICE_SCOPE_INTERNAL, 4, ServiceName::CORVIX_LEGACY_TFTP, tcp),
        row(ServiceRecord::CORVIX_LEGACY, SERVICE_SCOPE_INTERNAL, 5, ServiceName::CORVIX_LEGACY_TARNIC, tcp),
        row(ServiceRecord::RUVO, SERVICE_SCOPE_EITHER, 6, ServiceName::RUVO_SIPS, tcp, "internal"),
        row(ServiceRecord::RUVO, SERVICE_SCOPE_EITHER, 7, ServiceName::RUVO_SIP, tcp, "internal"),
        row(ServiceRecord::RUVO, SERVICE_SCOPE_EITHER, 8, ServiceName::RUVO_SIPS, tcp, "external"),
        row(ServiceRecord::RUVO, SERVICE_SCOPE_EITHER, 9, ServiceName::RUVO_SIP, tcp, "external"),
        row(ServiceRecord::EDGE, SERVICE_SCOPE_EXTERNAL, 10, ServiceName::EDGE_MORVANEEDGE, "_tls"),
        row(ServiceRecord::PLEXA, SERVICE_SCOPE_EXTERNAL, 11, ServiceName::PLEXA_MORVANEWTP, tcp),
        row(ServiceRecord::PLEXA, SERVICE_SCOPE_EXTERNAL, 12, ServiceName::PLEXA_MORVANEWTP, tcp, "",
            ZARVIK_DISCOVERY_PRODUCT_DOMAIN),
        row(ServiceRecord::PLEXA, SERVICE_SCOPE_EXTERNAL, 13, ServiceName::PLEXA_MORVANEWTP, tcp, "",
            ZARVIK_DISCOVERY_CLOUD_DOMAIN),
    };
}

// The text comes from the sub-label, not from item.scope. Only the RUVO rows have one, so a CORVIX
// answer is marked UNKNOWN although its row has internal scope.
std::string scopeText(const ServiceQueryItem& item) {
    if (item.subLabel == "internal") return "INTERNAL";
    if (item.subLabel == "external") return "EXTERNAL";
    return "UNKNOWN";
}

// A query's DNS result as a locator code. A server failure or an unavailable
// interface brings no records, so it counts as "no records" like the others.
ServiceLocatorQueryResult::Code codeOf(draxel::dns::DnsQueryResult::Result result) {
    using R = draxel::dns::DnsQueryResult;
    // The size of the failure codes matters: combine keeps the larger of two failures, so a parse
    // failure (7) hides a timeout (6), which hides missing records (5).
    switch (result) {
        case R::SUCCESS:
            return 1;
        case R::TIMED_OUT:
            return 6;
        case R::PARSE_FAILED:
            return 7;
        default:
            return 5;
    }
}

// Makes one connection per SRV record in the order of answer.records, which the executor has
// already sorted. An answer without records gives a service without connections.
ServiceInformation serviceOf(const SRVRecordInformation& answer) {
    std::vector<ConnectionInformation> connections;
    for (const auto& record : answer.records) {
        connections.emplace_back(record.getPort(), record.getTarget(), answer.name, answer.scope, answer.protocol);
    }
    return ServiceInformation(answer.type, connections);
}

std::vector<ServiceRecordNameInfo> recordNames(bool internalOnly) {
    std::vector<ServiceRecordNameInfo> names;
    for (const auto& item : serviceQueryItemList) {
        if (internalOnly && item.scope != SERVICE_SCOPE_INTERNAL) continue;
        if (item.label.empty()) continue;
        // With the current table this leaves the rows ranked 1 and 3. Both have internal scope, so
        // internalOnly makes no difference until a CORVIX or LORVIK row with another scope is
        // added.
        if (item.type != ServiceRecord::CORVIX && item.type != ServiceRecord::LORVIK) continue;
        names.emplace_back(item.type, item.label, static_cast<unsigned>(item.rank));
    }
    return names;
}

}  // namespace

// Filled during static initialisation, so code that runs in the static initialisers of other
// source files must not rely on it.
const std::vector<ServiceQueryItem> serviceQueryItemList = buildTable();
// Written by hand and equal to the number of rows in buildTable; change both together.
const int countServiceQueryItemList = 13;

// Joins the non-empty parts with dots. Label "_x", protocol "_tcp", sub-label "internal" and
// domain "corp.example." give "_x._tcp.internal.corp.example."; without the sub-label no double
// dot appears. The executor uses this string both to send a query and to find its answer, so it
// must come out the same both times.
std::string ServiceQueryItem::getQueryString() const {
    std::string out;
    for (const std::string* part : {&label, &protocol, &subLabel, &domain}) {
        if (part->empty()) continue;
        if (!out.empty()) out += ".";
        out += *part;
    }
    return out;
}

std::string serviceTypeLogName(ServiceRecord::Type type) {
    switch (type) {
        case ServiceRecord::ADHOC:
            return "ADHOC";
        case ServiceRecord::CORVIX:
            return "CORVIX";
        case ServiceRecord::CORVIX_LEGACY:
            return "CORVIX LEGACY";
        case ServiceRecord::RUVO:
            return "RUVO";
        case ServiceRecord::LORVIK:
            return "LORVIK";
        case ServiceRecord::NUBRA:
            return "NUBRA";
        case ServiceRecord::PLEXA:
            return "PLEXA";
        case ServiceRecord::EDGE:
            return "EDGE";
        case ServiceRecord::ALL:
            return "ALL";
    }
    // Reached for values without a case above. There is no default label, which lets compilers
    // warn when a new enumerator is not handled.
    return "NONE";
}

// Folds the code of one more query into the running code, starting from 0 for nothing yet. 1 holds
// while all queries succeed, and a success mixed with a failure gives 2, which then stays. The
// order of success and failure does not matter: 1 then 5 gives 2, and 5 then 1 gives 2. Failures
// alone keep the larger code, so 5 then 6 gives 6.
ServiceLocatorQueryResult::Code ServiceLocatorQueryResult::combine(Code current, Code next) {
    const bool nextKnown = next == 1 || (next >= 4 && next <= 7);
    switch (current) {
        case 0:
            return next;
        case 1:
            // A next value outside the known codes, such as 0, does not spoil a success.
            return next == 1 ? 1 : (nextKnown ? 2 : 1);
        case 2:
        case 3:
            return current;
        case 4:
            return next == 1 ? 2 : 4;
        case 5:
        case 6:
        case 7:
            if (next == 1) return 2;
            if (next == 4) return 4;
            // 1 and 4 are handled above, so a known next is 5, 6 or 7 here and the larger one
            // wins.
            return nextKnown ? std::max(current, next) : current;
        default:
            return current;
    }
}

ServiceLocatorExecutor::ServiceLocatorExecutor(int timeoutMs) : timeoutMs_(timeoutMs) {}

std::vector<ServiceQueryItem> ServiceLocatorExecutor::getServiceRecordsByScope(ServiceScope scope,
                                                                               const std::string& domain) const {
    std::vector<ServiceQueryItem> rows;
    for (auto item : serviceQueryItemList) {
        // The scope must match exactly: rows with SERVICE_SCOPE_EITHER are returned only when that
        // scope is asked for, not for internal or external.
        if (item.scope != scope) continue;
        if (item.domain.empty()) item.domain = domain;
        rows.push_back(item);
    }
    return rows;
}

std::vector<ServiceQueryItem> ServiceLocatorExecutor::getAllServiceRecordsForDomainName(
    const std::string& domain) const {
    std::vector<ServiceQueryItem> rows;
    // Iterates over copies, so filling in the domain leaves the shared table alone. The PLEXA row
    // ranked 11 takes the domain of the caller, while those ranked 12 and 13 keep their own.
    for (auto item : serviceQueryItemList) {
        if (item.domain.empty()) item.domain = domain;
        rows.push_back(item);
    }
    return rows;
}

// Replaces the state of the previous lookup, runs one query per matching row and leaves the sorted
// answers and the combined code for getResult. ALL among the types selects the whole table.
void ServiceLocatorExecutor::executeDnsQueries(const std::string& domain,
                                               const std::vector<ServiceRecord::Type>& types) {
    // Cleared before any early return, so getResult cannot mix in answers from an earlier domain.
    answers_.clear();
    resultCode_ = 0;
    domain_ = domain;
    types_ = types;

    const bool all = std::find(types.begin(), types.end(), ServiceRecord::ALL) != types.end();
    std::vector<ServiceQueryItem> rows;
    for (const auto& item : getAllServiceRecordsForDomainName(domain)) {
        if (all || std::find(types.begin(), types.end(), item.type) != types.end()) rows.push_back(item);
    }
    // Nothing to ask counts as no records (5), and no DNS request is sent. An empty type list ends
    // here too.
    if (rows.empty()) {
        resultCode_ = 5;
        std::ostringstream line;
        for (auto type : types) line << serviceTypeLogName(type) << " ";
        DLOG_DEBUG(kLog, "There is no records that matches query record server type(s) " << line.str());
        return;
    }
    std::ostringstream line;
    std::vector<std::string> names;
    for (const auto& item : rows) {
        line << serviceTypeLogName(item.type) << " ";
        names.push_back(item.getQueryString());
    }
    DLOG_DEBUG(kLog, "Starting dns query for type(s) " << line.str());

    using draxel::dns::DnsQueryType;
    auto query = draxel::dns::DnsQuery::createDnsQuery(names, DnsQueryType::SRV);
    auto request = draxel::dns::DnsRequest::createDnsRequest({query});
    auto response = draxel::dns::DnsUtils::excuteDnsQueriesInParallel(request, timeoutMs_);
    // The code stays 0 and the answers stay empty, which both discovery requests treat as a failed
    // discovery.
    if (!response) return;

    for (const auto& item : rows) {
        const std::string name = item.getQueryString();
        const auto code = codeOf(response->getDnsResultCodeForRequest(name, DnsQueryType::SRV));
        if (code == 1) {
            SRVRecordInformation answer;
            answer.name = item.label;
            answer.scope = scopeText(item);
            answer.protocol = item.protocol;
            answer.rank = item.rank;
            answer.type = item.type;
            for (const auto& record : response->getDnsResponsesForRequest(name, DnsQueryType::SRV)) {
                // The cast gives null for records of another kind, which are skipped, so an answer
                // may end up with an empty record list and still count as a success.
                if (auto srv = std::dynamic_pointer_cast<draxel::dns::ServiceResourceRecord>(record)) {
                    answer.records.push_back(*srv);
                }
            }
            // Orders the records within one row and must come before the move below, which empties
            // answer. The order among rows is set by rank at the end.
            draxel::dns::ServiceResourceRecordSorter(answer.records).sortRecords();
            answers_.push_back(std::move(answer));
        }
        // Runs for failed rows too. If the row ranked 1 is answered and the row ranked 3 has no
        // records, the code goes from 0 to 1 to 2.
        resultCode_ = ServiceLocatorQueryResult::combine(resultCode_, code);
    }
    std::stable_sort(answers_.begin(), answers_.end(),
                     [](const SRVRecordInformation& a, const SRVRecordInformation& b) { return a.rank < b.rank; });
}

// Relies on the answers being sorted by rank: the first becomes the primary service and is also
// kept in the full list. If only the row ranked 3 was answered, that one is primary. Without
// answers the primary is a default service and the code tells why.
ServiceLocatorResult ServiceLocatorExecutor::getResult() const {
    if (answers_.empty()) return ServiceLocatorResult(resultCode_, ServiceInformation(), {});
    std::vector<ServiceInformation> services;
    for (const auto& answer : answers_) services.push_back(serviceOf(answer));
    ServiceInformation primary = services.front();
    return ServiceLocatorResult(resultCode_, primary, services);
}

// The common entry point for lookups: the lookup itself is left to locateNetworkServicesForDomain
// of the derived class, and the services are logged whatever the code is.
ServiceLocatorResult ServiceLocatorWrapper::locateNetworkServices(
    const std::string& domain, std::shared_ptr<ServiceDiscoveryExcludedServicesManager> excluded) {
    DLOG_INFO(kLog, "Trying the passed in domain " << domain);
    ServiceLocatorResult result = locateNetworkServicesForDomain(domain, std::move(excluded));
    DiscoveryLogUtils::LogServiceInformationVect("Service Locator", result.getOtherServicesInfo(), true);
    return result;
}

// Compares the service name with the internal record labels, exactly and with regard to case.
bool ServiceLocatorWrapper::isServiceInternal(const ServiceInformation& service) {
    const std::string name = service.getServiceName();
    for (const auto& info : getInternalServiceRecordNames()) {
        if (info.getName() == name) return true;
    }
    return false;
}

// One executor serves all lookups of this wrapper and is not locked, so two lookups must not run
// at the same time.
ServiceLocatorWrapperImpl::ServiceLocatorWrapperImpl(int timeoutMs)
    : executor_(std::make_unique<ServiceLocatorExecutor>(timeoutMs)) {}

ServiceLocatorResult ServiceLocatorWrapperImpl::locateNetworkServicesForDomain(
    const std::string& domain, std::shared_ptr<ServiceDiscoveryExcludedServicesManager> excluded) {
    // Must come first: name.back() below is undefined for an empty string. Code 8 reaches the
    // requests as a failed discovery.
    if (domain.empty()) return ServiceLocatorResult(8, ServiceInformation(), {});
    std::vector<ServiceRecord::Type> types;
    // A null manager excludes nothing, so both types are then queried.
    if (excluded && excluded->isServiceExcluded(ServiceDiscoveryExcludedServiceType::CORVIX)) {
        DLOG_INFO(kLog, "CORVIX service has been removed from the list of services to discover.");
    } else {
        types.push_back(ServiceRecord::CORVIX);
    }
    if (excluded && excluded->isServiceExcluded(ServiceDiscoveryExcludedServiceType::LORVIK)) {
        DLOG_INFO(kLog, "LORVIK service has been removed from the list of services to discover.");
    } else {
        types.push_back(ServiceRecord::LORVIK);
    }
    // With both types excluded no query is sent, and code 9 keeps this case apart from a lookup
    // that found no records (5).
    if (types.empty()) return ServiceLocatorResult(9, ServiceInformation(), {});
    std::string name = domain;
    // The trailing dot makes the name fully qualified, so a resolver does not append its search
    // suffixes. "corp.example" becomes "corp.example.", and a name that already ends in a dot
    // stays as it is.
    if (name.back() != '.') name += ".";
    executor_->executeDnsQueries(name, types);
    return executor_->getResult();
}

std::vector<ServiceRecordNameInfo> ServiceLocatorWrapperImpl::getInternalServiceRecordNames() {
    return recordNames(true);
}

std::vector<ServiceRecordNameInfo> ServiceLocatorWrapperImpl::getAllServiceRecordNames() { return recordNames(false); }

}  // namespace DraxelUnified
