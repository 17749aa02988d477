// The description of bytes that are not UTF-8, for the session item read
// back from the secret store.
// Thread-safety: a pure function.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrenlok::auth {

// Why `bytes` are not UTF-8 ("invalid utf-8 sequence of 1 bytes from index
// 3", "incomplete utf-8 byte sequence from index 5"), or nothing when they
// are.
std::optional<std::string> utf8_fault(std::string_view bytes);

}  // namespace tavrenlok::auth
