/*
 * Checks the decoders by the exact text of each fault. The scalar decoders run from one table
 * through small adapters that give an empty string on success and the error text otherwise. A
 * sample Move record goes through Record::open and the member readers, and each outcome is folded
 * into one summary string that the second table compares against.
 */
#include "common/decode.h"

#include <gtest/gtest.h>

namespace tavrenlok::decode {
namespace {

json::Json parse(const char* text) { return *json::parse(text); }

TEST(Decode, ScalarFormsAndTheirFaults) {
  struct Case {
    const char* input;
    std::string (*run)(const json::Json&);
    const char* want;  // "" = accepted
  };
  // Each adapter is a capture-less lambda, so it converts to the plain function pointer that
  // Case::run holds, and one table can mix every decoder.
  auto t = [](const json::Json& v) { auto r = text(v); return r ? std::string() : r.error().text(); };
  auto b = [](const json::Json& v) { auto r = boolean(v); return r ? std::string() : r.error().text(); };
  auto i = [](const json::Json& v) { auto r = i64(v); return r ? std::string() : r.error().text(); };
  auto u = [](const json::Json& v) { auto r = u32(v); return r ? std::string() : r.error().text(); };
  auto l = [](const json::Json& v) { auto r = texts(v); return r ? std::string() : r.error().text(); };
  // Integers are checked at the edges of their range: -9223372036854775808 and 9223372036854775807
  // pass for i64, while 9223372036854775808 is an invalid value. A float such as 5.0 is an invalid
  // type even when it is whole.
  Case cases[] = {
      {"\"x\"", t, ""},
      {"5", t, "invalid type: integer `5`, expected a string"},
      {"null", t, "invalid type: null, expected a string"},
      {"true", b, ""},
      {"1", b, "invalid type: integer `1`, expected a boolean"},
      {"5", i, ""},
      {"-9223372036854775808", i, ""},
      {"9223372036854775807", i, ""},
      {"9223372036854775808", i, "invalid value: integer `9223372036854775808`, expected i64"},
      {"\"5\"", i, "invalid type: string \"5\", expected i64"},
      {"5.5", i, "invalid type: floating point `5.5`, expected i64"},
      {"5.0", i, "invalid type: floating point `5.0`, expected i64"},
      {"0", u, ""},
      {"4294967295", u, ""},
      {"4294967296", u, "invalid value: integer `4294967296`, expected u32"},
      {"-1", u, "invalid value: integer `-1`, expected u32"},
      {"1.5", u, "invalid type: floating point `1.5`, expected u32"},
      {"[\"a\",\"b\"]", l, ""},
      {"[\"a\",1]", l, "invalid type: integer `1`, expected a string"},
      {"\"a\"", l, "invalid type: string \"a\", expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(parse(c.input)), c.want) << c.input;
}

// Move has three required members and an optional member kept as raw JSON.
struct Move {
  std::string object;
  std::vector<std::string> ids;
  std::string target;
  std::optional<json::Json> parent;

  static Result<Move> decode(const json::Document& doc, const json::Json& v) {
    // As the expected texts show, the first failing read ends decode with that read's own fault.
    TAV_TRY_ASSIGN(Record r, Record::open(doc, v, "Move", {"object", "ids", "target", "parent"}));
    Move m;
    TAV_TRY_ASSIGN(m.object, r.text("object"));
    TAV_TRY_ASSIGN(m.ids, r.texts("ids"));
    TAV_TRY_ASSIGN(m.target, r.text("target"));
    // opt_value gives nothing for both an absent and a null parent, so "parent":null prints no "
    // +parent".
    m.parent = r.opt_value("parent");
    return m;
  }
};

std::string decode_move(const char* text) {
  // The duplicate-member case comes back without the "parse: " prefix, so parse_strict lets it
  // through and Record::open is what refuses it.
  auto doc = json::parse_strict(text);
  if (!doc) return "parse: " + doc.error().text();
  auto m = Move::decode(*doc, doc->value);
  return m ? "ok " + m->object + " " + m->target + (m->parent ? " +parent" : "")
           : m.error().text();
}

// An array is refused even when its items follow the declared member order. An unknown member such
// as "extra" is ignored.
TEST(DecodeRecord, OnlyTheObjectFormWithItsFaults) {
  struct Case {
    const char* input;
    const char* want;
  } cases[] = {
      {R"({"object":"tags","ids":["a"],"target":"t"})", "ok tags t"},
      {R"({"object":"tags","ids":["a"],"target":"t","extra":1})", "ok tags t"},
      {R"({"object":"tags","ids":["a"],"target":"t","parent":null})", "ok tags t"},
      {R"({"object":"tags","ids":["a"],"target":"t","parent":{"x":1}})", "ok tags t +parent"},
      {R"(["tags",["a"],"t"])", "invalid type: sequence, expected struct Move"},
      {R"(["tags",["a"],"t",{"x":1}])", "invalid type: sequence, expected struct Move"},
      {R"([])", "invalid type: sequence, expected struct Move"},
      {R"({"object":"tags","ids":["a"]})", "missing field `target`"},
      {R"({"object":"tags","object":"x","ids":["a"],"target":"t"})", "duplicate field `object`"},
      {R"({"object":1,"ids":["a"],"target":"t"})", "invalid type: integer `1`, expected a string"},
      {R"("tags")", "invalid type: string \"tags\", expected struct Move"},
      {R"(null)", "invalid type: null, expected struct Move"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_move(c.input), c.want) << c.input;
}

}  // namespace
}  // namespace tavrenlok::decode
