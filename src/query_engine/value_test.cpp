// Compact values: they must read JSON exactly as the strict reader does
// (the index and the commands see the same records), keep members in byte
// order with the last of a repeated key, and change members correctly.
#include "query_engine/value.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrenlok::query_engine {
namespace {

// Each text is checked three ways: `to_json` must equal the strict reader's tree, `write` must
// match `json::write_value`, and `from_json` of that tree must equal the parsed value. The texts
// cover `-0`, the u64 maximum, the i64 limits, a surrogate pair, keys whose byte order differs
// from case order (`"B"`, `"a"`, non-ASCII and the empty key), and a 30-digit integer too large
// for u64.
TEST(ValueTest, ParsesLikeTheStrictReader) {
  const char* texts[] = {
      R"({"b":1,"a":[true,false,null],"c":{"z":"x","y":-0}})",
      R"([1, -5, 3.0, 1e2, 18446744073709551615, 9223372036854775807, -9223372036854775808])",
      R"("caf\u00e9 \ud83d\ude00 Ünïcode")",
      R"({"B":1,"a":2,"\u00e9":3,"":4})",
      R"(123456789012345678901234567890)",
      R"({})",
      R"([])",
      R"(null)",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    auto v = parse_value(text);
    ASSERT_TRUE(v.has_value()) << v.error().text();
    auto j = json::parse(text);
    ASSERT_TRUE(j.has_value());
    EXPECT_EQ(v->to_json(), *j);
    EXPECT_EQ(v->write(), json::write_value(*j));
    EXPECT_EQ(Value::from_json(*j), *v);
  }
}

// Number kinds follow the text: `3` is Int, `3.0` is Double, the u64 maximum is Uint and `-1` is
// Int. `number_text` keeps the `3.0` spelling, and `==` tells Int 3 apart from Double 3.0.
TEST(ValueTest, KeepsNumberKinds) {
  auto v = parse_value(R"([3, 3.0, 18446744073709551615, -1])");
  ASSERT_TRUE(v);
  std::vector<Kind> kinds;
  for (ValueRef e : v->ref().elements()) kinds.push_back(e.kind());
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Int, Kind::Double, Kind::Uint, Kind::Int}));
  EXPECT_EQ(number_text(*v->ref().element(1)), "3.0");
  EXPECT_FALSE(*v->ref().element(0) == *v->ref().element(1));
}

// `"b"` appears twice, so the last value (3) wins and size is 4, not 5. `"A"` (0x41) sorts before
// `"a"` (0x61), and the UTF-8 bytes of `"é"` are above ASCII, so it sorts last.
TEST(ValueTest, RepeatedKeyKeepsTheLastValueAndMembersAreInByteOrder) {
  auto v = parse_value(R"({"b":1,"a":2,"b":3,"A":4,"é":5})");
  ASSERT_TRUE(v);
  std::vector<std::string> names;
  for (auto m : v->ref().members()) names.emplace_back(m.name());
  EXPECT_EQ(names, (std::vector<std::string>{"A", "a", "b", "é"}));
  EXPECT_EQ(v->ref().find("b")->as_int(), 3);
  EXPECT_EQ(v->ref().size(), 4u);
}

// The texts are truncated input, a bad literal, a leading zero, a lone surrogate and 600 nested
// arrays. Each must fail through the fallback with exactly the strict reader's message.
TEST(ValueTest, InvalidTextFailsWithTheReadersMessage) {
  for (std::string text : {std::string("{\"a\":"), std::string("[tru]"), std::string("01"),
                           std::string("\"\\ud800\""), std::string(600, '[') + std::string(600, ']')}) {
    auto v = parse_value(text);
    ASSERT_FALSE(v.has_value()) << text;
    auto j = json::parse(text);
    ASSERT_FALSE(j.has_value());
    EXPECT_EQ(v.error().text(), j.error().text());
  }
}

TEST(ValueTest, SetMembersInPlaceAndByRebuild) {
  auto v = parse_value(R"({"count":1,"flag":false,"name":"x","nested":{"k":[1,2]}})");
  ASSERT_TRUE(v);
  // Same-width scalars are written in place.
  const uint64_t* before = v->ref().words();
  Scalar two = Scalar::integer(2), yes = Scalar::boolean(true);
  std::pair<FieldId, ValueRef> changes[] = {{FieldNames::intern("count"), two.ref()},
                                            {FieldNames::intern("flag"), yes.ref()}};
  ASSERT_TRUE(v->set_members(changes));
  // An unchanged words pointer shows the block was not reallocated: both changes were written in
  // place.
  EXPECT_EQ(v->ref().words(), before);
  EXPECT_EQ(v->write(), R"({"count":2,"flag":true,"name":"x","nested":{"k":[1,2]}})");
  // New members and wider values rebuild, keeping byte order.
  Value s = Value::string("long text");
  // A string replacing an Int is wider, so the object is rebuilt.
  ASSERT_TRUE(v->set_member("count", s.ref()));
  ASSERT_TRUE(v->set_member("aaa", Scalar::null().ref()));
  // A member's value taken from the object itself.
  ASSERT_TRUE(v->set_member("zzz", *v->ref().find("nested")));
  EXPECT_EQ(v->write(),
            R"({"aaa":null,"count":"long text","flag":true,"name":"x","nested":{"k":[1,2]},"zzz":{"k":[1,2]}})");
  Value array = Value::empty_array();
  EXPECT_FALSE(array.set_member("a", s.ref()));
}

// The copy owns its own block, so changing it leaves the original as it was. A moved-from Value
// reads as null.
TEST(ValueTest, CopiesAreIndependent) {
  auto v = parse_value(R"({"a":{"b":"text"}})");
  ASSERT_TRUE(v);
  Value copy = *v;
  copy.set_member("a", Value::integer(1).ref());
  EXPECT_EQ(v->write(), R"({"a":{"b":"text"}})");
  EXPECT_EQ(copy.write(), R"({"a":1})");
  Value moved = std::move(copy);
  EXPECT_TRUE(copy.ref().is_null());
  EXPECT_EQ(moved.write(), R"({"a":1})");
}

// The first `"b"` is an object, but the later `"b":5` wins. A non-object root is kept whole, and
// invalid text fails through the strict-reader fallback.
TEST(ValueTest, ParseMembersKeepsOnlyTheNamedMembers) {
  ValueParser parser;
  std::string_view keys[] = {"b", "d"};
  FieldId ids[] = {FieldNames::intern("b"), FieldNames::intern("d")};
  auto v = parser.parse_members(R"({"a":1,"b":{"x":[1]},"c":2,"d":null,"b":5})", keys, ids);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->write(), R"({"b":5,"d":null})");
  auto scalar = parser.parse_members("[1,2]", keys, ids);
  ASSERT_TRUE(scalar);
  EXPECT_EQ(scalar->write(), "[1,2]");
  EXPECT_FALSE(parser.parse_members("{", keys, ids).has_value());
}

}  // namespace
}  // namespace tavrenlok::query_engine
