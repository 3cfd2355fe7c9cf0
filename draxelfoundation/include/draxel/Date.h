/*
 * Carries eight calendar and clock numbers unchanged from the constructor to the getters, plus a
 * time zone number, the one field with its own setter.
 */
#pragma once
// A broken-down date and time; no field is checked or normalised.

#include <cstdint>

namespace draxel {

class Date {
public:
    // All eight parameters share one type, so swapped arguments still compile; callers must keep
    // the order, largest unit first.
    Date(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second, int32_t millisecond,
         int32_t microsecond)
        : year_(year),
          month_(month),
          day_(day),
          hour_(hour),
          minute_(minute),
          second_(second),
          millisecond_(millisecond),
          microsecond_(microsecond) {}

    int32_t getYear() const { return year_; }
    int32_t getMonth() const { return month_; }
    int32_t getDay() const { return day_; }
    int32_t getHour() const { return hour_; }
    int32_t getMinute() const { return minute_; }
    int32_t getSecond() const { return second_; }
    int32_t getMillisecond() const { return millisecond_; }
    int32_t getMicrosecond() const { return microsecond_; }
    int32_t getTimeZone() const { return timeZone_; }
    // Shifts no other field: with an hour of 23, setTimeZone(1) leaves getHour() at 23.
    void setTimeZone(int32_t timeZone) { timeZone_ = timeZone; }

private:
    int32_t year_;
    int32_t month_;
    int32_t day_;
    int32_t hour_;
    int32_t minute_;
    int32_t second_;
    int32_t millisecond_;
    int32_t microsecond_;
    // Stays 0 until setTimeZone() runs, so a reader cannot tell unset from an explicit 0.
    int32_t timeZone_ = 0;
};

}  // namespace draxel
