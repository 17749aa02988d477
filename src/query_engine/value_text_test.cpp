// Texts of record values: value texts, property entries, tokens, camel
// case, normalized texts and colours.
#include "query_engine/value_text.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tavrenlok::query_engine {
namespace {

// Parses the text as a stored value. A parse failure is reported as a test failure and yields a
// default Value, so the caller goes on and fails its own expectation instead of crashing.
Value parsed_record(const char* text) {
  auto v = parse_value(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : Value();
}

using Texts = std::vector<std::string>;

// Worked cases: "a, ,b" drops the blank middle part; the no-break and ideographic spaces count as
// white space, leaving "x"; 1e21 comes back as "1e+21", the writer's form; nested arrays flatten
// in order. An object with a null "_id" gives nothing and does not fall through to "id":5, so a
// present "_id" decides even when null. "name" is not one of the members looked up, and an "id"
// that is itself an object is followed down to its "_id".
TEST(ValueTextTest, ValueTexts) {
  struct Case {
    const char* value;
    Texts expected;
  } cases[] = {
      {R"("a, ,b")", {"a", "b"}},
      {R"("   ")", {}},
      {R"("\u00a0x\u3000")", {"x"}},
      {"3.0", {"3.0"}},
      {"10", {"10"}},
      {"1e21", {"1e+21"}},
      {"false", {"false"}},
      {"null", {}},
      {R"(["x,y",1,[true]])", {"x", "y", "1", "true"}},
      {R"({"_id":null,"id":5})", {}},
      {R"({"value":"v"})", {"v"}},
      {R"({"name":"n"})", {}},
      {R"({"id":{"_id":"deep"}})", {"deep"}},
  };
  for (const Case& c : cases) {
    Value v = parsed_record(c.value);
    EXPECT_EQ(value_texts(v.ref()), c.expected) << c.value;
  }
}

// Flattens each entry to its key and the compact JSON of its value, so a whole entry list can be
// compared in one expectation.
std::vector<std::pair<std::string, std::string>> entries_of(const char* text) {
  Value v = parsed_record(text);
  std::vector<PropertyEntry> entries;
  record_property_entries(v.ref(), entries);
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : entries) out.emplace_back(e.key, e.value.write());
  return out;
}

// Expected: the 101-element array, the "meta" object, the null, "title" and "url" are all left
// out. "desc" is listed as "description". Own members come in the stored key order ("desc" <
// "rating" < "tags"), then "brand" and "size". "note" under "customProperties" is expected to be
// absent.
TEST(ValueTextTest, PropertyEntriesFollowKeyOrderAndSkipTextMembers) {
  std::string big = "[";
  for (int i = 0; i < 101; ++i) big += (i ? ",1" : "1");
  big += "]";
  std::string text = R"({"title":"T","rating":4,"tags":["a","b","c"],"big":)" + big +
                     R"(,"meta":{"x":1},"desc":"d","nothing":null,"url":"u",)"
                     R"("customProperties":{"brand":"B","note":"skipped"},"properties":{"size":"L"}})";
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(entries_of(text.c_str()),
            (std::vector<P>{{"description", R"("d")"},
                            {"rating", "4"},
                            {"tags", R"(["a","b","c"])"},
                            {"brand", R"("B")"},
                            {"size", R"("L")"}}));
  // Exactly 100 elements is still within the limit, so this single member is listed.
  std::string hundred = "[";
  for (int i = 0; i < 100; ++i) hundred += (i ? ",1" : "1");
  hundred += "]";
  EXPECT_EQ(entries_of((R"({"list":)" + hundred + "}").c_str()).size(), 1u);
}

// AI strings are camel-cased ("Calm Evening" to "calmEvening"). The non-string 2 is dropped from
// the array, and an "aiTags" entry with the same value comes just before "ai_genre". "genre" is
// listed before "vibe", and "unknown" gets no entry.
TEST(ValueTextTest, AiEntriesInNameOrder) {
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(entries_of(R"({"aiProperties":{"vibe":"Calm Evening","genre":["Sci Fi",2],"unknown":"x"}})"),
            (std::vector<P>{{"aiTags", R"(["sciFi"])"},
                            {"ai_genre", R"(["sciFi"])"},
                            {"ai_vibe", R"("calmEvening")"},
                            // the AI object itself is an object member: skipped
                            }));
  // An empty "aiProperties" next to an "aiMeta" that names "vibe" is expected to give no entries
  // at all.
  EXPECT_TRUE(entries_of(R"({"aiProperties":{},"aiMeta":{"vibe":"x"}})").empty());
  EXPECT_EQ(entries_of(R"({"aiMeta":{"mood":["a b"]}})"),
            (std::vector<P>{{"aiTags", R"(["aB"])"}, {"ai_mood", R"(["aB"])"}}));
  // An array with no string element gives neither an "aiTags" nor an "ai_mood" entry.
  EXPECT_TRUE(entries_of(R"({"aiMeta":{"mood":[1]}})").empty());
}

// "!" and "," end tokens, while "-", "." and "_" stay inside them, so a run of dots alone is a
// token. Greek, Arabic-Indic digits and the Roman numeral count as letters or digits and are
// lower-cased. In camel case only the first character is lowered, so "ALL CAPS" keeps its
// capitals. "ß" after white space upper-cases to "SS", and text that is only white space gives "".
TEST(ValueTextTest, TokensAndCamelCase) {
  EXPECT_EQ(text_tokens("E-mail 1.2x, foo_bar!"), (Texts{"e-mail", "1.2x", "foo_bar"}));
  EXPECT_EQ(text_tokens("ÀB-c.D_e f"), (Texts{"àb-c.d_e", "f"}));
  EXPECT_EQ(text_tokens("..."), (Texts{"..."}));
  EXPECT_EQ(text_tokens("! ?"), (Texts{}));
  EXPECT_EQ(text_tokens("ΟΔΟΣ ٣٤ Ⅻ"), (Texts{"\u03bf\u03b4\u03bf\u03c2", "٣٤", "ⅻ"}));
  EXPECT_EQ(to_camel_case("Quick read"), "quickRead");
  EXPECT_EQ(to_camel_case("ALL CAPS"), "aLLCAPS");
  EXPECT_EQ(to_camel_case("  cosy  "), "cosy");
  EXPECT_EQ(to_camel_case("\tx y"), "xY");
  EXPECT_EQ(to_camel_case("İstanbul"), "i\xCC\x87stanbul");
  EXPECT_EQ(to_camel_case("a ßb"), "aSSb");
  EXPECT_EQ(to_camel_case(" \u3000 "), "");
}

// Trimming comes before quote stripping, so spaces inside the quotes survive (" done "). Three
// quotes collapse to the empty text.
TEST(ValueTextTest, NormalizedValueText) {
  EXPECT_EQ(normalized_value_text("  \"Done\"  "), "done");
  EXPECT_EQ(normalized_value_text("\" Done \""), " done ");
  EXPECT_EQ(normalized_value_text("ABC-Def"), "abc-def");
  EXPECT_EQ(normalized_value_text("ÀÉ"), "àé");
  EXPECT_EQ(normalized_value_text("\"\"\""), "");
}

// Compares each component within 1e-4. Any number of leading "#" and surrounding spaces are
// accepted. Three- or eight-digit forms, names, non-hex digits, "" and a lone "#" give no colour.
TEST(ValueTextTest, HexColorToLab) {
  auto near = [](const std::optional<Lab>& c, double l, double a, double b) {
    return c && std::abs(c->l - l) < 1e-4 && std::abs(c->a - a) < 1e-4 && std::abs(c->b - b) < 1e-4;
  };
  EXPECT_TRUE(near(hex_color_to_lab("ff0000"), 53.2329, 80.1093, 67.2201));
  EXPECT_TRUE(near(hex_color_to_lab(" #FF0000 "), 53.2329, 80.1093, 67.2201));
  EXPECT_TRUE(near(hex_color_to_lab("##ff0000"), 53.2329, 80.1093, 67.2201));
  EXPECT_TRUE(near(hex_color_to_lab("ffffff"), 100.0, 0.0053, -0.0104));
  EXPECT_TRUE(near(hex_color_to_lab("000000"), 0, 0, 0));
  for (const char* bad : {"f00", "ff0000aa", "red", "gg0000", "", "#"})
    EXPECT_FALSE(hex_color_to_lab(bad).has_value()) << bad;
}

// The first case takes the red in /file/colors/0/color over the green top-level colour. In the
// second, /file/dominantColor exists but is a number, so it decides and gives no colour even
// though /assets holds red. An empty colors array means the pointer does not exist, so the search
// moves on. An object with key "0" satisfies the pointer like an array would.
TEST(ValueTextTest, DominantColorTakesTheFirstLocationThatExists) {
  auto red = hex_color_to_lab("ff0000");
  struct Case {
    const char* record;
    bool red;
    bool none;
  } cases[] = {
      {R"({"file":{"colors":[{"color":"#ff0000"}]},"dominantColor":"#00ff00"})", true, false},
      {R"({"file":{"dominantColor":5},"assets":{"dominantColor":"#ff0000"}})", false, true},
      {R"({"dominantColor":"ff0000"})", true, false},
      {R"({"file":{"colors":[]},"assets":{"dominantColor":"ff0000"}})", true, false},
      {R"({"file":{"colors":{"0":{"color":"ff0000"}}}})", true, false},
      {R"({"title":"x"})", false, true},
  };
  for (const Case& c : cases) {
    Value v = parsed_record(c.record);
    auto color = dominant_color_of(v.ref());
    if (c.none) {
      EXPECT_FALSE(color.has_value()) << c.record;
    } else if (c.red) {
      EXPECT_EQ(color, red) << c.record;
    }
  }
}

}  // namespace
}  // namespace tavrenlok::query_engine
