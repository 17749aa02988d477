// Date arithmetic and readers: see dates.h.
#include "query_engine/dates.h"

#include <limits>

namespace tavrenlok::query_engine::dates {

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Howard Hinnant's days_from_civil, widened to 64 bits.
  y -= m <= 2;
  // Floor division by 400 for negative years: y = -1 gives (-1 - 399) / 400 = -1 instead of 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the year counted from March 1, because the year was shifted so that February ends it.
  // March 1 gives (0 + 2) / 5 + 0 = 0.
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The constant makes 1970-01-01 day 0. The year becomes 1969, era 4, yoe 369, doy 306 and doe
  // 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Removes leap days before dividing by 365, so the last day of a 400-year era still maps to
  // year-of-era 399.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // The computed year begins in March, so January and February belong to the next calendar year.
  // Day 0 gives 1970-01-01.
  return CivilDate{y + (m <= 2), m, d};
}

bool is_valid_date(int64_t y, unsigned m, unsigned d) {
  // The month range is checked before it indexes kDays. The year bounds are those of the date
  // readers.
  if (y < kMinYear || y > kMaxYear || m < 1 || m > 12 || d < 1) return false;
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 1900 is not a leap year; 2000 and 2024 are.
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  unsigned max = kDays[m - 1] + (m == 2 && leap ? 1 : 0);
  return d <= max;
}

std::optional<int64_t> parse_i64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  size_t i = 0;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  // A bare "+" or "-" is rejected.
  if (i == s.size()) return std::nullopt;
  // Accumulate as a negative number so that INT64_MIN fits.
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    // Rejects a digit before v * 10 - digit could fall below INT64_MIN.
    if (v < (std::numeric_limits<int64_t>::min() + digit) / 10) return std::nullopt;
    v = v * 10 - digit;
  }
  if (!neg) {
    // "9223372036854775808" without a minus sign fits as a negative number but cannot be negated,
    // so it is rejected.
    if (v == std::numeric_limits<int64_t>::min()) return std::nullopt;
    v = -v;
  }
  return v;
}

namespace {

// Exactly n ASCII digits starting at pos, with no sign. On failure `out` is left unchanged.
bool digits(std::string_view s, size_t pos, size_t n, int64_t& out) {
  if (pos + n > s.size()) return false;
  int64_t v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

std::optional<int64_t> rfc3339_millis(std::string_view s) {
  int64_t year, month, day, hour, minute, second;
  // digits() checks its own bounds. The size check on the next line comes before s[4] and s[7] are
  // read, and it also makes s[10] through s[18] readable.
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) ||
      s[7] != '-' || !digits(s, 8, 2, day))
    return std::nullopt;
  char sep = s[10];
  if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
  if (!digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second))
    return std::nullopt;
  size_t pos = 19;
  int64_t millis = 0;
  // The first fraction digit is worth 100 ms, then 10, then 1, after which scale is 0. Later
  // digits must still be digits but add nothing: ".5" gives 500, ".123456" gives 123.
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    int64_t scale = 100;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      millis += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  // The offset is required, so a text that ends after the seconds or the fraction is rejected.
  if (pos >= s.size()) return std::nullopt;
  int64_t offset_minutes = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else {
    int sign;
    if (s[pos] == '+') {
      sign = 1, pos += 1;
    } else if (s[pos] == '-') {
      sign = -1, pos += 1;
    } else if (s.substr(pos, 3) == "\xE2\x88\x92") {  // U+2212 MINUS SIGN
      sign = -1, pos += 3;
    } else {
      return std::nullopt;
    }
    int64_t oh, om;
    // The offset must be exactly hh:mm. The pos + 2 check keeps the read of s[pos + 2] in bounds.
    if (!digits(s, pos, 2, oh) || pos + 2 >= s.size() || s[pos + 2] != ':' ||
        !digits(s, pos + 3, 2, om))
      return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    pos += 5;
    offset_minutes = sign * (oh * 60 + om);
  }
  if (pos != s.size()) return std::nullopt;
  // Field ranges are validated only after the whole shape has matched. A seconds value of 60
  // passes here.
  if (!is_valid_date(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) ||
      hour > 23 || minute > 59 || second > 60)
    return std::nullopt;
  int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // The offset is subtracted to reach UTC: 10:00:00+02:00 becomes 08:00 UTC. A seconds value of 60
  // simply adds 60 seconds.
  int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - offset_minutes * 60;
  return seconds * 1000 + millis;
}

std::optional<int64_t> calendar_date_millis(std::string_view s) {
  size_t pos = 0;
  int64_t year = 0;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    bool neg = s[0] == '-';
    pos = 1;
    size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Stops accumulating once the year is already past ten times kMaxYear, so year * 10 + digit
      // cannot overflow. is_valid_date would reject such a year anyway.
      if (year > kMaxYear * 10) return std::nullopt;  // far out of range already
      year = year * 10 + (s[pos] - '0');
      ++pos;
    }
    if (pos == start) return std::nullopt;
    if (neg) year = -year;
  } else {
    size_t start = pos;
    // An unsigned year takes at most four digits, so "12345-01-01" fails at the '-' check that
    // follows.
    while (pos < s.size() && pos - start < 4 && s[pos] >= '0' && s[pos] <= '9') {
      year = year * 10 + (s[pos] - '0');
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  // Reads one or two digits and advances pos, so "2024-3-5" is accepted.
  auto small = [&](int64_t& out) {
    size_t start = pos;
    out = 0;
    while (pos < s.size() && pos - start < 2 && s[pos] >= '0' && s[pos] <= '9') {
      out = out * 10 + (s[pos] - '0');
      ++pos;
    }
    return pos != start;
  };
  int64_t month, day;
  if (pos >= s.size() || s[pos] != '-') return std::nullopt;
  ++pos;
  if (!small(month)) return std::nullopt;
  if (pos >= s.size() || s[pos] != '-') return std::nullopt;
  ++pos;
  // A third digit in the day is not consumed and fails the end check.
  if (!small(day) || pos != s.size()) return std::nullopt;
  if (!is_valid_date(year, static_cast<unsigned>(month), static_cast<unsigned>(day)))
    return std::nullopt;
  // Midnight UTC: "1970-01-02" gives 86400000.
  return days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) *
         kMillisPerDay;
}

}  // namespace tavrenlok::query_engine::dates
