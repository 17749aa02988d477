// Builds the query index from the live records of the library database:
// document ids (canonical_doc_ids), the eager projection of every record,
// the value postings, colours, link counts, the materialized fields and the
// thirteen prepared sort orders. Records its duration and document count
// in canonical_metadata and on standard error.
// Thread-safety: works on a new index and on the caller's connection (the
// caller holds it); the caller installs the result.
#pragma once

#include "common/result.h"
#include "common/sqlite.h"
#include "query_engine/query_index.h"

namespace tavrenlok::cloud_data {

// Fails at the first fault (SQL, a doc id outside 0..4294967295, a column
// that is not text, a record whose data is not JSON, a metadata write) with
// that fault's text; nothing partial is returned.
Result<query_engine::QueryIndex> bootstrap_query_index(sqlite::Database& db);

// The materialized fields and sort orders every bootstrap starts with.
void add_bootstrap_materialized_fields(query_engine::QueryIndex& index);
void build_bootstrap_sort_orders(query_engine::QueryIndex& index);

}  // namespace tavrenlok::cloud_data
