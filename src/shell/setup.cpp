// The setup step: see setup.h. One function per step, called in order by
// setup_app; each says what it does and why it sits where it does.
#include "shell/setup.h"

#include <memory>
#include <mutex>
#include <optional>

#include "app_state/local_database.h"
#include "app_state/shell_state.h"
#include "auth/auth_service.h"
#include "bookmarks/bookmark_import.h"
#include "clipboard/clipboard_monitor.h"
#include "cloud_data/canonical_database.h"
#include "common/files.h"
#include "mutations/history_stacks.h"
#include "shell/app_handle.h"
#include "shell/deep_link_routing.h"
#include "shell/desktop_events.h"
#include "shell/window_treatment.h"
#include "shell/launcher_shortcut.h"
#include "shell/run.h"
#include "read_mode/read_mode_cache.h"
#include "read_mode/read_mode_fetch.h"
#include "ws_sync/ws_apply.h"
#include "ws_sync/ws_hub.h"

namespace tavrenlok::shell {

namespace {

// What the steps share: inputs, and values built but not yet registered.
// A failing step returns; the destructor then closes whatever is held here.
struct Setup {
  StateRegistry& registry;
  platform::Platform platform;
  const SetupOptions& options;

  std::string data_folder;
  std::string history_path;
  std::optional<sqlite::Database> history;
  std::unique_ptr<LocalDatabase> local_database;
  // The clipboard-tracking flag, shared by ClipboardControl and the monitor.
  std::shared_ptr<std::atomic<bool>> clipboard_tracking;
  std::unique_ptr<cloud_data::CanonicalDatabase> library;
  std::shared_ptr<auth::AuthService> auth;

