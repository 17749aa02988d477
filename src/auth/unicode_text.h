// Text rules of the account inputs: trimming of every Unicode White_Space
// character, and the description of bytes that are not UTF-8.
// Thread-safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrenlok::auth {

// `s` without leading and trailing White_Space code points.
std::string_view trim_white_space(std::string_view s);

// Why `bytes` are not UTF-8 ("invalid utf-8 sequence of 1 bytes from index
// 3", "incomplete utf-8 byte sequence from index 5"), or nothing when they
// are.
std::optional<std::string> utf8_fault(std::string_view bytes);

}  // namespace tavrenlok::auth
