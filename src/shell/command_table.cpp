// The dispatcher's command table, assembled from the groups.
#include "shell/command_groups.h"

namespace tavrenlok::shell {

CommandTable build_command_table() {
  CommandTable table;
  add_shell_commands(table);
  add_account_commands(table);
  add_library_commands(table);
  add_history_commands(table);
  add_mutation_commands(table);
  add_plan_commands(table);
  add_sync_commands(table);
  return table;
}

}  // namespace tavrenlok::shell
