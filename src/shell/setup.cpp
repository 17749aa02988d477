// The setup step: see setup.h. One function per step, called in order by
// setup_app. A step whose subsystem is not built yet is a function that
// does nothing; its comment says what joins there.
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

// Steps 1–3.
void register_shell_state(Setup& s) {
  s.registry.register_value(std::make_shared<AppLifecycle>());
  s.commands.pending_preview = register_shared(s.registry, std::make_shared<PendingPreviewDeepLink>());
  s.commands.pending_route = register_shared(s.registry, std::make_shared<PendingAppRoute>());
}

// Step 4, once per process: the first handle stays.
void store_application_handle(Setup& s) {
  store_app_handle(AppHandle{&s.registry, s.platform});
}

AppHandle handle(const Setup& s) { return AppHandle{&s.registry, s.platform}; }

// Step 5, once per process: the desktop's quit requests (the session's
// "quit" action) go through the quit guard. Signals and the end of the
// session are not guarded: they end the program.
void install_terminate_guard(Setup& s) { shell::install_terminate_guard(handle(s)); }

// Step 6, once per process: Escape over the floating panels hides them.
void install_escape_monitor(Setup& s) { shell::install_escape_monitor(handle(s)); }

// Steps 4–6 act once per process, whatever happens to the setup step.
void install_once_per_process(Setup& s) {
  static std::once_flag slot_once, guard_once, escape_once;
  std::call_once(slot_once, [&] { store_application_handle(s); });
  std::call_once(guard_once, [&] { install_terminate_guard(s); });
  std::call_once(escape_once, [&] { install_escape_monitor(s); });
}

// Step 7: "Hide to Menu Bar" and "Quit Completely"; a failure of the
// shell's menu fails the step.
Status build_app_menu(Setup& s) { return shell::build_app_menu(handle(s)); }

// Step 8.
Status find_data_folder(Setup& s) {
  if (!s.options.data_folder.empty()) {
    s.data_folder = s.options.data_folder;
    return {};
  }
  TAV_TRY_ASSIGN(s.data_folder, files::user_data_folder(s.options.identifier));
  return {};
}

// Step 9: the folder is private to the user (0700).
Status create_data_folder(Setup& s) {
  s.history_path = s.data_folder + "/" + std::string(kLocalDatabaseFileName);
  return files::ensure_private_directory(s.data_folder);
}

// Steps 10 and 11; the file is private to the user (0600).
Status open_history_database(Setup& s) {
  TAV_TRY_STATUS(files::ensure_private_database_file(s.history_path));
  TAV_TRY_ASSIGN(sqlite::Database db, open_local_database(s.history_path));
  TAV_TRY_STATUS(apply_local_schema(db));
  TAV_TRY_STATUS(files::ensure_private_database_file(s.history_path));
  s.history = std::move(db);
  return {};
}

// Step 12.
void form_local_database(Setup& s) {
  s.local_database = std::make_unique<LocalDatabase>(s.history_path, std::move(*s.history));
  s.history.reset();
}

// Step 13: "accounts/local/canonical.sqlite3" under the data folder,
// opened with its schema, migrations and query index before any command
// can read it.
Status open_library_database(Setup& s) {
  // The middle folder too: opening the library makes only its own folder
  // private, and "accounts" may exist from before with looser modes.
  TAV_TRY_STATUS(files::ensure_private_directory(s.data_folder + "/accounts"));
  TAV_TRY_ASSIGN(s.library, cloud_data::open_canonical_database_in(s.data_folder + "/accounts/local"));
  return {};
}

// Step 14: the session service, with the API base of the environment.
Status create_session_service(Setup& s) {
  TAV_TRY_ASSIGN(s.auth, auth::create_auth_service(s.platform));
  s.auth->set_history_clearer(mutations::clear_mutation_history);
  return {};
}

// Step 15.
void create_clipboard_tracking_flag(Setup& s) {
  s.clipboard_tracking = std::make_shared<std::atomic<bool>>(true);
}

// Step 16: the history database, the library database, the session service.
void register_databases_and_session(Setup& s) {
  s.commands.history = register_shared(s.registry, std::shared_ptr<LocalDatabase>(std::move(s.local_database)));
  s.commands.library =
      register_shared(s.registry, std::shared_ptr<cloud_data::CanonicalDatabase>(std::move(s.library)));
  s.commands.auth = register_shared(s.registry, std::move(s.auth));
}

// Step 17: links that arrive later are handled as they come, the links of
// the launch now.
void handle_deep_links(Setup& s) { subscribe_deep_links(AppHandle{&s.registry, s.platform}); }

// Step 18: the hub task runs detached; the host closes it at process end.
// Read-mode records announced over the websocket become cache rows and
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

// Step 19: the thread "keychain-session-restore" loads the stored session.
Status start_session_restore(Setup& s) { return auth::start_session_restore_thread(s.registry); }

// Step 20.
void register_clipboard_control(Setup& s) {
  auto control = std::make_shared<ClipboardControl>();
  control->enabled = s.clipboard_tracking;
  s.commands.clipboard = register_shared(s.registry, std::move(control));
}

// Step 21: the text is parsed again, as the run step did, and registered
// system-wide; a refused registration fails the step.
Status register_launcher_shortcut(Setup& s) {
  auto shortcut = parse_shortcut(kLauncherShortcutText);
  if (!shortcut) fatal_stop("valid launcher shortcut: " + shortcut.error().text());
  return shell::register_launcher_shortcut(handle(s), *shortcut);
}

// Step 22: the status-bar icon and its menu.
Status build_tray(Setup& s) { return shell::build_tray(handle(s), s.options.tray_image); }

// Step 23: the monitor's handle stays in the registry for the run. A
// monitor thread that cannot be started stops the program.
void start_clipboard_monitor(Setup& s) {
  auto started = clipboard::start_clipboard_monitor(s.registry, s.platform, s.history_path);
  if (!started) fatal_stop(started.error().text());
}

// Step 24: the thread "bookmark-import"; its handle stays in the registry,
// which joins it when it goes.
Status start_bookmark_import(Setup& s) {
  return bookmarks::start_bookmark_import(s.registry, s.history_path);
}

// Step 25: "main" gets the full-screen button and the window event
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
