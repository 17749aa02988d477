// Lazy field materialization: loading into the query index, for every
// document of an object, a field that the index does not hold yet (a sort
// key, filter field or facet field that the eager projection left out).
//
// The records are read and their values computed under the connection
// alone; the documents' new fields, postings and the fields' orders are
// then made under the index's read lock, and the write lock is taken only
// to swap them in, so readers of the index are not held up by the work.
// Which rows belong to indexed documents is decided against the index the
// values go into, since a promotion installs its index without the
// connection (prepared work that such a change overtook is made again).
//
// Thread-safety: the caller holds the connection lock for the whole call;
// the index lock is taken inside.
#pragma once

#include <functional>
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
// `before_apply` runs each time prepared work is about to be put in
// (tests change the index there).
Result<std::vector<LazyMaterialization>> materialize_fields(
    sqlite::Database& conn, PoisonableSharedMutex<QueryIndex>& index, std::string_view object,
    const std::vector<std::string>& fields, const std::function<void()>& before_apply = {});

}  // namespace tavrenlok::cloud_data
