// The FTS5 MATCH builder: see fts_match.h.
#include "common/fts_match.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace tavrenlok::fts {
namespace {

// U8_NEXT gives a negative code point for ill-formed bytes. Those are then not white space, so
// they never end a word.
bool is_white_space(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

// Alphabetic, or a number of category Nd, Nl or No.
bool is_word_character(UChar32 c) {
  if (c < 0) return false;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

std::optional<std::string> build_fts_match_query(std::string_view text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int64_t>(text.size());
  std::string out;
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += " AND ";
    out += '"';
    out += word;
    out += "\"*";
    word.clear();
  };
  int64_t i = 0;
  while (i < length) {
    const int64_t start = i;
    UChar32 c;
    // i moves past one code point, or past the ill-formed bytes. The bytes between start and i are
    // appended unchanged.
    U8_NEXT(p, i, length, c);
    if (is_white_space(c)) {
      flush();
    } else if (is_word_character(c)) {
      // Anything neither white space nor word character is dropped without splitting: "co-op"
      // gives "coop".
      word.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
  }
  flush();
  // No word was flushed: empty text, white space or marks alone.
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace tavrenlok::fts
