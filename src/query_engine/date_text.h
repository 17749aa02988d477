// Text forms of calendar dates used by date-part conditions and facets.
// Pure; thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "query_engine/dates.h"

namespace tavrenlok::query_engine {

// The UTC calendar date of an instant (milliseconds since the epoch).
dates::CivilDate utc_date_of_millis(int64_t ms);

// "2024": the year in plain decimal.
std::string year_text(const dates::CivilDate& d);
// "2024-03": the year zero-padded to four characters (sign included).
std::string month_text(const dates::CivilDate& d);
// "%Y-%m-%d": at least four year digits, with a sign when the year is
// negative or above 9999 ("-0001-01-01", "+10000-01-01").
std::string day_text(const dates::CivilDate& d);
// The year divided by ten (toward zero) times ten.
std::string decade_text(const dates::CivilDate& d);

}  // namespace tavrenlok::query_engine
