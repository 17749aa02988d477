// The full snapshot download behind `refresh_read_snapshot`: one streamed
// answer of JSON lines (records of every kind, settings, and the markers
// that carry the epoch and head sequence), counted 100 rows at a time with
// a progress event per batch and staged in canonical_entities_staging, and
// promoted to the confirmed and live copies only when the stream ended
// with its completion marker. A download that fails before promotion
// leaves both copies as they were.
//
// The stream is bounded by a stall time-out rather than a total one, so a
// large library keeps downloading as long as bytes keep coming. A line may
// hold at most 64 MiB and nest at most 512 levels.
//
// Thread-safety: the command holds the library's sync lock for its whole
// run; the connection lock is taken only per staging write, never while
// waiting for the network. Lines are parsed on the HTTP client's transfer
// thread.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cloud_data/canonical_database.h"
#include "common/json.h"
#include "common/result.h"
#include "platform/window_shell.h"

namespace tavrenlok::auth {
class AuthService;
}

namespace tavrenlok::sync {

// One row of a record table, as written to the staging table.
struct CanonicalRow {
  std::string object;
  std::string id;
  std::string data;
  std::string title;
  std::string description;
  std::string note;
  std::string url;
  bool operator==(const CanonicalRow&) const = default;
};

// Rows per batch: the unit of counting and of the progress events.
inline constexpr std::size_t kSnapshotBatchSize = 100;
// Finished batches are written together, one transaction for up to this
// many rows, or for what has waited this long.
inline constexpr std::size_t kStagingGroupRows = 2000;
inline constexpr std::chrono::milliseconds kStagingGroupDelay{250};
inline constexpr std::size_t kSnapshotLineLimit = 64u * 1024 * 1024;

struct SnapshotState {
  std::vector<CanonicalRow> batch;
  std::string epoch;
  int64_t head_sequence = -1;
  bool complete = false;
};

// Reads one line (without its LF) into the state.
Status parse_snapshot_line(std::string_view line, SnapshotState& state);

Status write_staging_batch(cloud_data::CanonicalDatabase& database,
                           const std::vector<CanonicalRow>& rows);
Status clear_staging(cloud_data::CanonicalDatabase& database);

// The command: {"imported","epoch","headSequence","manifest"}; emits
// "cloud-read-progress" and "cloud-read-complete" through `events` (which
// may be null).
boost::asio::awaitable<Result<json::JsonText>> refresh_read_snapshot(
    auth::AuthService& auth, cloud_data::CanonicalDatabase& database,
    platform::WindowShell* events);

}  // namespace tavrenlok::sync
