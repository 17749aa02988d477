// The bookmark commands: see bookmark_commands.h.
#include "bookmarks/bookmark_commands.h"

#include <string>

#include "bookmarks/bookmark_import.h"
#include "bookmarks/imported_bookmark.h"
#include "common/fts_match.h"

namespace tavrenlok::bookmarks {

namespace {

// The plain list orders by title with NOCASE, which folds only ASCII letters.
constexpr std::string_view kListSql =
    "SELECT id, title, url, folder, source FROM bookmarks ORDER BY title COLLATE NOCASE LIMIT ?1";

// Joins the FTS rows back to bookmarks by rowid. bm25 scores lower for better matches, so
// ascending order puts the best first.
constexpr std::string_view kSearchSql =
    "SELECT b.id, b.title, b.url, b.folder, b.source FROM bookmarks_fts f "
    "JOIN bookmarks b ON b.rowid = f.rowid WHERE bookmarks_fts MATCH ?1 "
    "ORDER BY bm25(bookmarks_fts) LIMIT ?2";

// Clamps the limit to the range 1 to kMaxListed. For example, 0 becomes 1, and 4294967295 becomes
// 200.
int64_t effective_limit(uint32_t limit) {
  if (limit == 0) return 1;
  return limit > kMaxListed ? kMaxListed : limit;
}

}  // namespace

Result<json::JsonText> search_bookmarks(LocalDatabase& db, std::string_view query,
                                        uint32_t limit) {
  const int64_t n = effective_limit(limit);
  // The connection guard is held until the call returns. A lock failure, such as a poisoned
  // connection, returns its error text.
  TAV_TRY_ASSIGN(auto conn, db.connection.lock());
  // When the query yields no match expression, such as punctuation or whitespace only, the
  // title-ordered list is returned.
  std::optional<std::string> match = fts::build_fts_match_query(query);
  sqlite::Statement st;
  if (match) {
    TAV_TRY_ASSIGN(st, conn->prepare(kSearchSql));
    st.bind(1, *match).bind(2, n);
  } else {
    TAV_TRY_ASSIGN(st, conn->prepare(kListSql));
    st.bind(1, n);
  }
  TAV_TRY_ASSIGN(auto rows, collect_bookmark_rows(st));
  return serialize_imported_bookmarks(rows);
}

Result<json::JsonText> refresh_bookmarks(const LocalDatabase& db) {
  // The import works from the database path, not from this connection. Its count is returned as a
  // bare JSON number.
  TAV_TRY_ASSIGN(uint32_t count, import_browser_bookmarks(db.path));
  return json::JsonText{std::to_string(count)};
}

Status open_external_url(platform::Opener* opener, std::string_view url) {
  // The prefix test is case-sensitive and runs before the opener check, so a bad address is
  // refused even when there is no opener.
  if (!url.starts_with("https://") && !url.starts_with("http://"))
    return fail(std::string(kOnlyWebUrlsText));
  if (!opener) return fail("No system opener is available");
  return opener->open_url(url);
}

Result<json::JsonText> open_bookmark(platform::Opener* opener, std::string_view url) {
  TAV_TRY_STATUS(open_external_url(opener, url));
  return json::JsonText::null();
}

}  // namespace tavrenlok::bookmarks
