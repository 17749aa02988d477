/*
 * Exercises the condition module through its public entry points: compare_condition on single
 * record values, PreparedCondition::matches on whole documents, date_keyword_range on a fixed day,
 * and the two link readings. Every input, whether record, document or condition value, is written
 * as JSON text and turned into a Value with Value::from_json. The helpers cmp and match keep each
 * expectation to one line. Dates count from a fixed day built with dates::days_from_civil rather
 * than the clock, so the results do not depend on when the tests run.
 */
#include "query_engine/conditions.h"

#include <gtest/gtest.h>

#include "query_engine/dates.h"

namespace tavrenlok::query_engine {
namespace {

// A text value must carry its own JSON quotes inside the C++ literal, which is why the cases are
// raw strings like R"("a")".
Json j(const char* text) { return Json::parse(text); }

// The field defaults to "f"; the header says the field only steers how numbers are read.
bool cmp(const char* record, const char* condition, const char* value, const char* field = "f") {
  // r owns the record value, and the ref handed to compare_condition is only used within this
  // call.
  Value r = Value::from_json(j(record));
  return compare_condition(r.ref(), condition, j(value), field);
}

TEST(CompareCondition, EveryConditionName) {
  // The rows show the rules compare_condition keeps. A quoted, padded, upper-case condition text
  // equals "hello", so condition texts are normalized. A record text "a, b" is split on commas
  // before equality. 3 equals "3" but 3.0 does not. includeAllOf with an empty list matches even
  // null. between needs a two-element array in low/high order. Texts such as "nan" or " 5" never
  // compare, while "inf" does. "Is", "isLessThan" and "excludesAnyOf" are unknown names and give
  // false.
  struct Case {
    const char* record;
    const char* condition;
    const char* value;
    bool want;
  } cases[] = {
      {R"("hello")", "is", R"(" \"Hello\" ")", true},
      {R"("hello world")", "is", R"("hello")", false},
      {R"("a, b")", "in", R"(["x","B"])", true},
      {R"("a")", "on", R"("a")", true},
      {R"(3)", "equalTo", R"("3")", true},
      {R"(3.0)", "equalTo", R"("3")", false},
      {R"(["x","y"])", "isAnyOf", R"("y")", true},
      {R"("x")", "includes", R"("y")", false},
      {R"(true)", "includeAnyOf", R"("TRUE")", true},
      {R"({"_id":"K"})", "includesAnyOf", R"("k")", true},
      {R"("a")", "isNot", R"("b")", true},
      {R"("a")", "notIn", R"(["a"])", false},
      {R"("a")", "notEqualTo", R"("A")", false},
      {R"("a,b")", "isNotAnyOf", R"("c,d")", true},
      {R"("a,b")", "excludeAnyOf", R"("b")", false},
      {R"(null)", "doesNotInclude", R"("b")", true},
      {R"("a,b,c")", "includeAllOf", R"(["c","a"])", true},
      {R"("a,b")", "includesAllOf", R"(["c","a"])", false},
      {R"(null)", "includeAllOf", R"([])", true},
      {R"("a,b")", "excludeAllOf", R"(["a","b"])", false},
      {R"("a,b")", "excludeAllOf", R"(["a","z"])", true},
      {R"("Red, green")", "contains", R"("d, x")", true},
      {R"("Red")", "exactlyContains", R"("")", false},
      {R"("Red")", "partiallyContains", R"(",")", false},
      {R"("Red")", "doesNotContain", R"(",")", true},
      {R"("Red")", "doesNotExactlyContain", R"("e")", false},
      {R"("Red")", "doesNotPartiallyContain", R"("x")", true},
      {R"("Red, green")", "startsWith", R"("gr")", true},
      {R"("Red, green")", "doesNotStartWith", R"("gr")", false},
      {R"("Red, green")", "endsWith", R"("ED")", true},
      {R"("Red, green")", "doesNotEndWith", R"("x")", true},
      {R"(true)", "true", R"(null)", true},
      {R"(1)", "true", R"(null)", true},
      {R"("true")", "true", R"(false)", true},
      {R"("TRUE")", "true", R"(null)", false},
      {R"("yes")", "true", R"(null)", false},
      {R"(2)", "true", R"(null)", false},
      {R"(0)", "false", R"(null)", true},
      {R"("False")", "false", R"(null)", false},
      {R"(5)", "after", R"(4)", true},
      {R"("5")", "greaterThan", R"("5")", false},
      {R"(5)", "before", R"([6])", true},
      {R"(5)", "lessThan", R"(["x", 4])", false},
      {R"(5)", "onOrAfter", R"("5.0")", true},
      {R"(5)", "isGreaterThanOrEqualTo", R"(6)", false},
      {R"(5)", "onOrBefore", R"("5e0")", true},
      {R"("1e1")", "isLessThanOrEqualTo", R"(9)", false},
      {R"(15)", "between", R"([10, 20])", true},
      {R"(15)", "isBetween", R"([20, 10])", false},
      {R"(15)", "between", R"("10,20")", false},
      {R"(15)", "between", R"([10])", false},
      {R"(5)", "notBetween", R"([10, 20])", true},
      {R"(15)", "isNotBetween", R"([10, 20])", false},
      {R"("nan")", "after", R"(1)", false},
      {R"("nan")", "notBetween", R"([1, 2])", false},
      {R"(" 5")", "after", R"(1)", false},
      {R"("inf")", "after", R"(1e300)", true},
      {R"("5")", "Is", R"("5")", false},
      {R"("5")", "isLessThan", R"(9)", false},
      {R"("5")", "excludesAnyOf", R"(9)", false},
  };
  // All rows share one EXPECT, so the streamed row text is what identifies a failing case.
  for (const auto& c : cases)
    EXPECT_EQ(cmp(c.record, c.condition, c.value), c.want)
        << c.record << " " << c.condition << " " << c.value;
}

// today defaults to day 0, the epoch. The record id defaults to "Rec-1", which the _id rows below
// compare case-insensitively.
bool match(const char* fields, const char* field, const char* condition, const char* value,
           int64_t today = 0, const char* id = "Rec-1") {
  Value f = Value::from_json(j(fields));
  return PreparedCondition(field, condition, j(value), today).matches(id, f.ref());
}

// On an empty document the first list of conditions matches and the second does not. The second
// list includes negations such as notIn and doesNotStartWith, so the outcome for a missing value
// depends on the condition, not only on whether it is negated.
TEST(RecordMatchesCondition, MissingValuesIdsJoinedTextAndAliases) {
  for (const char* c : {"isNot", "notEqualTo", "isNotAnyOf", "excludeAnyOf", "doesNotInclude",
                        "doesNotContain"})
    EXPECT_TRUE(match("{}", "rating", c, "5")) << c;
  for (const char* c : {"notIn", "doesNotStartWith", "doesNotEndWith", "doesNotExactlyContain",
                        "doesNotPartiallyContain", "excludeAllOf", "notBetween", "isNotBetween",
                        "false", "is", "includeAllOf"})
    EXPECT_FALSE(match("{}", "rating", c, "[5]")) << c;
  // _id reads the record id argument rather than a field, and the comparison ignores case.
  EXPECT_TRUE(match("{}", "_id", "is", "\"rec-1\""));
  EXPECT_TRUE(match("{}", "_id", "startsWith", "\"REC\""));
  // "global" joins the document's text members, so "cat" is found in the url text even though the
  // note member is a number.
  EXPECT_TRUE(match(R"({"title":"Hello","note":5,"url":"x.com/cat"})", "global", "contains",
                    "\"cat\""));
  // content_tokens joins title and description with a space, so the joined text equals "a b".
  EXPECT_TRUE(match(R"({"title":"A","description":"B"})", "content_tokens", "is", "\"a b\""));
  EXPECT_TRUE(match("[1]", "global", "doesNotContain", "\"a\""));
  // "desc" reads the description member, "brand" reads it from customProperties, and "dueDate"
  // reads it from inside task.
  EXPECT_TRUE(match(R"({"description":"Deep"})", "desc", "startsWith", "\"de\""));
  EXPECT_TRUE(match(R"({"customProperties":{"brand":"Acme"}})", "brand", "contains", "\"cm\""));
  EXPECT_TRUE(match(R"({"task":{"dueDate":"2024-01-01"}})", "dueDate", "is", "\"2024-01-01\""));
}

// With text_member the stored "global" text is compared directly. Without it the same document
// does not match, so the stored member is not part of the join.
TEST(RecordMatchesCondition, MaterializedTextServesGlobal) {
  Value f = Value::from_json(j(R"({"global":"title words here"})"));
  EXPECT_TRUE(PreparedCondition("global", "contains", j("\"words\""), 0, true).matches("x", f.ref()));
  EXPECT_FALSE(PreparedCondition("global", "contains", j("\"words\""), 0, false).matches("x", f.ref()));
}

// Days since 1970-01-01 of a civil date; this is the unit that `today` uses.
int64_t day(int64_t y, unsigned m, unsigned d) { return dates::days_from_civil(y, m, d); }

// Milliseconds since the epoch, as decimal text, for a day plus an offset into it.
std::string at(int64_t days, int64_t ms_into_day) {
  return std::to_string(days * dates::kMillisPerDay + ms_into_day);
}

// today covers [today, today+1) days in milliseconds. The last millisecond before midnight matches
// "is today". Midnight itself does not match "is", but it is "after" today, so after and
// greaterThan compare with the range end.
TEST(RecordMatchesCondition, DateKeywordsAgainstToday) {
  const int64_t today = day(2024, 3, 10);
  auto f = [&](int64_t ms) { return "{\"createdAt\":" + std::to_string(ms) + "}"; };
  const int64_t last_ms_today = (today + 1) * dates::kMillisPerDay - 1;
  const int64_t midnight = (today + 1) * dates::kMillisPerDay;
  EXPECT_TRUE(match(f(last_ms_today).c_str(), "createdAt", "is", "\"today\"", today));
  // A padded, quoted, upper-case "TODAY" normalizes to the same keyword.
  EXPECT_FALSE(match(f(midnight).c_str(), "createdAt", "is", "\" \\\"TODAY\\\" \"", today));
  EXPECT_TRUE(match(f(midnight).c_str(), "createdAt", "after", "\"today\"", today));
  EXPECT_TRUE(match(f(midnight).c_str(), "createdAt", "greaterThan", "\"today\"", today));
  EXPECT_TRUE(match(f(today * dates::kMillisPerDay - 1).c_str(), "createdAt", "is", "\"yesterday\"",
                    today));
  // last0days is [today, today+1), so the last millisecond of yesterday falls outside it.
  EXPECT_TRUE(match(f(last_ms_today).c_str(), "createdAt", "is", "\"last0days\"", today));
  EXPECT_FALSE(match(f(today * dates::kMillisPerDay - 1).c_str(), "createdAt", "is", "\"last0days\"",
                     today));
  // "modified" is read as updatedAt (next case), but "modified_tokens" is not.
  EXPECT_FALSE(match(f((today - 7) * dates::kMillisPerDay).c_str(), "modified_tokens", "is",
                     "\"last1week\"", today))
      << "the alias applies to the whole name only";
  // last1week starts at midnight of today-7, so that first millisecond matches, while midnight of
  // today-8 lies outside last7days.
  EXPECT_TRUE(match(("{\"updatedAt\":" + at(today - 7, 0) + "}").c_str(), "modified", "is",
                    "\"last1week\"", today));
  EXPECT_FALSE(match(("{\"updatedAt\":" + at(today - 8, 0) + "}").c_str(), "modified", "is",
                     "\"last7days\"", today));
  // With createdAt missing, isNot matches and notIn does not, as in the non-date rows above.
  EXPECT_TRUE(match("{}", "createdAt", "isNot", "\"today\"", today));
  EXPECT_FALSE(match("{}", "createdAt", "notIn", "\"today\"", today));
  EXPECT_TRUE(match(R"({"createdAt":"2024-01-01T10:00:00Z"})", "createdAt", "between",
                    R"(["2024-01-01","2024-12-31"])", today));
  EXPECT_FALSE(match(R"({"createdAt":"2024-06-01T10:00:00Z"})", "createdAt", "between",
                     R"(["2024-01-01","2024-12-31"])", today));
  EXPECT_TRUE(match(R"({"createdAt":"2024-01-01T10:00:00Z"})", "createdAt", "between",
                    R"(["2024-01-01T10:00:00Z","2024-01-01T10:00:00.001Z"])", today));
  EXPECT_FALSE(match(R"({"createdAt":"2024-01-01T10:00:00.001Z"})", "createdAt", "between",
                     R"(["2024-01-01T10:00:00Z","2025-01-01T10:00:00Z"])", today));
  // Across time zones: the instant decides, and days are UTC days.
  EXPECT_TRUE(match(R"({"createdAt":"2024-03-05T23:30:00-02:00"})", "createdAt", "is",
                    "\"2024-03-06\"", today));
  // 00:30 at +02:00 is 22:30 UTC on 2024-03-05, so the instant is not on 03-06 but before it.
  EXPECT_FALSE(match(R"({"createdAt":"2024-03-06T00:30:00+02:00"})", "createdAt", "is",
                     "\"2024-03-06\"", today));
  EXPECT_TRUE(match(R"({"createdAt":"2024-03-06T00:30:00+02:00"})", "createdAt", "before",
                    "\"2024-03-06\"", today));
  EXPECT_TRUE(match(R"({"logDate":1709769600})", "logDate", "onOrAfter", "\"2024-03\"", today));
  EXPECT_TRUE(match(R"({"logDate":1709769600})", "logDate", "onOrBefore", "\"2024\"", today));
}

// A range prints as "start/end" in milliseconds, or "none"; days() builds the expected text from
// whole days.
TEST(DateKeywordRange, Table) {
  const int64_t today = day(2024, 3, 10);
  auto range = [&](const char* k) -> std::string {
    auto r = date_keyword_range(k, today);
    if (!r) return "none";
    return std::to_string(r->start) + "/" + std::to_string(r->end);
  };
  auto days = [](int64_t a, int64_t b) {
    return std::to_string(a * dates::kMillisPerDay) + "/" + std::to_string(b * dates::kMillisPerDay);
  };
  EXPECT_EQ(range("today"), days(today, today + 1));
  EXPECT_EQ(range("yesterday"), days(today - 1, today));
  // last7days spans eight UTC days: today-7 through the end of today.
  EXPECT_EQ(range("last7days"), days(today - 7, today + 1));
  EXPECT_EQ(range("last7day"), range("last7days"));
  EXPECT_EQ(range("last1week"), range("last7days"));
  // Any number of trailing "s" is accepted after the unit.
  EXPECT_EQ(range("last1weeksss"), range("last7days"));
  // Spaces, a missing count and units other than day and week give none, as do counts that
  // overflow or are too large for a date range.
  EXPECT_EQ(range("last 7 days"), "none");
  EXPECT_EQ(range("lastdays"), "none");
  EXPECT_EQ(range("last7months"), "none");
  EXPECT_EQ(range("last99999999999999999999days"), "none");
  EXPECT_EQ(range("last9223372036854775807weeks"), "none");
  EXPECT_EQ(range("last999999999days"), "none");
  EXPECT_EQ(range("2024"), days(day(2024, 1, 1), day(2025, 1, 1)));
  // The signed year -1 gives [-1-01-01, 0-01-01).
  EXPECT_EQ(range("-001"), days(day(-1, 1, 1), day(0, 1, 1)));
  EXPECT_EQ(range("20x4"), "none");
  EXPECT_EQ(range("2024-03"), days(day(2024, 3, 1), day(2024, 4, 1)));
  // December ends at January 1 of the next year; month 13 gives none.
  EXPECT_EQ(range("2024-12"), days(day(2024, 12, 1), day(2025, 1, 1)));
  EXPECT_EQ(range("2024-13"), "none");
  EXPECT_EQ(range("2024-03-05"), days(day(2024, 3, 5), day(2024, 3, 6)));
  // A full date also reads with unpadded month and day.
  EXPECT_EQ(range("2024-3-5"), days(day(2024, 3, 5), day(2024, 3, 6)));
  EXPECT_EQ(range("2024-3"), "none") << "six characters: the date reader, which reads nothing";
  // A bare integer is read as one instant: it is multiplied by 1000, and the range is one
  // millisecond wide.
  EXPECT_EQ(range("1700000000"), "1700000000000/1700000000001");
  EXPECT_EQ(range("soon"), "none");
}

// A field name ending in _year, _month, _day or _decade reads that part of the field's UTC date.
// The -02:00 record is 2024-03-06 in UTC, so _day is "2024-03-06". _month reads as "YYYY-MM".
// _year and _decade compare both as numbers and as text.
TEST(RecordMatchesCondition, DateParts) {
  const char* rec = R"({"createdAt":"2024-03-05T23:30:00-02:00","title":"x"})";
  EXPECT_TRUE(match(rec, "createdAt_year", "after", "2020"));
  EXPECT_TRUE(match(rec, "createdAt_year", "is", "\"2024\""));
  EXPECT_TRUE(match(rec, "createdAt_month", "startsWith", "\"2024-0\""));
  EXPECT_TRUE(match(rec, "createdAt_day", "is", "\"2024-03-06\""));
  EXPECT_TRUE(match(rec, "createdAt_decade", "is", "2020"));
  // creationDate_year reads createdAt.
  EXPECT_TRUE(match(rec, "creationDate_year", "is", "2024"));
  // An unreadable date fails isNot, while a missing field passes it.
  EXPECT_FALSE(match(R"({"createdAt":"soon"})", "createdAt_year", "isNot", "2020"));
  EXPECT_TRUE(match(R"({})", "createdAt_year", "isNot", "2020"));
  // The month text zero-pads the year to four digits, but the year text "999" is not padded.
  EXPECT_TRUE(match(R"({"d":"0999-01-15"})", "d_month", "is", "\"0999-01\""));
  EXPECT_TRUE(match(R"({"d":"0999-01-15"})", "d_year", "is", "\"999\""));
  // Negative years are padded to four digits after the sign; years past 9999 get a "+".
  EXPECT_TRUE(match(R"({"d":"-5-01-15"})", "d_day", "is", "\"-0005-01-15\""));
  EXPECT_TRUE(match(R"({"d":"+10000-01-15"})", "d_day", "is", "\"+10000-01-15\""));
  // The decade of -15 is -10, so it rounds toward zero.
  EXPECT_TRUE(match(R"({"d":"-15-01-15"})", "d_decade", "is", "-10"));
}

// annotation_target_id skips the null bookmarkId and reads highlightId's nested _id.id 7 as "7"
// before targetId. link_partner_id reads targetId 5 as "5", finds it in ids and returns sourceId
// "s". Reversed, "s" is not in ids, so the result is nullopt.
TEST(LinkReadings, AnnotationTargetsAndPartners) {
  Value a = Value::from_json(j(R"({"bookmarkId":null,"highlightId":{"_id":{"id":7}},"targetId":"t"})"));
  EXPECT_EQ(annotation_target_id(a.ref()), "7");
  Value b = Value::from_json(j(R"({"sourceId":"s","targetId":5})"));
  StringSet ids{"5"};
  EXPECT_EQ(link_partner_id(b.ref(), "targetId", "sourceId", ids), "s");
  EXPECT_EQ(link_partner_id(b.ref(), "sourceId", "targetId", ids), std::nullopt);
}

}  // namespace
}  // namespace tavrenlok::query_engine
