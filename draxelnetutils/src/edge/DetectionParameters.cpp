#include "draxelnetutils/edge/DetectionParameters.h"

#include <sys/time.h>
#include <time.h>

#include <string>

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
    for (const auto& endpoint : parameters.serverEndpoints) out << endpoint << ", ";
    return out << "}";
}

std::int64_t LocalNowInMicroseconds() {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    tm local{};
    const time_t seconds = now.tv_sec;
    ::localtime_r(&seconds, &local);
    const std::int64_t year = local.tm_year;
    const std::int64_t localSeconds = local.tm_sec + local.tm_min * 60LL + local.tm_hour * 3600LL +
                                      local.tm_yday * 86400LL + (year - 70) * 31536000LL + ((year - 69) / 4) * 86400LL -
                                      ((year - 1) / 100) * 86400LL + ((year + 299) / 400) * 86400LL;
    return localSeconds * 1000000LL + now.tv_usec;
}

std::int64_t UTCNowInMicroseconds() {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000LL + now.tv_usec;
}

Timestamp::Timestamp() : value_(LocalNowInMicroseconds()) {}

std::ostream& operator<<(std::ostream& out, const Timestamp& timestamp) {
    std::string text = std::to_string(timestamp.valueInMicroseconds());
    if (text.size() > 6) text.insert(text.size() - 6, ".");
    return out << text;
}

}  // namespace edge
}  // namespace draxel
