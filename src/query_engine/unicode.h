// Character-level Unicode readings the record readers share: UTF-8
// decoding, the White_Space, Alphabetic and numeric classes, and the full
// lower- and upper-case mappings of single characters and whole texts
// (ICU, root locale). ASCII takes a fast path everywhere. Pure functions;
// thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrenlok::query_engine::unicode {

// Decodes the code point at `pos`, advancing `pos`. A byte that does not
// start a well-formed sequence reads as U+FFFD and advances by one.
char32_t next_code_point(std::string_view s, size_t& pos);
void append_utf8(char32_t c, std::string& out);

bool is_white_space(char32_t c);  // White_Space
bool is_alphabetic(char32_t c);   // Alphabetic
bool is_numeric(char32_t c);      // general categories Nd, Nl, No

// Full case mappings of one character (which may give several).
void append_lower(char32_t c, std::string& out);
void append_upper(char32_t c, std::string& out);

// Full lower-casing of a text (final sigma included).
std::string lower(std::string_view s);
// `s` without White_Space characters at both ends.
std::string_view trim(std::string_view s);

inline bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace tavrenlok::query_engine::unicode
