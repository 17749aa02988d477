// Clipboard entries: see clipboard_item.h.
#include "clipboard/clipboard_item.h"

#include "common/ids.h"
#include "common/json_array.h"
#include "common/sqlite_columns.h"

namespace tavrenlok::clipboard {

// Equal texts always give equal hashes; the monitor's insert uses this value as its ON CONFLICT
// key to spot a repeated text.
std::string content_hash(std::string_view text) { return ids::sha256_hex(text); }

// Columns are read by index, so the SELECT must list id, content, created_at, copy_count and
// pinned in that order. The first failing read returns its error, such as a blob at index 1.
Result<ClipboardItem> clipboard_item_from_row(const sqlite::Statement& row) {
  ClipboardItem item;
  TAV_TRY_ASSIGN(item.id, sqlite::read_i64(row, 0));
  TAV_TRY_ASSIGN(item.content, sqlite::read_text(row, 1));
  TAV_TRY_ASSIGN(item.created_at, sqlite::read_i64(row, 2));
  TAV_TRY_ASSIGN(item.copy_count, sqlite::read_i64(row, 3));
  TAV_TRY_ASSIGN(int64_t pinned, sqlite::read_i64(row, 4));
  // Any nonzero value, for example 2, counts as pinned.
  item.pinned = pinned != 0;
  return item;
}

// The first failed step or mapping returns its error, and the items gathered so far are dropped.
Result<std::vector<ClipboardItem>> collect_clipboard_rows(sqlite::Statement& st) {
  std::vector<ClipboardItem> items;
  while (true) {
    TAV_TRY_ASSIGN(bool has_row, st.step());
    if (!has_row) return items;
    TAV_TRY_ASSIGN(ClipboardItem item, clipboard_item_from_row(st));
    items.push_back(std::move(item));
  }
}

// The key order is fixed by the order of the writer calls; the tests compare the raw text prefix.
json::JsonText serialize_clipboard_item(const ClipboardItem& item) {
  return json::OrderedWriter()
      .integer("id", item.id)
      .string("content", item.content)
      .integer("created_at", item.created_at)
      .integer("copy_count", item.copy_count)
      .boolean("pinned", item.pinned)
      .finish();
}

json::JsonText serialize_clipboard_items(const std::vector<ClipboardItem>& items) {
  return json::JsonText{json::array_text(
      items, [](const ClipboardItem& item) { return serialize_clipboard_item(item).text; })};
}

}  // namespace tavrenlok::clipboard
