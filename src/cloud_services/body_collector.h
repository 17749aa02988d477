// Collects a streamed answer body into memory: only a 2xx answer's body is
// read (any other answer stops at its head), the buffer is reserved at the
// announced length, and a body beyond `limit` bytes stops the transfer and
// sets too_large. Used through http::Request::sink.
// Thread-safety: the sink's callbacks run on one transfer thread; read the
// collector only after the transfer ended.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/http.h"

namespace tavrenlok::cloud_services {

struct BodyCollector {
  explicit BodyCollector(uint64_t limit) : limit(limit) {}
  uint64_t limit;
  std::string bytes;
  bool too_large = false;

  static std::shared_ptr<http::BodySink> sink(const std::shared_ptr<BodyCollector>& self);
};

}  // namespace tavrenlok::cloud_services
