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
#include "cloud_data/launcher_search_cache.h"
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

// The candidate rows in answer order; the caller holds the connection's
// lock during this call. With a cache, a page kept for the same request in
// the same database state is answered from it, and a page read is kept.
Result<std::vector<LibrarySearchRow>> search_library_rows(sqlite::Database& conn,
                                                         const SearchLibraryRequest& request,
                                                         LauncherSearchCache* cache = nullptr);

// The answer: a JSON array of display-ready entries for the rows (deleted,
// archived and highlight rows left out). Needs no lock.
json::JsonText library_search_entries(const std::vector<LibrarySearchRow>& rows);

// The command: the rows are read under the connection lock (through the
// database's kept pages), the entries built after it is released.
Result<json::JsonText> search_library(CanonicalDatabase& db, const SearchLibraryRequest& request);

// The host of a url column: after the first "://" (up to a second one),
// before the first "/", after the last "@".
std::string url_domain(std::string_view url);

}  // namespace tavrenlok::cloud_data
