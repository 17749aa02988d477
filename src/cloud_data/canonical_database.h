// The library database handle: the one connection to "canonical.sqlite3",
// the query index over its live records, and the asynchronous lock that
// sync holds across network waits. Opening it creates and migrates the
// schema and builds the index before any command can read.
//
// Locks, always taken in this order: sync_lock, then connection, then
// query_index. A task that fails while holding connection or query_index
// poisons it; every later taker gets "poisoned lock: another task failed
// inside". The connection is never held while waiting for the network.
// Thread-safety: the members are the synchronisation; the handle itself is
// shared by reference for the life of the process.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/async_mutex.h"
#include "common/json.h"
#include "common/locks.h"
#include "common/result.h"
#include "common/sqlite.h"
#include "query_engine/query_index.h"

namespace tavrenlok::cloud_data {

using json::Json;
using query_engine::QueryIndex;

struct CanonicalDatabase {
  CanonicalDatabase(sqlite::Database db, QueryIndex index)
      : connection(std::move(db)), query_index(std::move(index)) {}

  PoisonableMutex<sqlite::Database> connection;
  PoisonableSharedMutex<QueryIndex> query_index;
  AsyncMutex sync_lock;
};

// Opens (creating when missing) the library file at `path`: parent folders
// 0700 and the file 0600, busy timeout 3000 ms, schema and migrations, the
// index bootstrap; records database_ready_ms and writes its timing line.
// Errors are the underlying texts, without a prefix.
Result<std::unique_ptr<CanonicalDatabase>> open_canonical_database(const std::string& path);

// The same for the file "canonical.sqlite3" inside `folder` (the shell
// passes <data folder>/accounts/local).
Result<std::unique_ptr<CanonicalDatabase>> open_canonical_database_in(const std::string& folder);

// The signed-in user cached in metadata key cached_user; none when absent.
// Takes and releases the connection lock itself.
Result<std::optional<Json>> load_cached_user(CanonicalDatabase& db);

// The two record tables a caller may read by name.
enum class RecordTable { Live, Base };
std::string_view record_table_name(RecordTable table);

// The parsed data of one record; none when the row is missing or its data
// is NULL. Runs on a connection the caller holds.
Result<std::optional<Json>> load_record_data(sqlite::Database& db, RecordTable table,
                                             std::string_view object, std::string_view id);

}  // namespace tavrenlok::cloud_data
