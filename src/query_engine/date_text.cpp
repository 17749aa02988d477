// Calendar date texts: see date_text.h.
#include "query_engine/date_text.h"

#include <fmt/format.h>

namespace tavrenlok::query_engine {

dates::CivilDate utc_date_of_millis(int64_t ms) {
  int64_t days = ms / dates::kMillisPerDay;
  // Rounds toward negative infinity: ms = -1 truncates to day 0, has a nonzero remainder, and
  // becomes day -1, which is 1969-12-31.
  if (ms % dates::kMillisPerDay != 0 && ms < 0) --days;
  return dates::civil_from_days(days);
}

std::string year_text(const dates::CivilDate& d) { return fmt::format("{}", d.year); }

std::string month_text(const dates::CivilDate& d) { return fmt::format("{:04}-{:02}", d.year, d.month); }

std::string day_text(const dates::CivilDate& d) {
  if (d.year >= 0 && d.year <= 9999) return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
  // "{:+05}" adds the sign and zero-pads to five characters, so year -1 gives "-0001" and year
  // 10000 gives "+10000".
  return fmt::format("{:+05}-{:02}-{:02}", d.year, d.month, d.day);
}

// Integer division truncates, so year 2024 gives "2020" and year -15 gives "-10".
std::string decade_text(const dates::CivilDate& d) { return fmt::format("{}", d.year / 10 * 10); }

}  // namespace tavrenlok::query_engine
