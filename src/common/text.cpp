// ICU-backed text helpers: see text.h.
#include "common/text.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <stdexcept>

namespace tavrenlok::text {
namespace {

// U8_NEXT yields a negative value for ill-formed bytes. The c >= 0 test counts those as
// non-white-space, so trimming stops there.
bool is_white_space(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

// Each byte is judged and encoded on its own, so a multi-byte UTF-8 character becomes several
// escapes. For example, é (C3 A9) becomes "%C3%A9".
std::string percent_encode(std::string_view s, bool (*keep)(unsigned char), bool space_as_plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (keep(c)) {
      out.push_back(static_cast<char>(c));
    } else if (space_as_plus && c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // The high nibble is written first and the low nibble second: 0x2F gives "%2F".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

bool is_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto length = static_cast<int64_t>(s.size());
  int64_t begin = 0;
  while (begin < length) {
    int64_t next = begin;
    UChar32 c;
    U8_NEXT(p, next, length, c);
    if (!is_white_space(c)) break;
    begin = next;
  }
  int64_t end = length;
  while (end > begin) {
    // Back up over at most three continuation bytes to the lead byte, then
    // decode forward: the code point must end exactly at `end`.
    int64_t start = end - 1;
    while (start > begin && end - start < 4 && U8_IS_TRAIL(p[start])) --start;
    int64_t next = start;
    UChar32 c;
    U8_NEXT(p, next, end, c);
    // If the lead byte found is stray or truncated, decoding ends before `end` and trimming stops,
    // which keeps ill-formed tails as they are.
    if (next != end || !is_white_space(c)) break;
    end = start;
  }
  return s.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

bool has_control_character(std::string_view s) {
  // In UTF-8, U+0080..U+009F are exactly the pairs C2 80..C2 9F.
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // C2 must have a following byte to count. A C2 at the very end of the string is ignored.
    if (c == 0xC2 && i + 1 < s.size()) {
      const auto d = static_cast<unsigned char>(s[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return true;
    }
  }
  return false;
}

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto length = static_cast<int64_t>(s.size());
  int64_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(p, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string lowercase_unicode(std::string_view s) {
  if (s.empty()) return {};
  // ICU takes int32_t lengths, so a longer input cannot be passed in.
  if (s.size() > static_cast<size_t>(INT32_MAX)) {
    throw std::length_error("text too long to lower-case");
  }
  // Root-locale map, opened once; lower-casing through a const map is thread-safe.
  static const UCaseMap* const map = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* m = ucasemap_open("", 0, &status);
    return U_SUCCESS(status) ? m : nullptr;
  }();
  if (map == nullptr) throw std::runtime_error("ICU case mapping unavailable");
  UErrorCode status = U_ZERO_ERROR;
  const auto length = static_cast<int32_t>(s.size());
  // The first attempt uses a buffer the size of the input, which holds the result whenever
  // lower-casing does not grow the text.
  std::string out(s.size(), '\0');
  int32_t needed = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()),
                                        s.data(), length, &status);
  // On overflow, ICU returns the length it needs, and the call is repeated with exactly that room.
  // For example, "ȺȺȺ" is 6 bytes but needs 9.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    out.resize(static_cast<size_t>(needed));
    needed = ucasemap_utf8ToLower(map, out.data(), needed, s.data(), length, &status);
  }
  if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
  // Shrinks the buffer to the bytes actually written, since lower-casing can also shorten the
  // text.
  out.resize(static_cast<size_t>(needed));
  return out;
}

std::string form_urlencode(std::string_view s) {
  return percent_encode(
      s,
      [](unsigned char c) { return is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_'; },
      true);
}

std::string percent_encode_component(std::string_view s) {
  return percent_encode(
      s,
      [](unsigned char c) { return is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; },
      false);
}

}  // namespace tavrenlok::text
