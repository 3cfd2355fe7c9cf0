#pragma once
// Decodes wire-format DNS answers into records. Each parser takes any bytes
// (it reads no further than `length`), decodes the packet with ldns and reads
// the data fields of the answer records of its type: addresses in the usual
// text form, TTLs as unsigned 32-bit values, SRV targets without their
// trailing dot, TXT texts as the bytes of their character strings joined. A
// record whose fields do not have the expected form is skipped. Records are
// appended only on SUCCESS. May be called on any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dnsutils/DnsRecords.h"

namespace draxel {
namespace dns {

class AndroidDnsRecordParser {
public:
    static DnsQueryResult::Result parseDnsARecordResults(const std::uint8_t* buffer, std::size_t length,
                                                         const std::string& name, std::vector<ARecord>& records);
    static DnsQueryResult::Result parseDnsAAAARecordResults(const std::uint8_t* buffer, std::size_t length,
                                                            const std::string& name, std::vector<AAAARecord>& records);
    static DnsQueryResult::Result parseDnsSrvRecordResults(const std::uint8_t* buffer, std::size_t length,
                                                           std::vector<ServiceResourceRecord>& records);
    static DnsQueryResult::Result parseDnsTXTRecordResults(const std::uint8_t* buffer, std::size_t length,
                                                           std::vector<TXTRecord>& records);
};

}  // namespace dns
}  // namespace draxel
