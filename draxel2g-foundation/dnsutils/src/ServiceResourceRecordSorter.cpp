#include "dnsutils/ServiceResourceRecordSorter.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "draxel/TimeSource.h"
namespace draxel {
namespace dns {

ServiceResourceRecordSorter::ServiceResourceRecordSorter(std::vector<ServiceResourceRecord>& records)
    : records_(records) {
    // The sorting rules seed the process-wide generator with the current second.
    srand48(draxel::TimeSource::real()->wallSeconds());  // NOLINT(concurrency-mt-unsafe)
}

namespace {

// A value drawn uniformly from [0, bound), bound >= 1, out of lrand48()'s
// 31-bit values: two of them are combined when the bound needs more bits,
// and a value from the last, incomplete stretch of the range is drawn
// again, so that every result is equally likely however large the bound.
// For the small sums SRV weights usually give, a second draw is so rare
// that the order follows the generator's values as a plain remainder would.
std::uint64_t drawBelow(std::uint64_t bound) {
    constexpr std::uint64_t kNarrow = std::uint64_t{1} << 31;
    constexpr std::uint64_t kWide = std::uint64_t{1} << 62;
    const bool wide = bound > kNarrow;
    const std::uint64_t range = wide ? kWide : kNarrow;
    // A list would need 2^30 records of the largest weight to pass kWide.
    const std::uint64_t limit = bound <= range ? range - range % bound : range;
    for (;;) {
        // The process-wide generator that the sorting rules name.
        std::uint64_t value = static_cast<std::uint64_t>(lrand48());              // NOLINT(concurrency-mt-unsafe)
        if (wide) value = (value << 31) | static_cast<std::uint64_t>(lrand48());  // NOLINT(concurrency-mt-unsafe)
        if (value < limit) return value % bound;
    }
}

}  // namespace

void ServiceResourceRecordSorter::weightedDraw(std::vector<ServiceResourceRecord>& list) {
    while (!list.empty()) {
        // Summed in 64 bits: a record's weight is a 32-bit unsigned value.
        std::uint64_t total = 0;
        for (const auto& record : list) total += record.getWeight();
        if (total == 0) total = list.size();
        const std::uint64_t r = drawBelow(total);
        std::uint64_t running = 0;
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
