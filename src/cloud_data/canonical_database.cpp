// The library database handle and its opening: see canonical_database.h.
#include "cloud_data/canonical_database.h"

#include <fmt/format.h>

#include <filesystem>

#include "cloud_data/connection_extras.h"
#include "cloud_data/index_bootstrap.h"
#include "cloud_data/metadata.h"
#include "cloud_data/perf.h"
#include "cloud_data/schema.h"
#include "common/files.h"

namespace tavrenlok::cloud_data {

Result<std::unique_ptr<CanonicalDatabase>> open_canonical_database(const std::string& path) {
  Stopwatch watch;
  std::string parent = std::filesystem::path(path).parent_path().string();
  if (!parent.empty()) TAV_TRY_STATUS(files::ensure_private_directory(parent));
  TAV_TRY_STATUS(files::ensure_private_database_file(path));
  TAV_TRY_ASSIGN(sqlite::Database db,
                 sqlite::Database::open_with_flags(
                     path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX));
  TAV_TRY_STATUS(db.set_busy_timeout(3000));
  TAV_TRY_STATUS(apply_canonical_schema(db));
  // The write-ahead log files exist from here on; keep them private too.
  TAV_TRY_STATUS(files::ensure_private_database_file(path));
  // Checkpoints move off the change path when the background one runs; it
  // stops when this connection closes.
  if (auto checkpointer = WalCheckpointer::start(path)) {
    TAV_TRY_ASSIGN(ConnectionExtras * extras, connection_extras(db));
    extras->wal_checkpointer = std::move(*checkpointer);
    TAV_TRY_STATUS(db.exec(fmt::format("PRAGMA wal_autocheckpoint={}", kBackstopCheckpointPages)));
  }
  TAV_TRY_ASSIGN(QueryIndex index, bootstrap_query_index(db));
  double ms = watch.elapsed_ms();
  TAV_TRY_STATUS(write_metadata(db, "database_ready_ms", fmt::format("{:.3f}", ms)));
  perf_line(fmt::format("database ready: {}ms", one_decimal(ms)));
  return std::make_unique<CanonicalDatabase>(std::move(db), std::move(index));
}

Result<std::unique_ptr<CanonicalDatabase>> open_canonical_database_in(const std::string& folder) {
  return open_canonical_database(
      (std::filesystem::path(folder) / std::string(kCanonicalDatabaseFileName)).string());
}

Result<std::optional<Json>> load_cached_user(CanonicalDatabase& db) {
  TAV_TRY_ASSIGN(auto conn, db.connection.lock());
  TAV_TRY_ASSIGN(sqlite::Statement st,
                 conn->prepare("SELECT value FROM canonical_metadata WHERE key = 'cached_user'"));
  TAV_TRY_ASSIGN(bool row, st.step());
  if (!row) return std::optional<Json>();
  TAV_TRY_ASSIGN(Json user, json::parse(st.column_text_view(0)));
  return std::optional<Json>(std::move(user));
}

std::string_view record_table_name(RecordTable table) {
  return table == RecordTable::Live ? "canonical_entities" : "canonical_base_entities";
}

Result<std::optional<Json>> load_record_data(sqlite::Database& db, RecordTable table,
                                             std::string_view object, std::string_view id) {
  // The table name is one of two constants, never outside input.
  std::string sql = fmt::format("SELECT data FROM {} WHERE object = ?1 AND id = ?2",
                                record_table_name(table));
  TAV_TRY_ASSIGN(sqlite::Statement st, db.prepare_cached(sql));
  st.bind(1, object).bind(2, id);
  TAV_TRY_ASSIGN(bool row, st.step());
  if (!row || st.is_null(0)) return std::optional<Json>();
  TAV_TRY_ASSIGN(Json data, json::parse(st.column_text_view(0)));
  return std::optional<Json>(std::move(data));
}

}  // namespace tavrenlok::cloud_data
