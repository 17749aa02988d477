// The local history's commands: clipboard history, imported bookmarks,
// activity tracking and the recent lists. Each handler works on the
// databases of its group's context, takes its arguments in the order of the
// command table and hands them to its module.
#include "activity_log/recent_lists.h"
#include "activity_log/track_event.h"
#include "app_state/local_database.h"
#include "app_state/shell_state.h"
#include "bookmarks/bookmark_commands.h"
#include "clipboard/clipboard_commands.h"
#include "cloud_data/canonical_database.h"
#include "shell/command_groups.h"

namespace tavrenlok::shell {

// The three handles are moved out of the context once, and each row captures only the handle it
// uses. The history test passes null history and clipboard handles, which works because the
// tracking and recent-list rows touch only the library.
void add_history_commands(CommandTable& t, HistoryCommandsContext context) {
  std::shared_ptr<LocalDatabase> db = std::move(context.history);
  std::shared_ptr<ClipboardControl> control = std::move(context.clipboard);
  LibraryRef library = std::move(context.library);
  t.add_sync("search_clipboard", [db](Call& c) -> Reply {
    TAV_TRY_ASSIGN(std::string query, c.text("query"));
    // The query and the result limit are decoded in this order, and a failure in either stops the
    // row before the search runs.
    TAV_TRY_ASSIGN(uint32_t limit, c.limit("limit"));
    return clipboard::search_clipboard(*db, query, limit);
  });
  t.add_sync("copy_clipboard_item", [db](Call& c) -> Reply {
    TAV_TRY_ASSIGN(int64_t id, c.id("id"));
    // Copying pairs the stored item, looked up by id in the history database, with the app's
    // clipboard taken from the call.
    return clipboard::copy_clipboard_item(*db, c.app().clipboard, id);
  });
  t.add_sync("delete_clipboard_item", [db](Call& c) -> Reply {
    TAV_TRY_ASSIGN(int64_t id, c.id("id"));
    return clipboard::delete_clipboard_item(*db, id);
  });
  t.add_sync("clear_clipboard_history", [db](Call&) -> Reply { return clipboard::clear_clipboard_history(*db); });
  t.add_sync("set_clipboard_pinned", [db](Call& c) -> Reply {
    TAV_TRY_ASSIGN(int64_t id, c.id("id"));
    TAV_TRY_ASSIGN(bool pinned, c.boolean("pinned"));
    return clipboard::set_clipboard_pinned(*db, id, pinned);
  });
  // Enabling or disabling acts on the clipboard control, not on the history database.
  t.add_sync("set_clipboard_enabled", [control](Call& c) -> Reply {
    TAV_TRY_ASSIGN(bool enabled, c.boolean("enabled"));
    return clipboard::set_clipboard_enabled(*control, enabled);
  });
  // The stats are the only rows that read both the history database and the clipboard control.
  t.add_sync("get_stats", [db, control](Call&) -> Reply {
    return clipboard::get_stats(*db, *control);
  });

  t.add_sync("search_bookmarks", [db](Call& c) -> Reply {
    TAV_TRY_ASSIGN(std::string query, c.text("query"));
    TAV_TRY_ASSIGN(uint32_t limit, c.limit("limit"));
    return bookmarks::search_bookmarks(*db, query, limit);
  });
  t.add_sync("refresh_bookmarks", [db](Call&) -> Reply { return bookmarks::refresh_bookmarks(*db); });
  // This row captures nothing, because it needs only the app's opener from the call.
  t.add_sync("open_bookmark", [](Call& c) -> Reply {
    TAV_TRY_ASSIGN(std::string url, c.text("url"));
    return bookmarks::open_bookmark(c.app().opener, url);
  });

  // The activity rows work on the library's connection, not on the local history database.
  t.add_sync("track_event", [library](Call& c) -> Reply {
    TAV_TRY_ASSIGN(auto request, c.record<activity_log::TrackEventRequest>("request"));
    return activity_log::track_event(library->connection, request);
  });
  t.add_sync("get_recent_searches", [library](Call& c) -> Reply {
    // The request is optional. The history test shows that an absent key and `"request":null` give
    // the same list.
    TAV_TRY_ASSIGN(auto request, c.opt_record<activity_log::RecentLimitRequest>("request"));
    return activity_log::get_recent_searches(library->connection, request);
  });
  t.add_sync("get_recent_dashboards", [library](Call& c) -> Reply {
    TAV_TRY_ASSIGN(auto request, c.opt_record<activity_log::RecentLimitRequest>("request"));
    return activity_log::get_recent_dashboards(library->connection, request);
  });
  t.add_sync("get_recent_assignments", [library](Call& c) -> Reply {
    // The request is required here, and its type must be tag_assigned or collection_assigned,
    // spelled exactly.
    TAV_TRY_ASSIGN(auto request, c.record<activity_log::RecentAssignmentsRequest>("request"));
    return activity_log::get_recent_assignments(library->connection, request);
  });
}

}  // namespace tavrenlok::shell
