// The library manifest: records per object, the library revision, the time
// of the last full download and the start-up timings, as the interface
// shows them (command get_read_manifest; also the snapshot's answer and
// its completion event). Thread-safety: read_manifest runs on a connection
// the caller holds; get_read_manifest takes the connection lock itself.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "cloud_data/canonical_database.h"
#include "common/json.h"
#include "common/result.h"
#include "common/sqlite.h"

namespace tavrenlok::cloud_data {

struct ReadManifest {
  int64_t revision = 0;
  std::optional<int64_t> last_refreshed_at;
  std::map<std::string, int64_t> counts;  // objects with records, ascending
  double database_ready_ms = 0;
  int64_t p0_document_count = 0;
  double p0_index_bootstrap_ms = 0;
};

Result<ReadManifest> read_manifest(sqlite::Database& db);

// {"revision","lastRefreshedAt","counts","performance"} in that order;
// performance's members in ascending byte order; non-finite figures null.
json::JsonText serialize_read_manifest(const ReadManifest& manifest);

Result<json::JsonText> get_read_manifest(CanonicalDatabase& db);

}  // namespace tavrenlok::cloud_data
