// The account's security settings: the second factor (status, setup, on,
// off, new backup codes), the account's sessions (list, sign out chosen
// ones) and the revocation of a personal access token. Each command is one
// authenticated call of the service, described by one row of
// kSecurityCommands; the host keeps nothing of the answers.
// Thread-safety: stateless; requests go through AuthService.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <span>
#include <string_view>

#include "auth/auth_service.h"
#include "common/http.h"
#include "common/json.h"

namespace tavrenlok::auth {

struct SecurityCommand {
  // What the interface passes, and how it becomes the request body.
  enum class Argument {
    None,         // no body (GET)
    EmptyObject,  // {}
    Code,         // "code": text, sent as "code"
    Sessions,     // "sessions": list of texts, sent as "sessions"
    PatId,        // "patId": any JSON value, sent as "pat_id"
  };
  std::string_view name;
  http::Method method;
  std::string_view path;
  Argument argument;
  // The body's "operation" member, when the endpoint serves several.
  std::string_view operation;
  std::string_view default_error;
  // The reply carries the whole answer with status "success", instead of
  // the answer's own status and its "data" member.
  bool whole_answer;
};

std::span<const SecurityCommand> security_commands();
// The row named `name`, or nullptr.
const SecurityCommand* find_security_command(std::string_view name);

// The request body of `command` with the decoded argument (ignored for
// None and EmptyObject).
std::optional<json::Json> security_request_body(const SecurityCommand& command,
                                                const json::Json& argument);

boost::asio::awaitable<Result<json::JsonText>> run_security_command(
    AuthService& auth, const SecurityCommand& command, std::optional<json::Json> body);

}  // namespace tavrenlok::auth
