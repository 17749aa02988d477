// The request records of the activity commands, read from a JSON object by
// key (other keys ignored) or from an array holding every field in order.
// Thread-safety: values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "common/sqlite.h"
#include "common/locks.h"

namespace tavrenlok::activity_log {

// The library database's connection, behind the library lock.
using LibraryConnection = PoisonableMutex<sqlite::Database>;

struct TrackEventRequest {
  std::string type;
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> context;
  static Result<TrackEventRequest> decode(const json::Document& doc, const json::Json& v);
};

struct RecentLimitRequest {
  std::optional<uint32_t> limit;
  static Result<RecentLimitRequest> decode(const json::Document& doc, const json::Json& v);
};

struct RecentAssignmentsRequest {
  std::string type;
  std::optional<uint32_t> limit;
  static Result<RecentAssignmentsRequest> decode(const json::Document& doc, const json::Json& v);
};

}  // namespace tavrenlok::activity_log
