// Time points, date checks, the sub-second strftime fields and the UTC offset
// under several zones (each case runs in its own process, so changing TZ
// touches no other case).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "zarvikcoreutils/TimeUtils.h"

using namespace ZarvikCoreUtils;

namespace {

// tzset makes the C library take up the new TZ value. A failed ASSERT here returns from this
// helper only, and the calling test goes on.
void setZone(const char* tz) {
    ASSERT_EQ(setenv("TZ", tz, 1), 0);
    tzset();
}

// One hour in microseconds, 3,600,000,000, which does not fit in 32 bits; hence the LL factors.
constexpr long long kHour = 3600LL * 1000000LL;

}  // namespace

TEST(TimeUtilsDates, ConstructionFromCalendarFields) {
    struct Case {
        unsigned y, mo, d, h, mi, s, us;
        long long expected;
    };
    // A date outside the calendar, or a year such as 1399 or 10001, gives 0 for the whole value,
    // time of day included. That is also the value of 1970-01-01 00:00, so a caller cannot tell
    // the two apart. Hours and microseconds are simply added up: hour 25 gives 25 hours. Month
    // 0x10001 and day 0x10002 are cut to 1 and 2, which is one day after the epoch.
    const Case cases[] = {
        {2015, 2, 29, 12, 0, 0, 0, 0},  // no such day
        {2016, 2, 29, 0, 0, 0, 0, 1456704000000000LL},
        {1970, 1, 1, 0, 0, 1, 5, 1000005},
        {1970, 1, 1, 25, 0, 0, 0, 25 * kHour},  // fields may exceed their ranges
        {1970, 1, 1, 0, 0, 0, 2500000, 2500000},
        {2015, 4, 31, 0, 0, 0, 0, 0},
        {2015, 13, 1, 0, 0, 0, 0, 0},
        {2015, 0, 1, 0, 0, 0, 0, 0},
        {2015, 1, 0, 0, 0, 0, 0, 0},
        {2015, 1, 32, 0, 0, 0, 0, 0},
        {1399, 1, 1, 0, 0, 0, 0, 0},
        {10001, 1, 1, 0, 0, 0, 0, 0},
        {1970, 0x10001, 0x10002, 0, 0, 0, 0, 86400LL * 1000000},  // low 16 bits count
        {1969, 12, 31, 23, 59, 59, 0, -1000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.mo) + "-" + std::to_string(c.d));
        // The last argument says whether the fields are local time; false takes them as UTC, so
        // the zone of the machine plays no part.
        EXPECT_EQ(MicrosecondTime(c.y, c.mo, c.d, c.h, c.mi, c.s, c.us, false).GetUTC(), c.expected);
    }
}

TEST(TimeUtilsDates, StrftimeSubSecondFields) {
    setZone("UTC");
    // 1234567 is 1 second and 234567 microseconds. %(ms) gives the first three of those digits and
    // %(us) all six, not just the part below the millisecond.
    const MicrosecondTime t(1234567LL, false);
    EXPECT_EQ(t.strftime("%S.%(ms).%(us)", false), "01.234.234567");
    EXPECT_EQ(MicrosecondTime(5LL, false).strftime("%(ms)/%(us)", false), "000/000005");
    // Milliseconds are cut, not rounded (6007 gives 006), and a field that occurs twice is
    // replaced both times.
    EXPECT_EQ(
        MicrosecondTime(2016, 2, 29, 13, 4, 5, 6007, false).strftime("%Y-%m-%d %H:%M:%S.%(ms) [%(us)] %(us)", false),
        "2016-02-29 13:04:05.006 [006007] 006007");
    // A text longer than 63 characters is still given whole.
    const std::string longFormat(40, 'x');
    // The result is 40 + 6 + 40 = 86 characters long.
    EXPECT_EQ(t.strftime(longFormat + "%(us)" + longFormat, false), longFormat + "234567" + longFormat);
    EXPECT_EQ(t.strftime("", false), "");
    // Before 1970 the fields still count forwards within the second.
    EXPECT_EQ(MicrosecondTime(-1LL, false).strftime("%Y-%m-%d %H:%M:%S.%(us)", false), "1969-12-31 23:59:59.999999");
}

