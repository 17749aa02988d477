#include "common/fts_match.h"

#include <gtest/gtest.h>

namespace tavrenlok::fts {
namespace {

TEST(FtsMatchQuery, KeepsOnlyLettersAndDigitsAsQuotedPrefixTerms) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"Tom's café! 2024", R"("Toms"* AND "café"* AND "2024"*)"},
      {"", std::nullopt},
      {" \t\r\n", std::nullopt},
      {"!!! -- *** \"", std::nullopt},
      {"\u00a0\u2003\u3000", std::nullopt},
      // Every Unicode white space separates words; other marks vanish.
      {"a\u00a0b\u3000c\u2028d", R"("a"* AND "b"* AND "c"* AND "d"*)"},
      {"co-op", R"("coop"*)"},
      {"a\u200bb", R"("ab"*)"},  // a zero-width space is not white space
      {"\"x\" OR y*", R"("x"* AND "OR"* AND "y"*)"},
      {"NEAR(a b)", R"("NEARa"* AND "b"*)"},
      {"title:foo", R"("titlefoo"*)"},
      // Letter numbers and other numbers count as digits.
      {"Ⅻ ²", R"("Ⅻ"* AND "²"*)"},
      {"日本語 Ελληνικά", R"("日本語"* AND "Ελληνικά"*)"},
      {"MiXeD", R"("MiXeD"*)"},
      {"bad\xff\xfe bytes", R"("bad"* AND "bytes"*)"},
      {std::string_view("nul\0byte", 8).data(), R"("nul"*)"},
  };
  for (const auto& c : cases) EXPECT_EQ(build_fts_match_query(c.text), c.want) << c.text;
  EXPECT_EQ(build_fts_match_query(std::string_view("nul\0byte", 8)), R"("nulbyte"*)");
}

}  // namespace
}  // namespace tavrenlok::fts
