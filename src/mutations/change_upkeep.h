// What a change leaves to be kept in step inside its own transaction: the
// before-images of the records it will touch (read before any live row
// changes) and the full-text rows of the records it touched.
//
// Full-text rows are addressed by rowid: a record's `canonical_fts` row has
// the record's document id as its rowid, so refreshing one costs two rowid
// statements instead of a scan of the table by object and id. The document
// id of a new live record is therefore given here, in the change's own
// transaction; the contents of the table stay exactly the copies of the
// live rows' text columns.
// Thread-safety: the caller's connection, under the caller's lock, inside
// its transaction.
#pragma once

#include <cstdint>
#include <optional>

#include "common/result.h"
#include "common/sqlite.h"
#include "mutations/entity_key.h"

namespace tavrenlok::mutations {

// Each key's live record data, or none when it has no live row.
Result<BeforeImages> load_before_images(sqlite::Database& conn, const KeySet& keys);

// The key's document id; a key without one is numbered now when it has a
// live row (a record gets its id once it exists), and has none otherwise.
Result<std::optional<int64_t>> doc_id_of(sqlite::Database& conn, const EntityKey& key);

// For each key: drops its full-text row and, when it has a live record,
// writes the row again from the record's text columns.
Status refresh_fts_rows(sqlite::Database& conn, const KeySet& keys);

}  // namespace tavrenlok::mutations