  // What the commands work on, filled as the values are registered.
  CommandContext commands;
};

// Registers `value` and answers the registered one: the first value of a
// type stays, so the commands work on the same one as everything else.
template <typename T>
std::shared_ptr<T> register_shared(StateRegistry& registry, std::shared_ptr<T> value) {
  registry.register_value(std::move(value));
  return registry.get<T>();
}

// The quit flag and the two pending slots, before anything can set them.
void register_shell_state(Setup& s) {
  s.registry.register_value(std::make_shared<AppLifecycle>());
  s.commands.pending_preview = register_shared(s.registry, std::make_shared<PendingPreviewDeepLink>());
  s.commands.pending_route = register_shared(s.registry, std::make_shared<PendingAppRoute>());
}

// The process-wide application handle, for the native callbacks that get
// no handle of their own; the first one stored stays until its registry's
// owner empties the slot (the slot itself keeps the first one).
void store_application_handle(Setup& s) {
  store_app_handle(AppHandle{&s.registry, s.platform});
}

AppHandle handle(const Setup& s) { return AppHandle{&s.registry, s.platform}; }

// The desktop's quit requests (the session's "quit" action) go through
// the quit guard. Signals and the end of the
// session are not guarded: they end the program.
void install_terminate_guard(Setup& s) { shell::install_terminate_guard(handle(s)); }

// Escape over the floating panels hides them.
void install_escape_monitor(Setup& s) { shell::install_escape_monitor(handle(s)); }

// The quit guard and the Escape monitor act once per process, whatever
// happens to the setup step (tests run it many times).
void install_once_per_process(Setup& s) {
  static std::once_flag guard_once, escape_once;
  store_application_handle(s);
  std::call_once(guard_once, [&] { install_terminate_guard(s); });
  std::call_once(escape_once, [&] { install_escape_monitor(s); });
}

// The application menu, "Hide to Menu Bar" and "Quit Completely"; a
// failure of the shell's menu fails the setup.
Status build_app_menu(Setup& s) { return shell::build_app_menu(handle(s)); }

// The data folder: the one given, else the user's data folder joined
// with the configuration's identifier.
Status find_data_folder(Setup& s) {
  if (!s.options.data_folder.empty()) {
    s.data_folder = s.options.data_folder;
    return {};
  }
  TAV_TRY_ASSIGN(s.data_folder, files::user_data_folder(s.options.identifier));
  return {};
}

// Creates the data folder, private to the user (0700), and names the
// history database file in it.
Status create_data_folder(Setup& s) {
  s.history_path = s.data_folder + "/" + std::string(kLocalDatabaseFileName);
  return files::ensure_private_directory(s.data_folder);
}

// Opens the history database and applies its schema; the file is private
// to the user (0600), before and after SQLite has touched it.
Status open_history_database(Setup& s) {
  TAV_TRY_STATUS(files::ensure_private_database_file(s.history_path));
  TAV_TRY_ASSIGN(sqlite::Database db, open_local_database(s.history_path));
  TAV_TRY_STATUS(apply_local_schema(db));
  TAV_TRY_STATUS(files::ensure_private_database_file(s.history_path));
  s.history = std::move(db);
  return {};
}

// The history database handle the commands and the monitor share.
void form_local_database(Setup& s) {
  s.local_database = std::make_unique<LocalDatabase>(s.history_path, std::move(*s.history));
  s.history.reset();
}

// The library database, "accounts/local/canonical.sqlite3" under the data
// folder, opened with its schema, migrations and query index before any
// command can read it.
Status open_library_database(Setup& s) {
  // The middle folder too: opening the library makes only its own folder
  // private, and "accounts" may exist from before with looser modes.
  TAV_TRY_STATUS(files::ensure_private_directory(s.data_folder + "/accounts"));
  TAV_TRY_ASSIGN(s.library, cloud_data::open_canonical_database_in(s.data_folder + "/accounts/local"));
  return {};
}

// The session service, with the API base of the environment; a logout
// clears the undo and redo stacks through its hook.
Status create_session_service(Setup& s) {
  TAV_TRY_ASSIGN(s.auth, auth::create_auth_service(s.platform));
  s.auth->set_history_clearer(mutations::clear_mutation_history);
  return {};
}

// The clipboard-tracking flag, on from the first start; the clipboard
// control and the monitor share it.
void create_clipboard_tracking_flag(Setup& s) {
  s.clipboard_tracking = std::make_shared<std::atomic<bool>>(true);
}

// Registers the history database, the library database and the session
// service, and keeps them for the commands.
void register_databases_and_session(Setup& s) {
  s.commands.history = register_shared(s.registry, std::shared_ptr<LocalDatabase>(std::move(s.local_database)));
  s.commands.library =
      register_shared(s.registry, std::shared_ptr<cloud_data::CanonicalDatabase>(std::move(s.library)));
  s.commands.auth = register_shared(s.registry, std::move(s.auth));
}

// Deep links: links that arrive later are handled as they come, the links
// of the launch now.
void handle_deep_links(Setup& s) { subscribe_deep_links(AppHandle{&s.registry, s.platform}); }

// The websocket hub: the task runs detached; the host closes it at process
// end. Read-mode records announced over the websocket become cache rows and
// background fetches through the handler registered first.
void start_websocket_hub(Setup& s) {
  auto deltas = std::make_shared<ws_sync::ReadModeDeltaHandler>();
  deltas->upsert_from_sync = [](sqlite::Database& db,
                                const json::Json& record) -> Result<ws_sync::ReadModeDeltaHandler::Stored> {
    TAV_TRY_ASSIGN(auto out, read_mode::upsert_read_mode_from_sync(db, record));
    return ws_sync::ReadModeDeltaHandler::Stored{out.sync_id, out.fetch_id};
  };
  deltas->set_last_sync_id = read_mode::set_last_read_mode_sync_id;
  deltas->spawn_fetch = [](const ws_sync::AppHandle& app, const std::string& id) {
    read_mode::spawn_read_mode_fetch(*app.registry, id);
  };
  s.registry.register_value(std::move(deltas));
  ws_sync::spawn_ws_hub(s.registry, s.platform);
  s.commands.hub = s.registry.get<WebSocketHub>();
}

// The thread "keychain-session-restore" loads the stored session.
Status start_session_restore(Setup& s) { return auth::start_session_restore_thread(s.registry); }

// The clipboard control behind "set_clipboard_enabled" and "get_stats".
void register_clipboard_control(Setup& s) {
  auto control = std::make_shared<ClipboardControl>();
  control->enabled = s.clipboard_tracking;
  s.commands.clipboard = register_shared(s.registry, std::move(control));
}

// The launcher shortcut: the text is parsed again, as the run step did,
// and registered system-wide; a refused registration fails the setup.
Status register_launcher_shortcut(Setup& s) {
  auto shortcut = parse_shortcut(kLauncherShortcutText);
  if (!shortcut) fatal_stop("valid launcher shortcut: " + shortcut.error().text());
  return shell::register_launcher_shortcut(handle(s), *shortcut);
}

// The status-bar icon and its menu.
Status build_tray(Setup& s) { return shell::build_tray(handle(s), s.options.tray_image); }

// The clipboard monitor: its handle stays in the registry for the run. A
// monitor thread that cannot be started stops the program.
void start_clipboard_monitor(Setup& s) {
  auto started = clipboard::start_clipboard_monitor(s.registry, s.platform, s.history_path);
  if (!started) fatal_stop(started.error().text());
}

// The bookmark import at start, on the thread "bookmark-import"; its
// handle stays in the registry, which joins it when it goes.
Status start_bookmark_import(Setup& s) {
  return bookmarks::start_bookmark_import(s.registry, s.history_path);
}

// The windows: "main" gets the full-screen button and the window event
// handler, the four panels are panelized and get the handler, each only
// when it exists.
void treat_windows(Setup& s) {
  platform::WindowShell& windows = *s.platform.windows;
  if (windows.has_window("main")) {
    enable_fullscreen_button(windows, "main");
    install_window_event_handler(handle(s), "main");
  }
  for (std::string_view label : {"launcher", "menubar", "composer-note", "composer-task"}) {
    if (!windows.has_window(label)) continue;
    panelize_window(windows, label);
    install_window_event_handler(handle(s), label);
  }
}

}  // namespace

Result<CommandContext> setup_app(StateRegistry& registry, platform::Platform platform,
                                 const SetupOptions& options) {
  Setup s{registry, platform, options, {}, {}, {}, {}, {}, {}, {}, {}};
  s.commands.app = handle(s);
  register_shell_state(s);
  install_once_per_process(s);
  TAV_TRY_STATUS(build_app_menu(s));
  TAV_TRY_STATUS(find_data_folder(s));
  TAV_TRY_STATUS(create_data_folder(s));
  TAV_TRY_STATUS(open_history_database(s));
  form_local_database(s);
  TAV_TRY_STATUS(open_library_database(s));
  TAV_TRY_STATUS(create_session_service(s));
  create_clipboard_tracking_flag(s);
  register_databases_and_session(s);
  handle_deep_links(s);
  start_websocket_hub(s);
  TAV_TRY_STATUS(start_session_restore(s));
  register_clipboard_control(s);
  TAV_TRY_STATUS(register_launcher_shortcut(s));
  TAV_TRY_STATUS(build_tray(s));
  start_clipboard_monitor(s);
  TAV_TRY_STATUS(start_bookmark_import(s));
  treat_windows(s);
  return std::move(s.commands);
}

}  // namespace tavrenlok::shell
