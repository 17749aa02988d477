// The account security commands: see account_security.h.
#include "auth/account_security.h"

#include "auth/auth_requests.h"

namespace tavrenlok::auth {

namespace {

using Arg = SecurityCommand::Argument;
using http::Method;

// Each row is one command: its name, method, path, how the argument becomes the body, the body's
// "operation" member (empty when none), the fallback failure text and whether the reply carries
// the whole answer. Both session rows share the path /session-management and differ only by their
// operation, "getAllSessions" or "logoutFromSessions".
constexpr SecurityCommand kCommands[] = {
    {"get_2fa_status", Method::Get, "/settings/security/2fa/status", Arg::None, "",
     "Failed to load 2FA status", false},
    {"generate_2fa", Method::Post, "/settings/security/2fa/generate", Arg::EmptyObject, "",
     "Failed to generate 2FA setup", false},
    {"enable_2fa", Method::Post, "/settings/security/2fa/enable", Arg::Code, "",
     "Failed to enable 2FA", false},
    {"disable_2fa", Method::Post, "/settings/security/2fa/disable", Arg::Code, "",
     "Failed to disable 2FA", false},
    {"regenerate_2fa_backup_codes", Method::Post, "/settings/security/2fa/backup-codes/regenerate",
     Arg::Code, "", "Failed to regenerate backup codes", false},
    {"get_sessions", Method::Post, "/session-management", Arg::None, "getAllSessions",
     "Failed to load sessions", true},
    {"logout_sessions", Method::Post, "/session-management", Arg::Sessions, "logoutFromSessions",
     "Failed to logout sessions", true},
    {"revoke_personal_access_token", Method::Post, "/settings/security/pat/revoke", Arg::PatId, "",
     "Failed to revoke personal access token", false},
};

}  // namespace

std::span<const SecurityCommand> security_commands() { return kCommands; }

// A linear search over the rows; the first row whose name matches exactly is returned.
const SecurityCommand* find_security_command(std::string_view name) {
  for (const SecurityCommand& c : kCommands)
    if (c.name == name) return &c;
  return nullptr;
}

std::optional<json::Json> security_request_body(const SecurityCommand& command,
                                                const json::Json& argument) {
  json::Json body = json::Json::object();
  // Example: enable_2fa with argument "123456" gives {"code":"123456"}, get_sessions (None, with
  // an operation) gives {"operation":"getAllSessions"}, and get_2fa_status (None, no operation)
  // leaves the object empty.
  switch (command.argument) {
    case Arg::None:
      break;
    case Arg::EmptyObject:
      // EmptyObject returns before the operation step, so its body stays {} even if a row gave it
      // an operation.
      return body;
    case Arg::Code:
      body["code"] = argument;
      break;
    case Arg::Sessions:
      body["sessions"] = argument;
      break;
    case Arg::PatId:
      body["pat_id"] = argument;
      break;
  }
  if (!command.operation.empty()) body["operation"] = std::string(command.operation);
  // An empty object means no body at all, which is how a None row without an operation is sent as
  // a bare GET.
  if (body.empty()) return std::nullopt;
  return body;
}

boost::asio::awaitable<Result<json::JsonText>> run_security_command(
    AuthService& auth, const SecurityCommand& command, std::optional<json::Json> body) {
  auto answer = co_await auth_api_request(auth, command.method, command.path, std::move(body));
  // A transport failure, a missing session and a 401 all arrive here as the request's own error.
  if (!answer) co_return fail(answer.error());
  // Any status outside 200..299 fails with the body's message or error text, else with the row's
  // default error.
  if (answer->status < 200 || answer->status > 299)
    co_return fail(answer_failure_text(answer->body, command.default_error));
  AuthResponse r;
  // The whole_answer rows reply with status "success" and the entire body as data; the others copy
  // the body's status (default "success") and its "data" member, which stays absent when the body
  // has none.
  if (command.whole_answer) {
    r.data = std::move(answer->body);
  } else {
    r.status = answer_status(answer->body, "success");
    if (answer->body.is_object() && answer->body.contains("data")) r.data = answer->body["data"];
  }
  co_return serialize_auth_response(r);
}

}  // namespace tavrenlok::auth
