#pragma once
// Orders SRV records: ascending priority, and within one priority a weighted
// random order with the zero-weight records last.

#include <vector>

#include "dnsutils/DnsRecords.h"

namespace draxel {
namespace dns {

class ServiceResourceRecordSorter {
public:
    // Seeds the process-wide lrand48() generator with the current second.
    // The sorter must not outlive `records`.
    explicit ServiceResourceRecordSorter(std::vector<ServiceResourceRecord>& records);

    // Reorders the caller's vector in place.
    void sortRecords();

private:
    void weightedDraw(std::vector<ServiceResourceRecord>& list);

    std::vector<ServiceResourceRecord>& records_;
    std::vector<ServiceResourceRecord> work_;
};

}  // namespace dns
}  // namespace draxel
