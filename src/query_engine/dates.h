// Calendar arithmetic and the text forms of dates that record values use:
// RFC 3339 date-times, plain calendar dates, and signed decimal integers.
// Days are counted from 1970-01-01 in the proleptic Gregorian calendar, in
// 64-bit integers, so years far outside 0..9999 stay exact. Pure
// functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrenlok::query_engine::dates {

inline constexpr int64_t kMillisPerDay = 86'400'000;
// The calendar range the date readers accept.
inline constexpr int64_t kMinYear = -262'144;
inline constexpr int64_t kMaxYear = 262'143;

struct CivilDate {
  int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

int64_t days_from_civil(int64_t year, unsigned month, unsigned day);
CivilDate civil_from_days(int64_t days);
bool is_valid_date(int64_t year, unsigned month, unsigned day);

// An optional "+" or "-" followed by decimal digits, nothing else, within
// the signed 64-bit range.
std::optional<int64_t> parse_i64(std::string_view s);

// "YYYY-MM-DD", one of T, t or a space, "hh:mm:ss", an optional fraction,
// and a required offset (Z, z, or +hh:mm / -hh:mm / U+2212 hh:mm), nothing
// after it. Milliseconds since the epoch (digits below the millisecond are
// dropped; a seconds value of 60 reads as the next minute's start).
std::optional<int64_t> rfc3339_millis(std::string_view s);

// "%Y-%m-%d": a year of 1 to 4 digits, or signed with any number of digits;
// month and day of 1 or 2 digits. Midnight UTC of that date, in ms.
std::optional<int64_t> calendar_date_millis(std::string_view s);

}  // namespace tavrenlok::query_engine::dates
