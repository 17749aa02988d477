// Tests of the asset lookup and of the asset protocol's answers over a
// small table built here: fallbacks, media types and the policy header.
#include "config/asset_protocol.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <array>

namespace tavrenlok::config {
namespace {

constexpr std::string_view kPage = "<!doctype html><title>Tavrenlok</title><div id=\"root\"></div>";
constexpr std::string_view kScript = "export const x = 1;\n";
constexpr std::string_view kStyle = "body{margin:0}";
constexpr std::string_view kSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
// Ten bytes beginning with the JPEG signature FF D8 FF; the length is given explicitly because the
// literal holds a zero byte.
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10);
// An SVG whose bytes happen to begin like a JPEG must still be served as SVG.
const std::string kOddSvg = std::string("\xFF\xD8\xFF", 3) + "<svg/>";
// No script-src here, so HTML answers get one appended.
constexpr std::string_view kPolicy = "default-src 'self'; connect-src 'self'";

class Fixture {
 public:
  // Paths are stored with their leading "/"; the table is emplaced only after every add, over the
  // finished blob_ and entries_.
  Fixture() {
    add("/index.html", kPage);
    add("/assets/index-AbCd1234.js", kScript);
    add("/assets/index-AbCd1234.css", kStyle);
    add("/favicon.svg", kSvg);
    add("/assets/login-light-Zz99Zz99.jpg", kJpeg);
    add("/assets/odd.svg", kOddSvg);
    add("/docs/index.html", kPage);
    add("/about.html", kPage);
    table_.emplace(std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(blob_.data()), blob_.size()),
                   entries_, globals_, pages_);
  }
  const EmbeddedAssetTable& table() const { return *table_; }

 private:
  // Brotli-compresses raw and appends the stream to blob_; the entry records the path, the
  // stream's offset in blob_, its compressed length and the raw length that decompression must
  // reproduce.
  void add(std::string_view path, std::string_view raw) {
    std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 16, '\0');
    std::size_t n = out.size();
    // n goes in as the buffer's capacity and comes back as the number of bytes written.
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                          reinterpret_cast<const std::uint8_t*>(raw.data()), &n,
                          reinterpret_cast<std::uint8_t*>(out.data()));
    entries_.push_back({path, blob_.size(), n, raw.size()});
    blob_.append(out.data(), n);
  }

  std::string blob_;
  std::vector<EmbeddedAssetEntry> entries_;
  std::array<std::string_view, 2> globals_{"'sha256-global-one'", "'sha256-global-two'"};
  std::array<std::string_view, 2> index_hashes_{"'sha256-inline-one'", "'sha256-inline-two'"};
  // Only "/index.html" has page hashes; every other page gets the two global ones alone.
  std::array<PageScriptHashes, 1> pages_{PageScriptHashes{"/index.html", index_hashes_}};
  std::optional<EmbeddedAssetTable> table_;
};

// kPolicy has no script-src, so the directive is appended with 'self', then the global hashes,
// then index.html's own.
const std::string kPageHeader =
    "default-src 'self'; connect-src 'self'; script-src 'self' 'sha256-global-one' 'sha256-global-two' "
    "'sha256-inline-one' 'sha256-inline-two'";

TEST(AssetLookup, MatchesPathsExactly) {
  Fixture f;
  const EmbeddedAssetTable& t = f.table();
  EXPECT_EQ(t.lookup("/index.html"), std::optional<std::string>(kPage));
  EXPECT_EQ(t.lookup("index.html"), std::optional<std::string>(kPage)) << "a leading / is added";
  EXPECT_EQ(t.lookup("/Index.html"), std::nullopt) << "paths are case-sensitive";
  EXPECT_EQ(t.lookup("Index.html"), std::nullopt);
  EXPECT_EQ(t.lookup("/index.html/"), std::nullopt);
  // Neither "" nor "/" names an entry: lookup does no index fallback; only answer_asset_request
  // does.
  EXPECT_EQ(t.lookup(""), std::nullopt);
  EXPECT_EQ(t.lookup("/"), std::nullopt);
  EXPECT_EQ(t.lookup("/assets/index-AbCd1234.js"), std::optional<std::string>(kScript));
  EXPECT_EQ(t.lookup("/assets/index-AbCd1234"), std::nullopt) << "no prefix match";
  EXPECT_EQ(t.script_hashes_of_page("index.html").size(), 2u);
  EXPECT_TRUE(t.script_hashes_of_page("/about.html").empty());
}

