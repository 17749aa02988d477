// The command channel's contract: all 86 command names with their kind.
// A handler joins the dispatcher's table when its module exists; the table
// refuses a row whose kind differs from the contract.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tavrenlok::shell {

enum class CommandKind { Sync, Task };

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
};

extern const std::array<CommandSpec, 86> kCommandContract;

std::optional<CommandKind> contract_kind(std::string_view name);

}  // namespace tavrenlok::shell
