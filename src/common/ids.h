// Identifiers and encodings: random UUIDs, SHA-256 digests, base64. Pure
// functions apart from the system random generator; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace tavrenlok::ids {

// Random (version 4) UUID, lower-case and hyphenated. Throws
// std::runtime_error if the system random generator fails.
std::string uuid_v4();

// Lower-case hex SHA-256 digest of the bytes.
std::string sha256_hex(std::string_view bytes);

// Standard alphabet, "=" padded.
std::string base64_encode(std::string_view bytes);

// Strict standard base64: length a multiple of 4, at most two "=" and only at
// the end, no white space, no other characters, unused bits zero. Any other
// input fails with "Invalid base64 data".
Result<std::string> base64_decode(std::string_view text);

// URL-safe alphabet ("-" and "_"), no padding.
std::string base64url_encode_nopad(std::string_view bytes);

}  // namespace tavrenlok::ids
