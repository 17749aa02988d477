/*
 * Checks the UTC time helpers in both directions: most cases format a number and read the text
 * back. The parse tests cover accepted spellings, refused forms and nanosecond overflow. A
 * day-by-day walk from 1800 to 2350 checks the calendar arithmetic against a leap rule written
 * out. Only the clock test depends on the current time, and it holds because its readings are
 * taken in a fixed order.
 */
#include "common/time.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrenlok::time {
namespace {

constexpr int64_t kMs2024 = 1'704'164'645'006;  // 2024-01-02T03:04:05.006Z

TEST(TimeTest, MillisZForm) {
  // Each pair is checked both ways, so formatting and parsing must agree exactly; -1 ms shows a
  // time before 1970 as the previous second's .999 rather than as a negative fraction, and the
  // years 0000 and 9999 are the ends of the accepted range.
  const std::pair<int64_t, std::string> cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {kMs2024, "2024-01-02T03:04:05.006Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {-1000, "1969-12-31T23:59:59.000Z"},
      {951'782'400'000, "2000-02-29T00:00:00.000Z"},
      {-62'167'219'200'000, "0000-01-01T00:00:00.000Z"},
      {-62'162'121'600'000, "0000-02-29T00:00:00.000Z"},  // year 0 is a leap year
      {253'402'300'799'999, "9999-12-31T23:59:59.999Z"},
  };
  for (const auto& [ms, text] : cases) {
    EXPECT_EQ(rfc3339_millis_z(ms), text) << ms;
    EXPECT_EQ(parse_rfc3339_millis(text), ms) << text;
  }
}

TEST(TimeTest, UtcFormUsesShortestExactFraction) {
  // The fraction takes the shortest of 3, 6 or 9 digits that is exact: 120,000,000 ns is ".120",
  // 123,456,000 ns is ".123456", and 1 ns needs all nine.
  const std::pair<int64_t, std::string> cases[] = {
      {0, "1970-01-01T00:00:00+00:00"},
      {1'000'000'000, "1970-01-01T00:00:01+00:00"},
      {120'000'000, "1970-01-01T00:00:00.120+00:00"},
      {123'456'000, "1970-01-01T00:00:00.123456+00:00"},
      {1'000, "1970-01-01T00:00:00.000001+00:00"},
      {1, "1970-01-01T00:00:00.000000001+00:00"},
      {-1, "1969-12-31T23:59:59.999999999+00:00"},
      {kMs2024 * 1'000'000, "2024-01-02T03:04:05.006+00:00"},
  };
  for (const auto& [nanos, text] : cases) {
    EXPECT_EQ(rfc3339_utc(nanos), text) << nanos;
    EXPECT_EQ(parse_rfc3339_nanos(text), nanos) << text;
  }
}

TEST(TimeTest, NowFormsAgreeWithTheClock) {
  // The readings are taken in the order before, text, seconds, after; the millisecond parse drops
  // sub-millisecond digits, so the parsed value can be neither below before nor above after.
  const int64_t before = now_millis();
  const auto parsed = parse_rfc3339_millis(now_rfc3339());
  const int64_t seconds = now_seconds();
  const int64_t after = now_millis();
  ASSERT_TRUE(parsed);
  EXPECT_GE(*parsed, before);
  EXPECT_LE(*parsed, after);
  // Dividing these positive readings by 1000 floors them to seconds, so the second count must lie
  // between the two results.
  EXPECT_GE(seconds, before / 1000);
  EXPECT_LE(seconds, after / 1000);
}

TEST(TimeTest, ParsesVariants) {
  // Worked cases: "05:34:05+02:30" less 2 h 30 min is 03:04:05; ".6" is 600 ms, so kMs2024 - 6 +
  // 600 = kMs2024 + 594; "+23:59" at the epoch gives -(23*3600 + 59*60)*1000 = -86,340,000.
  const std::pair<std::string, int64_t> cases[] = {
      {"2024-01-02T03:04:05Z", kMs2024 - 6},
      {"2024-01-02t03:04:05.006z", kMs2024},
      {"2024-01-02 03:04:05.006Z", kMs2024},
      {"2024-01-02T03:04:05.0069999999999Z", kMs2024},  // extra digits dropped
      {"2024-01-02T03:04:05.6Z", kMs2024 + 594},
      {"2024-01-02T05:34:05.006+02:30", kMs2024},
      {"2024-01-01T23:04:05.006-04:00", kMs2024},
      {"2024-01-02T03:04:05.006+00:00", kMs2024},
      {"2024-01-02T03:04:05.006-00:00", kMs2024},
      {"1970-01-01T00:00:00.000+23:59", -86'340'000},
      {"1969-12-31T23:59:59.5Z", -500},
      {"0000-01-01T00:00:00Z", -62'167'219'200'000},
      {"2000-02-29T12:00:00Z", 951'825'600'000},
      {"2100-02-28T00:00:00Z", 4'107'456'000'000},
  };
  for (const auto& [text, ms] : cases) {
    EXPECT_EQ(parse_rfc3339_millis(text), ms) << text;
  }
  // 23:59:59.123456789 on the last day of 1969 is -1 s + 0.123456789 s = -876,543,211 ns; the
  // trailing "123" is dropped.
  EXPECT_EQ(parse_rfc3339_nanos("1969-12-31T23:59:59.123456789123Z"), -876'543'211);
}

TEST(TimeTest, RefusesMalformedOrOutOfRange) {
  // Every case must be refused by both the millisecond and the nanosecond parser.
  const std::string cases[] = {
      "",
      "2024-01-02",
      "2024-01-02T03:04Z",
      "2024-01-02T03:04:05",   // no offset
      "2024-13-02T03:04:05Z",  // month 13
      "2024-00-02T03:04:05Z",  // month 0
      "2024-01-00T03:04:05Z",  // day 0
      "2024-01-32T03:04:05Z",
      "2023-02-29T03:04:05Z",  // not a leap year
      "2100-02-29T03:04:05Z",  // nor is 2100
      "2024-02-30T03:04:05Z",
      "2024-04-31T03:04:05Z",
      "2024-01-02T24:00:00Z",  // hour 24
      "2024-01-02T03:60:05Z",
      "2024-01-02T03:04:60Z",   // leap seconds have no Unix time
      "2024-01-02T03:04:05.Z",  // empty fraction
      "2024-01-02T03:04:05,5Z",
      "2024-01-02T03:04:05+24:00",
      "2024-01-02T03:04:05+01:60",
      "2024-01-02T03:04:05+0100",
      "2024-01-02T03:04:05+01",
      "2024-01-02T03:04:05ZZ",  // trailing text
      "2024-01-02T03:04:05Z ",
      " 2024-01-02T03:04:05Z",
      "2024-01-02_03:04:05Z",
      "24-01-02T03:04:05Z",
      "+2024-01-02T03:04:05Z",
      "2024-1-02T03:04:05Z",
      "2024-01-02T03:04:5Z",
      "2024-01-02T03:04:-5Z",
      "2024-01-02T03:04:05\xEF\xBC\xBA",  // full-width Z
  };
  for (const auto& text : cases) {
    EXPECT_EQ(parse_rfc3339_millis(text), std::nullopt) << text;
    EXPECT_EQ(parse_rfc3339_nanos(text), std::nullopt) << text;
  }
}

TEST(TimeTest, NanosOverflowIsRefused) {
  // INT64_MAX nanoseconds falls at 2262-04-11T23:47:16.854775807, so one more nanosecond
  // overflows, while the millisecond parser still reaches year 9999.
  EXPECT_EQ(parse_rfc3339_nanos("2262-04-11T23:47:16.854775807Z"), INT64_MAX);
  EXPECT_EQ(parse_rfc3339_nanos("2262-04-11T23:47:16.854775808Z"), std::nullopt);
  EXPECT_EQ(parse_rfc3339_nanos("9999-12-31T23:59:59Z"), std::nullopt);
  EXPECT_EQ(parse_rfc3339_millis("9999-12-31T23:59:59Z"), 253'402'300'799'000);
}

TEST(TimeTest, EveryDayFrom1800To2350MatchesAPlainCalendarWalk) {
  // Steps a date forward with the leap rule written out (crossing 1900 and
  // 2100, not leap, and 2000, leap) and checks both directions of the
  // calendar arithmetic against it, day by day, before and after 1970.
  int year = 1800, month = 1, day = 1;
  // Noon plus 123 ms puts a fraction in every string, so fraction digits are formatted and parsed
  // on each day.
  int64_t ms = *parse_rfc3339_millis("1800-01-01T12:00:00.123Z");
  // Each step adds 86,400,000 ms, exactly one day; about 200,900 days are walked.
  for (; year < 2350; ms += 86'400'000) {
    const std::string text = std::to_string(year) + (month < 10 ? "-0" : "-") +
                             std::to_string(month) + (day < 10 ? "-0" : "-") + std::to_string(day) +
                             "T12:00:00.123Z";
    // ASSERT stops at the first mismatching day instead of reporting every day after it.
    ASSERT_EQ(rfc3339_millis_z(ms), text);
    ASSERT_EQ(parse_rfc3339_millis(text), ms);
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    const int month_days[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (++day > month_days[month - 1]) {
      day = 1;
      // The comma operator resets the month and moves to the next year in one statement.
      if (++month > 12) month = 1, ++year;
    }
  }
}

}  // namespace
}  // namespace tavrenlok::time
