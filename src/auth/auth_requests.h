// What the account commands share when they talk to the service: reading an
// answer (read_auth_response), the authenticated account request
// (auth_api_request), the answer readers that take a message, a session id,
// a temporary token, a status or a failure text out of an answer body, and
// the AuthResponse record that several commands answer with.
// Thread-safety: stateless; the requests touch the session only through
// AuthService.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "auth/auth_service.h"
#include "common/http.h"
#include "common/json.h"

namespace tavrenlok::auth {

using json::Json;

// The reply record of several account commands.
struct AuthResponse {
  std::string status = "success";
  std::optional<Json> data;
  std::optional<std::string> message;
  std::optional<std::string> session_id;
};

// {"status", "data"?, "message"?, "sessionId"?} in that order, compact.
json::JsonText serialize_auth_response(const AuthResponse& r);

// The answer's body as JSON (read whole, before the status is looked at:
// the client's text when it could not be read, "error decoding response
// body" when it is not JSON); then, for a status outside 200..299, fails
// with answer_message or "Request failed: <code> <reason>".
Result<Json> read_auth_response(const http::Response& answer);

struct ApiAnswer {
  int status = 0;
  Json body;
};

// A request with the session (send_with_session) to the API base followed
// by `path`, with `body` as JSON when given. Any status but 401 comes back
// with its body as JSON; a body that is complete but empty or not JSON is
// an empty object. A 2xx answer whose body could not be read whole fails
// with the client's text.
boost::asio::awaitable<Result<ApiAnswer>> auth_api_request(AuthService& auth, http::Method method,
                                                           std::string_view path,
                                                           std::optional<Json> body);

// The first text among `message`, `data`.`message`, `error`.`message`.
std::optional<std::string> answer_message(const Json& body);
// The first text among `data`.`sessionId`, `sessionId`, `data`.`data`.`sessionId`.
std::optional<std::string> answer_session_id(const Json& body);
// The first text among `data`.`temp_token`, `temp_token`, `data`.`data`.`temp_token`.
std::optional<std::string> answer_temp_token(const Json& body);
// `body` without the members that answer_temp_token reads: the service's
// temporary token never reaches the interface, whatever the answer's form.
Json without_temp_tokens(Json body);
// The member `status` when it is a text, else `fallback`.
std::string answer_status(const Json& body, std::string_view fallback);
// The member `message` when present, else `error`: its text when it is a
// text, else `fallback`.
std::string answer_failure_text(const Json& body, std::string_view fallback);

}  // namespace tavrenlok::auth
