// DNS answers in wire form, through the decoders the lookups use for A,
// AAAA, SRV and TXT answers. Decoded fields must have their record's form.

#include <arpa/inet.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "dnsutils/android/androidDnsParser.h"

using draxel::dns::AndroidDnsRecordParser;
using draxel::dns::DnsQueryResult;

// Hands the same bytes to four decoders in turn, whatever record type they hold, so each decoder
// also meets answers meant for another. Records are checked only after SUCCESS; a refused answer
// is a normal outcome.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zarvikfuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<draxel::dns::ARecord> a;
    if (AndroidDnsRecordParser::parseDnsARecordResults(data, size, "fuzz.example", a) == DnsQueryResult::SUCCESS) {
        for (const auto& record : a) {
            in_addr address{};
            // inet_pton returns 1 only for a complete dotted IPv4 text, so an empty or cut-off
            // address fails here.
            FUZZ_CHECK(inet_pton(AF_INET, record.getIP4Address().c_str(), &address) == 1, "A record address");
        }
    }
    std::vector<draxel::dns::AAAARecord> aaaa;
    if (AndroidDnsRecordParser::parseDnsAAAARecordResults(data, size, "fuzz.example", aaaa) ==
        DnsQueryResult::SUCCESS) {
        for (const auto& record : aaaa) {
            in6_addr address{};
            FUZZ_CHECK(inet_pton(AF_INET6, record.getIP6Address().c_str(), &address) == 1, "AAAA record address");
        }
    }
    std::vector<draxel::dns::ServiceResourceRecord> srv;
    if (AndroidDnsRecordParser::parseDnsSrvRecordResults(data, size, srv) == DnsQueryResult::SUCCESS) {
        for (const auto& record : srv) {
            // Port, priority and weight are 16-bit fields on the wire, so 65535 is the highest
            // value a correct decode can give.
            FUZZ_CHECK(record.getPort() <= 65535 && record.getPriority() <= 65535 && record.getWeight() <= 65535,
                       "SRV field out of its 16 bits");
        }
    }
    // TXT data is free text with no form to check, so the decoder is only run.
    std::vector<draxel::dns::TXTRecord> txt;
    (void)AndroidDnsRecordParser::parseDnsTXTRecordResults(data, size, txt);
    return 0;
}
