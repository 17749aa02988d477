// The launcher's library search (`search_library`): ranked full-text
// matches among the bookmarks, the newest bookmarks when there is nothing
// to search for, and a plain row scan while the full-text table is stale;
// answered as display-ready entries.
//
// Thread-safety: runs on a connection whose lock the caller holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cloud_data/canonical_database.h"
#include "common/json.h"
#include "common/result.h"
#include "common/sqlite.h"

namespace tavrenlok::cloud_data {

struct SearchLibraryRequest {
  std::optional<std::string> query;
  std::optional<uint32_t> limit;
  static Result<SearchLibraryRequest> decode(const json::Document& doc, const json::Json& v);
};

// 40 when not given, 0 -> 1, above 100 -> 100.
uint32_t effective_search_limit(std::optional<uint32_t> limit);

// One candidate row: the record's id, data and text columns.
struct LibrarySearchRow {
  std::string id, data, title, description, url;
};

// The candidate rows in answer order; the caller holds the connection's
// lock during this call.
Result<std::vector<LibrarySearchRow>> search_library_rows(sqlite::Database& conn,
                                                         const SearchLibraryRequest& request);

// The answer: a JSON array of display-ready entries for the rows (deleted,
// archived and highlight rows left out). Needs no lock.
json::JsonText library_search_entries(const std::vector<LibrarySearchRow>& rows);

// The command: the rows are read under the connection lock, the entries
// built after it is released.
Result<json::JsonText> search_library(CanonicalDatabase& db, const SearchLibraryRequest& request);

// The host of a url column: after the first "://" (up to a second one),
// before the first "/", after the last "@".
std::string url_domain(std::string_view url);

}  // namespace tavrenlok::cloud_data
