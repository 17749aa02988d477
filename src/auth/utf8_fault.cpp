// The UTF-8 fault description: see utf8_fault.h.
#include "auth/utf8_fault.h"

#include <cstdint>

namespace tavrenlok::auth {

// Walks the bytes one sequence at a time and reports the first fault with the index of its lead
// byte. Bytes that are all valid give nothing.
std::optional<std::string> utf8_fault(std::string_view bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    const uint8_t b = p[i];
    size_t need;
    uint32_t min;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      // C0, C1, F5 to FF and lone continuation bytes fall to the final else, which reports a
      // one-byte fault.
      need = 1;
      min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      min = 0x10000;
    } else {
      return "invalid utf-8 sequence of 1 bytes from index " + std::to_string(i);
    }
    // Keeps the payload bits of the lead byte. The mask is 0x1F for one continuation byte, 0x0F
    // for two and 0x07 for three.
    uint32_t cp = b & (0x3F >> need);
    size_t k = 1;
    for (; k <= need; ++k) {
      // Reaching the end before a byte that is not a continuation reports an incomplete sequence,
      // for example E2 82 at the very end.
      if (i + k >= n) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      const uint8_t c = p[i + k];
      if ((c & 0xC0) != 0x80) break;
      cp = (cp << 6) | (c & 0x3F);
      // Overlong forms, surrogates and code points past U+10FFFF end the
      // valid prefix as soon as the second byte shows them.
      if (k == 1) {
        if ((b == 0xE0 && c < 0xA0) || (b == 0xED && c > 0x9F) || (b == 0xF0 && c < 0x90) ||
            (b == 0xF4 && c > 0x8F))
          break;
      }
    }
    // k counts the valid bytes so far, the lead byte included. For example, E2 41 breaks with k =
    // 1, so the text reads "sequence of 1 bytes".
    if (k <= need || cp < min)
      return "invalid utf-8 sequence of " + std::to_string(k) + " bytes from index " +
             std::to_string(i);
    i += need + 1;
  }
  return std::nullopt;
}

}  // namespace tavrenlok::auth
