// The command channel's contract: all 86 command names with their kind and
// the arguments the page sends. A handler joins the dispatcher's table when
// its module exists; the table refuses a row whose kind differs from the
// contract, and a call refuses to read an argument its row does not declare,
// so the contract stays what the handlers read. The interface's wrappers
// are checked against the same contract (printed by command_contract_json).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tavrenlok::shell {

enum class CommandKind { Sync, Task };

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  // The arguments, space-separated "name:type"; type is string, number,
  // boolean, string[], any, a request record's name (a JSON object), bytes
  // (the raw body of the call) or header (a header of a raw call). A type
  // ending in "?" may be absent or null.
  std::string_view args;
};

extern const std::array<CommandSpec, 86> kCommandContract;

const CommandSpec* contract_of(std::string_view name);
std::optional<CommandKind> contract_kind(std::string_view name);
// Whether `spec` declares the argument `key`.
bool declares_argument(const CommandSpec& spec, std::string_view key);

// The contract as JSON text, one command a line in name order:
// {"commands":[{"name":..,"kind":"sync"|"task","args":[{"name":..,"type":..,"optional":bool}]}]}
std::string contract_json();

}  // namespace tavrenlok::shell
