#include "dnsutils/ServiceResourceRecordSorter.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace draxel {
namespace dns {

ServiceResourceRecordSorter::ServiceResourceRecordSorter(std::vector<ServiceResourceRecord>& records)
    : records_(records) {
    srand48(time(nullptr));
}

void ServiceResourceRecordSorter::weightedDraw(std::vector<ServiceResourceRecord>& list) {
    while (!list.empty()) {
        // Summed in 64 bits: a record's weight is a 32-bit unsigned value.
        std::int64_t total = 0;
        for (const auto& record : list) total += record.getWeight();
        if (total == 0) total = static_cast<std::int64_t>(list.size());
        const std::int64_t r = static_cast<std::int64_t>(lrand48()) % total;
        std::int64_t running = 0;
        std::size_t pick = list.size() - 1;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::uint32_t weight = list[i].getWeight();
            running += weight == 0 ? 1 : weight;
            if (r < running) {
                pick = i;
                break;
            }
        }
        work_.push_back(list[pick]);
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(pick));
    }
}

void ServiceResourceRecordSorter::sortRecords() {
    std::vector<ServiceResourceRecord> sorted = records_;
    std::sort(sorted.begin(), sorted.end(), [](const ServiceResourceRecord& a, const ServiceResourceRecord& b) {
        return a.getPriority() < b.getPriority();
    });
    std::vector<ServiceResourceRecord> result;
    result.reserve(sorted.size());
    std::size_t start = 0;
    while (start < sorted.size()) {
        const std::uint32_t priority = sorted[start].getPriority();
        std::size_t end = start;
        while (end < sorted.size() && sorted[end].getPriority() == priority) ++end;

        std::vector<ServiceResourceRecord> group(sorted.begin() + static_cast<std::ptrdiff_t>(start),
                                                 sorted.begin() + static_cast<std::ptrdiff_t>(end));
        work_.clear();
        std::vector<ServiceResourceRecord> weighted;
        std::vector<ServiceResourceRecord> zeroWeight;
        for (auto& record : group) {
            (record.getWeight() == 0 ? zeroWeight : weighted).push_back(record);
        }
        weightedDraw(weighted);
        weightedDraw(zeroWeight);
        result.insert(result.end(), work_.begin(), work_.end());
        start = end;
    }
    records_ = std::move(result);
}

}  // namespace dns
}  // namespace draxel
