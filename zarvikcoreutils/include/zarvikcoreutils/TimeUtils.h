#pragma once
// Clocks and a microsecond time point with Gregorian date arithmetic.

#include <cstdint>
#include <memory>
#include <string>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace ZarvikCoreUtils {

class TimeUtils {
public:
    TimeUtils() = delete;
    // time(): seconds since 1970.
    static std::int64_t getCurrentTimeInSeconds();
    // The real wall clock in microseconds since 1970 (UTC).
    static std::int64_t UTCNowInMicroseconds();
    // The local wall-clock time counted as if it were UTC, in microseconds.
    static std::int64_t LocalNowInMicroseconds();
};

// Current UTC time from the boost microsecond clock, in microseconds since 1970.
std::int64_t getNow_utc_microseconds();
// Current UTC time minus current local time, in microseconds (negative east
// of Greenwich); 0 if the conversion fails.
std::int64_t utc_diff();
boost::posix_time::ptime utc_microseconds_to_ptime(std::int64_t microseconds);
std::int64_t ptime_to_utc_microseconds(const boost::posix_time::ptime& time);

// One calendar date; not-a-date until set.
class DateHolder {
public:
    DateHolder() = default;
    explicit DateHolder(const boost::gregorian::date& date) : date_(date) {}
    const boost::gregorian::date& date() const { return date_; }
    bool isValid() const { return !date_.is_special(); }

private:
    boost::gregorian::date date_{boost::date_time::not_a_date_time};
};

// Microseconds since 1970-01-01 00:00:00 UTC.
class MicrosecondTime {
public:
    // Now; 0 if the clock cannot be read.
    MicrosecondTime();
    // With `isLocal` the count is local time and is moved to UTC.
    MicrosecondTime(long long microseconds, bool isLocal);
    // Midnight of the date plus the given hours, minutes, seconds and
    // microseconds (which may exceed their usual ranges). An invalid date
    // (year outside 1400..10000, month outside 1..12, a day the month does
    // not have) gives 0.
    MicrosecondTime(std::uint32_t year, std::uint32_t month, std::uint32_t day, std::uint32_t hour,
                    std::uint32_t minute, std::uint32_t second, std::uint32_t microsecond, bool isLocal);

    long long GetUTC() const { return micros_; }
    long long GetLocal() const;

    long long operator-(const MicrosecondTime& other) const { return micros_ - other.micros_; }
    MicrosecondTime operator+(const long long& microseconds) const;
    MicrosecondTime operator-(const long long& microseconds) const;
    MicrosecondTime& operator+=(const long long& microseconds);
    MicrosecondTime& operator-=(const long long& microseconds);

    int compare(const MicrosecondTime& other) const;
    bool operator>(const MicrosecondTime& other) const { return compare(other) > 0; }
    bool operator<(const MicrosecondTime& other) const { return compare(other) < 0; }
    bool operator==(const MicrosecondTime& other) const { return compare(other) == 0; }
    bool operator!=(const MicrosecondTime& other) const { return compare(other) != 0; }

    // The local calendar date of this time.
    std::shared_ptr<DateHolder> GetDate() const;
    std::uint32_t GetYear() const;
    std::uint32_t GetMonth() const;
    std::uint32_t GetDay() const;
    // The local midnight that begins this time's local date.
    MicrosecondTime GetMidnight() const;

    // C strftime with two more fields: "%(us)" (microseconds within the
    // second, six digits) and "%(ms)" (milliseconds, three digits). `local`
    // formats the local time instead of UTC.
    std::string strftime(const std::string& format, bool local) const;

private:
    long long micros_ = 0;
};

}  // namespace ZarvikCoreUtils
