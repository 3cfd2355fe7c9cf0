#pragma once
// Decodes wire-format DNS answers into records.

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
