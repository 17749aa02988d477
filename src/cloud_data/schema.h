// The schema of the library database "canonical.sqlite3": the batch that
// creates every table and index (run at every open; each statement carries
// IF NOT EXISTS, so an existing file keeps its tables and rows) and the
// migrations that follow it. The tables ever dropped here are two of an
// older form that hold nothing lasting: the full-text table (it lacked the
// short-prefix indexes; made anew empty and marked for a rebuild) and the
// staging table (unkeyed; made anew in the confirmed copy's shape). No
// schema version is kept. Thread-safety: runs on the caller's connection, which the
// caller holds.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "common/sqlite.h"

namespace tavrenlok::cloud_data {

inline constexpr std::string_view kCanonicalDatabaseFileName = "canonical.sqlite3";

// The schema batch, as one text of statements (all but the staging table).
const std::string& canonical_schema_sql();

// "CREATE TABLE IF NOT EXISTS <name> (...)" for a table of stored records.
// The live table, the confirmed copy and the staging table share one
// declaration (columns, constraints, key): promotion renames the staging
// table into the confirmed copy's place, and the live copy is taken from the
// confirmed one column by column in order.
std::string record_table_sql(std::string_view name);

// The staging table a snapshot download writes. Made with the batch, and
// anew by each promotion.
inline constexpr std::string_view kStagingTableName = "canonical_entities_staging";

// Migration 1: live rows missing from the confirmed copy are copied there.
inline constexpr std::string_view kMigrationCopyLiveToBase =
    "INSERT OR IGNORE INTO canonical_base_entities(object,id,data,title,description,note,url) "
    "SELECT object,id,data,title,description,note,url FROM canonical_entities";

// Migration 2: the sync cursor starts at the head sequence when missing.
inline constexpr std::string_view kMigrationSyncCursor =
    "INSERT OR IGNORE INTO canonical_metadata(key,value) "
    "SELECT 'last_applied_sync_id', value FROM canonical_metadata WHERE key = "
    "'sync_head_sequence'";

// The schema batch, then the migrations. Migration 1 runs only on the open
// that creates the confirmed copy (a database from before it existed):
// at any later open it would confirm local records the service has not
// accepted yet, which a refused change must be able to take back.
Status apply_canonical_schema(sqlite::Database& db);

}  // namespace tavrenlok::cloud_data
