// Input decoding of a command call: see call.h.
#include "shell/call.h"

#include "shell/command_contract.h"

namespace tavrenlok::shell {

std::string Call::missing_key_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string Call::invalid_args_text(std::string_view command, std::string_view key,
                                    std::string_view description) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, description);
}

std::string Call::bytes_payload_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                     command, key);
}

std::string Call::undeclared_key_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} reads key {} that its contract does not declare", command, key);
}

// Answers nullptr when the payload holds raw bytes instead of a parsed document.
const json::Document* Call::document() const {
  if (auto* doc = std::get_if<std::shared_ptr<const json::Document>>(&inv_.payload))
    return doc->get();
  return nullptr;
}

// The contract check comes first, so an undeclared key fails even on a bytes payload, and a
// command absent from the contract skips it. The found member, or nullptr, goes to arg
// (missing-key error) or opt_arg (none).
Result<const json::Json*> Call::member(std::string_view key) const {
  // What a handler reads is what the interface was told to send.
  if (const CommandSpec* spec = contract_of(inv_.command); spec && !declares_argument(*spec, key))
    return fail(undeclared_key_text(inv_.command, key));
  const json::Document* doc = document();
  if (!doc) return fail(bytes_payload_text(inv_.command, key));
  const json::Json& args = doc->value;
  // A payload that is not an object, an array say, counts as having no members, not as an error.
  if (!args.is_object()) return static_cast<const json::Json*>(nullptr);
  auto it = args.find(key);
  if (it == args.end()) return static_cast<const json::Json*>(nullptr);
  return &*it;
}

// Always answers a body: empty bytes when the payload holds neither bytes nor a document, with the
// headers copied either way.
Result<RawBody> Call::raw_body() const {
  RawBody body;
  if (auto* bytes = std::get_if<std::string>(&inv_.payload)) {
    body.bytes = *bytes;
  } else if (const json::Document* doc = document()) {
    // A JSON payload still counts as the body's bytes, as the page sent them.
    body.bytes = json::write_value(doc->value);
  }
  body.headers = inv_.headers;
  return body;
}

std::optional<std::string> Call::take_raw_bytes() {
  auto* bytes = std::get_if<std::string>(&inv_.payload);
  if (!bytes) return std::nullopt;
  // std::exchange leaves an empty string behind, so a second call answers an empty string, not
  // nullopt, and a later raw_body sees empty bytes.
  return std::exchange(*bytes, std::string());
}

}  // namespace tavrenlok::shell
