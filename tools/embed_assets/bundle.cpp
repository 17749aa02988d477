// Build-time assembly of the embedded asset table. Single-threaded.
#include "bundle.h"

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tavrenlok::embed {

namespace {

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read " + file.string());
  return std::move(ss).str();
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool matches_ci(std::string_view text, std::size_t at, std::string_view word) {
  if (at > text.size() || text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(text[at + i]) != word[i]) return false;
  }
  return true;
}

std::size_t find_ci(std::string_view text, std::size_t from, std::string_view word) {
  for (std::size_t i = from; i + word.size() <= text.size(); ++i) {
    if (matches_ci(text, i, word)) return i;
  }
  return std::string_view::npos;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Scans the attributes of a start tag from `pos` (just past the tag name).
// Sets `end` to the index of the closing '>' and reports whether a src
// attribute is present. Quoted values may hold '>'.
bool scan_attributes(std::string_view html, std::size_t pos, std::size_t& end, bool& has_src) {
  has_src = false;
  while (pos < html.size()) {
    char c = html[pos];
    if (c == '>') {
      end = pos;
      return true;
    }
    if (is_space(c) || c == '/') {
      ++pos;
      continue;
    }
    std::size_t name_start = pos;
    while (pos < html.size() && !is_space(html[pos]) && html[pos] != '=' && html[pos] != '>' && html[pos] != '/')
      ++pos;
    std::string name;
    for (std::size_t i = name_start; i < pos; ++i) name.push_back(lower(html[i]));
    if (name == "src") has_src = true;
    while (pos < html.size() && is_space(html[pos])) ++pos;
    if (pos < html.size() && html[pos] == '=') {
      ++pos;
      while (pos < html.size() && is_space(html[pos])) ++pos;
      if (pos < html.size() && (html[pos] == '"' || html[pos] == '\'')) {
        std::size_t close = html.find(html[pos], pos + 1);
        if (close == std::string_view::npos) return false;
        pos = close + 1;
      } else {
        while (pos < html.size() && !is_space(html[pos]) && html[pos] != '>') ++pos;
      }
    }
  }
  return false;
}

}  // namespace

std::string csp_hash(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded), digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(encoded, static_cast<std::size_t>(n)) + "'";
}

std::vector<std::string_view> inline_scripts(std::string_view html) {
  std::vector<std::string_view> scripts;
  std::size_t pos = 0;
  while (pos < html.size()) {
    std::size_t lt = html.find('<', pos);
    if (lt == std::string_view::npos) break;
    if (html.compare(lt, 4, "<!--") == 0) {
      std::size_t close = html.find("-->", lt + 4);
      if (close == std::string_view::npos) break;
      pos = close + 3;
      continue;
    }
    constexpr std::string_view kOpen = "<script";
    std::size_t after = lt + kOpen.size();
    if (!matches_ci(html, lt, kOpen) || after >= html.size() ||
        !(is_space(html[after]) || html[after] == '>' || html[after] == '/')) {
      pos = lt + 1;
      continue;
    }
    std::size_t tag_end = 0;
    bool has_src = false;
    if (!scan_attributes(html, after, tag_end, has_src)) break;
    std::size_t body = tag_end + 1;
    std::size_t close = find_ci(html, body, "</script");
    if (close == std::string_view::npos) break;
    if (!has_src) scripts.push_back(html.substr(body, close - body));
    pos = close + 8;
  }
  return scripts;
}

std::string brotli_compress(std::string_view bytes) {
  std::size_t capacity = BrotliEncoderMaxCompressedSize(bytes.size());
  if (capacity == 0) capacity = bytes.size() + 1024;  // the bound is unknown only for huge inputs
  std::string out(capacity, '\0');
  std::size_t written = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &written,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    throw std::runtime_error("Brotli compression failed");
  out.resize(written);
  return out;
}

