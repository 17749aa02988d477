// Account answers and requests: see auth_requests.h.
#include "auth/auth_requests.h"

#include <initializer_list>

#include "auth/session_request.h"

namespace tavrenlok::auth {

namespace {

// The value at a member path, passing only through objects.
const Json* at_path(const Json& body, std::initializer_list<const char*> path) {
  const Json* v = &body;
  // Each step needs the current value to be an object; a missing key, or a text or array along the
  // way, answers nullptr, e.g. {"data":"x"} on the path data.sessionId.
  for (const char* key : path) {
    if (!v->is_object()) return nullptr;
    auto it = v->find(key);
    if (it == v->end()) return nullptr;
    v = &*it;
  }
  return v;
}

std::optional<std::string> first_text(const Json& body,
                                      std::initializer_list<std::initializer_list<const char*>> paths) {
  // Paths are tried in the given order; a path that exists but holds a non-text value (a number,
  // null) is skipped, so a later path can still win.
  for (const auto& path : paths) {
    const Json* v = at_path(body, path);
    if (v && v->is_string()) return v->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace

json::JsonText serialize_auth_response(const AuthResponse& r) {
  json::OrderedWriter w;
  w.string("status", r.status);
  // Optional members are written only when set, always in the order status, data, message,
  // sessionId.
  if (r.data) w.value("data", *r.data);
  if (r.message) w.string("message", *r.message);
  if (r.session_id) w.string("sessionId", *r.session_id);
  return w.finish();
}

Result<Json> read_auth_response(const http::Response& answer) {
  // The body is parsed before the status is checked, so an unreadable or non-JSON body fails with
  // that text even on a 500.
  TAV_TRY_ASSIGN(Json body, http::json_body(answer));
  if (answer.success()) return body;
  if (auto message = answer_message(body)) return fail(std::move(*message));
  // With no message text in the body, the failure names the numeric status and its reason phrase.
  return fail("Request failed: " + http::status_text(answer.status));
}

boost::asio::awaitable<Result<ApiAnswer>> auth_api_request(AuthService& auth, http::Method method,
                                                           std::string_view path,
                                                           std::optional<Json> body) {
  http::Request request;
  request.method = method;
  request.url = auth.api_url(path);
  if (body) request.json(*body);
  // send_with_session supplies the bearer; its failures (no session, 401) return here before any
  // body is looked at.
  auto answer = co_await send_with_session(auth, std::move(request));
  if (!answer) co_return fail(answer.error());
  // Only a 2xx answer whose body was not read whole fails; a non-2xx with a cut body falls through
  // and gets an empty object.
  if (answer->success() && answer->body_error) co_return fail(*answer->body_error);
  auto parsed = http::json_body(*answer);
  // A body that does not parse as JSON becomes an empty object rather than an error.
  co_return ApiAnswer{answer->status, parsed ? std::move(*parsed) : Json::object()};
}

std::optional<std::string> answer_message(const Json& body) {
  return first_text(body, {{"message"}, {"data", "message"}, {"error", "message"}});
}

std::optional<std::string> answer_session_id(const Json& body) {
  return first_text(body, {{"data", "sessionId"}, {"sessionId"}, {"data", "data", "sessionId"}});
}

std::optional<std::string> answer_temp_token(const Json& body) {
  return first_text(body, {{"data", "temp_token"}, {"temp_token"}, {"data", "data", "temp_token"}});
}

Json without_temp_tokens(Json body) {
  if (!body.is_object()) return body;
  // Removes the token at all three places answer_temp_token reads; the nested levels are touched
  // only when they are objects, and every other member is kept.
  body.erase("temp_token");
  if (auto data = body.find("data"); data != body.end() && data->is_object()) {
    data->erase("temp_token");
    if (auto inner = data->find("data"); inner != data->end() && inner->is_object())
      inner->erase("temp_token");
  }
  return body;
}

std::string answer_status(const Json& body, std::string_view fallback) {
  if (const Json* s = at_path(body, {"status"}); s && s->is_string()) return s->get<std::string>();
  return std::string(fallback);
}

std::string answer_failure_text(const Json& body, std::string_view fallback) {
  const Json* chosen = at_path(body, {"message"});
  // "error" is consulted only when "message" is absent altogether; a message that is present but
  // not a text (null, a number) goes straight to the fallback.
  if (!chosen) chosen = at_path(body, {"error"});
  if (chosen && chosen->is_string()) return chosen->get<std::string>();
  return std::string(fallback);
}

}  // namespace tavrenlok::auth
