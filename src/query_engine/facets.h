// Facets of a get_data result: for every requested field, how many result
// documents carry each of its value texts; plus year/month/day parts of
// the date fields, the withoutTags and withNotes flags, the aiTags group of
// AI properties and the type_rating / type_status / type_readStatus cross
// counts. At most 500 distinct texts are kept per field (the first met in
// ascending document order).
//
// Thread-safety: reads the index only; the caller holds its read lock.
#pragma once

#include <roaring/roaring.hh>

#include <string>
#include <vector>

#include "common/json.h"
#include "query_engine/query_index.h"

namespace tavrenlok::query_engine {

inline constexpr size_t kFacetValueLimit = 500;

// The facet object; every level in ascending byte order of its keys.
// Counted over the index's facet columns (interned texts per document).
Json compute_facets(const QueryIndex& index, const Roaring& result,
                    const std::vector<std::string>& names);

// The same answer from one pass over the documents' fields (no columns):
// the reference the columns are checked against, and the path taken when
// the index has no room for more columns.
Json compute_facets_by_scan(const QueryIndex& index, const Roaring& result,
                            const std::vector<std::string>& names);

}  // namespace tavrenlok::query_engine
