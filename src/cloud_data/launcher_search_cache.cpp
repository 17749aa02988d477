// Kept launcher search pages: see launcher_search_cache.h.
#include "cloud_data/launcher_search_cache.h"

namespace tavrenlok::cloud_data {

Result<LauncherSearchCache::Stamp> LauncherSearchCache::stamp_of(sqlite::Database& conn) {
  Stamp s;
  s.connection = conn.handle();
  // Counts every row this connection inserted, changed or deleted, in any
  // table (full-text rows and metadata included), even when rolled back
  // later: a page is dropped more often than needed, never kept too long.
  s.own_changes = sqlite3_total_changes64(conn.handle());
  // Moves whenever another connection commits to the file.
  TAV_TRY_ASSIGN(sqlite::Statement st, conn.prepare_cached("PRAGMA data_version"));
  TAV_TRY_ASSIGN(bool row, st.step());
  if (!row) return fail("PRAGMA data_version answered no row");
  s.data_version = st.column_int(0);
  return s;
}

Result<const std::vector<LibrarySearchRow>*> LauncherSearchCache::find(sqlite::Database& conn,
                                                                       const std::string& key) {
  TAV_TRY_ASSIGN(Stamp now, stamp_of(conn));
  if (!(now == stamp_)) {
    pages_.clear();
    stamp_ = now;
    return static_cast<const std::vector<LibrarySearchRow>*>(nullptr);
  }
  auto it = pages_.find(key);
  return it == pages_.end() ? nullptr : &it->second;
}

void LauncherSearchCache::keep(const std::string& key, std::vector<LibrarySearchRow> rows) {
  if (pages_.size() >= kMaxPages) pages_.clear();
  pages_.insert_or_assign(key, std::move(rows));
}

}  // namespace tavrenlok::cloud_data
