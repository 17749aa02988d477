// The clipboard history commands: see clipboard_commands.h.
#include "clipboard/clipboard_commands.h"

#include "clipboard/clipboard_item.h"
#include "common/fts_match.h"

namespace tavrenlok::clipboard {

namespace {

// Pinned rows come first, then the newest; ?1 takes the clamped limit.
constexpr std::string_view kListSql =
    "SELECT id, content, created_at, copy_count, pinned FROM clipboard_items "
    "ORDER BY pinned DESC, created_at DESC LIMIT ?1";

// The index rowid is joined to the item id. Inside each pinned group, FTS5's bm25 (lower means a
// better match) orders by relevance, and equal scores fall back to the newest.
constexpr std::string_view kSearchSql =
    "SELECT c.id, c.content, c.created_at, c.copy_count, c.pinned FROM clipboard_fts f "
    "JOIN clipboard_items c ON c.id = f.rowid WHERE clipboard_fts MATCH ?1 "
    "ORDER BY c.pinned DESC, bm25(clipboard_fts), c.created_at DESC LIMIT ?2";

// Runs one statement with its parameters under the lock and answers null.
template <typename... Args>
Result<json::JsonText> run_statement(LocalDatabase& db, std::string_view sql, Args... args) {
  // A poisoned lock fails here, before any SQL runs. The reply is null whether or not a row
  // changed, so an id without a row is not an error.
  TAV_TRY_ASSIGN(auto conn, db.connection.lock());
  TAV_TRY_ASSIGN(sqlite::Statement st, conn->prepare(sql));
  st.bind_all(args...);
  TAV_TRY_STATUS(st.run());
  return json::JsonText::null();
}

}  // namespace

// For example, 0 gives 1, 7 stays 7, and 1000 gives kMaxListed (200).
uint32_t effective_limit(uint32_t limit) {
  if (limit == 0) return 1;
  return limit > kMaxListed ? kMaxListed : limit;
}

Result<json::JsonText> search_clipboard(LocalDatabase& db, std::string_view query,
                                        uint32_t limit) {
  const auto n = static_cast<int64_t>(effective_limit(limit));
  TAV_TRY_ASSIGN(auto conn, db.connection.lock());
  // With no match expression (the tests show this for blank or punctuation-only queries), the
  // plain listing runs instead of the search.
  std::optional<std::string> match = fts::build_fts_match_query(query);
  sqlite::Statement st;
  if (match) {
    TAV_TRY_ASSIGN(st, conn->prepare(kSearchSql));
    st.bind(1, *match).bind(2, n);
  } else {
    TAV_TRY_ASSIGN(st, conn->prepare(kListSql));
    st.bind(1, n);
  }
  // The connection guard is still held, so the rows are read under the mutex.
  TAV_TRY_ASSIGN(auto items, collect_clipboard_rows(st));
  return serialize_clipboard_items(items);
}

Result<json::JsonText> copy_clipboard_item(LocalDatabase& db, platform::Clipboard* clipboard,
                                           int64_t id) {
  // The text is copied out inside the inner block so that the guard is released before the
  // clipboard write.
  std::string content;
  {
    TAV_TRY_ASSIGN(auto conn, db.connection.lock());
    TAV_TRY_ASSIGN(sqlite::Statement st,
                   conn->prepare("SELECT content FROM clipboard_items WHERE id = ?1"));
    st.bind(1, id);
    TAV_TRY_ASSIGN(bool has_row, st.step());
    // A missing id reports kNoRowsText and leaves the clipboard untouched.
    if (!has_row) return fail(std::string(sqlite::kNoRowsText));
    content = st.column_text(0);
  }
  // The pasteboard is written without holding the database.
  if (!clipboard) return fail(std::string(kClipboardUnsupportedText));
  if (auto s = clipboard->write_text(content); !s) {
    // The unsupported text passes through unchanged; any other write error gets the prefix.
    if (s.error().text() == kClipboardUnsupportedText) return fail(s.error());
    return fail(std::string(kClipboardWriteErrorPrefix) + s.error().text());
  }
  // Copying back changes no row; copy_count stays as it was.
  return json::JsonText::null();
}

Result<json::JsonText> delete_clipboard_item(LocalDatabase& db, int64_t id) {
  return run_statement(db, "DELETE FROM clipboard_items WHERE id = ?1", id);
}

Result<json::JsonText> clear_clipboard_history(LocalDatabase& db) {
  return run_statement(db, "DELETE FROM clipboard_items");
}

Result<json::JsonText> set_clipboard_pinned(LocalDatabase& db, int64_t id, bool pinned) {
  // The flag is bound as the integer 1 or 0.
  return run_statement(db, "UPDATE clipboard_items SET pinned = ?1 WHERE id = ?2",
                       int64_t{pinned ? 1 : 0}, id);
}

Result<json::JsonText> set_clipboard_enabled(ClipboardControl& control, bool enabled) {
  // The flag needs no database lock, so it still works on a poisoned connection. Relaxed order is
  // enough because no other data is published through it.
  control.enabled->store(enabled, std::memory_order_relaxed);
  return json::JsonText::null();
}

Result<json::JsonText> get_stats(LocalDatabase& db, ClipboardControl& control) {
  // Both counts are read under one lock, so they come from the same database state.
  TAV_TRY_ASSIGN(auto conn, db.connection.lock());
  TAV_TRY_ASSIGN(int64_t clipboard_count,
                 sqlite::query_int(*conn, "SELECT COUNT(*) FROM clipboard_items"));
  TAV_TRY_ASSIGN(int64_t bookmark_count, sqlite::query_int(*conn, "SELECT COUNT(*) FROM bookmarks"));
  const bool enabled = control.enabled->load(std::memory_order_relaxed);
  return json::OrderedWriter()
      .integer("clipboard_count", clipboard_count)
      .integer("bookmark_count", bookmark_count)
      .boolean("clipboard_enabled", enabled)
      .finish();
}

}  // namespace tavrenlok::clipboard
