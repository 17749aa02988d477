// Wall-clock readings and RFC 3339 text in UTC. The calendar arithmetic is
// our own (proleptic Gregorian, years 0000-9999, times before 1970 included)
// so that neither the C library's time zone nor its locale plays a part.
// Pure functions apart from the clock; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrenlok::time {

int64_t now_millis();
int64_t now_seconds();

// "2024-01-02T03:04:05.006Z": always three fraction digits and "Z".
std::string rfc3339_millis_z(int64_t unix_ms);

// "2024-01-02T03:04:05+00:00", with ".123", ".123456" or ".123456789" only
// when the fraction is not zero (the shortest of the three that is exact).
std::string rfc3339_utc(int64_t unix_nanos);

// rfc3339_utc for the current time.
std::string now_rfc3339();

// Reads "YYYY-MM-DD" "T"/"t"/" " "hh:mm:ss" [ "." digits ] ("Z"/"z" or
// "+hh:mm"/"-hh:mm"). Fraction digits past the unit are dropped (rounding
// toward the past). Out-of-range fields (month 13, Feb 30, hour 24, second
// 60, offset hour 24) and trailing text are refused.
std::optional<int64_t> parse_rfc3339_millis(std::string_view text);
// As above in nanoseconds; nullopt as well when the result overflows int64.
std::optional<int64_t> parse_rfc3339_nanos(std::string_view text);

}  // namespace tavrenlok::time
