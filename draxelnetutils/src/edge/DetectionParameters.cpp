/*
 * Prints the edge detection settings for logs and supplies timestamps in microseconds, which
 * default to the local clock and print as seconds with a fraction.
 */
#include "draxelnetutils/edge/DetectionParameters.h"

#include <string>

#include "zarvikcoreutils/TimeUtils.h"

namespace draxel {
namespace edge {

std::ostream& operator<<(std::ostream& out, const DetectionParameters& parameters) {
    out << "DomainName: " << parameters.domainName << "\n"
        << "Polling State quiet period (sec): " << parameters.pollingStateQuietPeriodInSeconds << "\n"
        << "Confirming State required test count: " << parameters.confirmingStateRequiredTestCount << "\n"
        << "Confirming State delay between tests (msec): " << parameters.confirmingStateDelayBetweenTestsInMilliseconds
        << "\n"
        << "Monitoring State quiet period (sec): " << parameters.monitoringStateQuietPeriodInSeconds << "\n"
        << "Server endpoints: { ";
    // The separator follows each endpoint, the last one too, so a and b print as { a, b, } and an
    // empty list as { }.
    for (const auto& endpoint : parameters.serverEndpoints) out << endpoint << ", ";
    return out << "}";
}

// The wall clock, read through the core utilities' time helpers.
std::int64_t LocalNowInMicroseconds() { return ZarvikCoreUtils::TimeUtils::LocalNowInMicroseconds(); }

std::int64_t UTCNowInMicroseconds() { return ZarvikCoreUtils::TimeUtils::UTCNowInMicroseconds(); }

Timestamp::Timestamp() : value_(LocalNowInMicroseconds()) {}

std::ostream& operator<<(std::ostream& out, const Timestamp& timestamp) {
    std::string text = std::to_string(timestamp.valueInMicroseconds());
    // The point goes in six digits from the end, so 1500000 prints as 1.500000. Six characters or
    // fewer stay whole: 999999 prints unchanged, as a plain microsecond count.
    if (text.size() > 6) text.insert(text.size() - 6, ".");
    return out << text;
}

}  // namespace edge
}  // namespace draxel
