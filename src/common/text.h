// Unicode text helpers shared by every module: White_Space trimming, control
// character and UTF-8 checks, lower-casing, and the two URL encoders. Pure
// functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace tavrenlok::text {

// Drops leading and trailing code points with the Unicode White_Space
// property. Trimming stops at the first byte that is not valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view s);

// True when `s` holds a code point below U+0020 or in U+007F..U+009F.
bool has_control_character(std::string_view s);

// Well-formed UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool is_valid_utf8(std::string_view s);

// Full Unicode lower-casing in the root locale ("ΣΑΣ" → "σας", "İ" → "i̇").
// Ill-formed bytes are copied as they are. Throws std::length_error past
// 2 GiB, std::runtime_error if ICU itself fails.
std::string lowercase_unicode(std::string_view s);

// application/x-www-form-urlencoded: A-Z a-z 0-9 * - . _ kept, space as "+",
// every other byte as "%XX" (upper-case hex).
std::string form_urlencode(std::string_view s);

// RFC 3986 component: unreserved bytes (A-Z a-z 0-9 - . _ ~) kept, every
// other byte as "%XX" (upper-case hex).
std::string percent_encode_component(std::string_view s);

}  // namespace tavrenlok::text
