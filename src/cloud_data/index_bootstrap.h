// Builds the query index from the live records of the library database:
// document ids (canonical_doc_ids), the eager projection of every record,
// the value postings, colours, link counts, the materialized fields and the
// thirteen prepared sort orders. Records its duration and document count
// in canonical_metadata and on standard error.
// Thread-safety: works on a new index, on the caller's connection (the
// caller holds it) and on read-only connections of its own; the caller
// installs the result.
#pragma once

#include "common/result.h"
#include "common/sqlite.h"
#include "query_engine/query_index.h"

namespace tavrenlok::cloud_data {

// Fails at the first fault (SQL, a doc id outside 0..4294967295, a column
// that is not text, a record whose data is not JSON, a metadata write) with
// that fault's text; nothing partial is returned. `threads` counts the
// caller's: 0 picks by the library's size (one for a small library). With
// more than one, the records of a library in a file are read on as many
// connections of their own at once (the caller's connection must have no
// transaction open for that; otherwise they are read on it alone).
Result<query_engine::QueryIndex> bootstrap_query_index(sqlite::Database& db, size_t threads = 0);

// The materialized fields and sort orders every bootstrap starts with.
void add_bootstrap_materialized_fields(query_engine::QueryIndex& index);
void build_bootstrap_sort_orders(query_engine::QueryIndex& index);

}  // namespace tavrenlok::cloud_data
