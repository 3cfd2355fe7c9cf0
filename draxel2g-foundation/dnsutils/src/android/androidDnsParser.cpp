#include "dnsutils/android/androidDnsParser.h"

#include <arpa/inet.h>
#include <ldns/ldns.h>

#include <cstdlib>
#include <memory>
#include <sstream>

#include "draxellogger/DraxelLogger.h"

namespace draxel {
namespace dns {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.dns");

namespace {

struct PacketDeleter {
    void operator()(ldns_pkt* packet) const { ldns_pkt_free(packet); }
};
struct ListDeleter {
    void operator()(ldns_rr_list* list) const { ldns_rr_list_deep_free(list); }
};
struct TextDeleter {
    void operator()(char* text) const { std::free(text); }
};

// Decodes the packet and prints its answer records of `type`, one record a
// line in presentation format. Answers SUCCESS with the lines, or the failure.
DnsQueryResult::Result answerLines(const std::uint8_t* buffer, std::size_t length, ldns_rr_type type,
                                   const char* typeName, std::vector<std::string>& lines) {
    ldns_pkt* raw = nullptr;
    const ldns_status status = ldns_wire2pkt(&raw, buffer, length);
    std::unique_ptr<ldns_pkt, PacketDeleter> packet(raw);
    if (status != LDNS_STATUS_OK) {
        DLOG_DEBUG(kLog, "ldns wire to packet call has failed with error :: " << ldns_get_errorstr_by_id(status));
        return DnsQueryResult::PARSE_FAILED;
    }
    std::unique_ptr<ldns_rr_list, ListDeleter> list(ldns_pkt_rr_list_by_type(packet.get(), type, LDNS_SECTION_ANSWER));
    if (!list || static_cast<std::uint16_t>(ldns_rr_list_rr_count(list.get())) == 0) {
        DLOG_DEBUG(kLog, "There are no " << typeName << " records in this packet");
        return DnsQueryResult::NO_ANSWER;
    }
    std::unique_ptr<char, TextDeleter> text(ldns_rr_list2str(list.get()));
    if (!text) return DnsQueryResult::PARSE_FAILED;
    std::istringstream in{std::string(text.get())};
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) lines.push_back(line);
    }
    return DnsQueryResult::SUCCESS;
}

// The text after the last tab of a presentation line: the record's data.
std::string recordData(const std::string& line) {
    const std::string::size_type tab = line.rfind('\t');
    return tab == std::string::npos ? line : line.substr(tab + 1);
}

template <typename Record>
DnsQueryResult::Result parseAddresses(const std::uint8_t* buffer, std::size_t length, const std::string& name,
                                      std::vector<Record>& records, ldns_rr_type type, const char* typeName) {
    if (buffer == nullptr || length == 0) return DnsQueryResult::QUERY_FAILED;
    DLOG_DEBUG(kLog, "About to Parse " << typeName << " Record Results");
    std::vector<std::string> lines;
    const DnsQueryResult::Result result = answerLines(buffer, length, type, typeName, lines);
    if (result != DnsQueryResult::SUCCESS) return result;
    std::vector<Record> parsed;
    for (const auto& line : lines) {
        std::istringstream fields(line);
        std::string owner, rrClass, rrType, address;
        std::int32_t ttl = 0;
        // A record without a well-formed address (ldns prints empty or
        // short data as "\#" and a length) is skipped.
        unsigned char bytes[16];
        if (fields >> owner >> ttl >> rrClass >> rrType >> address &&
            inet_pton(type == LDNS_RR_TYPE_A ? AF_INET : AF_INET6, address.c_str(), bytes) == 1) {
            parsed.emplace_back(name, address, ttl);
        }
    }
    records.insert(records.end(), parsed.begin(), parsed.end());
    return DnsQueryResult::SUCCESS;
}

}  // namespace

DnsQueryResult::Result AndroidDnsRecordParser::parseDnsARecordResults(const std::uint8_t* buffer, std::size_t length,
                                                                      const std::string& name,
                                                                      std::vector<ARecord>& records) {
    return parseAddresses(buffer, length, name, records, LDNS_RR_TYPE_A, "A");
}

DnsQueryResult::Result AndroidDnsRecordParser::parseDnsAAAARecordResults(const std::uint8_t* buffer, std::size_t length,
                                                                         const std::string& name,
                                                                         std::vector<AAAARecord>& records) {
    return parseAddresses(buffer, length, name, records, LDNS_RR_TYPE_AAAA, "AAAA");
}

DnsQueryResult::Result AndroidDnsRecordParser::parseDnsSrvRecordResults(const std::uint8_t* buffer, std::size_t length,
                                                                        std::vector<ServiceResourceRecord>& records) {
    if (buffer == nullptr || length == 0) return DnsQueryResult::QUERY_FAILED;
    DLOG_DEBUG(kLog, "About to Parse SRV Record Results");
    std::vector<std::string> lines;
    const DnsQueryResult::Result result = answerLines(buffer, length, LDNS_RR_TYPE_SRV, "SRV", lines);
    if (result != DnsQueryResult::SUCCESS) return result;
    std::vector<ServiceResourceRecord> parsed;
    for (const auto& line : lines) {
        std::istringstream fields(recordData(line));
        std::uint32_t priority = 0, weight = 0, port = 0;
        std::string target;
        if (!(fields >> priority >> weight >> port)) continue;
        fields >> target;
        if (!target.empty()) target.pop_back();  // the trailing dot
        parsed.emplace_back(priority, weight, port, target);
    }
    records.insert(records.end(), parsed.begin(), parsed.end());
    return DnsQueryResult::SUCCESS;
}

DnsQueryResult::Result AndroidDnsRecordParser::parseDnsTXTRecordResults(const std::uint8_t* buffer, std::size_t length,
                                                                        std::vector<TXTRecord>& records) {
    DLOG_DEBUG(kLog, "About to Parse TXT Record Results");
    if (buffer == nullptr || length == 0) {
        // Nothing ldns could decode.
        DLOG_DEBUG(kLog, "ldns wire to packet call has failed with error :: "
                             << ldns_get_errorstr_by_id(LDNS_STATUS_PACKET_OVERFLOW));
        return DnsQueryResult::PARSE_FAILED;
    }
    std::vector<std::string> lines;
    const DnsQueryResult::Result result = answerLines(buffer, length, LDNS_RR_TYPE_TXT, "TXT", lines);
    if (result != DnsQueryResult::SUCCESS) return result;
    std::vector<TXTRecord> parsed;
    for (const auto& line : lines) {
        const std::string data = recordData(line);
        // Drop the enclosing quotes.
        parsed.emplace_back(data.size() >= 2 ? data.substr(1, data.size() - 2) : std::string());
    }
    records.insert(records.end(), parsed.begin(), parsed.end());
    return DnsQueryResult::SUCCESS;
}

}  // namespace dns
}  // namespace draxel
