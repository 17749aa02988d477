// Tests of the table generator: inline-script extraction, hash form,
// literal escaping and a bundle built from a small folder.
#include "bundle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace tavrenlok::embed {
namespace {

// The result is always 53 characters for any input: "'sha256-" (8) plus 44 Base64 characters for
// the 32-byte digest (4 × ceil(32/3)) plus the closing quote (1).
TEST(CspHash, HasTheSourceFormOfPaddedBase64Sha256) {
  // SHA-256 of the empty input, a published test vector.
  EXPECT_EQ(csp_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(csp_hash("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  EXPECT_EQ(csp_hash("console.log(1)").size(), 53u);
}

TEST(InlineScripts, TakesExactTextOfScriptsWithoutSource) {
  struct Case {
    const char* name;
    std::string_view html;
    std::vector<std::string_view> expected;
  };
  // Each case covers one scanning rule. "<scripts" fails because the character after "<script"
  // must be a space, '>' or '/'. "<noscript" never matches at its '<'. An unterminated block
  // yields nothing because the scan stops. An empty block yields one empty view.
  const Case cases[] = {
      {"plain", "<head><script>\n  a();\n</script></head>", {"\n  a();\n"}},
      {"src skipped", "<script type=\"module\" crossorigin src=\"/x.js\"></script><script>b()</script>", {"b()"}},
      {"upper case tags", "<SCRIPT>c()</SCRIPT>", {"c()"}},
      {"src in upper case", "<script SRC=/y.js></script>", {}},
      {"data-src is not src", "<script data-src=\"/z.js\">d()</script>", {"d()"}},
      {"quoted gt", "<script data-x=\"a>b\">e()</script>", {"e()"}},
      {"comment", "<!-- <script>f()</script> --><script>g()</script>", {"g()"}},
      {"not a script tag", "<scripts>h()</scripts><noscript>i</noscript>", {}},
      {"empty block", "<script></script>", {""}},
      {"unterminated", "<script>j()", {}},
      {"two blocks", "<script>k()</script>\n<script>l()</script>", {"k()", "l()"}},
  };
  for (const Case& c : cases) {
    // The case name is streamed into the failure message so a mismatch names its row.
    EXPECT_EQ(inline_scripts(c.html), c.expected) << c.name;
  }
}

TEST(CppStringLiteral, RoundTripsThroughTheCompiler) {
  // The literal below was produced by cpp_string_literal; compiling it back
  // must give the original bytes.
  std::string original = std::string("a\"b\\c\nd?\x01\xff" "7", 11);
  // '?' becomes \077, 0x01 becomes \001 and 0xff becomes \377. The '7' after \377 stays a plain
  // character because an octal escape never takes a fourth digit.
  EXPECT_EQ(cpp_string_literal(original), "\"a\\\"b\\\\c\\nd\\077\\001\\3777\"");
  // The original splits "\xff" "7" because a hex escape takes any number of digits. The octal form
  // can be written in one piece.
  EXPECT_EQ(std::string("a\"b\\c\nd\077\001\3777", 11), original);
}

TEST(BuildBundle, CompressesEveryFileAndHashesScripts) {
  namespace fs = std::filesystem;
  // The folder name carries the process id so parallel runs do not share a folder. remove_all
  // clears anything left from an earlier run with the same id.
  fs::path dir = fs::temp_directory_path() / ("embed_assets_test_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "assets");
  auto write = [](const fs::path& p, std::string_view text) {
    std::ofstream(p, std::ios::binary) << text;
  };
  write(dir / "index.html", "<html><script>x()</script><script src=/assets/a.js></script></html>");
  write(dir / "assets" / "a.js", "export const a = 1;\n");
  write(dir / "assets" / "b.css", "body{}");

  Bundle bundle = build_bundle(dir);
  // Files come out sorted by their "/"-rooted path, so "/assets/..." sorts before "/index.html"
  // ('a' < 'i').
  ASSERT_EQ(bundle.files.size(), 3u);
  EXPECT_EQ(bundle.files[0].path, "/assets/a.js");
  EXPECT_EQ(bundle.files[1].path, "/assets/b.css");
  EXPECT_EQ(bundle.files[2].path, "/index.html");
  std::size_t end = 0;
  // Each stream must start where the previous one ended, and together they must fill the blob
  // exactly.
  for (const BundledFile& f : bundle.files) {
    EXPECT_EQ(f.offset, end);
    end += f.size;
  }
  EXPECT_EQ(end, bundle.blob.size());
  EXPECT_EQ(bundle.global_script_hashes, std::vector<std::string>{csp_hash("export const a = 1;\n")});
  ASSERT_EQ(bundle.page_script_hashes.size(), 1u);
  // Only the script without src is hashed, over its exact body text "x()". The .js file counts
  // only toward the global hashes.
  EXPECT_EQ(bundle.page_script_hashes.at("/index.html"), std::vector<std::string>{csp_hash("x()")});

  fs::remove(dir / "index.html");
  // The same folder without index.html must be rejected.
  EXPECT_THROW(build_bundle(dir), std::runtime_error);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tavrenlok::embed
