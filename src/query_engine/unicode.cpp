// Unicode helpers: see unicode.h.
#include "query_engine/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "common/text.h"

namespace tavrenlok::query_engine::unicode {

// Precondition: pos < s.size(). The lead byte sets the number of continuation bytes and the
// smallest value that length may encode; for example C3 A9 gives need 1, c = 0x03, then (0x03 <<
// 6) | 0x29 = 0xE9, and pos advances by 2.
char32_t next_code_point(std::string_view s, size_t& pos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  size_t need;
  char32_t c;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    need = 1, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    need = 2, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    need = 3, c = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return 0xFFFD;
  }
  // A sequence cut off by the end of the text gives U+FFFD; advancing by one lets the next bytes
  // be read as starts of their own.
  if (pos + need >= s.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (size_t i = 1; i <= need; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3F);
  }
  // Rejects overlong forms (C0 80 decodes to 0, below the minimum 0x80), values above U+10FFFF and
  // UTF-16 surrogates.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += need + 1;
  return c;
}

// Inverse of next_code_point: one to four bytes, chosen by the size of c.
void append_utf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_white_space(char32_t c) {
  // ASCII White_Space is the space plus the controls 0x09 to 0x0D.
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  int8_t t = u_charType(static_cast<UChar32>(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

namespace {

// Encodes c as one or two UTF-16 units, lets the ICU function map them with the root locale into
// at most 8 units, and decodes the result back to UTF-8; on any ICU error the character is
// appended unchanged.
template <typename Fn>
void map_one(char32_t c, std::string& out, Fn fn) {
  UChar src[2];
  int32_t n = 0;
  U16_APPEND_UNSAFE(src, n, static_cast<UChar32>(c));
  UChar dst[8];
  UErrorCode err = U_ZERO_ERROR;
  int32_t m = fn(dst, 8, src, n, "", &err);
  if (U_FAILURE(err) || m > 8) {
    append_utf8(c, out);
    return;
  }
  for (int32_t i = 0; i < m;) {
    UChar32 cp;
    U16_NEXT_UNSAFE(dst, i, cp);
    append_utf8(static_cast<char32_t>(cp), out);
  }
}

}  // namespace

void append_lower(char32_t c, std::string& out) {
  if (c < 0x80) {
    // Adding 32 moves 'A' (0x41) to 'a' (0x61); other ASCII bytes pass through.
    out.push_back(static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c));
    return;
  }
  map_one(c, out, u_strToLower);
}

void append_upper(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>((c >= 'a' && c <= 'z') ? c - 32 : c));
    return;
  }
  map_one(c, out, u_strToUpper);
}

// Non-ASCII text goes to the whole-text lowercaser, since a per-character mapping cannot see
// neighbouring characters.
std::string lower(std::string_view s) {
  if (is_ascii(s)) {
    std::string out(s);
    for (char& ch : out)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
    return out;
  }
  return text::lowercase_unicode(s);
}

// ASCII White_Space is stripped byte by byte; the Unicode trimmer runs only when an end byte is
// non-ASCII, because only then can a non-ASCII White_Space character sit at an end.
std::string_view trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) < 0x80 &&
         is_white_space(static_cast<unsigned char>(s[b])))
    ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) < 0x80 &&
         is_white_space(static_cast<unsigned char>(s[e - 1])))
    --e;
  s = s.substr(b, e - b);
  if (!s.empty() && (static_cast<unsigned char>(s.front()) >= 0x80 ||
                     static_cast<unsigned char>(s.back()) >= 0x80))
    return text::trim_unicode_whitespace(s);
  return s;
}

}  // namespace tavrenlok::query_engine::unicode
