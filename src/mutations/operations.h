// The operation list: the one form in which every change to library records
// travels (outbox rows, pushes, server packets, outbox replay, undo and
// redo), and its application to one of the two record tables.
//
// `apply_operations` runs inside a transaction its caller opened and holds
// the library lock for; it neither commits nor rolls back, and on failure
// leaves earlier writes of the same call for the caller's rollback. Object
// names and ids are always bound; only the two fixed table names are
// written into statement texts. Thread-safety: as the connection given.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "common/sqlite.h"
#include "mutations/entity_key.h"
#include "mutations/record_rules.h"
#include "mutations/store_access.h"

namespace tavrenlok::mutations {

// Writes `record` under `object` (a stored object name), replacing the row
// with the same id; answers the row id written.
Result<std::string> upsert_record(sqlite::Database& conn, RecordTable table,
                                  std::string_view object, const Json& record);

// Applies `operations` in order to `table` and answers the keys the list
// touched. With `ignore_missing`, patches of absent rows are skipped instead
// of failing. When `rows_written` is given, it also receives the key of
// every row actually written or deleted (a patch writes the row its
// record's own `_id` names, which stored data may spell differently).
// `known_rows`, when given, holds rows of `table` as they stand when the
// call starts (none: no row), read by the caller in the same transaction;
// those are not read again.
Result<KeySet> apply_operations(sqlite::Database& conn, RecordTable table, const Json& operations,
                                bool ignore_missing, KeySet* rows_written = nullptr,
                                const BeforeImages* known_rows = nullptr);

// The keys the list names, without reading any row. Records to be created
// without an id are not named (their ids are made when applied).
Result<KeySet> collect_operation_keys(const Json& operations);

// The key of a "setting" operation; an empty key or one with surrounding
// white space is refused with "Setting key is required" (settings rows are
// stored under their trimmed key, so such a key would name one row and
// write another).
Result<std::string> setting_key_of(const Json& operation);

// An operation's "kind", or "" when it has none.
std::string kind_of(const Json& op);

// Whether `kind` is one of the guard operations ("mergeGuard",
// "cleanupGuard", "lifecycleGuard").
bool is_guard(std::string_view kind);

}  // namespace tavrenlok::mutations
