// Lazy field materialization: loading into the query index, for every
// document of an object, a field that the index does not hold yet (a sort
// key, filter field or facet field that the eager projection left out).
//
// The records are read and their values computed under the connection
// alone; the index's write lock is taken afterwards, just long enough to
// put the values in and prepare the field's order, so readers of the index
// are not held up by the parse. Which rows belong to indexed documents is
// decided against the index the values go into, since a promotion installs
// its index without the connection.
//
// Thread-safety: the caller holds the connection lock for the whole call;
// the index lock is taken inside.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cloud_data/canonical_database.h"
#include "common/result.h"

namespace tavrenlok::cloud_data {

struct LazyMaterialization {
  std::string field;
  double duration_ms = 0;  // the pass's time divided evenly among its fields
};

// The fields of `requested` (names as requests give them) whose base field
// is not materialized for the object, each once, in ascending order.
std::vector<std::string> missing_base_fields(const QueryIndex& index, std::string_view object,
                                             const std::vector<std::string>& requested);

// Materializes `fields` (base field names) for the object: their values
// from every live record of it, then the fields marked materialized and
// their orders prepared, one "[Perf][Desktop] lazy field materialization"
// line each. A database error, or data that is not JSON on a record with
// a document, fails with its text before the index is touched.
Result<std::vector<LazyMaterialization>> materialize_fields(
    sqlite::Database& conn, PoisonableSharedMutex<QueryIndex>& index, std::string_view object,
    const std::vector<std::string>& fields);

}  // namespace tavrenlok::cloud_data
