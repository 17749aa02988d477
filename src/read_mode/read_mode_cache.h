// The read-mode cache: one row per bookmark in read_mode_cache (the
// article's HTML, its images with their bytes inlined as data addresses,
// the service's content hash, the page address, the status "pending",
// "completed" or "failed" and the last error), the lookup of a bookmark's
// address in the library, the read-mode sync cursor ("lastReadModeSyncId"
// in canonical_metadata, only ever raised), and the turning of a synced
// read-mode record into a pending row.
// Thread-safety: every operation runs on a connection the caller holds
// (the library's connection lock); none opens a transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "common/sqlite.h"

namespace tavrenlok::read_mode {

struct ReadModeCacheRow {
  std::string id;
  std::optional<std::string> html;
  std::optional<std::string> images_json;
  std::optional<std::string> content_hash;
  std::optional<std::string> url;
  std::string status;
  std::optional<std::string> error;
  std::string created_at;
  std::string updated_at;
};

struct ReadModeSyncOutcome {
  std::optional<int64_t> sync_id;
  std::optional<std::string> fetch_id;  // set to "pending": fetch it now
};

// The current UTC time, "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string now_rfc3339();

Result<std::optional<ReadModeCacheRow>> load_read_mode_cache(sqlite::Database& db, std::string_view id);
// Writes every column (created_at included) of the row's id.
Status store_read_mode_cache(sqlite::Database& db, const ReadModeCacheRow& row);
// The bookmark's url column when not empty, else its data's "url" text
// when not empty; nothing for no bookmark or no address.
Result<std::optional<std::string>> bookmark_url(sqlite::Database& db, std::string_view id);

// The cursor: 0 when absent or not a signed 64-bit decimal.
Result<int64_t> last_read_mode_sync_id(sqlite::Database& db);
// Raises the cursor to `n`; a value not above it (or not above 0) is
// ignored.
Status set_last_read_mode_sync_id(sqlite::Database& db, int64_t n);

// Stores one synced read-mode record as a pending row, unless its content
// hash is the stored one of a row that did not fail.
Result<ReadModeSyncOutcome> upsert_read_mode_from_sync(sqlite::Database& db, const json::Json& record);

// A signed 64-bit decimal ("+"/"-" and digits only), or nothing.
std::optional<int64_t> parse_sync_id_text(std::string_view s);

}  // namespace tavrenlok::read_mode
