// The URL subset: see url.h.
#include "common/url.h"

#include <algorithm>

#include "common/text.h"

namespace tavrenlok::url {

namespace {

// Upper-case digits; encode_into indexes this table with a byte's high and low four bits.
constexpr char kHex[] = "0123456789ABCDEF";

bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Expects a byte that passed is_hex; any other byte falls through to the last line.
int hex_value(unsigned char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
// Only A-Z change, so UTF-8 bytes pass through untouched, which is how a non-ASCII host stays as
// written.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The standard's percent-encode sets, as predicates over one byte.
bool c0_control(unsigned char c) { return c < 0x20 || c > 0x7E; }
// The sets nest: query_set is extended by special_query_set and path_set, and path_set by
// userinfo_set.
bool fragment_set(unsigned char c) {
  return c0_control(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool query_set(unsigned char c) {
  return c0_control(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
// Special schemes also escape the apostrophe: "?q='" becomes "?q=%27".
bool special_query_set(unsigned char c) { return query_set(c) || c == '\''; }
bool path_set(unsigned char c) {
  return query_set(c) || c == '?' || c == '`' || c == '{' || c == '}';
}
bool userinfo_set(unsigned char c) {
  return path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' ||
         c == '\\' || c == ']' || c == '^' || c == '|';
}

// Each byte in the set becomes "%" and two upper-case hex digits, a space giving "%20"; a
// multi-byte character becomes several escapes. No set contains '%', so existing escapes pass
// through unchanged.
void encode_into(std::string& out, std::string_view s, bool (*set)(unsigned char)) {
  for (unsigned char c : s) {
    if (set(c)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

std::string encode(std::string_view s, bool (*set)(unsigned char)) {
  std::string out;
  out.reserve(s.size());
  encode_into(out, s, set);
  return out;
}

// "%" and two hex digits become one byte; anything else, such as "%zz" or a "%" too near the end,
// is copied as is. The result may be invalid UTF-8, so callers check or repair it.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // i + 2 < size guarantees both digit bytes exist before they are read.
    if (c == '%' && i + 2 < s.size() && is_hex(static_cast<unsigned char>(s[i + 1])) && is_hex(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(s[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(s[i + 2]))));
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// -1 marks a scheme without a default port; no parsed port equals it, so a non-special URL keeps
// any port it gives.
int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}

// The special schemes are http, https, ws, wss, ftp and file.
bool is_special_scheme(std::string_view scheme) {
  return default_port(scheme) >= 0 || scheme == "file";
}

bool forbidden_host_byte(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' ||
         c == ':' || c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' ||
         c == ']' || c == '^' || c == '|';
}

// Applied after percent-decoding; refusing '%' here means "%2541" decodes to "%41" and is rejected
// rather than decoded a second time.
bool forbidden_domain_byte(unsigned char c) {
  return forbidden_host_byte(c) || (c > 0 && c < 0x20) || c == '%' || c == 0x7F;
}

// Accepts any non-empty run of hex digits, colons and dots, lower-cased and bracketed again: "::1"
// gives "[::1]".
std::optional<std::string> parse_ipv6(std::string_view inner) {
  if (inner.empty()) return std::nullopt;
  std::string out;
  for (char c : inner) {
    const auto u = static_cast<unsigned char>(c);
    if (!is_hex(u) && c != ':' && c != '.') return std::nullopt;
    out.push_back(ascii_lower(c));
  }
  return "[" + out + "]";
}

// A non-special host is only screened and C0-encoded; a special one is percent-decoded, checked as
// UTF-8, screened for forbidden bytes and ASCII lower-cased, so "exa mple.com" fails on its space.
std::optional<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    // "[" alone fails here; "[]" reaches parse_ipv6 with empty text and fails there.
    if (input.back() != ']') return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    for (unsigned char c : input)
      if (forbidden_host_byte(c)) return std::nullopt;
    return encode(input, c0_control);
  }
  std::string domain = percent_decode(input);
  // The input was repaired earlier, but decoding "%FF" can make new invalid bytes.
  if (!text::is_valid_utf8(domain)) return std::nullopt;
  for (char& c : domain) {
    if (forbidden_domain_byte(static_cast<unsigned char>(c))) return std::nullopt;
    c = ascii_lower(c);
  }
  return domain;
}

// A backslash separates only in special schemes, so "https:\\example.com\a" reads like forward
// slashes.
bool is_separator(char c, bool special) { return c == '/' || (special && c == '\\'); }

// Dot segments count in literal or percent-encoded form, either case of "e"; double_dot accepts
// "..", ".%2e", "%2e." and "%2e%2e" by their lengths of 2, 4, 4 and 6.
bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool double_dot(std::string_view s) {
  if (s == "..") return true;
  if (s.size() == 4 && s.front() == '.') return single_dot(s.substr(1));
  if (s.size() == 4 && s.back() == '.') return single_dot(s.substr(0, 3));
  if (s.size() == 6) return single_dot(s.substr(0, 3)) && single_dot(s.substr(3));
  return false;
}

// A hierarchical path: `rest` begins with a separator or is empty.
std::string parse_path(std::string_view rest, bool special) {
  // The path's segments in order, after dot handling.
  std::vector<std::string> segments;
  size_t i = 0;
  if (rest.empty()) {
    if (!special) return "";
  } else {
    // The caller passes text that starts with a separator when not empty, so index 0 is skipped.
    i = 1;  // the leading separator
  }
  std::string buffer;
  for (;; ++i) {
    const bool end = i >= rest.size();
    if (end || is_separator(rest[i], special)) {
      // ".." removes the previous segment, and at the end adds an empty one so the path keeps its
      // trailing slash: "/a/./b/../c" gives "/a/c", and "/a/.." gives "/".
      if (double_dot(buffer)) {
        if (!segments.empty()) segments.pop_back();
        if (end) segments.emplace_back();
      } else if (single_dot(buffer)) {
        if (end) segments.emplace_back();
      } else {
        segments.push_back(std::move(buffer));
      }
      buffer.clear();
      if (end) break;
    } else {
      // Encoding byte by byte before the dot checks means they see "%2e" as written.
      encode_into(buffer, rest.substr(i, 1), path_set);
    }
  }
  std::string out;
  // Each segment is prefixed with "/", so no segments give "" and one empty segment gives "/".
  for (const auto& s : segments) out += "/" + s;
  return out;
}

}  // namespace

bool Url::special() const { return is_special_scheme(scheme); }

std::string Url::serialize() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (path.starts_with("//")) {
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<Url> parse(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go, and so do tabs and
  // newlines anywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  // Tabs and newlines anywhere are dropped: "ex\tam\nple.com" reads as "example.com".
  std::string cleaned;
  cleaned.reserve(raw.size());
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
  // Repaired before any splitting, so every later field starts from valid UTF-8.
  const std::string input = repair_utf8(cleaned);
  std::string_view s = input;

  Url url;
  size_t colon = 0;
  if (s.empty() || !is_alpha(static_cast<unsigned char>(s[0]))) return std::nullopt;
  while (colon < s.size() && s[colon] != ':') {
    const auto c = static_cast<unsigned char>(s[colon]);
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    ++colon;
  }
  // No colon means no scheme, so "example.com/path" is not a URL.
  if (colon == s.size()) return std::nullopt;
  for (char c : s.substr(0, colon)) url.scheme.push_back(ascii_lower(c));
  s.remove_prefix(colon + 1);
  const bool special = url.special();

  // The fragment and the query come off the end first.
  if (auto hash = s.find('#'); hash != std::string_view::npos) {
    // The fragment splits at the first '#', then the query at the first '?' of what remains, so a
    // '?' inside the fragment is not a query.
    url.fragment = encode(s.substr(hash + 1), fragment_set);
    s = s.substr(0, hash);
  }
  if (auto q = s.find('?'); q != std::string_view::npos) {
    url.query = encode(s.substr(q + 1), special ? special_query_set : query_set);
    s = s.substr(0, q);
  }

  bool has_authority = false;
  // A file URL has an authority only with exactly two leading separators; otherwise its host is
  // empty and the rest is the path.
  if (url.scheme == "file") {
    size_t slashes = 0;
    while (slashes < s.size() && slashes < 2 && is_separator(s[slashes], true)) ++slashes;
    if (slashes == 2) {
      has_authority = true;
      s.remove_prefix(2);
    } else {
      url.host = "";
    }
  } else if (special) {
    while (!s.empty() && is_separator(s.front(), true)) s.remove_prefix(1);
    // Special schemes skip any run of separators, even none, so "https:example.com/x" still has a
    // host.
    has_authority = true;
  } else if (s.starts_with("//")) {
    s.remove_prefix(2);
    has_authority = true;
  }

  if (has_authority) {
    // The authority ends at the first separator; '?' and '#' are already gone.
    size_t end = 0;
    while (end < s.size() && !is_separator(s[end], special)) ++end;
    std::string_view authority = s.substr(0, end);
    s.remove_prefix(end);
    // The last '@' splits, so earlier ones stay in the userinfo and are escaped; the username ends
    // at the first ':'.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      authority.remove_prefix(at + 1);
      auto sep = userinfo.find(':');
      url.username = encode(userinfo.substr(0, sep), userinfo_set);
      if (sep != std::string_view::npos)
        url.password = encode(userinfo.substr(sep + 1), userinfo_set);
      // "user@" with nothing after it is refused.
      if (authority.empty()) return std::nullopt;
    }
    std::string_view host_text = authority;
    std::optional<std::string_view> port_text;
    // Only a ':' after the last ']' starts a port, so "[::1]:80" splits at the final colon while
    // the IPv6 colons stay in the host.
    size_t bracket = authority.rfind(']');
    size_t port_colon = authority.rfind(':');
    if (port_colon != std::string_view::npos &&
        (bracket == std::string_view::npos || port_colon > bracket)) {
      host_text = authority.substr(0, port_colon);
      port_text = authority.substr(port_colon + 1);
    }
    if (host_text.empty()) {
      if (special && url.scheme != "file") return std::nullopt;
      if (port_text || !url.username.empty() || !url.password.empty()) return std::nullopt;
      url.host = "";
    } else {
      auto host = parse_host(host_text, special);
      if (!host) return std::nullopt;
      if (url.scheme == "file" && *host == "localhost") host = "";
      url.host = std::move(*host);
    }
    // An empty port ("host:") leaves the port absent. The bound is checked after each digit, so
    // "99999" fails at its fifth digit and the value never overflows; "12a" fails on the letter.
    if (port_text && !port_text->empty()) {
      long value = 0;
      for (char c : *port_text) {
        if (!is_digit(static_cast<unsigned char>(c))) return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > 65535) return std::nullopt;
      }
      // A default port is dropped: ":443" with https leaves port absent.
      if (value != default_port(url.scheme)) url.port = static_cast<int>(value);
    }
    url.path = parse_path(s, special);
  } else if (special || s.starts_with("/")) {
    url.path = parse_path(s, special);
  } else {
    // An opaque path gets no dot handling, only C0 and non-ASCII escaping: "tavrenlok:all" keeps
    // "all".
    url.path = encode(s, c0_control);  // an opaque path
  }
  return url;
}

std::string repair_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // Bytes 80-C1 and F5-FF never start a sequence, so each becomes one U+FFFD on its own.
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      // The narrowed second-byte ranges shut out overlong forms (E0 80-9F, F0 80-8F), surrogates
      // (ED A0-BF) and values above U+10FFFF (F4 90-BF).
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    size_t j = i + 1;
    size_t got = 0;
    while (got < need && j < n) {
      const unsigned char d = p[j];
      if (d < lo || d > hi) break;
      // Only the second byte has a narrowed range; later ones go back to 80-BF.
      lo = 0x80;
      hi = 0xBF;
      ++j;
      ++got;
    }
    if (got == need) {
      out.append(s.substr(i, j - i));
    } else {
      // The byte that stopped the run is not consumed and is read again as a new start:
      // "\xED\xA0\x80" gives three replacements, since A0 is outside ED's range and neither A0 nor
      // 80 can lead.
      out += "\xEF\xBF\xBD";  // the maximal ill-formed part becomes one U+FFFD
    }
    i = j;
  }
  return out;
}

// The loop runs while start <= size so the piece after the last '&' is read; empty pieces from
// "&&" or an empty query are skipped.
QueryPairs query_pairs(std::string_view query) {
  QueryPairs pairs;
  size_t start = 0;
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view piece = query.substr(start, amp - start);
    if (!piece.empty()) {
      auto eq = piece.find('=');
      std::string name(piece.substr(0, eq));
      std::string value(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
      // '+' becomes a space before decoding, so "%2B" survives as a plus: "%41+%2B" gives "A +".
      std::replace(name.begin(), name.end(), '+', ' ');
      std::replace(value.begin(), value.end(), '+', ' ');
      pairs.emplace_back(repair_utf8(percent_decode(name)), repair_utf8(percent_decode(value)));
    }
    // When no '&' remains, amp is the size and start passes it, ending the loop.
    start = amp + 1;
  }
  return pairs;
}

QueryPairs query_pairs(const Url& url) {
  if (!url.query) return {};
  return query_pairs(*url.query);
}

// Returns on the first match, so later pairs with the same name are ignored.
std::optional<std::string> query_param(const Url& url, std::string_view name) {
  for (auto& [k, v] : query_pairs(url))
    if (k == name) return v;
  return std::nullopt;
}

std::string serialize_pairs(const QueryPairs& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    // '=' is always written, so an empty value gives "x="; that also keeps out non-empty before
    // the second pair.
    if (!out.empty()) out.push_back('&');
    out += text::form_urlencode(k);
    out.push_back('=');
    out += text::form_urlencode(v);
  }
  return out;
}

}  // namespace tavrenlok::url
