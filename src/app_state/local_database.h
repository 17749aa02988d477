// The history database "tavrenlok-v3.sqlite3": clipboard history and the
// bookmarks imported from browsers, each with a full-text table kept in step
// by triggers. Every connection to the file is opened by
// open_local_database; only the setup step runs the schema batch.
// Thread-safety: a connection is used by one thread at a time; the
// commands' connection lives behind LocalDatabase's mutex.
#pragma once

#include <string>
#include <string_view>

#include "common/locks.h"
#include "common/result.h"
#include "common/sqlite.h"

namespace tavrenlok {

inline constexpr std::string_view kLocalDatabaseFileName = "tavrenlok-v3.sqlite3";

// Opens a connection with the busy timeout and the connection settings;
// does not create tables.
Result<sqlite::Database> open_local_database(const std::string& path);

// Creates whatever tables, indexes and triggers are missing.
Status apply_local_schema(sqlite::Database& db);

// The schema and connection-settings batches, as run.
std::string_view local_schema_sql();
std::string_view local_connection_settings_sql();

struct LocalDatabase {
  LocalDatabase(std::string path, sqlite::Database connection)
      : path(std::move(path)), connection(std::move(connection)) {}

  const std::string path;
  PoisonableMutex<sqlite::Database> connection;
};

}  // namespace tavrenlok
