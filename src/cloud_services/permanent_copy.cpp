// Permanent copies: see permanent_copy.h.
#include "cloud_services/permanent_copy.h"

#include "auth/session_request.h"
#include "common/decode.h"
#include "common/http.h"
#include "common/text.h"

namespace tavrenlok::cloud_services {

namespace {

using json::Json;

// OrderedWriter writes "status" before "data", so that key order is kept in the reply text.
json::JsonText success_with(const Json& data) {
  json::OrderedWriter w;
  w.string("status", "success");
  w.value("data", data);
  return w.finish();
}

}  // namespace

// Both fields are required strings: an absent key fails as missing, and a null fails the type
// check.
Result<PermanentCopyRequest> PermanentCopyRequest::decode(const json::Document& doc, const Json& v) {
  TAV_TRY_ASSIGN(auto rec, decode::Record::open(doc, v, "PermanentCopyRequest", {"bookmarkId", "operation"}));
  PermanentCopyRequest r;
  TAV_TRY_ASSIGN(r.bookmark_id, rec.text("bookmarkId"));
  TAV_TRY_ASSIGN(r.operation, rec.text("operation"));
  return r;
}

boost::asio::awaitable<Result<json::JsonText>> get_permanent_copy(auth::AuthService& auth,
                                                                  PermanentCopyRequest r) {
  // A whitespace-only id is rejected here, yet the untrimmed id is what gets sent.
  if (text::trim_unicode_whitespace(r.bookmark_id).empty())
    co_return fail(std::string("bookmarkId is required"));
  const std::string operation(text::trim_unicode_whitespace(r.operation));
  const bool read = operation == "download" || operation == "view" || operation == "get";
  Json body = Json::object();
  body["_id"] = r.bookmark_id;  // as given, untrimmed
  // For example, an operation of " view " trims to "view" and is sent as "get", but the reply's
  // data.operation stays "view". "create", "get" and unknown operations are sent trimmed and
  // otherwise unchanged.
  body["operation"] = (operation == "download" || operation == "view") ? std::string("get") : operation;
  http::Request request = http::Request::post(auth.api_url("/permanent-copy"));
  request.json(body);
  auto answer = co_await auth::send_with_session(auth, std::move(request));
  if (!answer) co_return fail(answer.error());
  if (!answer->success())
    co_return fail("Permanent-copy fetch failed: " + http::status_text(answer->status));
  // Creation answers the service's "data" member, or null when the body is not an object or has no
  // "data".
  if (operation == "create") {
    auto parsed = http::json_body(*answer);
    if (!parsed) co_return fail(parsed.error());
    const Json* data = nullptr;
    if (parsed->is_object())
      if (auto it = parsed->find("data"); it != parsed->end()) data = &*it;
    co_return success_with(data ? *data : Json(nullptr));
  }
  if (read) {
    if (answer->body_error) co_return fail(*answer->body_error);
    Json data = Json::object();
    // For the read operations, the answer's raw body text becomes data.content as a JSON string.
    data["content"] = std::move(answer->body);
    data["operation"] = operation;
    co_return success_with(data);
  }
  // Any other operation succeeds with an empty data object, and the answer's body is not read.
  co_return success_with(Json::object());
}

}  // namespace tavrenlok::cloud_services
