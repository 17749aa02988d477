// Minisign-form Ed25519 verification: see minisign.h.
#include "updater/minisign.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "common/ids.h"

namespace tavrenlok::updater {

namespace {

// Parses a minisign public key and checks a minisign signature against data, using Ed25519 through
// OpenSSL. The key text has two lines: a comment, then Base64 of 42 bytes ("Ed", an 8-byte key id,
// a 32-byte key). The signature text has four lines: an untrusted comment, Base64 of 74 bytes
// (algorithm, key id, 64-byte signature), a trusted comment, and Base64 of a 64-byte signature
// over the signature plus the trusted comment. verify needs a key from parse_public_key, checks
// the key id, the data signature and then the trusted comment, and fails at the first mismatch.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// Splits on \n and drops one trailing \r per line. A final newline yields no empty last line, but
// blank lines in the middle are kept. For example, "a\r\nb\n" gives {"a", "b"}, and empty text
// gives no lines.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Reads the bytes from last to first, two upper-case digits each, always 16 characters. Bytes 01
// 02 ... 08 give "0807060504030201".
std::string hex_id(const std::array<std::uint8_t, 8>& id) {
  // The comment writes the id as a little-endian 64-bit number.
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (int i = 7; i >= 0; --i) {
    out += digits[id[i] >> 4];
    out += digits[id[i] & 15];
  }
  return out;
}

// Checks exactly 64 signature bytes in OpenSSL's one-shot mode with no digest, as Ed25519
// requires. Any OpenSSL failure counts as a mismatch.
bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::uint8_t* signature,
                    std::string_view message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature, 64, reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

// Returns the raw 64 digest bytes, not hex. Any other size is treated as an unavailable digest.
Result<std::string> blake2b512(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), out, &size, EVP_blake2b512(), nullptr) != 1 || size != 64)
    return fail("BLAKE2b-512 is unavailable");
  return std::string(reinterpret_cast<char*>(out), size);
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view file_text) {
  std::vector<std::string_view> lines = lines_of(file_text);
  // Exactly two lines, so a trailing newline is accepted but any extra line is not.
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return fail("the update key is not a key file");
  auto bytes = ids::base64_decode(lines[1]);
  if (!bytes || bytes->size() != 42 || bytes->substr(0, 2) != "Ed")
    return fail("the update key is not an Ed25519 key");
  PublicKey key;
  // Bytes 2 to 9 are the key id and bytes 10 to 41 the 32-byte key.
  std::copy(bytes->begin() + 2, bytes->begin() + 10, key.key_id.begin());
  std::copy(bytes->begin() + 10, bytes->end(), key.key.begin());
  // The comment names the key by its id; it must be this key's.
  std::string_view comment = lines[0];
  // The id check applies only when the comment ends in 16 hex characters, compared without regard
  // to case. Any other comment passes unchecked.
  if (comment.size() >= 16) {
    std::string_view tail = comment.substr(comment.size() - 16);
    bool hex = tail.find_first_not_of("0123456789ABCDEFabcdef") == std::string_view::npos;
    if (hex) {
      std::string upper(tail);
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (upper != hex_id(key.key_id)) return fail("the update key's comment names another key id");
    }
  }
  return key;
}

// The whole key file, both lines, is Base64-encoded once more here.
Result<PublicKey> parse_public_key_base64(std::string_view base64_text) {
  auto file = ids::base64_decode(base64_text);
  if (!file) return fail("the update key is not Base64");
  return parse_public_key(*file);
}

Status verify(const PublicKey& key, std::string_view signature_text, std::string_view data) {
  std::vector<std::string_view> lines = lines_of(signature_text);
  // At least four lines; any lines after the fourth are ignored.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return fail("the update signature is malformed");
  auto sig = ids::base64_decode(lines[1]);
  auto global = ids::base64_decode(lines[3]);
  if (!sig || sig->size() != 74 || !global || global->size() != 64)
    return fail("the update signature is malformed");
  // "Ed" signs the data itself; "ED" signs its BLAKE2b-512 digest.
  const std::string_view algorithm = std::string_view(*sig).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return fail("the update signature uses an unknown algorithm");
  // Bytes 2 to 9 of the decoded signature must equal the key's id byte for byte.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2,
                  [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }))
    return fail("the update was signed with another key");
  // The 64 signature bytes follow the 2-byte algorithm and the 8-byte key id, at offset 10.
  const auto* signature = reinterpret_cast<const std::uint8_t*>(sig->data() + 10);
  std::string hashed;
  std::string_view message = data;
  if (algorithm == "ED") {
    TAV_TRY_ASSIGN(hashed, blake2b512(data));
    message = hashed;
  }
  if (!ed25519_verify(key.key, signature, message)) return fail("the update's signature does not verify");
  // The trusted comment is signed together with the signature.
  std::string signed_comment(sig->data() + 10, 64);
  signed_comment += lines[2].substr(kTrusted.size());
  if (!ed25519_verify(key.key, reinterpret_cast<const std::uint8_t*>(global->data()), signed_comment))
    return fail("the update signature's trusted comment does not verify");
  return {};
}

}  // namespace tavrenlok::updater