Bundle build_bundle(const std::filesystem::path& dist) {
  namespace fs = std::filesystem;
  if (!fs::is_directory(dist)) throw std::runtime_error("not a folder: " + dist.string());

  std::vector<std::pair<std::string, fs::path>> found;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    found.emplace_back("/" + fs::relative(entry.path(), dist).generic_string(), entry.path());
  }
  std::sort(found.begin(), found.end());

  Bundle bundle;
  for (const auto& [path, file] : found) {
    std::string raw = read_file(file);
    std::string stream = brotli_compress(raw);
    bundle.files.push_back(BundledFile{path, bundle.blob.size(), stream.size(), raw.size()});
    bundle.blob += stream;
    if (path.ends_with(".js")) bundle.global_script_hashes.push_back(csp_hash(raw));
    if (path.ends_with(".html")) {
      std::vector<std::string> hashes;
      for (std::string_view script : inline_scripts(raw)) hashes.push_back(csp_hash(script));
      if (!hashes.empty()) bundle.page_script_hashes.emplace(path, std::move(hashes));
    }
  }
  bool has_page = std::any_of(bundle.files.begin(), bundle.files.end(),
                              [](const BundledFile& f) { return f.path == "/index.html"; });
  if (!has_page) throw std::runtime_error("no index.html in " + dist.string());
  return bundle;
}

std::string cpp_string_literal(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c >= 0x7F || c == '?') {
      // Octal escapes are at most three digits, so a following digit can
      // never join them; '?' is escaped to rule out trigraphs.
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

std::string generated_source(const Bundle& bundle, const std::filesystem::path& blob_path) {
  std::string gas_path;
  for (char c : blob_path.string()) {
    if (c == '"' || c == '\\') gas_path += '\\';
    gas_path += c;
  }
  std::ostringstream src;
  src << "// Generated by embed_assets from the web interface's build output. Do not edit.\n"
         "// The embedded asset table over a blob that the assembler includes whole.\n"
         "// Immutable; thread-safe.\n"
         "#include <span>\n#include <string_view>\n\n#include \"config/assets.h\"\n\n";
  std::string asm_text = ".pushsection .rodata.tavrenlok_web_assets,\"a\",%progbits\n"
                         ".balign 16\n"
                         ".globl tavrenlok_web_assets_blob\n"
                         ".hidden tavrenlok_web_assets_blob\n"
                         ".type tavrenlok_web_assets_blob, %object\n"
                         "tavrenlok_web_assets_blob:\n"
                         ".incbin \"" + gas_path + "\"\n"
                         ".size tavrenlok_web_assets_blob, . - tavrenlok_web_assets_blob\n"
                         ".byte 0\n"
                         ".popsection\n";
  src << "__asm__(" << cpp_string_literal(asm_text) << ");\n\n";
  src << "extern \"C\" const unsigned char tavrenlok_web_assets_blob[];\n\n";
  src << "namespace tavrenlok::config {\n\nnamespace {\n\n";
  src << "constexpr std::size_t kBlobSize = " << bundle.blob.size() << ";\n\n";
  src << "constexpr EmbeddedAssetEntry kEntries[] = {\n";
  for (const BundledFile& f : bundle.files) {
    src << "    {" << cpp_string_literal(f.path) << ", " << f.offset << ", " << f.size << ", " << f.raw_size
        << "},\n";
  }
  src << "};\n\n";

  auto write_list = [&src](std::string_view name, const std::vector<std::string>& items) {
    if (items.empty()) {
      src << "constexpr std::span<const std::string_view> " << name << "{};\n";
      return;
    }
    src << "constexpr std::string_view " << name << "[] = {\n";
    for (const std::string& item : items) src << "    " << cpp_string_literal(item) << ",\n";
    src << "};\n";
  };
  write_list("kGlobalScriptHashes", bundle.global_script_hashes);
  std::size_t page_index = 0;
  for (const auto& [path, hashes] : bundle.page_script_hashes) {
    write_list("kPageHashes" + std::to_string(page_index++), hashes);
  }
  if (bundle.page_script_hashes.empty()) {
    src << "constexpr std::span<const PageScriptHashes> kPages{};\n";
  } else {
    src << "constexpr PageScriptHashes kPages[] = {\n";
    page_index = 0;
    for (const auto& [path, hashes] : bundle.page_script_hashes) {
      src << "    {" << cpp_string_literal(path) << ", kPageHashes" << page_index++ << "},\n";
    }
    src << "};\n";
  }
  src << "\n}  // namespace\n\n";
  src << "const EmbeddedAssetTable& embedded_asset_table() {\n"
         "  static const EmbeddedAssetTable table(std::span<const unsigned char>(tavrenlok_web_assets_blob, "
         "kBlobSize),\n"
         "                                        kEntries, kGlobalScriptHashes, kPages);\n"
         "  return table;\n"
         "}\n\n"
         "}  // namespace tavrenlok::config\n";
  return std::move(src).str();
}

}  // namespace tavrenlok::embed
