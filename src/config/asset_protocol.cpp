// Answers of the asset protocol over the embedded table. Stateless;
// thread-safe.
#include "config/asset_protocol.h"

#include <array>
#include <utility>

namespace tavrenlok::config {

namespace {

// Value 0 to 15 of one hex digit in either case, or -1 for any other character, which
// percent_decode treats as "not an escape".
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

// Text after the last dot of the final path segment, without the dot; empty when that segment has
// no dot, so "/dir.d/noext" yields "" rather than "d/noext".
std::string_view extension_of(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return name.substr(dot + 1);
}

// True when content begins with every byte of signature; shorter content never matches. Bytes are
// compared as unsigned, so values above 0x7F match whatever the signedness of char.
bool starts_with_bytes(std::string_view content, std::initializer_list<unsigned char> signature) {
  if (content.size() < signature.size()) return false;
  std::size_t i = 0;
  for (unsigned char b : signature) {
    if (static_cast<unsigned char>(content[i++]) != b) return false;
  }
  return true;
}

// Empty view when s is empty or all whitespace.
std::string_view trim_ascii(std::string_view s) {
  const std::string_view ws = " \t\r\n\f";
  std::size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// Compares only the directive's first word, lower-casing its ASCII capitals, with name, which must
// be given in lower case; "Script-Src" matches "script-src", but "script-src-elem" does not
// because its length differs.
bool directive_named(std::string_view directive, std::string_view name) {
  std::string_view d = trim_ascii(directive);
  std::size_t end = d.find_first_of(" \t\r\n\f");
  std::string_view head = end == std::string_view::npos ? d : d.substr(0, end);
  if (head.size() != name.size()) return false;
  for (std::size_t i = 0; i < head.size(); ++i) {
    char c = head[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
}

void append_sources(std::string& out, std::span<const std::string_view> sources) {
  for (std::string_view s : sources) {
    out += ' ';
    out += s;
  }
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two characters after the "%", so a "%4" at the end or a "%zz" is copied
    // unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // E.g. "%41" gives 4 * 16 + 1 = 65, 'A'; i then skips both digits.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string media_type_of(std::string_view path, std::string_view content) {
  std::string_view ext = extension_of(path);
  // SVG is text and may begin with any bytes, so sniffing is skipped for it and its extension
  // decides.
  if (ext != "svg") {
    if (starts_with_bytes(content, {0xFF, 0xD8, 0xFF})) return "image/jpeg";
    if (starts_with_bytes(content, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return "image/png";
    if (starts_with_bytes(content, {'G', 'I', 'F', '8'})) return "image/gif";
    // RIFF containers carry their format tag at bytes 8 to 11, hence the 12-byte minimum before
    // the substr.
    if (content.size() >= 12 && starts_with_bytes(content, {'R', 'I', 'F', 'F'}) &&
        content.substr(8, 4) == "WEBP")
      return "image/webp";
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kByExtension{{
      {"html", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"svg", "image/svg+xml"},
      {"json", "application/json"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"png", "image/png"},
      {"woff2", "font/woff2"},
      {"wasm", "application/wasm"},
      {"txt", "text/plain"},
  }};
  // The extension match is exact and case-sensitive; unknown or empty extensions fall through to
  // octet-stream.
  for (const auto& [known, type] : kByExtension) {
    if (ext == known) return std::string(type);
  }
  return "application/octet-stream";
}

std::string policy_with_script_sources(std::string_view policy,
                                       std::span<const std::string_view> global_hashes,
                                       std::span<const std::string_view> page_hashes) {
  std::string out;
  bool merged = false;
  std::size_t start = 0;
  // "<=" also visits the empty directive after a trailing ';' (or the single empty one of an empty
  // policy), so every separator of the input is kept: "default-src 'self';" yields "default-src
  // 'self'" and then "", which rebuilds "default-src 'self';".
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view directive = policy.substr(start, end - start);
    if (start > 0) out += ';';
    out += directive;
    // Only the first script-src directive takes the sources; any later one is copied unchanged.
    if (!merged && directive_named(directive, "script-src")) {
      // Keep the policy's own sources and add what this page needs.
      if (directive.find("'self'") == std::string_view::npos) out += " 'self'";
      append_sources(out, global_hashes);
      append_sources(out, page_hashes);
      merged = true;
    }
    start = end + 1;
  }
  if (!merged) {
    std::string_view trimmed = trim_ascii(policy);
    // Separator: nothing for an empty or blank policy, " " after a trailing ';', "; " otherwise,
    // so "default-src 'self';" and "default-src 'self'" both become "default-src 'self';
    // script-src ...".
    if (!trimmed.empty()) out += trimmed.back() == ';' ? " " : "; ";
    out += "script-src 'self'";
    append_sources(out, global_hashes);
    append_sources(out, page_hashes);
  }
  return out;
}

Result<AssetResponse> answer_asset_request(const EmbeddedAssetTable& table, std::string_view request_path,
                                           std::string_view policy) {
  std::string path = percent_decode(request_path);
  // Only one leading "/" is removed.
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";

  // E.g. "docs/" tries "docs/", "docs/.html" and "docs//index.html", then lands on "index.html"; a
  // path still carrying a query also misses and gets the page.
  const std::array<std::string, 4> candidates{path, path + ".html", path + "/index.html", "index.html"};
  const EmbeddedAssetEntry* entry = nullptr;
  for (const std::string& candidate : candidates) {
    entry = table.find(candidate);
    if (entry) break;
  }
  // Reached only when even "index.html" is absent from the table.
  if (!entry) return fail("The embedded interface has no index.html");

  std::optional<std::string> body = table.decompress(*entry);
  if (!body) return fail("Embedded asset " + std::string(entry->path) + " is damaged");

  AssetResponse response;
  response.path = std::string(entry->path);
  response.mime_type = media_type_of(entry->path, *body);
  // Every HTML answer gets the header, the fallback page included; it carries the global hashes
  // plus those recorded for this entry's path.
  if (ends_with(entry->path, ".html")) {
    response.content_security_policy = policy_with_script_sources(
        policy, table.global_script_hashes(), table.script_hashes_of_page(entry->path));
  }
  response.body = std::move(*body);
  return response;
}

}  // namespace tavrenlok::config
