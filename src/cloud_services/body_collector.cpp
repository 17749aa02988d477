// Streamed body collection: see body_collector.h.
#include "cloud_services/body_collector.h"

namespace tavrenlok::cloud_services {

std::shared_ptr<http::BodySink> BodyCollector::sink(const std::shared_ptr<BodyCollector>& self) {
  auto s = std::make_shared<http::BodySink>();
  s->on_head = [self](int status, const http::Headers& headers) {
    // Any non-2xx status stops at the head, so such answers leave bytes empty and too_large false.
    if (status < 200 || status > 299) return false;
    for (const auto& h : headers) {
      if (h.name != "content-length") continue;
      uint64_t n = 0;
      bool digits = !h.value.empty();
      for (char c : h.value) {
        // Parsing stops once n passes limit; with limit 100, "5000" stops at the fourth digit with
        // n at 500 and sets too_large.
        if (c < '0' || c > '9' || n > self->limit) {
          digits = false;
          break;
        }
        n = n * 10 + static_cast<uint64_t>(c - '0');
      }
      // An empty or non-numeric length that has not passed limit is ignored, leaving the chunk
      // check to enforce limit.
      if (!digits && n <= self->limit) break;
      if (n > self->limit) {
        self->too_large = true;
        return false;
      }
      self->bytes.reserve(static_cast<size_t>(n));
      break;
    }
    return true;
  };
  s->on_chunk = [self](std::string_view chunk) {
    // Counts all bytes so far plus this chunk, so a body with no or wrong content-length still
    // stops past limit.
    if (self->bytes.size() + chunk.size() > self->limit) {
      self->too_large = true;
      return false;
    }
    self->bytes.append(chunk);
    return true;
  };
  return s;
}

}  // namespace tavrenlok::cloud_services
