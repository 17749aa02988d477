// The clipboard history commands: search, copy back, delete, clear, pin,
// the tracking switch and the counts. Each answers its JSON reply or the
// error text the interface shows; none emits an event.
// Thread-safety: the database work runs under LocalDatabase's mutex; the
// tracking flag is a plain atomic.
#pragma once

#include <cstdint>
#include <string_view>

#include "app_state/local_database.h"
#include "app_state/shell_state.h"
#include "common/json.h"
#include "common/result.h"
#include "platform/clipboard.h"

namespace tavrenlok::clipboard {

inline constexpr uint32_t kMaxListed = 200;
inline constexpr std::string_view kClipboardUnsupportedText =
    "The selected clipboard is not supported with the current system configuration.";
inline constexpr std::string_view kClipboardWriteErrorPrefix =
    "Unknown error while interacting with the clipboard: ";

// 0 lists one entry, more than kMaxListed lists kMaxListed.
uint32_t effective_limit(uint32_t limit);

Result<json::JsonText> search_clipboard(LocalDatabase& db, std::string_view query, uint32_t limit);
// `clipboard` may be null (no clipboard on this system).
Result<json::JsonText> copy_clipboard_item(LocalDatabase& db, platform::Clipboard* clipboard,
                                           int64_t id);
Result<json::JsonText> delete_clipboard_item(LocalDatabase& db, int64_t id);
Result<json::JsonText> clear_clipboard_history(LocalDatabase& db);
Result<json::JsonText> set_clipboard_pinned(LocalDatabase& db, int64_t id, bool pinned);
Result<json::JsonText> set_clipboard_enabled(ClipboardControl& control, bool enabled);
Result<json::JsonText> get_stats(LocalDatabase& db, ClipboardControl& control);

}  // namespace tavrenlok::clipboard
