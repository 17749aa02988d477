// The library database schema: see schema.h.
#include "cloud_data/schema.h"

#include <fmt/format.h>

namespace tavrenlok::cloud_data {

namespace {

// Migration 3: a full-text table made before the one- and two-letter prefix
// indexes cannot gain them in place. It is dropped before the batch, which
// makes it anew (empty), and marked for the deferred rebuild: until that
// runs, searches scan the rows.
constexpr std::string_view kOldFullTextTableCount =
    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'canonical_fts' AND "
    "sql NOT LIKE '%prefix=''1 2''%'";
constexpr std::string_view kMigrationFullTextDirty =
    "INSERT INTO canonical_metadata(key,value) VALUES ('fts_dirty','1') "
    "ON CONFLICT(key) DO UPDATE SET value='1'";

// Migration 4: a staging table of the older form (a copy of the live
// table's columns without their constraints, keyed by a separate unique
// index) cannot become the confirmed copy at promotion. Staged rows are
// only ever promoted by the download that wrote them, so the table is
// dropped (with its index) and made anew, empty, in the confirmed copy's
// shape.
constexpr std::string_view kOldStagingIndexCount =
    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'idx_canonical_staging_identity'";

}  // namespace

std::string record_table_sql(std::string_view name) {
  return fmt::format(R"sql(CREATE TABLE IF NOT EXISTS {} (
  object TEXT NOT NULL,
  id TEXT NOT NULL,
  data TEXT NOT NULL,
  title TEXT NOT NULL DEFAULT '',
  description TEXT NOT NULL DEFAULT '',
  note TEXT NOT NULL DEFAULT '',
  url TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (object, id)
);
)sql",
                     name);
}

const std::string& canonical_schema_sql() {
  static const std::string sql = R"sql(PRAGMA journal_mode=WAL;
PRAGMA synchronous=NORMAL;
PRAGMA foreign_keys=ON;
)sql" + record_table_sql("canonical_entities") +
                                 record_table_sql("canonical_base_entities") + R"sql(CREATE INDEX IF NOT EXISTS idx_canonical_object_title
  ON canonical_entities(object, title COLLATE NOCASE);
CREATE TABLE IF NOT EXISTS canonical_metadata (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS canonical_doc_ids (
  doc_id INTEGER PRIMARY KEY AUTOINCREMENT,
  object TEXT NOT NULL,
  id TEXT NOT NULL,
  UNIQUE(object, id)
);
CREATE TABLE IF NOT EXISTS mutation_outbox (
  mutation_id TEXT PRIMARY KEY,
  client_seq INTEGER NOT NULL UNIQUE,
  operations TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'pending',
  retry_count INTEGER NOT NULL DEFAULT 0,
  error_message TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS read_mode_cache (
  id TEXT PRIMARY KEY,
  html TEXT,
  images_json TEXT,
  content_hash TEXT,
  url TEXT,
  status TEXT NOT NULL DEFAULT 'pending',
  error TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS activity_log (
  id TEXT PRIMARY KEY,
  data TEXT NOT NULL,
  event_type TEXT NOT NULL,
  event_id TEXT NOT NULL,
  name TEXT,
  context TEXT,
  timestamp INTEGER NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_activity_log_type_time
  ON activity_log(event_type, timestamp DESC);
CREATE INDEX IF NOT EXISTS idx_mutation_outbox_sequence
  ON mutation_outbox(client_seq);
CREATE TABLE IF NOT EXISTS dashboard_bookmark_order (
  dashboard_id TEXT NOT NULL,
  bookmark_id TEXT NOT NULL,
  sort_order REAL NOT NULL,
  PRIMARY KEY(dashboard_id, bookmark_id)
);
CREATE VIRTUAL TABLE IF NOT EXISTS canonical_fts USING fts5(
  entity_id UNINDEXED,
  object UNINDEXED,
  title,
  description,
  note,
  url,
  tokenize='unicode61 remove_diacritics 2',
  prefix='1 2'
);
)sql";
  return sql;
}

Status apply_canonical_schema(sqlite::Database& db) {
  TAV_TRY_ASSIGN(
      int64_t had_base,
      sqlite::query_int(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND "
                            "name = 'canonical_base_entities'"));
  TAV_TRY_ASSIGN(int64_t old_full_text, sqlite::query_int(db, kOldFullTextTableCount));
  if (old_full_text != 0) TAV_TRY_STATUS(db.exec("DROP TABLE canonical_fts"));
  TAV_TRY_ASSIGN(int64_t old_staging, sqlite::query_int(db, kOldStagingIndexCount));
  if (old_staging != 0) TAV_TRY_STATUS(db.exec("DROP TABLE canonical_entities_staging"));
  TAV_TRY_STATUS(db.exec(canonical_schema_sql()));
  TAV_TRY_STATUS(db.exec(record_table_sql(kStagingTableName)));
  if (had_base == 0) TAV_TRY_STATUS(db.exec(kMigrationCopyLiveToBase));
  TAV_TRY_STATUS(db.exec(kMigrationSyncCursor));
  if (old_full_text != 0) TAV_TRY_STATUS(db.exec(kMigrationFullTextDirty));
  return {};
}

}  // namespace tavrenlok::cloud_data
