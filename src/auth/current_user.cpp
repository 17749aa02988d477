// Current user, logout and the library's owner: see current_user.h.
#include "auth/current_user.h"

#include "auth/auth_requests.h"
#include "common/log.h"

namespace tavrenlok::auth {

namespace {

using json::Json;

// The user of a successful /get-user answer: its "data" member when the
// body is an object that has one (null included), else the whole body.
Json user_of(Json body) {
  // A body that is not an object, such as [1,2], is the user as a whole; an object with "data":
  // null yields null rather than the object.
  if (body.is_object()) {
    if (auto it = body.find("data"); it != body.end()) return std::move(*it);
  }
  return body;
}

// Empties the library and the undo history, as logout does.
boost::asio::awaitable<Status> clear_local_library(AuthService& auth, AccountLibrary& library) {
  // The undo history is cleared even when clearing the library fails; the library's status is what
  // the caller gets back.
  Status cleared = co_await library.clear_library();
  auth.clear_mutation_history();
  co_return cleared;
}

// Keeps `user` as the cached user, in memory and in the library. When the
// library was another user's, it is emptied first.
boost::asio::awaitable<Status> adopt_user(AuthService& auth, AccountLibrary& library,
                                          const std::optional<Json>& known, const Json& user) {
  // Nothing is emptied when there is no known user or when either record lacks an identity; only
  // two identities that differ, such as "id:u1" and "id:u2", clear the library.
  if (known) {
    auto before = user_identity(*known);
    auto now = user_identity(user);
    if (before && now && *before != *now) {
      Status cleared = co_await clear_local_library(auth, library);
      // A failed clearing returns before the new user is cached, so the library still names its
      // previous owner.
      if (!cleared) co_return cleared;
    }
  }
  auth.set_owner_check_pending(false);
  if (auto kept = auth.set_cached_user(user); !kept) co_return kept;
  co_return library.store_cached_user(json::write_value(user));
}

}  // namespace

std::optional<std::string> user_identity(const Json& user) {
  if (!user.is_object()) return std::nullopt;
  // A key of another type, such as "_id": true, is skipped, so {"_id":true,"id":"x"} gives "id:x";
  // the prefixes keep an id "e" and an email "e" apart.
  for (const char* key : {"_id", "id"}) {
    auto it = user.find(key);
    if (it == user.end()) continue;
    if (it->is_string()) return "id:" + it->get<std::string>();
    if (it->is_number_integer()) return "id:" + json::write_value(*it);
  }
  if (auto it = user.find("email"); it != user.end() && it->is_string())
    return "email:" + it->get<std::string>();
  return std::nullopt;
}

boost::asio::awaitable<Result<json::JsonText>> get_current_user(AuthService& auth,
                                                                AccountLibrary& library) {
  auto in_memory = auth.cached_user();
  if (!in_memory) co_return fail(in_memory.error());
  auto stored = library.load_cached_user();
  if (!stored) co_return fail(stored.error());
  // The answer when the service cannot be asked is the user in memory if there is one, else the
  // library's stored one; a stored null counts as a user.
  const std::optional<Json> fallback = *in_memory ? *in_memory : *stored;
  auto answer_fallback = [&](std::string text) -> Result<json::JsonText> {
    if (fallback) return json::JsonText::of(*fallback);
    return fail(std::move(text));
  };

  // The session is restored from the secret store before the token is read, so a restore error is
  // the answer even when a user is cached.
  if (auto restored = auth.restore_session(); !restored) co_return fail(restored.error());
  auto token = auth.current_session_token();
  if (!token) co_return fail(token.error());
  if (!*token) co_return answer_fallback(std::string(kAuthRequired));

  http::Request request = http::Request::get(auth.api_url("/get-user"));
  request.bearer(**token);
  auto answer = co_await auth.http_client().send(std::move(request));
  if (!answer) co_return answer_fallback(answer.error().text());
  // Only a 401 drops the session, passing the token it was sent with; other failing statuses go
  // through read_auth_response and fail without the fallback.
  if (answer->status == 401) {
    if (auto cleared = auth.clear_rejected_session(**token); !cleared) co_return fail(cleared.error());
    co_return answer_fallback(std::string(kAuthRequired));
  }
  auto body = read_auth_response(*answer);
  if (!body) co_return fail(body.error());
  Json user = user_of(std::move(*body));

  // The library's owner is the user it stored; memory stands in for a
  // library that has none yet.
  const std::optional<Json>& owner = *stored ? *stored : *in_memory;
  if (auto adopted = co_await adopt_user(auth, library, owner, user); !adopted)
    co_return fail(adopted.error());
  co_return json::JsonText::of(user);
}

boost::asio::awaitable<Status> ensure_library_owner(AuthService& auth, AccountLibrary& library) {
  // Returns at once unless a sign-in set the flag; adopt_user clears it, so the service is asked
  // once per sign-in.
  if (!auth.owner_check_pending()) co_return ok();
  auto stored = library.load_cached_user();
  if (!stored) co_return fail(stored.error());
  auto answer = co_await auth_api_request(auth, http::Method::Get, "/get-user", std::nullopt);
  if (!answer) co_return fail(answer.error());
  if (answer->status < 200 || answer->status > 299) {
    if (auto message = answer_message(answer->body)) co_return fail(std::move(*message));
    co_return fail("Request failed: " + http::status_text(answer->status));
  }
  // Only the library's stored user is compared, so a library with no stored user is never emptied
  // here.
  co_return co_await adopt_user(auth, library, *stored, user_of(std::move(answer->body)));
}

boost::asio::awaitable<Result<json::JsonText>> logout(AuthService& auth, AccountLibrary& library) {
  auto token = auth.current_session_token();
  if (!token) co_return fail(token.error());
  if (*token) {
    http::Request request = http::Request::post(auth.api_url("/logout"));
    request.bearer(**token);
    // Whatever the service answers, the local sign-out follows.
    auto answer = co_await auth.http_client().send(std::move(request));
    // A failed request is only logged, and the answer's status is never looked at.
    if (!answer) log::line("logout request failed: ", answer.error().text());
  }

  // When both steps fail, the cached user's error replaces the session's; either one is returned
  // only if the library clears.
  Status remembered = auth.clear_session();
  if (auto forgotten = auth.set_cached_user(std::nullopt); !forgotten) remembered = forgotten;
  auth.set_owner_check_pending(false);

  // A library error is returned ahead of the session error, after the session and the history are
  // already gone.
  if (auto cleared = co_await clear_local_library(auth, library); !cleared)
    co_return fail(cleared.error());
  if (!remembered) co_return fail(remembered.error());
  co_return json::JsonText::null();
}

}  // namespace tavrenlok::auth
