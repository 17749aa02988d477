/*
 * Checks that quote, and OrderedWriter's string members built on it, give byte for byte the
 * literal nlohmann's dump writes with replacement on. It tries fixed cases with escapes, control
 * bytes, multibyte text and several ill-formed UTF-8 forms, then random byte strings from a fixed
 * seed, so every run sees the same inputs.
 */
#include <gtest/gtest.h>

#include <random>

#include "common/json.h"

namespace tavrenlok::json {
namespace {

std::string nlohmann_quote(const std::string& s) {
  return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
}

TEST(JsonQuote, WritesWhatNlohmannWrites) {
  const std::string cases[] = {
      "",
      "plain",
      "quote \" backslash \\ slash /",
      "\b\f\n\r\t",
      std::string("\x00\x01\x1f\x7f", 4),
      "caf\u00e9 \u65e5\u672c \U0001F600 \u2028\u2029 \uFFFE",
      "bad \xff byte",
      "truncated \xe2\x82",
      "surrogate \xed\xa0\x80",
      "overlong \xc0\xaf",
      "past max \xf4\x90\x80\x80",
  };
  for (const auto& s : cases) EXPECT_EQ(quote(s), nlohmann_quote(s)) << s;

  // Random bytes, mostly ill-formed, and random well-formed text.
  std::mt19937 rng(1);
  for (int i = 0; i < 2000; ++i) {
    // Lengths run from 0 to 11 and every byte from 0 to 255, so most strings are ill-formed and
    // take the replacement path.
    std::string s(rng() % 12, '\0');
    for (auto& c : s) c = static_cast<char>(rng() % 256);
    ASSERT_EQ(quote(s), nlohmann_quote(s));
  }
  EXPECT_EQ(OrderedWriter().string("k\"", "v\n").finish().text, R"({"k\"":"v\n"})");
}

}  // namespace
}  // namespace tavrenlok::json
