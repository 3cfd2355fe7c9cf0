#pragma once
// The values that travel with a detection start event, microsecond time
// stamps for the logs, and the clock the detection machines measure their
// quiet periods with.

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "draxelnetutils/edge/EdgeDetectionRecords.h"

namespace draxel {
namespace edge {

class EnterpriseNetworkSensor;

// A value type, copied into every start event and into each machine; a copy
// shares the sensor. Tests may shorten the periods on their own copy.
struct DetectionParameters {
    // A documentation placeholder until a real (internal) domain is set.
    std::string domainName = "example.com";
    std::vector<TcpEndpoint> serverEndpoints;
    std::int32_t pollingStateQuietPeriodInSeconds = 60;
    std::int32_t confirmingStateRequiredTestCount = 3;
    std::int32_t confirmingStateDelayBetweenTestsInMilliseconds = 1000;
    std::int32_t monitoringStateQuietPeriodInSeconds = 10;
    std::shared_ptr<EnterpriseNetworkSensor> internalNetworkSensor;
};

// Six lines: "DomainName: ", the four periods and counts, then
// "Server endpoints: { " each endpoint followed by ", " and "}".
std::ostream& operator<<(std::ostream& out, const DetectionParameters& parameters);

// Microseconds of the local wall clock (zone offset and daylight saving
// included), for the logs. Elapsed times are measured on the machines'
// time source (draxel/TimeSource.h).
std::int64_t LocalNowInMicroseconds();
std::int64_t UTCNowInMicroseconds();

class Timestamp {
public:
    // Now, by LocalNowInMicroseconds().
    Timestamp();
    explicit Timestamp(std::int64_t microseconds) : value_(microseconds) {}

    // 0: no reading yet.
    static Timestamp never() { return Timestamp(0); }
    std::int64_t valueInMicroseconds() const { return value_; }

private:
    std::int64_t value_;
};

// The count with a "." before its last six digits (seconds.microseconds)
// when it has more than six; otherwise the bare count.
std::ostream& operator<<(std::ostream& out, const Timestamp& timestamp);

}  // namespace edge
}  // namespace draxel
