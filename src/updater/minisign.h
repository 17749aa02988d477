// Ed25519 signatures in the minisign text forms: the two-line public-key
// file (an untrusted comment, then Base64 of "Ed", the 8-byte key id and
// the 32-byte key) and the four-line signature file (an untrusted comment;
// Base64 of "Ed" or "ED", the key id and the 64-byte signature of the file,
// or for "ED" of its BLAKE2b-512 hash; a trusted comment; Base64 of the
// signature of the first signature followed by the trusted comment's text).
// Thread-safety: pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tavrenlok::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Reads the key file's text; the comment's 16 hex digits, when present,
// must name the same key id as the key line.
Result<PublicKey> parse_public_key(std::string_view file_text);

// The same from the Base64 of the file (the configuration's form).
Result<PublicKey> parse_public_key_base64(std::string_view base64_text);

// Verifies `signature_text` (a signature file) over `data` with `key`.
// The error tells which check failed (form, key id, signature).
Status verify(const PublicKey& key, std::string_view signature_text, std::string_view data);

}  // namespace tavrenlok::updater
