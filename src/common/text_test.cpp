#include "common/text.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrenlok::text {
namespace {

struct TrimCase {
  std::string input;
  std::string expected;
};

TEST(TextTest, TrimsUnicodeWhiteSpaceOnly) {
  const TrimCase cases[] = {
      {"", ""},
      {"abc", "abc"},
      {" \t\n\v\f\rabc\r\n", "abc"},
      {"\u0085\u00A0\u1680a b\u2000\u200A", "a b"},
      {"\u2028\u2029\u202F\u205F\u3000x\u3000", "x"},
      {"  \u00A0 ", ""},
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space is not White_Space
      {"\uFEFFx", "\uFEFFx"},              // nor is the byte-order mark
      {"\u180Ex", "\u180Ex"},              // nor, since Unicode 6.3, U+180E
      {" caf\u00E9 ", "caf\u00E9"},
      {" \xC2", "\xC2"},               // truncated sequence stops trimming
      {"\xA0 x \xA0", "\xA0 x \xA0"},  // stray continuation bytes are kept
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_unicode_whitespace(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(TextTest, ControlCharacters) {
  const std::pair<std::string, bool> cases[] = {
      {"", false},
      {"plain text / \u00A0 \u00E9 \U0001F600", false},
      {std::string("a\0b", 3), true},
      {"tab\there", true},
      {"\x1F", true},
      {" ", false},
      {"~", false},
      {"\x7F", true},
      {"\u0080", true},
      {"\u0085", true},  // C2 85, NEXT LINE
      {"\u009F", true},
      {"\u00A0", false},
      {"\u0100\u0160", false},  // C4 80, C5 A0: continuation bytes alone don't count
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(has_control_character(input), expected) << "input: " << input;
  }
}

TEST(TextTest, Utf8Validity) {
  const std::pair<std::string, bool> valid[] = {
      {"", true},
      {"ascii", true},
      {"\u00E9\u20AC\U0001F600\U0010FFFF", true},
      {"\xC3", false},              // truncated
      {"\x80", false},              // lone continuation
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong "/"
      {"\xED\xA0\x80", false},      // surrogate U+D800
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xFF", false},
      {"ok\xE2\x82", false},
  };
  for (const auto& [input, expected] : valid) {
    EXPECT_EQ(is_valid_utf8(input), expected) << "input: " << input;
  }
}

TEST(TextTest, LowercasesFullUnicode) {
  EXPECT_EQ(lowercase_unicode(""), "");
  EXPECT_EQ(lowercase_unicode("Hello WORLD 123"), "hello world 123");
  EXPECT_EQ(lowercase_unicode("\u00C9COLE \u00C5LAND"), "\u00E9cole \u00E5land");
  // Final sigma depends on context.
  EXPECT_EQ(lowercase_unicode("\u039F\u0394\u039F\u03A3"), "\u03BF\u03B4\u03BF\u03C2");
  // Root locale: dotted capital I keeps its dot as a combining mark, and
  // plain I is not turned into a dotless i.
  EXPECT_EQ(lowercase_unicode("\u0130I"), "i\u0307i");
  // Lower-casing may change the byte length ("Ⱥ" takes 2 bytes, "ⱥ" 3).
  EXPECT_EQ(lowercase_unicode("\u023A\u023A\u023A"), "\u2C65\u2C65\u2C65");
  EXPECT_EQ(lowercase_unicode("A\xFF" "B\xC3"), "a\xFF" "b\xC3");
}

TEST(TextTest, FormUrlencode) {
  EXPECT_EQ(form_urlencode(""), "");
  EXPECT_EQ(form_urlencode("AZaz09*-._"), "AZaz09*-._");
  EXPECT_EQ(form_urlencode("a b+c&d=e~f/g"), "a+b%2Bc%26d%3De%7Ef%2Fg");
  EXPECT_EQ(form_urlencode("\u00E9\n%"), "%C3%A9%0A%25");
  EXPECT_EQ(form_urlencode(std::string("\0\xFF", 2)), "%00%FF");
}

TEST(TextTest, PercentEncodeComponent) {
  EXPECT_EQ(percent_encode_component("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode_component("a b*c/d?e#f"), "a%20b%2Ac%2Fd%3Fe%23f");
  EXPECT_EQ(percent_encode_component("job/../\u00E9"), "job%2F..%2F%C3%A9");
}

}  // namespace
}  // namespace tavrenlok::text
