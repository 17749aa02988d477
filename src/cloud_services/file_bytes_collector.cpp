// Streamed file bodies as base64 replies: see file_bytes_collector.h.
#include "cloud_services/file_bytes_collector.h"

#include <openssl/evp.h>

#include <algorithm>

namespace tavrenlok::cloud_services {

// An empty string answers true, and a tab is the only control byte let through; any byte of 0x7F
// or above fails, so a UTF-8 type such as "text/\xc3\xa9" is refused.
bool visible_text(std::string_view s) {
  for (unsigned char c : s)
    if (c != 0x09 && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

namespace {

// The announced length when it is plain digits.
std::optional<uint64_t> content_length(const http::Headers& headers) {
  for (const auto& h : headers) {
    if (h.name != "content-length") continue;
    // At most 19 digits are taken, so n * 10 + digit cannot overflow: the largest 19-digit number
    // is below 2^64. An empty or overlong value means no usable length, not a failure.
    if (h.value.empty() || h.value.size() > 19) return std::nullopt;
    uint64_t n = 0;
    for (char c : h.value) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    // Only the first "content-length" header counts, and the name must match exactly in lower
    // case.
    return n;
  }
  return std::nullopt;
}

std::optional<std::string> header_value(const http::Headers& headers, std::string_view name) {
  for (const auto& h : headers)
    if (h.name == name) return h.value;
  return std::nullopt;
}

// Padded base64 gives 4 characters for each started group of 3 bytes; for example 11 bytes give 4
// * ((11 + 2) / 3) = 16 characters.
std::size_t encoded_size(uint64_t n) { return static_cast<std::size_t>(4 * ((n + 2) / 3)); }

}  // namespace

std::shared_ptr<http::BodySink> FileBytesCollector::sink(const std::shared_ptr<FileBytesCollector>& self) {
  auto s = std::make_shared<http::BodySink>();
  // A non-2xx status returns false, so its body is never read. too_large is set only when the
  // announced length is over the limit; a length equal to the limit passes.
  s->on_head = [self](int status, const http::Headers& headers) {
    if (status < 200 || status > 299) return false;
    auto length = content_length(headers);
    if (length && *length > self->limit_) {
      self->too_large_ = true;
      return false;
    }
    self->begin(header_value(headers, "content-type"), length);
    return true;
  };
  s->on_chunk = [self](std::string_view piece) { return self->add(piece); };
  return s;
}

void FileBytesCollector::begin(const std::optional<std::string>& content_type, std::optional<uint64_t> length) {
  // A content type that is absent or not visible text is kept as "", which json::quote writes as
  // an empty string.
  const std::string type = content_type && visible_text(*content_type) ? *content_type : std::string();
  const std::string head = "{\"contentType\":" + json::quote(type) + ",\"bytesBase64\":\"";
  text_.clear();
  // The reservation covers the head, the padded base64 of the announced length and the closing
  // quote and brace (2 characters).
  if (length) text_.reserve(head.size() + encoded_size(*length) + 2);
  text_ += head;
  begun_ = true;
}

void FileBytesCollector::encode(const unsigned char* in, std::size_t n) {
  // Base64 has no character that JSON needs to escape, so it goes into the
  // reply's string as it is.
  const std::size_t at = text_.size();
  text_.resize(at + encoded_size(n));
  // EVP_EncodeBlock returns the number of characters it encoded, and the second resize trims the
  // text to that count.
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text_.data() + at), in, static_cast<int>(n));
  text_.resize(at + static_cast<std::size_t>(written));
}

bool FileBytesCollector::add(std::string_view piece) {
  // The piece is checked before it is counted, so a refused piece adds nothing. With a limit of 4,
  // "abc" brings the total to 3 and passes; "de" would make 5 and fails.
  if (received_ + piece.size() > limit_) {
    too_large_ = true;
    return false;
  }
  // A chunk that arrives with no head before it still starts the text, with an empty type and no
  // reservation.
  if (!begun_) begin(std::nullopt, std::nullopt);
  received_ += piece.size();
  auto in = reinterpret_cast<const unsigned char*>(piece.data());
  std::size_t n = piece.size();
  // Bytes carried from the last piece are topped up first, so the groups stay in body order. With
  // 1 byte carried and a piece of 5, 2 are taken, that group is encoded and 3 bytes go on.
  if (carried_ > 0) {
    const std::size_t take = std::min(3 - carried_, n);
    std::copy(in, in + take, carry_ + carried_);
    carried_ += take;
    in += take;
    n -= take;
    // The piece was too short to finish the group: it is kept in the carry and nothing is encoded
    // yet.
    if (carried_ < 3) return true;
    encode(carry_, 3);
    carried_ = 0;
  }
  // Only whole groups are encoded here, so no padding appears mid-stream. The last 0 to 2 bytes
  // move to the carry.
  const std::size_t whole = n - n % 3;
  // kStep is 196608 bytes, a multiple of 3, so each call ends on a group boundary and passes a
  // length that fits easily in EVP's int.
  constexpr std::size_t kStep = 3 << 16;  // whole groups per call
  for (std::size_t off = 0; off < whole; off += kStep) encode(in + off, std::min(kStep, whole - off));
  std::copy(in + whole, in + n, carry_);
  carried_ = n - whole;
  return true;
}

json::JsonText FileBytesCollector::finish(const std::optional<std::string>& content_type) {
  // A body with no head and no chunks yields the head with `content_type` and an empty base64
  // string. The 0 only sizes the reservation.
  if (!begun_) begin(content_type, 0);
  // The last 1 or 2 bytes are encoded here, and this is the only place where '=' padding is
  // written.
  if (carried_ > 0) encode(carry_, carried_);
  carried_ = 0;
  text_ += "\"}";
  return json::JsonText{std::move(text_)};
}

}  // namespace tavrenlok::cloud_services
