#include "zarvikcoreutils/TimeUtils.h"

#include <sys/time.h>

#include <ctime>
#include <exception>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "draxel/TimeSource.h"
#include "zarvikcoreutils/StringUtils.h"

namespace ZarvikCoreUtils {

namespace {

const boost::posix_time::ptime& epoch() {
    static const boost::posix_time::ptime kEpoch(boost::gregorian::date(1970, 1, 1));
    return kEpoch;
}

// Forces the epoch constant at load time, before any thread asks for it.
const bool kEpochReady = (epoch(), true);

long long floorDiv(long long a, long long b) {
    long long q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

long long floorMod(long long a, long long b) { return a - floorDiv(a, b) * b; }

std::string zeroFilled(long long value, std::size_t width) {
    std::string digits = std::to_string(value);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return digits;
}

}  // namespace

// ---- clocks ----------------------------------------------------------------
std::int64_t TimeUtils::getCurrentTimeInSeconds() {
    return static_cast<std::int64_t>(draxel::TimeSource::real()->wallSeconds());
}

namespace {
// The real wall clock as seconds and microseconds.
timeval wallNowTimeval() {
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(draxel::TimeSource::real()->wallNow().time_since_epoch())
            .count();
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(us / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
    return tv;
}
}  // namespace

std::int64_t TimeUtils::UTCNowInMicroseconds() {
    const timeval tv = wallNowTimeval();
    return static_cast<std::int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

std::int64_t TimeUtils::LocalNowInMicroseconds() {
    const timeval tv = wallNowTimeval();
    const time_t seconds = tv.tv_sec;
    struct tm lt {};
    if (!localtime_r(&seconds, &lt)) return static_cast<std::int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
    // Seconds since the Epoch (POSIX formula) of the local broken-down time.
    const std::int64_t y = lt.tm_year;
    const std::int64_t s = lt.tm_sec + lt.tm_min * 60 + lt.tm_hour * 3600 +
                           static_cast<std::int64_t>(lt.tm_yday) * 86400 + (y - 70) * 31536000 +
                           ((y - 69) / 4) * 86400 - ((y - 1) / 100) * 86400 + ((y + 299) / 400) * 86400;
    return s * 1000000 + tv.tv_usec;
}

std::int64_t getNow_utc_microseconds() {
    return ptime_to_utc_microseconds(boost::posix_time::microsec_clock::universal_time());
}

std::int64_t utc_diff() {
    const time_t now = draxel::TimeSource::real()->wallSeconds();
    struct tm lt {};
    if (now == static_cast<time_t>(-1) || !localtime_r(&now, &lt)) return 0;
    // The local broken-down time read back as if it were UTC.
    const time_t localAsUtc = timegm(&lt);
    if (localAsUtc == static_cast<time_t>(-1)) return 0;
    return static_cast<std::int64_t>(now - localAsUtc) * 1000000;
}

boost::posix_time::ptime utc_microseconds_to_ptime(std::int64_t microseconds) {
    return epoch() + boost::posix_time::milliseconds(microseconds / 1000) +
           boost::posix_time::microseconds(microseconds % 1000);
}

std::int64_t ptime_to_utc_microseconds(const boost::posix_time::ptime& time) {
    return (time - epoch()).total_microseconds();
}

// ---- MicrosecondTime -------------------------------------------------------
MicrosecondTime::MicrosecondTime() {
    try {
        micros_ = getNow_utc_microseconds();
    } catch (const std::exception&) {
        micros_ = 0;
    }
}

MicrosecondTime::MicrosecondTime(long long microseconds, bool isLocal)
    : micros_(isLocal ? microseconds + utc_diff() : microseconds) {}

MicrosecondTime::MicrosecondTime(std::uint32_t year, std::uint32_t month, std::uint32_t day, std::uint32_t hour,
                                 std::uint32_t minute, std::uint32_t second, std::uint32_t microsecond, bool isLocal) {
    const std::uint32_t m = month & 0xFFFFu;
    const std::uint32_t d = day & 0xFFFFu;
    if (year < 1400 || year > 10000 || m < 1 || m > 12 || d < 1 || d > 31) return;
    try {
        const boost::gregorian::date date(static_cast<unsigned short>(year), static_cast<unsigned short>(m),
                                          static_cast<unsigned short>(d));
        boost::posix_time::ptime t(date);
        t += boost::posix_time::hours(hour);
        t += boost::posix_time::minutes(minute);
        t += boost::posix_time::seconds(second);
        t += boost::posix_time::microseconds(microsecond);
        micros_ = ptime_to_utc_microseconds(t);
        if (isLocal) micros_ += utc_diff();
    } catch (const std::exception&) {
        micros_ = 0;  // a day the month does not have, or a year boost rejects
    }
}

long long MicrosecondTime::GetLocal() const { return micros_ - utc_diff(); }

MicrosecondTime MicrosecondTime::operator+(const long long& microseconds) const {
    return MicrosecondTime(micros_ + microseconds, false);
}

MicrosecondTime MicrosecondTime::operator-(const long long& microseconds) const {
    return MicrosecondTime(micros_ - microseconds, false);
}

MicrosecondTime& MicrosecondTime::operator+=(const long long& microseconds) {
    micros_ += microseconds;
    return *this;
}

MicrosecondTime& MicrosecondTime::operator-=(const long long& microseconds) {
    micros_ -= microseconds;
    return *this;
}

int MicrosecondTime::compare(const MicrosecondTime& other) const {
    if (micros_ > other.micros_) return 1;
    if (micros_ < other.micros_) return -1;
    return 0;
}

std::shared_ptr<DateHolder> MicrosecondTime::GetDate() const {
    const long long count = micros_ <= 0 ? 1 : micros_;
    try {
        return std::make_shared<DateHolder>(utc_microseconds_to_ptime(count - utc_diff()).date());
    } catch (const std::exception&) {
        return std::make_shared<DateHolder>();
    }
}

std::uint32_t MicrosecondTime::GetYear() const {
    const auto holder = GetDate();
    return holder->isValid() ? static_cast<std::uint32_t>(holder->date().year()) : 0;
}

std::uint32_t MicrosecondTime::GetMonth() const {
    const auto holder = GetDate();
    return holder->isValid() ? static_cast<std::uint32_t>(holder->date().month()) : 0;
}

std::uint32_t MicrosecondTime::GetDay() const {
    const auto holder = GetDate();
    return holder->isValid() ? static_cast<std::uint32_t>(holder->date().day()) : 0;
}

MicrosecondTime MicrosecondTime::GetMidnight() const {
    const auto holder = GetDate();
    if (!holder->isValid()) return MicrosecondTime(0LL, false);
    const auto& d = holder->date();
    return MicrosecondTime(static_cast<std::uint32_t>(d.year()), static_cast<std::uint32_t>(d.month()),
                           static_cast<std::uint32_t>(d.day()), 0, 0, 0, 0, true);
}

std::string MicrosecondTime::strftime(const std::string& format, bool local) const {
    std::string fmt(format);
    replaceAll(fmt, "%(us)", zeroFilled(floorMod(micros_, 1000000), 6));
    replaceAll(fmt, "%(ms)", zeroFilled(floorMod(floorDiv(micros_, 1000), 1000), 3));

    const long long count = local ? micros_ - utc_diff() : micros_;
    const time_t seconds = static_cast<time_t>(floorDiv(count, 1000000));
    struct tm parts {};
    if (!gmtime_r(&seconds, &parts)) return std::string();
    parts.tm_isdst = -1;

    // 64 bytes cover every ordinary format; a longer text gets a larger
    // buffer instead of being lost.
    for (std::size_t size = 64; size <= std::size_t{64} * 1024; size *= 4) {
        std::vector<char> buffer(size);
        const std::size_t n = std::strftime(buffer.data(), buffer.size(), fmt.c_str(), &parts);
        if (n > 0 || fmt.empty()) return std::string(buffer.data(), n);
    }
    return std::string();
}

}  // namespace ZarvikCoreUtils
