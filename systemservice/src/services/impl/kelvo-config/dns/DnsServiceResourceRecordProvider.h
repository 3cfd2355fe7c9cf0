#pragma once
// A small self-contained SRV lookup: queries one service name through the
// network layer's DNS utilities, orders the answer by priority and weight
// and hands it out as ServiceResourceRecord values.
//
// A library class, not exported from libZarvik.so: the sign-in road gets its
// records from service discovery, and nothing else in the library calls it.
//
// Threading: one thread at a time per provider; queries run synchronously on
// the calling thread and block it. initialize() changes the name server of
// every DNS query in the process.

#include <string>
#include <vector>

#include "dnsutils/DnsRecords.h"
#include "kelvo-config/dns/ServiceResourceRecord.h"

namespace draxel {
namespace kelvo90 {

class DnsServiceResourceRecordProvider {
public:
    // Result codes.
    static constexpr int kSuccess = 0;
    // The name has no usable answer (no answer, the query failed or its
    // answer could not be read).
    static constexpr int kNoUsableAnswer = 3;
    // Any other failure: time-out, name error, server failure, no network
    // interface, or no service name set.
    static constexpr int kFailure = 5;

    DnsServiceResourceRecordProvider();

    // Makes the library property CUSTOM_DNS_SERVER_ADDRESS, when it is not
    // empty, the name server of all DNS queries; an empty property leaves the
    // current name servers in use. Answers 0.
    [[nodiscard]] int initialize();
    // Only logs.
    void deInitialize();
    // The SRV name to query, for example "_morvane-yelt._tcp." and a domain.
    void setFullyQualifiedServiceName(const std::string& name);

    // Queries the name and appends its records to `records` (entries already
    // there stay in front): ascending priority, and within one priority a
    // random order weighted by the weights. Records that arrived are appended
    // whatever the result code.
    [[nodiscard]] int getSortedResourceRecordList(std::vector<ServiceResourceRecord>& records);

private:
    std::string fullyQualifiedServiceName;
    // What the last query answered.
    std::vector<draxel::dns::ServiceResourceRecord> queried;
};

}  // namespace kelvo90
}  // namespace draxel
