// The dispatcher's command table, assembled from the groups.
#include "shell/command_groups.h"

namespace tavrenlok::shell {

// Fills one table with every group's commands. Each group gets only the handles it uses, packed
// into that group's context struct by brace initialisation. For example, the cloud group gets only
// the session service, and the read-mode group also gets the app's state registry for its
// background fetches.
CommandTable build_command_table(const CommandContext& c) {
  CommandTable table;
  add_shell_commands(table, {c.app, c.pending_route, c.pending_preview});
  add_account_commands(table, {c.auth, c.library});
  add_library_commands(table, c.library);
  add_history_commands(table, {c.history, c.clipboard, c.library});
  add_mutation_commands(table, c.library);
  add_plan_commands(table, c.library);
  add_sync_commands(table, {c.auth, c.library, c.hub});
  add_cloud_commands(table, c.auth);
  add_import_commands(table, {c.auth, c.library});
  add_read_mode_commands(table, {c.auth, c.library, c.app.registry});
  return table;
}

}  // namespace tavrenlok::shell
