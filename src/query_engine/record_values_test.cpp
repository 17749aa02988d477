// Record field values: names, the value for indexing, the value by key, the
// id and date readings. Tables of cases, each with the record it reads.
#include "query_engine/record_values.h"

#include <gtest/gtest.h>

namespace tavrenlok::query_engine {
namespace {

// A parse failure is reported, and an empty Value is returned so the remaining cases still run.
Value record(const char* text) {
  auto v = parse_value(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : Value();
}

// The written value, or "none".
std::string written(const std::optional<Value>& v) { return v ? v->write() : "none"; }
// "none" marks absence, which stays distinct from a JSON null written as "null".
std::string written(const std::optional<ValueRef>& v) { return v ? v->write() : "none"; }

// The cases show that aliases apply before "_tokens" is stripped, that an unknown part such as
// "_week" is kept, and that "_day" has an empty base.
TEST(FieldNamesTest, CanonicalAndBaseNames) {
  struct Case {
    const char* name;
    const char* canonical;
    const char* base;
  } cases[] = {
      {"desc", "description", "description"},
      {"desc_tokens", "desc", "desc"},
      {"modified", "updatedAt", "updatedAt"},
      {"creationDate", "createdAt", "createdAt"},
      {"a_tokens_tokens", "a", "a"},
      {"createdAt_year_tokens", "createdAt_year", "createdAt"},
      {"createdAt_decade", "createdAt_decade", "createdAt"},
      {"hasDueDate", "hasDueDate", "dueDate"},
      {"withNotes", "withNotes", "note"},
      {"foo_week", "foo_week", "foo_week"},
      {"_day", "_day", ""},
  };
  // Both functions are checked on every name, so the canonical and base columns stay consistent.
  for (const Case& c : cases) {
    EXPECT_EQ(canonical_field_name(c.name), c.canonical) << c.name;
    EXPECT_EQ(base_field_name(c.name), c.base) << c.name;
  }
}

TEST(FieldNamesTest, DateFields) {
  // "someupdate" passes through its lowercase "date" substring, and "At" alone ends with "At".
  // "timestamp" fails because it has neither, and "remindertime" is not one of the exact names.
  for (const char* yes : {"createdAt", "logDate", "DATE_X", "time", "reminder_time", "At", "dueDate",
                          "someupdate"})
    EXPECT_TRUE(is_date_field(yes)) << yes;
  for (const char* no : {"timestamp", "remindertime", "dat", "at", "title"})
    EXPECT_FALSE(is_date_field(no)) << no;
}

// Each case gives the written JSON of the indexing value, or "none". The cases cover text joining,
// aliases, due-date fallback, reminders, colours, file prefixes, and AI and typed properties.
TEST(RecordValuesTest, FieldValuesOf) {
  struct Case {
    const char* record;
    const char* field;
    const char* expected;
  } cases[] = {
      // "global"/"content": the string text members joined by one blank.
      {R"({"title":"A","description":5,"url":"u"})", "global", R"("A u")"},
      {R"({"title":""})", "global", "none"},
      {R"({"note":"","text":"x"})", "content", R"(" x")"},
      {R"("not an object")", "global", "none"},
      // Aliases, suffixes and date parts all read the base field.
      {R"({"description":"d"})", "desc", R"("d")"},
      {R"({"createdAt":"2024-01-01"})", "createdAt_year_tokens", R"("2024-01-01")"},
      // dueDate: the member whatever its kind, else the task's.
      {R"({"dueDate":null,"task":{"dueDate":"x"}})", "dueDate", "null"},
      {R"({"task":{"dueDate":"x"}})", "hasDueDate", R"("x")"},
      {R"({"task":"x"})", "dueDate", "none"},
      // hasReminder is always a boolean.
      {R"({"reminder_time":null,"task":{"dueDate":"2024-01-01"}})", "hasReminder", "true"},
      {R"({"reminderTime":0})", "hasReminder", "true"},
      {R"({"title":"t"})", "hasReminder", "false"},
      {R"(7)", "hasReminder", "false"},
      // imageColor: true when a dominant colour reads.
      {R"({"dominantColor":"#102030"})", "imageColor", "true"},
      {R"({"dominantColor":"red"})", "imageColor", "none"},
      // File properties only for file records.
      {R"({"objectType":"bookmark","fileName":"a.png"})", "fileName", "none"},
      {R"({"objectType":"file","fileName":"a.png"})", "fileName", R"("a.png")"},
      {R"({"objectType":"file","file":{"size":3}})", "fileSize", "3"},
      {R"({"objectType":"file","file":{"metadata":{"size":4}}})", "fileSize", "4"},
      {R"({"objectType":"file","file":{"Size":3}})", "filefileSize", "none"},
      {R"({"objectType":"file","file":{"x":1}})", "file", "none"},
      // AI properties: only keys of the record's content type.
      {R"({"type":"article","aiProperties":{"vibe":"Calm Evening, Cozy"}})", "ai_vibe",
       R"(["calmEvening","cozy"])"},
      {R"({"type":"note","aiProperties":{"vibe":"Calm"}})", "ai_vibe", "none"},
      {R"({"type":"article","aiProperties":"x","aiMeta":{"vibe":"Calm"}})", "ai_vibe", "none"},
      {R"({"type":"article","aiMeta":{"vibe":"Calm"}})", "ai_vibe", R"(["calm"])"},
      {R"({"type":"article","ai_vibe":"top level"})", "ai_vibe", "none"},
      {R"({"type":"link","aiProperties":{"vibe":"Cozy"}})", "aiTags", R"(["cozy"])"},
      {R"({"type":"place","aiProperties":{"vibe":"Cozy"}})", "aiTags", "none"},
      // Typed custom properties: only the keys of the record's type.
      {R"({"type":"article","customProperties":{"author":"Ann"}})", "author", R"("Ann")"},
      {R"({"type":"article","properties":{"author":"Bo"}})", "author", R"("Bo")"},
      {R"({"type":"image","customProperties":{"author":"Ann"}})", "author", "none"},
      {R"({"author":null,"type":"article","customProperties":{"author":"Ann"}})", "author", "null"},
  };
  // Each record is parsed fresh and the result is written back to JSON text for comparison.
  for (const Case& c : cases) {
    Value r = record(c.record);
    EXPECT_EQ(written(field_values_of(r.ref(), c.field)), c.expected) << c.record << " / " << c.field;
  }
}

// Views into the record are compared. The cases cover whole-record keys on non-objects, stripping
// date parts, container precedence, and AI names that match regardless of type.
TEST(RecordValuesTest, PropertyValue) {
  struct Case {
    const char* record;
    const char* key;
    const char* expected;
  } cases[] = {
      {R"({"title":"t"})", "content", R"({"title":"t"})"},
      {R"([1])", "global", "[1]"},
      {R"({"createdAt":"x"})", "createdAt_year", R"("x")"},
      {R"({"description":"d"})", "desc_year", R"("d")"},
      {R"({"dueDate":null,"task":{"dueDate":1}})", "dueDate", "null"},
      {R"({"task":{"dueDate":1}})", "dueDate", "1"},
      {R"({"customProperties":{"dueDate":1}})", "dueDate", "none"},
      {R"({"type":"note","aiProperties":{"vibe":"Calm, x"}})", "ai_vibe", R"("Calm, x")"},
      {R"({"aiProperties":"x","aiMeta":{"vibe":"m"}})", "ai_vibe", R"("m")"},
      {R"({"aiProperties":{"mood":"m"}})", "ai_notaname", "none"},
      {R"({"properties":{"k":2},"customProperties":{"k":1}})", "k", "1"},
      {R"({"aiMeta":{"k":3}})", "k", "3"},
      {R"("text")", "k", "none"},
  };
  // The written view is compared; "none" marks a missing value.
  for (const Case& c : cases) {
    Value r = record(c.record);
    EXPECT_EQ(written(property_value(r.ref(), c.key)), c.expected) << c.record << " / " << c.key;
  }
}

// The cases cover nested id chains, a null "_id" blocking "id", strings kept untrimmed, and
// scalars written as JSON text.
TEST(RecordValuesTest, IdTextOf) {
  struct Case {
    const char* value;
    const char* expected;
  } cases[] = {
      {R"({"_id":{"id":7}})", "7"},
      {R"({"_id":null,"id":"x"})", "none"},
      {R"({"id":" a "})", " a "},
      {R"([1])", "none"},
      {R"({"name":"x"})", "none"},
      {"true", "true"},
      {"1.5", "1.5"},
      {"null", "none"},
  };
  // Absence is written as "none" so it compares against the same column.
  for (const Case& c : cases) {
    Value v = record(c.value);
    auto t = id_text_of(v.ref());
    EXPECT_EQ(t ? *t : "none", c.expected) << c.value;
  }
}

// The cases cover the seconds/milliseconds threshold and numeric strings with a sign. They also
// check offsets including U+2212, fractions truncated to milliseconds (.1239 gives 123), and a
// leap second reading as the next second. Missing offsets, impossible dates, doubles and unsigned
// overflow all yield none.
TEST(RecordValuesTest, DateMillisOf) {
  struct Case {
    const char* value;
    std::optional<int64_t> expected;
  } cases[] = {
      {"1700000000", 1'700'000'000'000},
      {R"("1700000000000")", 1'700'000'000'000},
      {R"(" 2024-03-01T10:00:00+02:00 ")", 1'709'280'000'000},
      {R"("2024-03-01T08:00:00Z")", 1'709'280'000'000},
      {R"("2024-03-01t08:00:00.1239z")", 1'709'280'000'123},
      {R"("2024-03-01 10:00:00−02:00")", 1'709'294'400'000},  // U+2212
      {R"("2016-12-31T23:59:60Z")", 1'483'228'800'000},
      {R"("2024-03-01T10:00:00")", std::nullopt},
      {R"("2024-3-1")", 1'709'251'200'000},
      {R"("-5")", -5000},
      {R"("+5")", 5000},
      {"1.5", std::nullopt},
      {"3.0", std::nullopt},
      {R"("2024-02-30")", std::nullopt},
      {R"("20245-01-01")", std::nullopt},
      {R"("+20245-01-01")", 576'703'324'800'000},
      {R"("2024")", 2'024'000},
      {R"("")", std::nullopt},
      {"null", std::nullopt},
      {"18446744073709551615", std::nullopt},
  };
  // Each value is read through date_millis_of, which passes strings on to date_millis_of_text.
  for (const Case& c : cases) {
    Value v = record(c.value);
    EXPECT_EQ(date_millis_of(v.ref()), c.expected) << c.value;
  }
}

}  // namespace
}  // namespace tavrenlok::query_engine
