// RFC 3339 formatting and parsing: see time.h.
#include "common/time.h"

#include <fmt/format.h>

#include <chrono>

namespace tavrenlok::time {
namespace {

constexpr int64_t kSecondsPerDay = 86'400;

// Floor division and its remainder, for times before the epoch.
constexpr int64_t floor_div(int64_t a, int64_t b) {
  // C++ division truncates toward zero, so 1 is subtracted when there is a remainder and the signs
  // differ. For example, -1 / 86400 gives 0 - 1 = -1.
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}
// With a positive divisor the remainder is never negative: floor_mod(-1, 86400) is 86399.
constexpr int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// days_from_civil), valid for every year an int64 day count can hold.
constexpr int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // January and February are counted as the end of the previous year, so that a leap day falls
  // last in its year.
  y -= m <= 2;
  const int64_t era = floor_div(y, 400);
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // The day of the year is counted from March 1. For example, March 1 gives (153*0+2)/5+1-1 = 0,
  // and the formula spreads the 30- and 31-day months.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in a 400-year cycle, and 719468 moves the origin from 0000-03-01
  // to 1970-01-01.
  return era * 146'097 + static_cast<int64_t>(doe) - 719'468;
}

struct Civil {
  int64_t year;
  unsigned month;
  unsigned day;
};

constexpr Civil civil_from_days(int64_t z) {
  z += 719'468;
  const int64_t era = floor_div(z, 146'097);
  const auto doe = static_cast<unsigned>(z - era * 146'097);
  // The year of the era is derived by removing the leap days that fall before doe, so that
  // dividing by 365 gives whole years.
  const unsigned yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // Months 1 and 2 were counted in the previous March-based year, so they add one to the civil
  // year.
  return {static_cast<int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

static_assert(days_from_civil(1970, 1, 1) == 0);
static_assert(days_from_civil(0, 3, 1) == -719'468);
static_assert(civil_from_days(-1).year == 1969 && civil_from_days(-1).day == 31);

constexpr bool is_leap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

constexpr unsigned days_in_month(int64_t y, unsigned m) {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// "YYYY-MM-DDThh:mm:ss" for whole seconds since the epoch. Years outside
// 0000-9999 cannot be written in RFC 3339; they come out with more digits or
// a minus sign rather than wrapped.
std::string date_time(int64_t seconds) {
  // For seconds = -1, days is -1 and sod is 86399, giving 1969-12-31T23:59:59.
  const int64_t days = floor_div(seconds, kSecondsPerDay);
  const int64_t sod = floor_mod(seconds, kSecondsPerDay);
  const Civil c = civil_from_days(days);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, sod / 3600,
                     sod / 60 % 60, sod % 60);
}

struct Parsed {
  int64_t seconds;  // since the epoch, UTC
  int64_t nanos;    // 0..999'999'999
};

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  // Exactly `n` digits.
  std::optional<int64_t> digits(size_t n) {
    // pos_ never passes the string's size, so this subtraction cannot wrap.
    if (s_.size() - pos_ < n) return std::nullopt;
    int64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
      const char c = s_[pos_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    pos_ += n;
    return v;
  }
  bool take(char c) {
    // The comma operator advances past the character and then yields true.
    if (pos_ < s_.size() && s_[pos_] == c) return ++pos_, true;
    return false;
  }
  bool take_any(std::string_view set) {
    if (pos_ < s_.size() && set.find(s_[pos_]) != std::string_view::npos) return ++pos_, true;
    return false;
  }
  bool at_digit() const { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; }
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  bool done() const { return pos_ == s_.size(); }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

std::optional<Parsed> parse(std::string_view text) {
  Reader r(text);
  const auto year = r.digits(4);
  if (!year || !r.take('-')) return std::nullopt;
  const auto month = r.digits(2);
  if (!month || !r.take('-')) return std::nullopt;
  const auto day = r.digits(2);
  // RFC 3339 allows 'T', 't' or a space between the date and the time.
  if (!day || !r.take_any("Tt ")) return std::nullopt;
  const auto hour = r.digits(2);
  if (!hour || !r.take(':')) return std::nullopt;
  const auto minute = r.digits(2);
  if (!minute || !r.take(':')) return std::nullopt;
  const auto second = r.digits(2);
  if (!second) return std::nullopt;
  // Fields are checked only after all are read. A leap second of 60 is refused, and the day is
  // checked against the month's real length: 2024-02-29 passes but 2023-02-29 fails.
  if (*month < 1 || *month > 12 || *day < 1 ||
      *day > days_in_month(*year, static_cast<unsigned>(*month)) || *hour > 23 || *minute > 59 ||
      *second > 59) {
    return std::nullopt;
  }

  int64_t nanos = 0;
  if (r.take('.')) {
    if (!r.at_digit()) return std::nullopt;
    // Each fraction digit is weighted by its place value: ".25" gives 250000000. Digits past the
    // ninth get a scale of 0 and are consumed with no effect.
    for (int64_t scale = 100'000'000; r.at_digit(); scale /= 10) nanos += *r.digits(1) * scale;
  }

  int64_t offset = 0;
  if (!r.take_any("Zz")) {
    // The sign is read before take_any consumes it.
    const char sign = r.peek();
    if (!r.take_any("+-")) return std::nullopt;
    const auto oh = r.digits(2);
    if (!oh || !r.take(':')) return std::nullopt;
    const auto om = r.digits(2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    // Local time equals UTC plus the offset, so the offset is subtracted below: 10:00+02:00 is
    // 08:00 UTC.
    offset = (*oh * 60 + *om) * 60 * (sign == '-' ? -1 : 1);
  }
  if (!r.done()) return std::nullopt;

  const int64_t days =
      days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
  return Parsed{days * kSecondsPerDay + *hour * 3600 + *minute * 60 + *second - offset, nanos};
}

}  // namespace

int64_t now_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t now_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string rfc3339_millis_z(int64_t unix_ms) {
  // Floor division keeps the fraction non-negative: -1 ms gives 1969-12-31T23:59:59.999Z.
  return fmt::format("{}.{:03}Z", date_time(floor_div(unix_ms, 1000)), floor_mod(unix_ms, 1000));
}

std::string rfc3339_utc(int64_t unix_nanos) {
  const int64_t nanos = floor_mod(unix_nanos, 1'000'000'000);
  std::string out = date_time(floor_div(unix_nanos, 1'000'000'000));
  // Writes the shortest of 0, 3, 6 or 9 fraction digits that is exact. For example, 1500000 ns
  // gives ".0015" written as ".001500".
  if (nanos == 0) {
  } else if (nanos % 1'000'000 == 0) {
    out += fmt::format(".{:03}", nanos / 1'000'000);
  } else if (nanos % 1000 == 0) {
    out += fmt::format(".{:06}", nanos / 1000);
  } else {
    out += fmt::format(".{:09}", nanos);
  }
  return out + "+00:00";
}

std::string now_rfc3339() {
  using namespace std::chrono;
  return rfc3339_utc(duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count());
}

std::optional<int64_t> parse_rfc3339_millis(std::string_view text) {
  const auto p = parse(text);
  if (!p) return std::nullopt;
  // Nanoseconds beyond the millisecond are truncated: ".9999" gives 999 ms.
  return p->seconds * 1000 + p->nanos / 1'000'000;
}

std::optional<int64_t> parse_rfc3339_nanos(std::string_view text) {
  const auto p = parse(text);
  int64_t out;
  // The scaling is checked for overflow, so a date outside the int64 nanosecond range returns
  // nullopt instead of wrapping.
  if (!p || __builtin_mul_overflow(p->seconds, int64_t{1'000'000'000}, &out) ||
      __builtin_add_overflow(out, p->nanos, &out)) {
    return std::nullopt;
  }
  return out;
}

}  // namespace tavrenlok::time
