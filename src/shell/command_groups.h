// Each group of commands adds its rows to the dispatcher's table; a group
// joins build_command_table() when its module is built.
#pragma once

#include "common/result.h"
#include "shell/dispatcher.h"

// TAV_TRY_ASSIGN for the coroutine handlers: binds the value of a Result to
// `var`, or ends the command with its error.
// Usage: TAV_CO_TRY_ASSIGN(auto email, c.text("email"));
#define TAV_CO_TRY_ASSIGN(var, expr) TAV_CO_TRY_ASSIGN_IMPL(TAV_CONCAT(_tav_co_res_, __LINE__), var, expr)
#define TAV_CO_TRY_ASSIGN_IMPL(tmp, var, expr)                   \
  auto tmp = (expr);                                             \
  if (!tmp) co_return ::std::unexpected(std::move(tmp).error()); \
  var = std::move(*tmp)

namespace tavrenlok::shell {

void add_shell_commands(CommandTable& table);
void add_account_commands(CommandTable& table);
void add_library_commands(CommandTable& table);
void add_history_commands(CommandTable& table);
void add_mutation_commands(CommandTable& table);
void add_plan_commands(CommandTable& table);
void add_sync_commands(CommandTable& table);
void add_cloud_commands(CommandTable& table);
void add_import_commands(CommandTable& table);
void add_read_mode_commands(CommandTable& table);

// The whole table: every group that exists.
CommandTable build_command_table();

}  // namespace tavrenlok::shell
