// The status mask of get_data: which candidates belong to the view being
// read. Ordinary views show records that are neither deleted nor archived
// (and hide bookmarks inside a trashed collection, at any depth); the
// dashboards "trash" and "archive" show only deleted, or only archived and
// not deleted, records.
//
// Thread-safety: reads the index only; the caller holds its read lock.
#pragma once

#include <roaring/roaring.hh>

#include <string_view>

#include "query_engine/query_index.h"

namespace tavrenlok::query_engine {

// The candidates that pass, as a new bitmap.
Roaring apply_status_mask(const QueryIndex& index, std::string_view object,
                          const Roaring& candidates, std::string_view dashboard);

// What the views leave out, decided for a set of documents of one object
// (all of them, for masks kept while the index is unchanged).
struct StatusMasks {
  Roaring deleted;
  Roaring archived;
  // Bookmarks (not highlights) that sit in a trashed collection.
  Roaring in_trashed_collection;
};
StatusMasks status_masks(const QueryIndex& index, std::string_view object, const Roaring& docs);
// The candidates that pass, by masks covering (at least) the candidates.
Roaring apply_status_masks(const StatusMasks& masks, const Roaring& candidates,
                           std::string_view dashboard);

// The same decision for one document (for tests and single checks).
bool passes_status_mask(const QueryIndex& index, std::string_view object,
                        std::string_view dashboard, DocId doc);

}  // namespace tavrenlok::query_engine
