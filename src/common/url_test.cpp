/*
 * Exercises the URL reader through a table of inputs with their serialized forms or refusal, the
 * parts of the program's own-scheme links, form query decoding and encoding, and UTF-8 repair.
 */
#include "common/url.h"

#include <gtest/gtest.h>

namespace tavrenlok::url {
namespace {

TEST(Url, ParsesAndSerializesAsBrowsersDo) {
  struct Case {
    const char* input;
    const char* serialized;  // nullptr: not a URL
  };
  // Each input is parsed and, when accepted, serialized, so normalization is checked through the
  // written form rather than field by field.
  const Case cases[] = {
      {"https://Example.COM/a/./b/../c?x=1#f", "https://example.com/a/c?x=1#f"},
      {"  https://example.com  ", "https://example.com/"},
      {"HTTPS://example.com:443/", "https://example.com/"},
      {"https://example.com:8443", "https://example.com:8443/"},
      {"https:\\\\example.com\\a\\b", "https://example.com/a/b"},
      {"https:example.com/x", "https://example.com/x"},
      {"https://ex\tam\nple.com/", "https://example.com/"},
      {"https://example.com/a b?c d#e f", "https://example.com/a%20b?c%20d#e%20f"},
      {"https://example.com/%2e%2E/x", "https://example.com/x"},
      {"https://example.com/a/..", "https://example.com/"},
      {"https://user:pw@example.com/", "https://user:pw@example.com/"},
      {"https://[::1]:80/", "https://[::1]:80/"},
      {"https://example.com/?q='", "https://example.com/?q=%27"},
      {"https://", nullptr},
      {"https://exa mple.com/", nullptr},
      {"https://example.com:99999/", nullptr},
      {"https://example.com:12a/", nullptr},
      {"example.com/path", nullptr},
      {"1https://example.com", nullptr},
      {"", nullptr},
      {"tavrenlok://Apple-Auth/callback?x=1", "tavrenlok://Apple-Auth/callback?x=1"},
      {"TavrenLok://all?preview=1", "tavrenlok://all?preview=1"},
      {"tavrenlok:///all?preview=1", "tavrenlok:///all?preview=1"},
      {"tavrenlok:all", "tavrenlok:all"},
      {"tavrenlok://a b/", nullptr},
      {"file:///etc/passwd", "file:///etc/passwd"},
  };
  for (const Case& c : cases) {
    auto u = parse(c.input);
    if (!c.serialized) {
      // The serialization of an unexpected success is printed to show what was accepted.
      EXPECT_FALSE(u) << c.input << " -> " << (u ? u->serialize() : "");
      continue;
    }
    ASSERT_TRUE(u) << c.input;
    EXPECT_EQ(u->serialize(), c.serialized) << c.input;
  }
}

TEST(Url, PartsOfAnOwnSchemeLink) {
  // With a host, the path keeps its leading slash; with no path text after a non-special host the
  // path is empty.
  auto u = parse("tavrenlok://google-auth/callback?a=1");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "tavrenlok");
  EXPECT_EQ(u->host, "google-auth");
  EXPECT_EQ(u->path, "/callback");
  auto bare = parse("tavrenlok://all");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->host, "all");
  EXPECT_EQ(bare->path, "");
}

TEST(Url, FormQueryPairs) {
  // Empty piece skipped, "b" without '=' gets an empty value, only the first '=' splits, "%zz"
  // stays literal, and "%FF%C3" gives two replacements.
  QueryPairs pairs = query_pairs("a=1&&b&c=x=y&d=%41+%2B%zz&e=%FF%C3");
  QueryPairs expected = {{"a", "1"}, {"b", ""}, {"c", "x=y"}, {"d", "A +%zz"}, {"e", "\xEF\xBF\xBD\xEF\xBF\xBD"}};
  EXPECT_EQ(pairs, expected);
  auto u = parse("https://h/?k=first&k=second&empty=");
  EXPECT_EQ(query_param(*u, "k"), "first");
  EXPECT_EQ(query_param(*u, "empty"), "");
  EXPECT_EQ(query_param(*u, "missing"), std::nullopt);
  EXPECT_EQ(serialize_pairs({{"a b", "c/d:e"}, {"x", ""}}), "a+b=c%2Fd%3Ae&x=");
}

TEST(Url, RepairUtf8ReplacesEachIllFormedPartOnce) {
  EXPECT_EQ(repair_utf8("ok \xC3\xA9"), "ok \xC3\xA9");
  EXPECT_EQ(repair_utf8("\xE2\x82"), "\xEF\xBF\xBD");            // truncated sequence
  // A surrogate lead is refused at its second byte, leaving three separate ill-formed bytes.
  EXPECT_EQ(repair_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(repair_utf8("a\x80z"), "a\xEF\xBF\xBDz");
}

}  // namespace
}  // namespace tavrenlok::url
