// Record rules: object names, ids, new records, patches, merge and equality.
#include "mutations/record_rules.h"

#include <gtest/gtest.h>

#include "mutations/test_library.h"

namespace tavrenlok::mutations {
namespace {

using fixture::j;

// Checks every name the table accepts. Case, a leading space, the empty name and an unknown name
// must fail, and the error text must carry the name exactly.
TEST(RecordRules, ObjectNamesMapExactly) {
  const std::pair<const char*, const char*> ok[] = {
      {"bookmarks", "bookmarks"},     {"highlights", "bookmarks"}, {"collections", "collections"},
      {"tags", "tags"},               {"annotations", "annotations"}, {"log_book", "log_book"},
      {"backlinks", "backlinks"},     {"activity_log", "activity_log"},
      {"user_settings", "user_settings"}, {"settings", "user_settings"}};
  for (auto [given, stored] : ok) EXPECT_EQ(normalize_mutation_object(given).value(), stored);
  for (const char* bad : {"Bookmarks", " tags", "", "notes"}) {
    auto r = normalize_mutation_object(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), std::string("Unsupported mutation object: ") + bad);
  }
}

// Each case pairs a record's JSON text with the id expected from it. The cases cover `_id`
// priority, trimming, Unicode spaces, an empty object and a non-object.
TEST(RecordRules, ExtractRecordIdPrefersUnderscoreIdAndTrims) {
  struct Case {
    const char* record;
    std::optional<std::string> id;
  } cases[] = {
      {R"({"_id":"  b1 \t"})", "b1"},
      {R"({"id":"x"})", "x"},
      {R"({"_id":"a","id":"b"})", "a"},
      {R"({"_id":5,"id":"b"})", std::nullopt},  // a present _id is never replaced
      {R"({"_id":"   "})", std::nullopt},
      {R"({"_id":"\u3000z\u00a0"})", "z"},  // Unicode white space
      {R"({})", std::nullopt},
      {R"("b1")", std::nullopt},
  };
  // The record text is streamed into the failure message so that a failing case can be identified.
  for (const Case& c : cases) EXPECT_EQ(extract_record_id(j(c.record)), c.id) << c.record;
}

// Checks the three ways a create gets its `_id`: generated, taken from `id`, and kept as given.
TEST(RecordRules, NormalizeRecordSettlesTheId) {
  auto fresh = normalize_record("bookmarks", j(R"({"title":"T"})")).value();
  ASSERT_TRUE(fresh["_id"].is_string());
  // Only the length of 36 is checked, because the generated id is random.
  EXPECT_EQ(fresh["_id"].get<std::string>().size(), 36u);

  auto from_id = normalize_record("bookmarks", j(R"({"id":"x","title":"T"})")).value();
  EXPECT_EQ(from_id, j(R"({"_id":"x","title":"T"})"));

  // The id is kept untrimmed in the data; a non-text _id gets a new id even
  // when `id` is text.
  EXPECT_EQ(normalize_record("tags", j(R"({"_id":" p "})")).value()["_id"], " p ");
  // `_id` 7 is not text, so a new id is generated rather than taking "y" from `id`, and `id` is
  // still removed.
  auto replaced = normalize_record("tags", j(R"({"_id":7,"id":"y"})")).value();
  EXPECT_NE(replaced["_id"], "y");
  EXPECT_FALSE(replaced.contains("id"));

  // A non-object record is rejected before any id work.
  auto bad = normalize_record("tags", j("[1]"));
  EXPECT_EQ(bad.error().text(), "Mutation data must be an object");
}

TEST(RecordRules, NormalizeRecordFillsHighlights) {
  // objectType "x" is overwritten, and type, title and description are filled from "Quote".
  auto h = normalize_record("highlights", j(R"({"_id":"h","text":"Quote","objectType":"x"})"));
  EXPECT_EQ(h.value(), j(R"({"_id":"h","text":"Quote","objectType":"highlight","type":"highlight",
                             "title":"Quote","description":"Quote"})"));
  // Present members stay, even null; a missing text gives empty texts.
  auto kept = normalize_record("highlights", j(R"({"_id":"h","title":null,"type":"note"})"));
  // A null title counts as present and stays; with no text, description falls back to "".
  EXPECT_EQ(kept.value(), j(R"({"_id":"h","title":null,"type":"note","objectType":"highlight",
                                "description":""})"));
  // Only the requested name "highlights" does this, not its stored name.
  EXPECT_EQ(normalize_record("bookmarks", j(R"({"_id":"h"})")).value(), j(R"({"_id":"h"})"));
}

// Covers the number rules: kinds stay apart, signedness does not matter, and nested arrays and
// objects compare deeply.
TEST(RecordRules, JsonEqualityKeepsNumberKinds) {
  EXPECT_FALSE(json_equal(j("1"), j("1.0")));
  EXPECT_TRUE(json_equal(j("1.5"), j("1.5")));
  EXPECT_TRUE(json_equal(json::Json(uint64_t{7}), json::Json(int64_t{7})));
  // These two hold the same 64 bits, but -1 is negative and so never equals an unsigned value.
  EXPECT_FALSE(json_equal(json::Json(int64_t{-1}), json::Json(uint64_t{18446744073709551615u})));
  EXPECT_TRUE(json_equal(j(R"({"a":[1,{"b":null}]})"), j(R"({"a":[1,{"b":null}]})")));
  EXPECT_FALSE(json_equal(j(R"({"a":[1,{"b":null}]})"), j(R"({"a":[1,{"b":1.0}]})")));
  // Objects of different sizes are unequal even when all of a's members match.
  EXPECT_FALSE(json_equal(j(R"({"a":1})"), j(R"({"a":1,"b":2})")));
  EXPECT_FALSE(json_equal(j("\"1\""), j("1")));
}

TEST(RecordRules, MergeSetsNullAndReplacesNonObjects) {
  json::Json target = j(R"({"a":{"x":1,"y":2},"b":[1,2],"c":"keep"})");
  // y is set to null rather than removed, the array b is replaced, and the new object d is added
  // whole.
  merge_json(target, j(R"({"a":{"y":null,"z":3},"b":[3],"d":{"e":1}})"));
  EXPECT_EQ(target, j(R"({"a":{"x":1,"y":null,"z":3},"b":[3],"c":"keep","d":{"e":1}})"));
  json::Json scalar = j("5");
  // A scalar target is replaced by an object patch.
  merge_json(scalar, j(R"({"a":1})"));
  EXPECT_EQ(scalar, j(R"({"a":1})"));
}

// Each case holds existing data, a patch, and either the expected result or the expected error
// text.
TEST(RecordRules, ApplyPatchCases) {
  struct Case {
    const char* existing;
    const char* patch;
    const char* expected;  // or the error text
    bool is_error = false;
  } cases[] = {
      {R"({"_id":"b","t":"A"})", R"({"t":"B","_id":"other","id":"x"})", R"({"_id":"b","t":"B"})"},
      {R"({"_id":"b","t":"A"})", R"({"t":null})", R"({"_id":"b","t":null})"},
      {R"({"_id":"b","tags":["b"]})",
       R"({"arrayOperation":{"field":"tags","action":"add","values":["a","a","b"]}})",
       R"({"_id":"b","tags":["b","a"]})"},
      {R"({"_id":"b"})", R"({"arrayOperation":{"field":"tags","action":"add","values":["a","b"]}})",
       R"({"_id":"b","tags":["a","b"]})"},
      {R"({"_id":"b","tags":["a","b","a"]})",
       R"({"arrayOperation":{"field":"tags","action":"remove","values":["a"]}})",
       R"({"_id":"b","tags":["b"]})"},
      {R"({"_id":"b","tags":["a"]})",
       R"({"arrayOperation":{"field":"tags","action":"removeAll","values":"ignored"}})",
       R"({"_id":"b","tags":[]})"},
      {R"({"_id":"b","n":[1.0]})", R"({"arrayOperation":{"field":"n","action":"add","values":[1]}})",
       R"({"_id":"b","n":[1.0,1]})"},
      // The array operation replaces a plain member of the same name.
      {R"({"_id":"b","tags":["x"]})",
       R"({"tags":["y"],"t":1,"arrayOperation":{"field":"tags","action":"add","values":["z"]}})",
       R"({"_id":"b","tags":["x","z"],"t":1})"},
      {R"({"_id":"b"})", R"("t")", "Mutation patch must be an object", true},
      {R"({"_id":"b"})", R"({"arrayOperation":"tags"})", "arrayOperation.field is required", true},
      {R"({"_id":"b"})", R"({"arrayOperation":{"field":1}})", "arrayOperation.field is required",
       true},
      {R"({"_id":"b"})", R"({"arrayOperation":{"field":"t"}})", "arrayOperation.action is required",
       true},
      {R"({"_id":"b"})", R"({"arrayOperation":{"field":"t","action":"add"}})",
       "arrayOperation.values is required", true},
      {R"({"_id":"b"})", R"({"arrayOperation":{"field":"t","action":"remove","values":{}}})",
       "arrayOperation.values is required", true},
      {R"({"_id":"b"})", R"({"arrayOperation":{"field":"t","action":"push","values":[]}})",
       "Unsupported array operation: push", true},
  };
  // All cases run independently, each from its own existing value.
  for (const Case& c : cases) {
    const json::Json existing = j(c.existing);
    auto r = apply_patch(existing, j(c.patch));
    if (c.is_error) {
      ASSERT_FALSE(r.has_value()) << c.patch;
      EXPECT_EQ(r.error().text(), c.expected);
    } else {
      ASSERT_TRUE(r.has_value()) << c.patch << ": " << r.error().text();
      // Compares the written texts, so the kind of each number in the [1.0,1] case is checked as
      // well as its value.
      EXPECT_EQ(json::write_value(*r), json::write_value(j(c.expected))) << c.patch;
      // apply_patch must leave the existing data as it was.
      EXPECT_EQ(existing, j(c.existing));
    }
  }
}

}  // namespace
}  // namespace tavrenlok::mutations
