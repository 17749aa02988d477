// Each group of commands adds its rows to the dispatcher's table; a group
// joins build_command_table() when its module is built.
#pragma once

#include "shell/dispatcher.h"

namespace tavrenlok::shell {

void add_shell_commands(CommandTable& table);
void add_account_commands(CommandTable& table);
void add_library_commands(CommandTable& table);
void add_history_commands(CommandTable& table);
void add_mutation_commands(CommandTable& table);
void add_plan_commands(CommandTable& table);
void add_sync_commands(CommandTable& table);

// The whole table: every group that exists.
CommandTable build_command_table();

}  // namespace tavrenlok::shell
