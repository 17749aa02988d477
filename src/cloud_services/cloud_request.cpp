// Authenticated cloud requests: see cloud_request.h.
#include "cloud_services/cloud_request.h"

#include "auth/session_request.h"
#include "common/http.h"

namespace tavrenlok::cloud_services {

boost::asio::awaitable<Result<CloudAnswer>> cloud_api_post(auth::AuthService& auth,
                                                           std::string_view path, json::Json body) {
  http::Request request = http::Request::post(auth.api_url(path));
  request.json(body);
  auto answer = co_await auth::send_with_session(auth, std::move(request));
  if (!answer) co_return fail(answer.error());
  // A 402 fails before its body is looked at, whatever that body says.
  if (answer->status == 402) co_return fail(std::string(kSubscriptionRequired));
  // A body cut off is a failure; only a complete body that is empty or not
  // JSON counts as an empty object.
  if (answer->success() && answer->body_error) co_return fail(*answer->body_error);
  auto parsed = http::json_body(*answer);
  // An empty or non-JSON body, as in a 204 or an HTML error page, becomes an empty object.
  co_return CloudAnswer{answer->status, parsed ? std::move(*parsed) : json::Json::object()};
}

boost::asio::awaitable<Result<json::Json>> cloud_api_post_ok(auth::AuthService& auth, std::string_view path,
                                                             json::Json body, std::string_view fallback) {
  auto answer = co_await cloud_api_post(auth, path, std::move(body));
  if (!answer) co_return fail(answer.error());
  if (!answer->success()) co_return fail(api_error_message(answer->status, answer->body, fallback));
  co_return std::move(answer->body);
}

std::string api_error_message(int status, const json::Json& body, std::string_view fallback) {
  // An "error" member decides alone: a string, even "", is returned, and any other type skips
  // "message" and gives the fallback form.
  if (body.is_object() && !body.empty()) {
    if (auto e = body.find("error"); e != body.end()) {
      if (e->is_string()) return e->get<std::string>();
    } else if (auto m = body.find("message"); m != body.end() && m->is_string()) {
      return m->get<std::string>();
    }
  }
  // With status 404 and fallback "Suggest request failed" this gives "Suggest request failed (404
  // Not Found)".
  return std::string(fallback) + " (" + http::status_text(status) + ")";
}

json::JsonText file_service_result(const json::Json& body, bool with_data) {
  json::OrderedWriter w;
  // A status that is not a string, such as 3, gives "success", while an empty string is kept.
  if (body.is_object() && body.contains("status") && body["status"].is_string())
    w.string("status", body["status"].get<std::string>());
  else
    w.string("status", "success");
  // data is copied whenever present, null included.
  if (with_data && body.is_object() && body.contains("data")) w.value("data", body["data"]);
  return w.finish();
}

}  // namespace tavrenlok::cloud_services
