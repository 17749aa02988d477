// Tests over the real embedded table built from web/: every entry
// decompresses, the stored script hashes equal hashes recomputed here, the
// page's policy header carries exactly those hashes, and every file the
// page refers to is in the table.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <set>

#include "config/app_context.h"
#include "config/asset_protocol.h"
#include "config/assets.h"

namespace tavrenlok::config {
namespace {

// Forms a source as the policy header carries it: the SHA-256 digest, Base64-encoded and wrapped
// in "'sha256-" and "'". The 32 digest bytes encode to 44 characters, so every result is 8 + 44 +
// 1 = 53 characters long. The 64-byte buffer also holds the terminator that EVP_EncodeBlock
// writes.
std::string sha256_source(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  char encoded[64];
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded), digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(encoded, static_cast<std::size_t>(n)) + "'";
}

// value() throws when /index.html is missing or does not decompress, so any test that uses the
// page stops there.
std::string page() { return embedded_asset_table().lookup("/index.html").value(); }

// Inline blocks are written as a bare "<script>" in web/index.html; module
// scripts that the bundler emits always carry attributes.
std::vector<std::string> bare_inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  // Each search resumes at the previous block's closing tag. A tag with attributes, such as a
  // module script, never matches the bare "<script>".
  for (std::size_t pos = html.find("<script>"); pos != std::string::npos; pos = html.find("<script>", pos)) {
    // 8 is the length of "<script>", so pos lands on the block's first byte;
    // "<script>a()</script>" yields "a()".
    pos += 8;
    std::size_t end = html.find("</script>", pos);
    // A block without a closing tag ends the scan instead of taking the rest of the page.
    if (end == std::string::npos) break;
    out.push_back(html.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

// The values of every src="/…" and href="/…" attribute.
std::vector<std::string> local_references(const std::string& html) {
  std::vector<std::string> out;
  // The leading space keeps attributes such as data-src from matching. All src values are
  // collected before any href value.
  for (std::string_view attribute : {" src=\"/", " href=\"/"}) {
    for (std::size_t pos = html.find(attribute); pos != std::string::npos; pos = html.find(attribute, pos)) {
      // Stepping one short of the pattern's length keeps the slash: ' src="/a.js"' yields "/a.js".
      pos += attribute.size() - 1;
      std::size_t end = html.find('"', pos);
      if (end == std::string::npos) break;
      out.push_back(html.substr(pos, end - pos));
      pos = end;
    }
  }
  return out;
}

TEST(EmbeddedAssets, EveryEntryDecompressesToItsSize) {
  const EmbeddedAssetTable& t = embedded_asset_table();
  ASSERT_FALSE(t.entries().empty());
  // Because entries() is sorted by path, the running sum demands that the streams lie in the blob
  // in path order, with no gap or overlap.
  std::size_t expected_offset = 0;
  for (const EmbeddedAssetEntry& e : t.entries()) {
    SCOPED_TRACE(std::string(e.path));
    EXPECT_TRUE(e.path.starts_with("/"));
    EXPECT_FALSE(e.path.ends_with("/"));
    EXPECT_EQ(e.offset, expected_offset) << "streams lie back to back in path order";
    expected_offset += e.size;
    std::optional<std::string> raw = t.decompress(e);
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(raw->size(), e.raw_size);
  }
  for (std::string_view required : {"/index.html", "/favicon.svg", "/service-worker.js"})
    EXPECT_NE(t.find(required), nullptr) << required;
}

TEST(EmbeddedAssets, StoredScriptHashesEqualRecomputedOnes) {
  const EmbeddedAssetTable& t = embedded_asset_table();
  // Multisets keep counts, so two script files with identical bytes must appear as two equal
  // stored hashes.
  std::multiset<std::string> recomputed;
  for (const EmbeddedAssetEntry& e : t.entries()) {
    if (e.path.ends_with(".js")) recomputed.insert(sha256_source(t.decompress(e).value()));
  }
  std::multiset<std::string> stored(t.global_script_hashes().begin(), t.global_script_hashes().end());
  EXPECT_EQ(stored, recomputed);
  for (const std::string& h : stored) EXPECT_EQ(h.size(), 53u) << h;

  std::vector<std::string> inline_blocks = bare_inline_scripts(page());
  // web/index.html is expected to hold exactly two bare inline blocks, each hashed as the exact
  // text between its tags.
  ASSERT_EQ(inline_blocks.size(), 2u);
  std::multiset<std::string> page_recomputed;
  for (const std::string& block : inline_blocks) page_recomputed.insert(sha256_source(block));
  std::span<const std::string_view> page_hashes = t.script_hashes_of_page("/index.html");
  EXPECT_EQ(std::multiset<std::string>(page_hashes.begin(), page_hashes.end()), page_recomputed);
}

TEST(EmbeddedAssets, PagePolicyListsSelfAndEveryScriptHash) {
  const EmbeddedAssetTable& t = embedded_asset_table();
  AppContext ctx = generate_app_context();
  // The request is for "/", yet the expected hashes include those of /index.html, so the answer
  // for "/" must carry that page's policy.
  Result<AssetResponse> r = answer_asset_request(t, "/", ctx.security.content_security_policy);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  ASSERT_TRUE(r->content_security_policy.has_value());
  const std::string& header = *r->content_security_policy;
  ASSERT_TRUE(header.starts_with(ctx.security.content_security_policy + "; script-src 'self' "));

  // Skipping the base policy and its "; " leaves "script-src 'self' …", which is then split on
  // single spaces.
  std::string directive = header.substr(ctx.security.content_security_policy.size() + 2);
  std::vector<std::string> sources;
  // A doubled space yields an empty source, which then fails the comparison. A trailing space adds
  // nothing, since the loop ends at the end of the text.
  for (std::size_t pos = 0; pos < directive.size();) {
    std::size_t space = directive.find(' ', pos);
    if (space == std::string::npos) space = directive.size();
    sources.push_back(directive.substr(pos, space - pos));
    pos = space + 1;
  }
  ASSERT_GE(sources.size(), 2u);
  EXPECT_EQ(sources[0], "script-src");
  EXPECT_EQ(sources[1], "'self'");
  std::multiset<std::string> hashes(sources.begin() + 2, sources.end());
  std::multiset<std::string> expected(t.global_script_hashes().begin(), t.global_script_hashes().end());
  for (std::string_view h : t.script_hashes_of_page("/index.html")) expected.insert(std::string(h));
  EXPECT_EQ(hashes, expected);
  // Together with the multiset check, this count ties the page's share to exactly its two inline
  // blocks.
  EXPECT_EQ(hashes.size(), t.global_script_hashes().size() + 2);

  // Scripts and the icon carry no policy of their own.
  for (const EmbeddedAssetEntry& e : t.entries()) {
    // HTML pages are skipped. Every other entry must be answered under its own path and with no
    // policy.
    if (e.path.ends_with(".html")) continue;
    Result<AssetResponse> other = answer_asset_request(t, e.path, ctx.security.content_security_policy);
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->path, e.path);
    EXPECT_FALSE(other->content_security_policy.has_value()) << e.path;
  }
}

TEST(EmbeddedAssets, PageDeclaresWhatTheWindowsRelyOn) {
  std::string html = page();
  EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(html.find("<title>Tavrenlok</title>"), std::string::npos);
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_NE(html.find("href=\"/favicon.svg\""), std::string::npos);
  EXPECT_NE(html.find("ResizeObserver loop completed with undelivered notifications"), std::string::npos);
  EXPECT_NE(html.find("__boot_error"), std::string::npos);

  // Every file the page names is in the same table, so the page and its
  // modules come from one build of the interface.
  const EmbeddedAssetTable& t = embedded_asset_table();
  std::vector<std::string> refs = local_references(html);
  // The entry module is recognised by its "/assets/index-…js" name.
  bool module_entry = false;
  for (const std::string& path : refs) {
    EXPECT_NE(t.find(path), nullptr) << path;
    module_entry = module_entry || (path.starts_with("/assets/index-") && path.ends_with(".js"));
  }
  // At least three local references are expected, the icon among them as checked above.
  EXPECT_GE(refs.size(), 3u);
  EXPECT_TRUE(module_entry);
  // The inline scripts come before the entry module.
  EXPECT_LT(html.rfind("</script>", html.find("type=\"module\"")), html.find("type=\"module\""));
}

}  // namespace
}  // namespace tavrenlok::config
