/*
 * Decides through DNS SRV lookups whether the internal network and the edge service are visible. A
 * sensor's evaluate picks the lookups from its strategy, gives its domain to a fresh
 * EdgeDetectionDnsRecordReader and returns whether at least one record was found, passing the
 * records back through its argument. The reader builds the query name from a service prefix and
 * the domain, and both internal and external queries go through lookUp. Successful queries also
 * leave a row in the diagnostics. The enterprise sensor can change its own strategy after a hit,
 * so its later calls may ask for less.
 */
#include "draxelnetutils/edge/NetworkSensors.h"

#include "dnsutils/DnsUtils.h"
#include "dnsutils/ServiceResourceRecordSorter.h"
#include "draxeldiagnostics/Diagnostics.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/ip/IpUtils.h"

namespace draxel {
namespace edge {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.edge");

namespace {

const char kPlaceholderDomain[] = "example.com";
const char kMorvaneYeltPrefix[] = "_morvane-yelt._tcp.";
const char kLorvikloginPrefix[] = "_lorviklogin._tcp.";
const char kPontraEdgePrefix[] = "_pontra-edge._tls.";

// The trailing dot marks the name as absolute, so that a resolver does not try it with search
// domains appended. "corp.test" becomes "corp.test.", while "corp.test." and an empty domain come
// back unchanged.
std::string fullyQualified(const std::string& domain) {
    if (!domain.empty() && domain.back() != '.') return domain + ".";
    return domain;
}

void addDnsRecord(DraxelDiagnostics::RecordType type, const std::string& name, const std::string& value,
                  unsigned flags) {
    DraxelDiagnostics::DiagnosticsWrapper::AddRecord(type, DraxelDiagnostics::SECTION_DNS_RECORDS, name, value, flags,
                                                     "");
}

// Sorted SRV records of `name`; false unless the query answered SUCCESS.
bool lookUp(const std::string& name, std::vector<dns::ServiceResourceRecord>& records,
            dns::DnsQueryResult::Result& result) {
    // result is set on failure too, which lets the caller tell a timeout from a missing name.
    result = dns::DnsUtils::executeSRVRecordQuery(name, records);
    if (result != dns::DnsQueryResult::SUCCESS) return false;
    dns::ServiceResourceRecordSorter(records).sortRecords();
    return true;
}

// Leaves record untouched when the query fails. On SUCCESS it sets the label and appends to the
// endpoints without clearing them, so callers should pass an empty record. An answer with no
// records still sets the label but returns false. Failed queries add no diagnostics row here,
// unlike in queryPontraEdgeSrvRecord.
bool internalLookup(const char* prefix, const char* label, const std::string& domain, ServiceRecord& record) {
    const std::string name = prefix + fullyQualified(domain);
    std::vector<dns::ServiceResourceRecord> records;
    dns::DnsQueryResult::Result result = dns::DnsQueryResult::QUERY_FAILED;
    if (!lookUp(name, records, result)) return false;
    record.label = label;
    std::string text;
    for (const auto& srv : records) {
        // SRV ports are 16-bit values in DNS, so the narrowing loses nothing.
        record.endpoints.emplace_back(srv.getTarget(), static_cast<std::uint16_t>(srv.getPort()));
        text += srv.getTarget() + ";";
    }
    // Targets "a" and "b" are reported as "a;b;"; a successful answer without records is reported
    // as "None".
    addDnsRecord(DraxelDiagnostics::RECORD_NORMAL, name, text.empty() ? "None" : text, 1);
    return !records.empty();
}

}  // namespace

// Both names start as a placeholder, so the matching setter has to be called before a query. The
// sensors below set just the one that their queries use.
EdgeDetectionDnsRecordReader::EdgeDetectionDnsRecordReader()
    : internalDomainName_(kPlaceholderDomain), externalDomainName_(kPlaceholderDomain) {}

bool EdgeDetectionDnsRecordReader::queryMorvaneYeltSrvRecord(ServiceRecord& record) const {
    return internalLookup(kMorvaneYeltPrefix, "_morvane-yelt", internalDomainName_, record);
}

bool EdgeDetectionDnsRecordReader::queryLorvikloginSrvRecord(ServiceRecord& record) const {
    return internalLookup(kLorvikloginPrefix, "_lorviklogin", internalDomainName_, record);
}

// Appends the sorted records to out without clearing it, and returns true if there was at least
// one.
bool EdgeDetectionDnsRecordReader::queryPontraEdgeSrvRecord(std::vector<EdgeServiceRecordData>& out) const {
    const std::string name = kPontraEdgePrefix + fullyQualified(externalDomainName_);
    std::vector<dns::ServiceResourceRecord> records;
    dns::DnsQueryResult::Result result = dns::DnsQueryResult::QUERY_FAILED;
    if (lookUp(name, records, result)) {
        std::string text;
        for (const auto& srv : records) {
            out.emplace_back(srv.getTarget(), srv.getPort());
            text += srv.getTarget() + ";";
        }
        addDnsRecord(DraxelDiagnostics::RECORD_NORMAL, name, text.empty() ? "None" : text, 1);
        return !records.empty();
    }
    // The lookup did not succeed, so the known reasons are turned into a warning or error row.
    // Results not listed, such as QUERY_FAILED, leave no row.
    switch (result) {
        case dns::DnsQueryResult::NO_ANSWER:
            addDnsRecord(DraxelDiagnostics::RECORD_WARNING, name, "No Records", 0);
            break;
        case dns::DnsQueryResult::TIMED_OUT:
            addDnsRecord(DraxelDiagnostics::RECORD_ERROR, name, "Time Out", 0);
            break;
        case dns::DnsQueryResult::NAME_ERROR:
            addDnsRecord(DraxelDiagnostics::RECORD_ERROR, name, "Domain does not exist", 0);
            break;
        case dns::DnsQueryResult::INTERFACE_UNAVAILABLE:
            addDnsRecord(DraxelDiagnostics::RECORD_ERROR, name, "No Network", 0);
            break;
        default:
            break;
    }
    return false;
}

// For callers that need just the yes or no; the diagnostics rows are written all the same.
bool EdgeDetectionDnsRecordReader::queryPontraEdgeSrvRecord() const {
    std::vector<EdgeServiceRecordData> dropped;
    return queryPontraEdgeSrvRecord(dropped);
}

// ---------------------------------------------------------------- EnterpriseNetworkSensor

EnterpriseNetworkSensor::EnterpriseNetworkSensor(EnterpriseNetworkSensorStrategy::Strategy strategy,
                                                 std::string internalDomain)
    : strategy_(static_cast<int>(strategy)), internalDomainName_(std::move(internalDomain)) {}

bool EnterpriseNetworkSensor::evaluate(ServiceRecord& record) {
    // Read once, so that the whole call works with one strategy even if a concurrent call latches
    // a new value in the meantime.
    const int strategy = strategy_.load();
    EdgeDetectionDnsRecordReader reader;
    reader.setInternalDomainName(internalDomainName_);
    const char* name = nullptr;
    bool visible = false;
    switch (strategy) {
        case EnterpriseNetworkSensorStrategy::NEVER_VISIBLE:
            return false;
        case EnterpriseNetworkSensorStrategy::FIND_MORVANE_YELT_RECORD:
            name = "FindMorvaneYeltRecord";
            visible = reader.queryMorvaneYeltSrvRecord(record);
            break;
        case EnterpriseNetworkSensorStrategy::FIND_LORVIKLOGIN_RECORD:
            name = "FindLorvikloginRecord";
            visible = reader.queryLorvikloginSrvRecord(record);
            break;
        case EnterpriseNetworkSensorStrategy::FIND_ANY_INTERNAL_RECORD:
            name = "FindAnyInternalRecord";
            // The second query is sent only when the first one found nothing.
            visible = reader.queryMorvaneYeltSrvRecord(record) || reader.queryLorvikloginSrvRecord(record);
            break;
        // The first hit narrows strategy_ to the record type that answered. If a domain publishes
        // only the _lorviklogin record, the first call sends two queries and later calls send one.
        // When neither is found the strategy stays as it is, and the next call tries both again.
        case EnterpriseNetworkSensorStrategy::FIND_ANY_INTERNAL_RECORD_WITH_LATCHING:
            name = "FindAnyInternalRecordWithLatching";
            if (reader.queryMorvaneYeltSrvRecord(record)) {
                visible = true;
                strategy_.store(EnterpriseNetworkSensorStrategy::FIND_MORVANE_YELT_RECORD);
            } else if (reader.queryLorvikloginSrvRecord(record)) {
                visible = true;
                strategy_.store(EnterpriseNetworkSensorStrategy::FIND_LORVIKLOGIN_RECORD);
            }
            break;
        default:
            // A strategy without a case counts as visible, with no query sent and record left as
            // it was.
            return true;
    }
    DLOG_INFO(kLog, "EnterpriseNetworkSensor strategy " << name << " evaluated to " << (visible ? "true" : "false"));
    return visible;
}

// ---------------------------------------------------------------- PontraEdgeServiceSensor

PontraEdgeServiceSensor::PontraEdgeServiceSensor(PontraEdgeServiceSensorStrategy::Strategy strategy,
                                                 std::string externalDomain)
    : strategy_(static_cast<int>(strategy)), externalDomainName_(std::move(externalDomain)) {}

bool PontraEdgeServiceSensor::evaluate(std::back_insert_iterator<std::vector<EdgeServiceRecordData>> out) {
    switch (strategy_) {
        case PontraEdgeServiceSensorStrategy::NEVER_VISIBLE:
            return false;
        case PontraEdgeServiceSensorStrategy::FIND_PONTRA_EDGE_RECORD: {
            EdgeDetectionDnsRecordReader reader;
            reader.setExternalDomainName(externalDomainName_);
            // Records are gathered here first and copied to the caller's iterator only on a hit.
            std::vector<EdgeServiceRecordData> found;
            const bool visible = reader.queryPontraEdgeSrvRecord(found);
            if (visible) {
                for (const auto& record : found) *out++ = record;
            }
            return visible;
        }
        default:
            // As in the enterprise sensor, a strategy without a case answers true; nothing is
            // written to out, so a true result does not guarantee a record.
            return true;
    }
}

// ---------------------------------------------------------------- records

std::ostream& operator<<(std::ostream& out, const TcpEndpoint& endpoint) {
    return out << ip::IpUtils::appendPortToAddress(endpoint.host, endpoint.port);
}

bool operator==(const EdgeServiceRecordData& a, const EdgeServiceRecordData& b) {
    return a.host == b.host && a.port == b.port;
}

std::ostream& operator<<(std::ostream& out, const EdgeServiceRecordData& record) {
    return out << "Host: " << record.host << " Port: " << record.port;
}

}  // namespace edge
}  // namespace draxel
