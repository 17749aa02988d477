/*
 * Tests parse_strict, write_value, OrderedWriter and describe_unexpected against exact texts.
 * Repeated members are remembered per object and the record survives moves. Bad or too-deep input
 * is refused, and NUL bytes are reported by line and column. Written values are compact with
 * sorted keys and replaced invalid UTF-8, and ordered replies keep the order of the calls.
 */
#include "common/json.h"

#include <gtest/gtest.h>

namespace tavrenlok::json {
namespace {

TEST(JsonRead, RemembersObjectsThatRepeatAMember) {
  // Only "a" and c[0] repeat a member; c[0] repeats "z" with an equal value, which still counts,
  // while "b" and the outer object repeat nothing.
  auto doc = parse_strict(R"({"a":{"x":1,"x":2},"b":{"y":1},"c":[{"z":1,"z":1}]})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->value["a"]["x"], 2) << "the later value wins, as in a plain parse";
  ASSERT_NE(doc->duplicate_key(doc->value["a"]), nullptr);
  EXPECT_EQ(*doc->duplicate_key(doc->value["a"]), "x");
  EXPECT_EQ(doc->duplicate_key(doc->value["b"]), nullptr);
  ASSERT_NE(doc->duplicate_key(doc->value["c"][0]), nullptr);
  EXPECT_EQ(doc->duplicate_key(doc->value), nullptr);

  // The tracking survives moving the document and its members.
  Document moved = std::move(*doc);
  // Moving the member moves the Json but not its heap-allocated member map, so the map's address
  // recorded in duplicates still matches.
  Json a = std::move(moved.value["a"]);
  EXPECT_NE(moved.duplicate_key(a), nullptr);
}

TEST(JsonRead, RefusesInvalidAndTooDeepInput) {
  // Covers empty text, unclosed and incomplete structures, a trailing comma, a misspelled literal,
  // text after a complete value, and an invalid UTF-8 byte inside a string.
  for (const char* bad : {"", "{", "{\"a\":}", "[1,]", "nul", "{\"a\":1}x", "\"\xff\""}) {
    EXPECT_FALSE(parse_strict(bad)) << bad;
  }
  // With kMaxNesting + 1 brackets, the last start_array finds kMaxNesting frames already open and
  // fails; with exactly kMaxNesting the last one finds kMaxNesting - 1 and succeeds.
  std::string deep(kMaxNesting + 1, '[');
  deep += std::string(kMaxNesting + 1, ']');
  auto r = parse_strict(deep);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("nesting"), std::string::npos);
  std::string ok_depth(kMaxNesting, '[');
  ok_depth += std::string(kMaxNesting, ']');
  EXPECT_TRUE(parse_strict(ok_depth));
}

TEST(JsonRead, ANulByteIsNeverTheEndOfTheText) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"{\"id\":1}\0{\"id\":2}"s, "JSON parse error at line 1, column 9: NUL byte"},
      {"{\"id\":1}\0garbage"s, "JSON parse error at line 1, column 9: NUL byte"},
      {"[1,\n2]\0"s, "JSON parse error at line 2, column 3: NUL byte"},
      {"\"a\0b\""s, "JSON parse error at line 1, column 3: NUL byte"},
  };
  for (const Case& c : cases) {
    auto r = parse_strict(c.text);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().text(), c.error);
  }
  // Syntax errors say where, without the parser library's own tag.
  auto r = parse_strict("{x");
  ASSERT_FALSE(r);
  // rfind from position 0 checks only that the message starts with this prefix; the rest is the
  // parser's own description.
  EXPECT_EQ(r.error().text().rfind("JSON parse error at line 1, column 2: ", 0), 0u) << r.error().text();
}

TEST(JsonWrite, ValuesAreCompactWithKeysInByteOrder) {
  // Keys sort by byte value: "_" (0x5F) before "a", "Z" before "z", and the two-byte "é" after
  // both.
  Json v = {{"b", 1}, {"a", {{"\xc3\xa9", 1}, {"z", 2}, {"Z", 3}}}, {"_id", "x"}};
  EXPECT_EQ(write_value(v), R"({"_id":"x","a":{"Z":3,"z":2,"é":1},"b":1})");
  // A float with no fraction keeps ".0", unlike the integer 1.
  EXPECT_EQ(write_value(Json(1.0)), "1.0");
  EXPECT_EQ(write_value(Json(1)), "1");
}

TEST(JsonWrite, InvalidUtf8IsReplacedNotThrown) {
  Json v = std::string("a\xff" "b");
  EXPECT_EQ(write_value(v), "\"a\xef\xbf\xbd" "b\"");
  EXPECT_EQ(quote("\xc3"), "\"\xef\xbf\xbd\"");
}

TEST(JsonWrite, OrderedWriterKeepsDeclaredOrder) {
  OrderedWriter w;
  w.string("status", "ok").null("user").integer("n", -3).boolean("b", false);
  w.value("data", Json{{"z", 1}, {"a", 2}}).raw("pre", JsonText{"[1,2]"});
  EXPECT_EQ(w.finish().text,
            R"({"status":"ok","user":null,"n":-3,"b":false,"data":{"a":2,"z":1},"pre":[1,2]})");
  EXPECT_EQ(OrderedWriter().finish().text, "{}");
}

TEST(JsonDescribe, NamesValuesAsTheReaderDoes) {
  struct Case {
    Json v;
    const char* want;
  } cases[] = {
      {Json(nullptr), "null"},
      {Json(true), "boolean `true`"},
      {Json(-1), "integer `-1`"},
      {Json(18446744073709551615ull), "integer `18446744073709551615`"},
      {Json(5.5), "floating point `5.5`"},
      {Json(5.0), "floating point `5.0`"},
      {Json("5"), "string \"5\""},
      {Json::array(), "sequence"},
      {Json::object(), "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_unexpected(c.v), c.want);
}

}  // namespace
}  // namespace tavrenlok::json