TEST(AssetProtocol, AnswersRequestsWithFallbacksTypesAndPolicy) {
  struct Case {
    std::string_view request;
    std::string_view answered;
    std::string_view mime;
    bool has_policy;
  };
  // Each row gives the request, the table path expected to answer it, its media type, and whether
  // a policy header comes with it.
  const Case cases[] = {
      {"/", "/index.html", "text/html", true},
      {"", "/index.html", "text/html", true},
      {"/index.html", "/index.html", "text/html", true},
      {"index.html", "/index.html", "text/html", true},
      {"/index", "/index.html", "text/html", true},                 // path + ".html"
      {"/about", "/about.html", "text/html", true},                 // path + ".html"
      {"/docs", "/docs/index.html", "text/html", true},             // path + "/index.html"
      {"/docs/", "/index.html", "text/html", true},                 // "docs/" names nothing: the page
      {"/settings", "/index.html", "text/html", true},              // a route of the interface
      {"/all?preview=abc", "/index.html", "text/html", true},       // query left on: still the page
      {"/assets/index-Stale999.js", "/index.html", "text/html", true},  // stale hashed name
      {"/Index.html", "/index.html", "text/html", true},            // case differs: final fallback
      {"/assets/index-AbCd1234.js", "/assets/index-AbCd1234.js", "text/javascript", false},
      {"/assets/index-AbCd1234.css", "/assets/index-AbCd1234.css", "text/css", false},
      {"/favicon.svg", "/favicon.svg", "image/svg+xml", false},
      {"/assets/login-light-Zz99Zz99.jpg", "/assets/login-light-Zz99Zz99.jpg", "image/jpeg", false},
      {"/assets/odd.svg", "/assets/odd.svg", "image/svg+xml", false},
      {"/%66avicon.svg", "/favicon.svg", "image/svg+xml", false},   // percent-decoded
      {"/%2", "/index.html", "text/html", true},                     // broken escape stays literal
  };
  Fixture f;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.request));
    Result<AssetResponse> r = answer_asset_request(f.table(), c.request, kPolicy);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(r->path, c.answered);
    EXPECT_EQ(r->mime_type, c.mime);
    EXPECT_EQ(r->content_security_policy.has_value(), c.has_policy);
    // The body must equal what lookup decompresses for the answering path.
    EXPECT_EQ(r->body, f.table().lookup(c.answered).value());
  }
  // Another page gets the global hashes only.
  Result<AssetResponse> about = answer_asset_request(f.table(), "/about", kPolicy);
  ASSERT_TRUE(about.has_value());
  EXPECT_EQ(about->content_security_policy,
            "default-src 'self'; connect-src 'self'; script-src 'self' 'sha256-global-one' 'sha256-global-two'");
  Result<AssetResponse> page = answer_asset_request(f.table(), "/", kPolicy);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->content_security_policy, kPageHeader);
}

TEST(AssetProtocol, FailsOnlyWithoutAPageOrOnADamagedStream) {
  std::string junk = "not brotli at all";
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(junk.data());
  // Entry fields follow the order path, offset, compressed length, raw length. The stream here is
  // not Brotli, so the entry is found but does not decompress, which is the second way
  // answer_asset_request fails.
  const EmbeddedAssetEntry damaged[] = {{"/index.html", 0, junk.size(), 100}};
  EmbeddedAssetTable broken({bytes, junk.size()}, damaged, {}, {});
  EXPECT_EQ(broken.lookup("/index.html"), std::nullopt);
  Result<AssetResponse> r = answer_asset_request(broken, "/", kPolicy);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "Embedded asset /index.html is damaged");

  // Offset 5 plus the whole junk length runs past the blob's end, and lookup yields nothing.
  const EmbeddedAssetEntry out_of_range[] = {{"/index.html", 5, junk.size(), 1}};
  EmbeddedAssetTable beyond({bytes, junk.size()}, out_of_range, {}, {});
  EXPECT_EQ(beyond.lookup("index.html"), std::nullopt);

  // With no entries, every candidate misses, "index.html" included.
  EmbeddedAssetTable empty({}, {}, {}, {});
  Result<AssetResponse> none = answer_asset_request(empty, "/", kPolicy);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text(), "The embedded interface has no index.html");
}

