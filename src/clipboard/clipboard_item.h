// One entry of the clipboard history as the interface receives it, read from
// a row of clipboard_items, and the hash that recognises a repeated text.
// Thread-safety: values and pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "common/sqlite.h"

namespace tavrenlok::clipboard {

struct ClipboardItem {
  int64_t id = 0;
  std::string content;
  int64_t created_at = 0;  // milliseconds since the Unix epoch
  int64_t copy_count = 0;
  bool pinned = false;
  bool operator==(const ClipboardItem&) const = default;
};

// SHA-256 of the text's bytes as 64 lower-case hex digits.
std::string content_hash(std::string_view text);

// From a row whose columns are id, content, created_at, copy_count, pinned.
Result<ClipboardItem> clipboard_item_from_row(const sqlite::Statement& row);

// Every remaining row of `st`; the first row that cannot be mapped, or a
// failing step, ends it with that error.
Result<std::vector<ClipboardItem>> collect_clipboard_rows(sqlite::Statement& st);

// {"id":..,"content":..,"created_at":..,"copy_count":..,"pinned":..}
json::JsonText serialize_clipboard_item(const ClipboardItem& item);
json::JsonText serialize_clipboard_items(const std::vector<ClipboardItem>& items);

}  // namespace tavrenlok::clipboard