TEST(TimeUtilsZones, UtcDiffTwoHoursEast) {
    setZone("XST-2");
    // POSIX zone strings count westwards, so "XST-2" lies two hours ahead of UTC. utc_diff has the
    // same sign: it is UTC minus local time.
    EXPECT_EQ(utc_diff(), -2 * kHour);
    const MicrosecondTime t(1000LL, false);
    EXPECT_EQ(t.GetLocal(), 1000 + 2 * kHour);
    // The reverse of GetLocal: a value flagged as local has the offset added, and -2 hours moves
    // it back.
    EXPECT_EQ(MicrosecondTime(1000LL, true).GetUTC(), 1000 - 2 * kHour);
    EXPECT_EQ(t.strftime("%H:%M", true), "02:00");
    EXPECT_EQ(t.strftime("%H:%M", false), "00:00");

    // 1970-01-01 23:00 UTC is already the 2nd locally.
    const MicrosecondTime late(1970, 1, 1, 23, 0, 0, 0, false);
    // The getters return local calendar fields even though the time was built from UTC ones.
    EXPECT_EQ(late.GetYear(), 1970u);
    EXPECT_EQ(late.GetMonth(), 1u);
    EXPECT_EQ(late.GetDay(), 2u);
    // Local midnight of that date is 22:00 UTC of the 1st.
    EXPECT_EQ(late.GetMidnight().GetUTC(), 22 * kHour);
    // The same instant, built from local fields instead.
    EXPECT_EQ(MicrosecondTime(1970, 1, 2, 0, 0, 0, 0, true).GetUTC(), 22 * kHour);
}

TEST(TimeUtilsZones, UtcDiffWestAndUtc) {
    setZone("UTC");
    EXPECT_EQ(utc_diff(), 0);
    setZone("XST+5");
    EXPECT_EQ(utc_diff(), 5 * kHour);
    // Half hours count too: 3:30 west is 3.5 hours, not 3.
    setZone("XST+3:30");
    EXPECT_EQ(utc_diff(), 3 * kHour + kHour / 2);
    const MicrosecondTime t(1970, 1, 1, 2, 0, 0, 0, false);  // 22:30 on Dec 31 locally
    EXPECT_EQ(t.GetYear(), 1969u);
    EXPECT_EQ(t.GetDay(), 31u);
    // The local wall clock counted as UTC is the UTC clock minus the offset.
    const long long local = TimeUtils::LocalNowInMicroseconds();
    const long long utc = TimeUtils::UTCNowInMicroseconds();
    // The two clocks are read one after the other, so a minute of slack is allowed, far less than
    // the half hour by which a wrong offset would show.
    EXPECT_LT(std::llabs(utc - utc_diff() - local), 60LL * 1000000);
}

TEST(TimeUtilsZones, UtcDiffFromZoneDatabase) {
    // The C library quietly treats a zone it cannot find as UTC, so without the file the offset
    // would read 0.
    if (!std::ifstream("/usr/share/zoneinfo/Asia/Kolkata").good()) {
        GTEST_SKIP() << "no zone database";
    }
    setZone("Asia/Kolkata");
    // India keeps no summer time, so this offset holds on any day of the year.
    EXPECT_EQ(utc_diff(), -(5 * kHour + kHour / 2));
}

TEST(TimeUtilsClocks, ComparisonArithmeticAndConversions) {
    const MicrosecondTime a(1000LL, false);
    const MicrosecondTime b(5000LL, false);
    EXPECT_EQ(a.compare(a), 0);
    EXPECT_EQ(b.compare(a), 1);
    EXPECT_EQ(a.compare(b), -1);
    EXPECT_GT(b - a, 0);
    // A time minus a time is a count of microseconds, while a time plus or minus a count is again
    // a time: 1000 + 4000 gives 5000.
    EXPECT_EQ(b - a, 4000);
    EXPECT_TRUE(a < b && b > a && a != b && a == MicrosecondTime(1000LL, false));
    const long long shift = 4000;
    EXPECT_EQ(a + shift, b);
    EXPECT_EQ(b - shift, a);
    MicrosecondTime c = a;
    c += shift;
    EXPECT_EQ(c, b);
    c -= shift;
    EXPECT_EQ(c, a);

    // The values lie around the millisecond limit and on both sides of 1970, so a conversion that
    // drops microseconds or mishandles negative values fails: 1001 must not come back as 1000.
    for (long long v : {0LL, 1LL, 999LL, 1001LL, 1456704000123456LL, -1LL, -1001LL}) {
        SCOPED_TRACE(v);
        EXPECT_EQ(ptime_to_utc_microseconds(utc_microseconds_to_ptime(v)), v);
    }

    // Taken first as the reference; the other clocks are read later and may differ by the time in
    // between.
    const long long before = TimeUtils::UTCNowInMicroseconds();
    const MicrosecondTime now;
    const long long boostNow = getNow_utc_microseconds();
    EXPECT_LT(std::llabs(now.GetUTC() - before), 60LL * 1000000);
    EXPECT_LT(std::llabs(boostNow - before), 60LL * 1000000);
    EXPECT_LT(std::llabs(TimeUtils::getCurrentTimeInSeconds() - before / 1000000), 60);
}
