#pragma once
// PTR lookups through an ldns resolver.

#include <string>
#include <vector>

#include "dnsutils/DnsRecords.h"

namespace draxel {
namespace dns {

class AndroidDnsPTRRecordQuery {
public:
    // Takes an IPv4 or IPv6 address text; on answers the caller's vector is
    // emptied and filled with one record per host name.
    static DnsQueryResult::Result makeDnsPTRRecordQuery(const std::string& ipAddress,
                                                        std::vector<PointerRecord>& records);
};

}  // namespace dns
}  // namespace draxel
