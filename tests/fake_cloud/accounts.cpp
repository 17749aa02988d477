// The fake service's account routes: e-mail sign-in and account creation
// ("/login"), the second factor ("auth/2fa/verify", "auth/2fa/recovery"),
// the current user ("/get-user"), the end of a session ("/logout"), and
// sign-in with Apple ("/auth/apple/login") and Google ("/auth/google/login").
// Bodies are checked as strictly as the service would take them: a request
// of the wrong shape gets 400, so tests catch what the client sends wrong.
#include <algorithm>

#include "common/url.h"
#include "fake_cloud/fake_cloud.h"
#include "fake_cloud/route_helpers.h"

namespace tavrenlok::fake_cloud {

namespace {

using routes::api;

// 400 with the standard error shape.
Response bad_request(std::string message) {
  return Response::json(400, Json{{"status", "error"}, {"message", std::move(message)}});
}

Response account_unauthorized() {
  return Response::json(401, Json{{"status", "error"}, {"message", "Unauthorized"}});
}

// Only the prefix is compared, so "application/json; charset=utf-8" is accepted.
bool is_json_request(const Request& r) {
  auto type = r.header("content-type");
  return type && type->starts_with("application/json");
}

// A text member, or nothing.
std::optional<std::string> text_member(const Json& object, const char* key) {
  // Empty when `object` is not an object, lacks `key`, or holds a non-string there.
  if (!object.is_object() || !object.contains(key) || !object[key].is_string())
    return std::nullopt;
  return object[key].get<std::string>();
}

// Exact key set: the size check refuses extra keys and the loop refuses missing ones. Types are
// checked by the callers.
bool has_exactly(const Json& object, std::initializer_list<const char*> keys) {
  if (!object.is_object() || object.size() != keys.size()) return false;
  return std::all_of(keys.begin(), keys.end(), [&](const char* k) { return object.contains(k); });
}

// "twoFactorEnabled" follows whether a TOTP code is stored.
Json user_json(const Model::User& u) {
  return Json{{"_id", u.id}, {"email", u.email}, {"name", u.name},
              {"twoFactorEnabled", u.totp_code.has_value()}};
}

// A session for `email`, with the answer the service gives to a completed
// sign-in. Call with the model's mutex held.
Response start_session(Model& m, const std::string& email) {
  std::string session = m.issue("sess-");
  m.sessions[session] = email;
  return Response::json(200, Json{{"status", "success"},
                                  {"data", {{"sessionId", session}, {"user", user_json(m.users[email])}}}});
}

// The shape is checked before the lock. A non-text "operation" yields an empty optional that
// matches no branch, so it ends in "Unknown operation".
Response login(Server& server, const Request& r) {
  if (!is_json_request(r)) return bad_request("Expected a JSON body");
  Json body = r.json();
  if (!has_exactly(body, {"data", "operation"})) return bad_request("Invalid request");
  auto operation = text_member(body, "operation");
  const Json& data = body["data"];
  Model& m = server.model();
  std::lock_guard lk(m.mutex);
  if (operation == "initiateEmailBasedLogin") {
    auto email = text_member(data, "email");
    auto code = text_member(data, "clientAuthCode");
    if (!has_exactly(data, {"clientAuthCode", "email"}) || !email || !code)
      return bad_request("Invalid request");
    // An empty client_auth_code turns the client check off.
    if (!m.client_auth_code.empty() && *code != m.client_auth_code)
      return Response::json(403, Json{{"message", "Unknown client"}});
    // Counts code requests per address. Verification needs at least one request, but never
    // consumes it.
    ++m.code_requests[*email];
    return Response::json(200, Json{{"status", "success"}, {"message", "Verification code sent"}});
  }
  if (operation == "verifyEmailBasedLogin") {
    auto email = text_member(data, "email");
    auto code = text_member(data, "verificationToken");
    if (!has_exactly(data, {"email", "verificationToken"}) || !email || !code)
      return bad_request("Invalid request");
    // One shared email_code serves every address, and it stays valid after use, so verification
    // can be repeated.
    if (*code != m.email_code || !m.code_requests.contains(*email))
      return bad_request("Invalid verification code");
    auto user = m.users.find(*email);
    if (user == m.users.end())
      return Response::json(404, Json{{"status", "error"}, {"message", "No account for this e-mail"}});
    // A user with a second factor gets a temp token rather than a session. That token is later
    // sent as the bearer to the 2FA routes.
    if (user->second.totp_code) {
      std::string temp = m.issue("tmp-");
      m.temp_tokens[temp] = *email;
      return Response::json(200, Json{{"status", "pending_2fa"}, {"data", {{"temp_token", temp}}}});
    }
    return start_session(m, *email);
  }
  if (operation == "createNewUser") {
    auto email = text_member(data, "email");
    auto name = text_member(data, "name");
    // "picture" must be present, as null or text.
    if (!has_exactly(data, {"email", "name", "picture"}) || !email || !name ||
        !(data["picture"].is_null() || data["picture"].is_string()))
      return bad_request("Invalid request");
    if (m.users.contains(*email))
      return Response::json(409, Json{{"status", "error"}, {"message", "An account with this e-mail exists"}});
    // A new account has no TOTP code and no backup codes.
    m.users[*email] = Model::User{m.issue("user-"), *email, *name, std::nullopt, {}};
    return start_session(m, *email);
  }
  return bad_request("Unknown operation");
}

// The second factor: `field` is "code" or "backup_code".
Response second_factor(Server& server, const Request& r, const char* field) {
  // The temp token comes from the bearer header. A wrong code keeps it, so the caller may retry
  // with the same token.
  if (!is_json_request(r)) return bad_request("Expected a JSON body");
  Json body = r.json();
  auto value = text_member(body, field);
  if (!has_exactly(body, {field}) || !value) return bad_request("Invalid request");
  Model& m = server.model();
  std::lock_guard lk(m.mutex);
  auto token = r.bearer();
  auto pending = token ? m.temp_tokens.find(*token) : m.temp_tokens.end();
  if (pending == m.temp_tokens.end()) return account_unauthorized();
  // pending->second is the e-mail of the sign-in that is waiting for a second factor.
  Model::User& user = m.users[pending->second];
  bool valid = false;
  if (std::string_view(field) == "code") {
    valid = user.totp_code && *user.totp_code == *value;
  } else {
    auto it = std::find(user.backup_codes.begin(), user.backup_codes.end(), *value);
    if (it != user.backup_codes.end()) {
      // A backup code works once because it is removed on use. The TOTP code is only compared, so
      // it can be reused.
      user.backup_codes.erase(it);
      valid = true;
    }
  }
  if (!valid) return bad_request("Invalid code");
  // Copied before the erase, because pending->second dies with the entry.
  std::string email = pending->second;
  m.temp_tokens.erase(pending);
  return start_session(m, email);
}

// Fake Apple tokens are this prefix followed by the e-mail, as built by apple_identity_token.
constexpr std::string_view kAppleTokenPrefix = "apple-id-token:";

// A sign-in that asks for the second factor when the user has one.
Response sign_in_or_second_factor(Model& m, const std::string& email) {
  // The same branching as the e-mail sign-in: a temp token when a TOTP code is set, otherwise a
  // session. operator[] creates a default user for an unknown e-mail.
  if (m.users[email].totp_code) {
    std::string temp = m.issue("tmp-");
    m.temp_tokens[temp] = email;
    return Response::json(200, Json{{"status", "pending_2fa"}, {"data", {{"temp_token", temp}}}});
  }
  return start_session(m, email);
}

Response apple_login(Server& server, const Request& r) {
  if (!is_json_request(r)) return bad_request("Expected a JSON body");
  Json body = r.json();
  auto token = text_member(body, "identityToken");
  auto nonce = text_member(body, "nonce");
  if (!has_exactly(body, {"identityToken", "name", "nonce"}) || !token || !nonce ||
      !(body["name"].is_null() || body["name"].is_string()))
    return bad_request("Invalid request");
  Model& m = server.model();
  std::lock_guard lk(m.mutex);
  if (!token->starts_with(kAppleTokenPrefix) || nonce->empty())
    return Response::json(401, Json{{"status", "error"}, {"message", "Invalid Apple identity token"}});
  std::string email = token->substr(kAppleTokenPrefix.size());
  if (!m.users.contains(email)) {
    std::string name = body["name"].is_string() ? body["name"].get<std::string>() : "";
    m.users[email] = Model::User{m.issue("user-"), email, name, std::nullopt, {}};
  }
  return sign_in_or_second_factor(m, email);
}

// When "redirect" appears more than once, the last one wins. It is kept in the model for
// google_callback_for, and a missing or empty value gets 400.
Response google_login_address(Server& server, const Request& r) {
  std::string redirect;
  for (const auto& [k, v] : url::query_pairs(r.query))
    if (k == "redirect") redirect = v;
  if (redirect.empty()) return bad_request("redirect is required");
  Model& m = server.model();
  std::lock_guard lk(m.mutex);
  m.google_redirect = redirect;
  return Response::json(
      200, Json{{"status", "success"},
                {"data", {{"url", "https://accounts.google.example/o/oauth2/auth?client_id=fake"}}}});
}

}  // namespace

// The inverse of apple_login's parsing, for tests that build a token.
std::string apple_identity_token(std::string_view email) {
  return std::string(kAppleTokenPrefix) + std::string(email);
}

std::string google_callback_for(Server& server, const std::string& email) {
  Model& m = server.model();
  std::lock_guard lk(m.mutex);
  std::string link = m.google_redirect;
  link += link.find('?') == std::string::npos ? "?" : "&";
  auto user = m.users.find(email);
  if (user == m.users.end())
    return link + url::serialize_pairs({{"signupRequired", "true"}, {"email", email}});
  if (user->second.totp_code) {
    std::string temp = m.issue("tmp-");
    m.temp_tokens[temp] = email;
    return link + url::serialize_pairs({{"pending2fa", temp}});
  }
  std::string session = m.issue("sess-");
  m.sessions[session] = email;
  return link + url::serialize_pairs({{"sessionId", session}});
}

void install_account_routes(Server& server) {
  install_account_security_routes(server);
  // The routes keep a raw pointer, so the server must outlive them.
  Server* s = &server;
  server.route("POST", api("/login"), [s](const Request& r) { return login(*s, r); });
  server.route("POST", api("/auth/2fa/verify"),
               [s](const Request& r) { return second_factor(*s, r, "code"); });
  server.route("POST", api("/auth/2fa/recovery"),
               [s](const Request& r) { return second_factor(*s, r, "backup_code"); });
  server.route("POST", api("/auth/apple/login"), [s](const Request& r) { return apple_login(*s, r); });
  server.route("GET", api("/auth/google/login"),
               [s](const Request& r) { return google_login_address(*s, r); });
  // Answers the session owner's record, or 401 for a missing or unknown bearer token.
  server.route("GET", api("/get-user"), [s](const Request& r) {
    Model& m = s->model();
    std::lock_guard lk(m.mutex);
    auto token = r.bearer();
    auto session = token ? m.sessions.find(*token) : m.sessions.end();
    if (session == m.sessions.end()) return account_unauthorized();
    return Response::json(200, Json{{"status", "success"}, {"data", user_json(m.users[session->second])}});
  });
  server.route("POST", api("/logout"), [s](const Request& r) {
    Model& m = s->model();
    std::lock_guard lk(m.mutex);
    auto token = r.bearer();
    // erase returns 0 for an unknown token, so logging out twice with the same token gets 401 the
    // second time.
    if (!token || m.sessions.erase(*token) == 0) return account_unauthorized();
    return Response::json(200, Json{{"status", "success"}});
  });
}

// Stores `user` as given, overwriting any account with that e-mail. It then opens a session
// without codes or a second factor and returns its token.
std::string sign_in_directly(Server& server, const Model::User& user) {
  Model& m = server.model();
  std::lock_guard lk(m.mutex);
  m.users[user.email] = user;
  std::string session = m.issue("sess-");
  m.sessions[session] = user.email;
  return session;
}

}  // namespace tavrenlok::fake_cloud
