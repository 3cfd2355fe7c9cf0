/*
 * Decodes raw DNS replies with ldns and turns the answer section into address, service and text
 * records. Each public method gives readAnswers a small reader that checks a record's fields and
 * builds one result from them. Results collect in a local vector and are appended to the caller's
 * only when the whole packet was accepted, so a failure leaves the caller's list as it was. The
 * ldns functions are called through the table of dnsLibraries(), so the libraries must have loaded
 * before a packet is parsed.
 */
#include "dnsutils/android/androidDnsParser.h"

#include "dnsutils/DnsLibraries.h"

#include <arpa/inet.h>
#include <ldns/ldns.h>
#include <netinet/in.h>

#include <cstdlib>
#include <memory>

#include "draxellogger/DraxelLogger.h"

namespace draxel {
namespace dns {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.dns");

namespace {

struct PacketDeleter {
    void operator()(ldns_pkt* packet) const { dnsLibraries().ldns_pkt_free(packet); }
};
// The list taken from a packet holds its own copies of the records, so the records have to be
// freed along with it.
struct ListDeleter {
    void operator()(ldns_rr_list* list) const { dnsLibraries().ldns_rr_list_deep_free(list); }
};
// ldns_rdf2str returns memory from malloc, which must go to free and not to delete.
struct TextDeleter {
    void operator()(char* text) const { std::free(text); }
};

// Decodes the packet and hands every answer record of `type` to `read`,
// which appends what it can take from the record's data fields to `parsed`
// and skips a record whose fields do not have the expected form. Answers
// SUCCESS, or the failure.
template <typename Record, typename Read>
DnsQueryResult::Result readAnswers(const std::uint8_t* buffer, std::size_t length, ldns_rr_type type,
                                   const char* typeName, std::vector<Record>& parsed, Read read) {
    ldns_pkt* raw = nullptr;
    const ldns_status status = dnsLibraries().ldns_wire2pkt(&raw, buffer, length);
    // Takes ownership before the status is tested, so the early returns free the packet too. raw
    // starts as null, and a null pointer is not passed to the deleter.
    std::unique_ptr<ldns_pkt, PacketDeleter> packet(raw);
    if (status != LDNS_STATUS_OK) {
        DLOG_DEBUG(kLog, "ldns wire to packet call has failed with error :: "
                             << dnsLibraries().ldns_get_errorstr_by_id(status));
        return DnsQueryResult::PARSE_FAILED;
    }
    std::unique_ptr<ldns_rr_list, ListDeleter> list(
        dnsLibraries().ldns_pkt_rr_list_by_type(packet.get(), type, LDNS_SECTION_ANSWER));
    // A null list and an empty one both mean that the packet decoded well but holds no answer of
    // this type.
    if (!list || static_cast<std::uint16_t>(dnsLibraries().ldns_rr_list_rr_count(list.get())) == 0) {
        DLOG_DEBUG(kLog, "There are no " << typeName << " records in this packet");
        return DnsQueryResult::NO_ANSWER;
    }
    const std::size_t count = dnsLibraries().ldns_rr_list_rr_count(list.get());
    for (std::size_t i = 0; i < count; ++i) {
        const ldns_rr* rr = dnsLibraries().ldns_rr_list_rr(list.get(), i);
        if (rr != nullptr) read(rr, parsed);
    }
    // Says that records of the type were present, not that any could be read: when every one was
    // skipped, parsed is empty.
    return DnsQueryResult::SUCCESS;
}

// The data field `index` of `rr` when it has the type and, for `size` > 0,
// exactly that many bytes; null otherwise.
const ldns_rdf* field(const ldns_rr* rr, std::size_t index, ldns_rdf_type type, std::size_t size) {
    // The index is tested first, so a record with too few fields gives null like one with a wrong
    // field.
    if (index >= dnsLibraries().ldns_rr_rd_count(rr)) return nullptr;
    const ldns_rdf* rdf = dnsLibraries().ldns_rr_rdf(rr, index);
    if (rdf == nullptr || dnsLibraries().ldns_rdf_get_type(rdf) != type) return nullptr;
    // A size of 0 means any length, as needed for names and character strings.
    if (size != 0 && dnsLibraries().ldns_rdf_size(rdf) != size) return nullptr;
    return rdf;
}

// An address field in the resolver's text form.
bool addressText(const ldns_rdf* rdf, int family, std::string& text) {
    // INET6_ADDRSTRLEN covers the longest IPv6 text and its end mark, so IPv4 fits as well.
    char buffer[INET6_ADDRSTRLEN] = {};
    // inet_ntop reads 4 or 16 bytes depending on family and cannot see the field's length, so the
    // caller must have had field() check the size.
    if (inet_ntop(family, dnsLibraries().ldns_rdf_data(rdf), buffer, sizeof(buffer)) == nullptr) return false;
    text = buffer;
    return true;
}

// A domain name field in presentation form, without its trailing dot.
bool nameText(const ldns_rdf* rdf, std::string& text) {
    std::unique_ptr<char, TextDeleter> printed(dnsLibraries().ldns_rdf2str(rdf));
    if (!printed) return false;
    text = printed.get();
    // "host.example." becomes "host.example"; the root name "." becomes an empty string.
    if (!text.empty() && text.back() == '.') text.pop_back();
    return true;
}

// Common part of the A and AAAA parsers, which differ only in the types, field size and family
// they pass in. Input that is null or empty is QUERY_FAILED, while bytes that do not decode are
// PARSE_FAILED.
template <typename Record>
DnsQueryResult::Result parseAddresses(const std::uint8_t* buffer, std::size_t length, const std::string& name,
                                      std::vector<Record>& records, ldns_rr_type type, const char* typeName,
                                      ldns_rdf_type fieldType, std::size_t fieldSize, int family) {
    if (buffer == nullptr || length == 0) return DnsQueryResult::QUERY_FAILED;
    DLOG_DEBUG(kLog, "About to Parse " << typeName << " Record Results");
    std::vector<Record> parsed;
    const DnsQueryResult::Result result =
        readAnswers(buffer, length, type, typeName, parsed, [&](const ldns_rr* rr, std::vector<Record>& out) {
            // An address record has its address in field 0. The result carries the name the caller
            // passed in, not the record's owner, which can differ when the answer went through an
            // alias.
            const ldns_rdf* address = field(rr, 0, fieldType, fieldSize);
            std::string text;
            if (address != nullptr && addressText(address, family, text))
                out.emplace_back(name, text, dnsLibraries().ldns_rr_ttl(rr));
        });
    if (result != DnsQueryResult::SUCCESS) return result;
    // Appends, so entries the caller already had stay in front.
    records.insert(records.end(), parsed.begin(), parsed.end());
    return DnsQueryResult::SUCCESS;
}

}  // namespace

DnsQueryResult::Result AndroidDnsRecordParser::parseDnsARecordResults(const std::uint8_t* buffer, std::size_t length,
                                                                      const std::string& name,
                                                                      std::vector<ARecord>& records) {
    // An IPv4 address field is exactly 4 bytes; a record with any other size is skipped.
    return parseAddresses(buffer, length, name, records, LDNS_RR_TYPE_A, "A", LDNS_RDF_TYPE_A, 4, AF_INET);
}

DnsQueryResult::Result AndroidDnsRecordParser::parseDnsAAAARecordResults(const std::uint8_t* buffer, std::size_t length,
                                                                         const std::string& name,
                                                                         std::vector<AAAARecord>& records) {
    // The same for IPv6, with 16 bytes.
    return parseAddresses(buffer, length, name, records, LDNS_RR_TYPE_AAAA, "AAAA", LDNS_RDF_TYPE_AAAA, 16, AF_INET6);
}

DnsQueryResult::Result AndroidDnsRecordParser::parseDnsSrvRecordResults(const std::uint8_t* buffer, std::size_t length,
                                                                        std::vector<ServiceResourceRecord>& records) {
    if (buffer == nullptr || length == 0) return DnsQueryResult::QUERY_FAILED;
    DLOG_DEBUG(kLog, "About to Parse SRV Record Results");
    std::vector<ServiceResourceRecord> parsed;
    const DnsQueryResult::Result result =
        readAnswers(buffer, length, LDNS_RR_TYPE_SRV, "SRV", parsed,
                    [](const ldns_rr* rr, std::vector<ServiceResourceRecord>& out) {
                        // An SRV record holds priority, weight, port and target in this order; the
                        // first three are 16-bit numbers.
                        const ldns_rdf* priority = field(rr, 0, LDNS_RDF_TYPE_INT16, 2);
                        const ldns_rdf* weight = field(rr, 1, LDNS_RDF_TYPE_INT16, 2);
                        const ldns_rdf* port = field(rr, 2, LDNS_RDF_TYPE_INT16, 2);
                        const ldns_rdf* target = field(rr, 3, LDNS_RDF_TYPE_DNAME, 0);
                        std::string text;
                        // The null tests come first, so nameText runs only with a valid target.
                        // One bad field drops this record and the others go on.
                        if (priority == nullptr || weight == nullptr || port == nullptr || target == nullptr ||
                            !nameText(target, text)) {
                            return;
                        }
                        // The fields hold the numbers in network byte order and ldns converts
                        // them: bytes 0x13 0xC4 give port 5060.
                        out.emplace_back(dnsLibraries().ldns_rdf2native_int16(priority),
                                         dnsLibraries().ldns_rdf2native_int16(weight),
                                         dnsLibraries().ldns_rdf2native_int16(port), text);
                    });
    if (result != DnsQueryResult::SUCCESS) return result;
    records.insert(records.end(), parsed.begin(), parsed.end());
    return DnsQueryResult::SUCCESS;
}

DnsQueryResult::Result AndroidDnsRecordParser::parseDnsTXTRecordResults(const std::uint8_t* buffer, std::size_t length,
                                                                        std::vector<TXTRecord>& records) {
    DLOG_DEBUG(kLog, "About to Parse TXT Record Results");
    // Unlike the other parsers, missing input counts as PARSE_FAILED here, so callers cannot treat
    // the codes of all record types alike.
    if (buffer == nullptr || length == 0) {
        // Nothing ldns could decode.
        DLOG_DEBUG(kLog, "ldns wire to packet call has failed with error :: "
                             << dnsLibraries().ldns_get_errorstr_by_id(LDNS_STATUS_PACKET_OVERFLOW));
        return DnsQueryResult::PARSE_FAILED;
    }
    std::vector<TXTRecord> parsed;
    const DnsQueryResult::Result result = readAnswers(
        buffer, length, LDNS_RR_TYPE_TXT, "TXT", parsed, [](const ldns_rr* rr, std::vector<TXTRecord>& out) {
            // A TXT record holds one or more character strings (a length
            // byte, then that many bytes); its text is their bytes joined.
            std::string text;
            for (std::size_t i = 0; i < dnsLibraries().ldns_rr_rd_count(rr); ++i) {
                const ldns_rdf* piece = field(rr, i, LDNS_RDF_TYPE_STR, 0);
                // The size test must come before data[0] is read below. Returning here drops the
                // whole record, as its text has not been added to out yet.
                if (piece == nullptr || dnsLibraries().ldns_rdf_size(piece) < 1) return;
                const std::uint8_t* data = dnsLibraries().ldns_rdf_data(piece);
                // The length byte must agree with the field size: 3 followed by "abc" is a field
                // of 4 bytes. This keeps the append below inside the field.
                if (dnsLibraries().ldns_rdf_size(piece) != static_cast<std::size_t>(data[0]) + 1) return;
                // Pieces are joined without a separator: "abc" and "de" give "abcde". The length
                // is passed explicitly, so zero bytes inside a piece are kept.
                text.append(reinterpret_cast<const char*>(data + 1), data[0]);
            }
            out.emplace_back(std::move(text));
        });
    // NO_ANSWER and decoding failures return here, before the caller's list is touched.
    if (result != DnsQueryResult::SUCCESS) return result;
    records.insert(records.end(), parsed.begin(), parsed.end());
    return DnsQueryResult::SUCCESS;
}

}  // namespace dns
}  // namespace draxel
