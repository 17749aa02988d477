// UUIDs, digests and base64: see ids.h.
#include "common/ids.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <stdexcept>

namespace tavrenlok::ids {
namespace {

// Hex digits indexed by a 4-bit value; uuid_v4 and sha256_hex both emit the high nibble of a byte
// first.
constexpr char kHex[] = "0123456789abcdef";
// The index of each character is the 6-bit value it stands for; decode_table inverts exactly this
// string, so only the standard alphabet decodes.
constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kBase64Url =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Packs each full 3-byte group into 24 bits and emits four 6-bit indices, high first; a tail of 1
// or 2 bytes gives 2 or 3 characters, then 2 or 1 "=" when pad is set. Example: "f" (0x66) gives n
// = 0x660000, indices 25 and 32, so "Zg", plus "==" when padded.
std::string encode(std::string_view bytes, std::string_view alphabet, bool pad) {
  std::string out;
  // The padded length, an upper bound for the unpadded one too: 1 byte reserves (1 + 2) / 3 * 4 =
  // 4 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t n = static_cast<uint8_t>(bytes[i]) << 16 |
                       static_cast<uint8_t>(bytes[i + 1]) << 8 | static_cast<uint8_t>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out.push_back(alphabet[n >> shift & 0x3F]);
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Missing bytes count as zero, so the unused low bits of the last character are always zero,
    // which base64_decode insists on.
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out.push_back(alphabet[n >> 18 & 0x3F]);
    out.push_back(alphabet[n >> 12 & 0x3F]);
    if (rest == 2) out.push_back(alphabet[n >> 6 & 0x3F]);
    if (pad) out.append(3 - rest, '=');
  }
  return out;
}

// Every byte outside the standard alphabet, including "=", "-", "_", white space, NUL and bytes
// above 127, maps to -1; built at compile time.
constexpr std::array<int8_t, 256> decode_table() {
  std::array<int8_t, 256> table{};
  table.fill(-1);
  for (size_t i = 0; i < kBase64.size(); ++i) {
    table[static_cast<uint8_t>(kBase64[i])] = static_cast<int8_t>(i);
  }
  return table;
}

}  // namespace

std::string uuid_v4() {
  std::array<uint8_t, 16> b;
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    throw std::runtime_error("random generator failed");
  }
  b[6] = (b[6] & 0x0F) | 0x40;  // version 4
  b[8] = (b[8] & 0x3F) | 0x80;  // RFC 4122 variant
  // Bytes 0-3, 4-5, 6-7, 8-9 and 10-15 form the five groups, so the version nibble lands at
  // character 14 and the variant nibble at character 19.
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0F]);
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  std::string out;
  // For SHA-256 the library reports 32 bytes, giving 64 hex characters.
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0F]);
  }
  return out;
}

std::string base64_encode(std::string_view bytes) { return encode(bytes, kBase64, true); }

std::string base64url_encode_nopad(std::string_view bytes) {
  return encode(bytes, kBase64Url, false);
}

Result<std::string> base64_decode(std::string_view text) {
  static constexpr auto kTable = decode_table();
  const auto invalid = [] { return fail("Invalid base64 data"); };
  // An empty text passes every check and decodes to an empty string.
  if (text.size() % 4 != 0) return invalid();
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  const std::string_view body = text.substr(0, text.size() - pad);

  std::string out;
  out.reserve(body.size() / 4 * 3 + 2);
  uint32_t bits = 0;
  int count = 0;
  for (char c : body) {
    const int8_t v = kTable[static_cast<uint8_t>(c)];
    if (v < 0) return invalid();  // a third "=" or an "=" inside lands here too
    // Four 6-bit values fill 24 bits, emitted as three bytes, high first.
    bits = bits << 6 | static_cast<uint32_t>(v);
    if (++count == 4) {
      out.push_back(static_cast<char>(bits >> 16));
      out.push_back(static_cast<char>(bits >> 8));
      out.push_back(static_cast<char>(bits));
      bits = 0;
      count = 0;
    }
  }
  // The last group holds 2 characters (one byte, 4 spare bits) or 3 (two
  // bytes, 2 spare bits); spare bits must be zero so each text has one form.
  if (count == 2) {
    // Example: "Zh==" leaves Z = 25 and h = 33, bits 0x661, whose low four bits are 1, so it
    // fails; "Zg==" gives 0x660 and the byte 0x66.
    if (bits & 0x0F) return invalid();
    out.push_back(static_cast<char>(bits >> 4));
  } else if (count == 3) {
    if (bits & 0x03) return invalid();
    out.push_back(static_cast<char>(bits >> 10));
    out.push_back(static_cast<char>(bits >> 2));
  }
  // With the length check and at most two pads the leftover count is 0, 2 or 3, so no lone
  // character can be dropped silently.
  return out;
}

}  // namespace tavrenlok::ids
