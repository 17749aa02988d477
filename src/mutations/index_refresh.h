// Keeping the query index in step with the live records after a committed
// change: each touched record is taken out of the index and, when it still
// has a live row, added again from its stored data; then the prepared sort
// orders and link counts are brought up to date for the moved documents
// only (no full re-sort, no scan of all postings).
//
// A committed change is never answered as a failure because of the index:
// `refresh_index_after_commit` writes the failure to standard error and
// rebuilds the whole index at once (the connection is still held, so no
// reader sees the half-refreshed one).
// Thread-safety: called with the library connection held (lock order:
// connection, then the index write lock, which these functions take).
#pragma once

#include "cloud_data/canonical_database.h"
#include "common/result.h"
#include "common/sqlite.h"
#include "mutations/entity_key.h"

namespace tavrenlok::mutations {

// Updates the documents of `keys`. Stops at the first failure (a statement,
// a document id out of range, stored data that is not JSON) with its text;
// keys before it are updated, the failing one stays out of the index.
Status refresh_query_index(cloud_data::CanonicalDatabase& db, sqlite::Database& conn,
                           const KeySet& keys);

// refresh_query_index, and on failure a stderr line and a full rebuild.
void refresh_index_after_commit(cloud_data::CanonicalDatabase& db, sqlite::Database& conn,
                                const KeySet& keys);

}  // namespace tavrenlok::mutations
