// Collects a streamed file body straight into its FileBytesResult text
// ({"contentType","bytesBase64"}): the bytes are encoded as they arrive,
// whole three-byte groups at a time (up to two bytes wait for the next
// piece), so the raw file is never held beside its base64 text and no pass
// over it is left for after the transfer. Only a 2xx answer's body is read
// (any other answer stops at its head); the text is reserved at its exact
// length when the length is announced; a body beyond `limit` bytes stops
// the transfer and sets too_large. Used through http::Request::sink.
// Thread-safety: the sink's callbacks run on one transfer thread; read the
// collector only after the transfer ended.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/http.h"
#include "common/json.h"

namespace tavrenlok::cloud_services {

// Whether every byte is a horizontal tab or visible ASCII (0x20 to 0x7E):
// what a header value may be sent or shown as.
bool visible_text(std::string_view s);

class FileBytesCollector {
 public:
  explicit FileBytesCollector(uint64_t limit) : limit_(limit) {}

  static std::shared_ptr<http::BodySink> sink(const std::shared_ptr<FileBytesCollector>& self);

  // Starts the text: the content type (kept when it is visible text, else
  // "") and, when known, the body's length for the reservation.
  void begin(const std::optional<std::string>& content_type, std::optional<uint64_t> length);
  // Adds a piece of the body; false (and too_large) past the limit.
  bool add(std::string_view piece);
  // The finished text; begins it with `content_type` when no head came.
  json::JsonText finish(const std::optional<std::string>& content_type);

  bool too_large() const { return too_large_; }

 private:
  void encode(const unsigned char* in, std::size_t n);

  uint64_t limit_;
  uint64_t received_ = 0;
  bool begun_ = false;
  bool too_large_ = false;
  std::string text_;
  unsigned char carry_[3] = {};
  std::size_t carried_ = 0;
};

}  // namespace tavrenlok::cloud_services
