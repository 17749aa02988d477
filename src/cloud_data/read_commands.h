// The library read commands that work on the database alone: the settings
// records, records by id, and the deferred refill of the full-text table.
// `object_for_table` fixes which table names the read commands accept.
// Thread-safety: each command holds the connection lock for its database
// work; none touches the query index or the sync lock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cloud_data/canonical_database.h"
#include "common/json.h"
#include "common/result.h"

namespace tavrenlok::cloud_data {

// "tags", "log_book", "bookmarks", "backlinks", "highlights",
// "collections", "annotations", "activity_log" and "user_settings" (exact
// match) name themselves; anything else is "Unsupported read object: {}".
Result<std::string> object_for_table(std::string_view table_name);

struct FetchObjectsRequest {
  std::string table_name;    // tableName
  std::vector<std::string> ids;

  static Result<FetchObjectsRequest> decode(const json::Document& doc, const json::Json& value);
};

// Every user_settings record, ordered by id, as a JSON array.
Result<json::JsonText> list_user_settings(CanonicalDatabase& db);

// The records of the table with the given ids, in the order given (missing
// ids skipped, repeated ids repeated; at most 500 ids).
Result<json::JsonText> fetch_objects(CanonicalDatabase& db, const FetchObjectsRequest& request);

// Refills canonical_fts from the live records when fts_dirty reads 1 (each
// row under its record's document id as rowid):
// {"durationMs": ms, "rebuilt": true}, else {"durationMs": 0.0,
// "rebuilt": false}.
Result<json::JsonText> rebuild_search_index(CanonicalDatabase& db);

}  // namespace tavrenlok::cloud_data
