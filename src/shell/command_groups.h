// Each group of commands adds its rows to the dispatcher's table. What a
// group works on is in its signature: the setup step builds the values once
// (CommandContext) and build_command_table hands each group only the ones
// it uses; a handler captures them, so no row looks anything up by name.
#pragma once

#include <memory>
#include <type_traits>

#include "common/result.h"
#include "shell/app_handle.h"
#include "shell/dispatcher.h"

// TAV_TRY_ASSIGN for the coroutine handlers: binds the value of a Result to
// `var`, or ends the command with its error.
// Usage: TAV_CO_TRY_ASSIGN(auto email, c.text("email"));
#define TAV_CO_TRY_ASSIGN(var, expr) TAV_CO_TRY_ASSIGN_IMPL(TAV_CONCAT(_tav_co_res_, __LINE__), var, expr)
#define TAV_CO_TRY_ASSIGN_IMPL(tmp, var, expr)                   \
  auto tmp = (expr);                                             \
  if (!tmp) co_return ::std::unexpected(std::move(tmp).error()); \
  var = std::move(*tmp)

namespace tavrenlok {
class LocalDatabase;
struct ClipboardControl;
struct PendingAppRoute;
struct PendingPreviewDeepLink;
struct WebSocketHub;
}  // namespace tavrenlok
namespace tavrenlok::auth {
class AuthService;
}
namespace tavrenlok::cloud_data {
struct CanonicalDatabase;
}

namespace tavrenlok::shell {

using LibraryRef = std::shared_ptr<cloud_data::CanonicalDatabase>;
using AuthRef = std::shared_ptr<auth::AuthService>;

// Everything the command groups work on, built once by the setup step
// (setup_app answers it). The values are the ones the setup step also
// registers for the background work (hub, fetches, monitors).
struct CommandContext {
  AppHandle app;
  LibraryRef library;
  std::shared_ptr<LocalDatabase> history;
  std::shared_ptr<ClipboardControl> clipboard;
  AuthRef auth;
  std::shared_ptr<WebSocketHub> hub;
  std::shared_ptr<PendingAppRoute> pending_route;
  std::shared_ptr<PendingPreviewDeepLink> pending_preview;
};

// The composer windows and the pending route and preview id.
struct ShellCommandsContext {
  AppHandle app;
  std::shared_ptr<PendingAppRoute> pending_route;
  std::shared_ptr<PendingPreviewDeepLink> pending_preview;
};

// The commands that need the session and the library: the account
// commands, the imports, the read-mode commands.
struct AuthAndLibrary {
  AuthRef auth;
  LibraryRef library;
};

// Clipboard history, imported bookmarks (the history database), activity
// tracking (the library).
struct HistoryCommandsContext {
  std::shared_ptr<LocalDatabase> history;
  std::shared_ptr<ClipboardControl> clipboard;
  LibraryRef library;
};

struct SyncCommandsContext {
  AuthRef auth;
  LibraryRef library;
  std::shared_ptr<WebSocketHub> hub;
};

// The read-mode commands start background fetches through the shared state
// (the fetch finds the session and the library there itself).
struct ReadModeCommandsContext {
  AuthRef auth;
  LibraryRef library;
  const StateRegistry* registry = nullptr;
};

void add_shell_commands(CommandTable& table, ShellCommandsContext context);
void add_account_commands(CommandTable& table, AuthAndLibrary context);
void add_library_commands(CommandTable& table, LibraryRef library);
void add_history_commands(CommandTable& table, HistoryCommandsContext context);
void add_mutation_commands(CommandTable& table, LibraryRef library);
void add_plan_commands(CommandTable& table, LibraryRef library);
void add_sync_commands(CommandTable& table, SyncCommandsContext context);
void add_cloud_commands(CommandTable& table, AuthRef auth);
void add_import_commands(CommandTable& table, AuthAndLibrary context);
void add_read_mode_commands(CommandTable& table, ReadModeCommandsContext context);

// The whole table: every group, each with its part of `context`.
CommandTable build_command_table(const CommandContext& context);

// A task row over `context`: `handler` is a coroutine without captures
// taking (Context, Call&). The context is passed by value, so the running
// task keeps its own copy in its frame and never reads the table's row
// after it has started.
template <typename Context, typename Handler>
TaskHandler with_context(Context context, Handler handler) {
  static_assert(std::is_empty_v<Handler>, "a coroutine handler keeps no captures");
  return [context = std::move(context), handler](Call& c) { return handler(context, c); };
}

}  // namespace tavrenlok::shell