TEST(AssetProtocol, DecompressionChecksTheRecordedSize) {
  std::string raw = "hello hello hello";
  std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 16, '\0');
  std::size_t n = out.size();
  ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                                    reinterpret_cast<const std::uint8_t*>(raw.data()), &n,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  std::span<const unsigned char> stream(reinterpret_cast<const unsigned char*>(out.data()), n);
  // Decompression succeeds only when the output length equals the recorded size exactly; one byte
  // more or fewer, or a cut-off stream, gives nullopt.
  EXPECT_EQ(brotli_decompress(stream, raw.size()), std::optional<std::string>(raw));
  EXPECT_EQ(brotli_decompress(stream, raw.size() - 1), std::nullopt) << "longer than recorded";
  EXPECT_EQ(brotli_decompress(stream, raw.size() + 1), std::nullopt) << "shorter than recorded";
  EXPECT_EQ(brotli_decompress(stream.first(n - 1), raw.size()), std::nullopt) << "truncated";
}

TEST(PolicyWithScriptSources, AddsOrJoinsTheScriptDirective) {
  const std::array<std::string_view, 1> global{"'sha256-g'"};
  const std::array<std::string_view, 1> page{"'sha256-p'"};
  struct Case {
    std::string_view policy;
    std::string_view expected;
  };
  // The rows cover an appended directive, an empty policy, a trailing ';', a joined directive that
  // keeps its place and its own source, a capitalised name that already has 'self', and a longer
  // name that is not script-src.
  const Case cases[] = {
      {"default-src 'self'", "default-src 'self'; script-src 'self' 'sha256-g' 'sha256-p'"},
      {"", "script-src 'self' 'sha256-g' 'sha256-p'"},
      {"default-src 'self';", "default-src 'self'; script-src 'self' 'sha256-g' 'sha256-p'"},
      {"default-src 'self'; script-src https://cdn.example; img-src *",
       "default-src 'self'; script-src https://cdn.example 'self' 'sha256-g' 'sha256-p'; img-src *"},
      {"Script-Src 'self'", "Script-Src 'self' 'sha256-g' 'sha256-p'"},
      {"script-src-elem 'none'", "script-src-elem 'none'; script-src 'self' 'sha256-g' 'sha256-p'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(policy_with_script_sources(c.policy, global, page), c.expected) << c.policy;
  }
}

TEST(MediaType, ByContentSignatureThenExtension) {
  struct Case {
    std::string_view path;
    std::string content;
    std::string_view mime;
  };
  // The kOddSvg row checks that .svg skips sniffing; "/photo.bin" checks that a JPEG signature
  // wins over an unknown extension.
  const Case cases[] = {
      {"/a.html", "<!doctype html>", "text/html"},
      {"/a.js", "let a", "text/javascript"},
      {"/a.css", "a{}", "text/css"},
      {"/a.svg", "<svg/>", "image/svg+xml"},
      {"/a.svg", kOddSvg, "image/svg+xml"},
      {"/photo.bin", kJpeg, "image/jpeg"},
      {"/photo.jpg", kJpeg, "image/jpeg"},
      {"/a.json", "{}", "application/json"},
      {"/noext", "x", "application/octet-stream"},
      {"/dir.d/noext", "x", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(media_type_of(c.path, c.content), c.mime) << c.path;
}

TEST(PercentDecode, DecodesValidEscapesOnly) {
  EXPECT_EQ(percent_decode("/a%20b"), "/a b");
  EXPECT_EQ(percent_decode("%2Fx%2f"), "/x/");
  EXPECT_EQ(percent_decode("%"), "%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  // "%zz" is not an escape, so it is copied and decoding resumes at the next "%".
  EXPECT_EQ(percent_decode("%zz%41"), "%zzA");
  // Decoding works byte by byte; a multi-byte UTF-8 sequence comes out as its three raw bytes.
  EXPECT_EQ(percent_decode("%E2%82%AC"), "\xE2\x82\xAC");
}

}  // namespace
}  // namespace tavrenlok::config
