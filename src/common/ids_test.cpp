/*
 * Checks the identifiers and encodings declared in ids.h against fixed expectations: the shape,
 * version, variant and uniqueness of random UUIDs, SHA-256 digests of known inputs, base64 round
 * trips on the RFC 4648 vectors and on every byte value, unpadded URL-safe output, and that the
 * strict decoder refuses each malformed text with one fixed message.
 */
#include "common/ids.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tavrenlok::ids {
namespace {

TEST(IdsTest, UuidV4Shape) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = uuid_v4();
    ASSERT_EQ(id.size(), 36u);
    for (size_t j = 0; j < id.size(); ++j) {
      // Hyphens at 8, 13, 18 and 23 give groups of 8, 4, 4, 4 and 12 hex digits, one pair of
      // digits per byte.
      if (j == 8 || j == 13 || j == 18 || j == 23) {
        ASSERT_EQ(id[j], '-') << id;
      } else {
        ASSERT_TRUE((id[j] >= '0' && id[j] <= '9') || (id[j] >= 'a' && id[j] <= 'f')) << id;
      }
    }
    // Character 14 is the high nibble of byte 6, which uuid_v4 forces to 4.
    EXPECT_EQ(id[14], '4') << id;
    // Character 19 is the high nibble of byte 8; with its top two bits forced to 10 it can only be
    // 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(IdsTest, Sha256Hex) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A single zero byte must be hashed as one byte of input and not be treated as the end of the
  // text.
  EXPECT_EQ(sha256_hex(std::string("\0", 1)),
            "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d");
}

TEST(IdsTest, Base64RoundTrips) {
  // RFC 4648 test vectors, plus bytes that use "+", "/" and their URL forms.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xFB\xFF\xBF\x00", 4), "+/+/AA=="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64_encode(bytes), text);
    const auto decoded = base64_decode(text);
    ASSERT_TRUE(decoded) << text;
    EXPECT_EQ(*decoded, bytes);
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // 256 bytes are 85 full groups plus one byte, so the encoded text is 344 characters ending in
  // "==" and exercises the one-byte tail.
  EXPECT_EQ(base64_decode(base64_encode(all)), all);
}

TEST(IdsTest, Base64UrlNoPad) {
  EXPECT_EQ(base64url_encode_nopad(""), "");
  EXPECT_EQ(base64url_encode_nopad("f"), "Zg");
  EXPECT_EQ(base64url_encode_nopad("fo"), "Zm8");
  EXPECT_EQ(base64url_encode_nopad("foo"), "Zm9v");
  // The bytes that give "+/+/AA==" in the standard alphabet come out with "-" and "_" and without
  // the two "=".
  EXPECT_EQ(base64url_encode_nopad(std::string("\xFB\xFF\xBF\x00", 4)), "-_-_AA");
}

TEST(IdsTest, Base64DecodeIsStrict) {
  const std::string refused[] = {
      "Zg",   // unpadded
      "Zg=",  // length not a multiple of 4
      "Zm9vY",
      "Z===",  // three pad characters
      "====",
      "Zg==Zg==",  // padding in the middle
      "Z=g=",
      "=Zm8",
      "Zm9v\n",  // white space
      "Zm 9v",
      " Zm9v",
      "Zm9v\r\nZm9v",
      "-_-_",  // URL alphabet
      "Zm9v.A==",
      "Zh==",  // non-zero spare bits after one byte
      "Zm9=",  // non-zero spare bits after two bytes
      std::string("Zm\0v", 4),
      "Zm\xC3\xA9",
  };
  // Each kind of malformed input gets the same message, so the error text reveals nothing about
  // which rule failed.
  for (const auto& text : refused) {
    const auto r = base64_decode(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().text(), "Invalid base64 data") << text;
  }
}

}  // namespace
}  // namespace tavrenlok::ids
