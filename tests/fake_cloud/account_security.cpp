// The fake service's account security routes: the second factor's status,
// setup, switching on and off and new backup codes
// ("/settings/security/2fa/..."), the account's sessions
// ("/session-management") and the revocation of a personal access token
// ("/settings/security/pat/revoke"). Every route needs a session; bodies of
// the wrong shape get 400.
#include <algorithm>

#include "fake_cloud/fake_cloud.h"
#include "fake_cloud/route_helpers.h"

namespace tavrenlok::fake_cloud {

namespace {

using routes::api;

// Every refusal carries "status":"error"; `member` picks the key for the text, so most routes
// answer with "message" while the 2FA disable route answers with "error".
Response refused(int status, const char* member, std::string text) {
  return Response::json(status, Json{{"status", "error"}, {member, std::move(text)}});
}

// True only for an object with exactly these keys. The size check rules out extra keys, and the
// loop rules out missing ones. For example, {"code":"1"} passes for {"code"}, but
// {"code":"1","x":2} fails on size. Value types are not checked here, so callers test them
// separately.
bool has_only(const Json& body, std::initializer_list<const char*> keys) {
  if (!body.is_object() || body.size() != keys.size()) return false;
  return std::all_of(keys.begin(), keys.end(), [&](const char* k) { return body.contains(k); });
}

// Two new codes from the model's issuer. Callers assign them over the user's old list, so earlier
// backup codes stop matching.
std::vector<std::string> fresh_backup_codes(Model& m) {
  return {m.issue("backup-"), m.issue("backup-")};
}

// Runs `f(model, e-mail of the session, body)` with the model locked, for a
// request with a session and a JSON body (when `json_body`).
template <typename F>
Handler with_session(Server& server, bool json_body, F f) {
  // The server is captured by reference, so it must outlive the route. The body's shape is checked
  // before the lock and the session lookup, so a malformed body gets 400 even from a caller
  // without a session. A missing or unknown bearer token gets 401.
  return [&server, json_body, f](const Request& r) -> Response {
    Json body = json_body ? r.json() : Json::object();
    if (json_body && !body.is_object()) return refused(400, "message", "Expected a JSON body");
    Model& m = server.model();
    std::lock_guard lk(m.mutex);
    auto token = r.bearer();
    auto session = token ? m.sessions.find(*token) : m.sessions.end();
    if (session == m.sessions.end()) return refused(401, "message", "Unauthorized");
    const std::string email = session->second;  // the route may end this session
    return f(m, email, body);
  };
}

// Gives each session token a stable public id, assigned on first use, so listings never expose the
// token itself. operator[] inserts an empty entry, which is then filled; later calls return the
// same id.
std::string public_id(Model& m, const std::string& session) {
  auto& id = m.session_ids[session];
  if (id.empty()) id = m.issue("session-");
  return id;
}

}  // namespace

void install_account_security_routes(Server& server) {
  server.route("GET", api("/settings/security/2fa/status"),
               with_session(server, false, [](Model& m, const std::string& email, const Json&) {
                 // operator[] inserts a default user when the e-mail has none, so such a session
                 // reads as disabled with zero backup codes.
                 const auto& user = m.users[email];
                 return Response::json(
                     200, Json{{"status", "success"},
                               {"data",
                                {{"enabled", user.totp_code.has_value()},
                                 {"backupCodesLeft", user.backup_codes.size()}}}});
               }));
  // The body must be {} because any member gives 400. A new setup replaces an unfinished one for
  // the same e-mail, and an account that already has a code gets 409.
  server.route("POST", api("/settings/security/2fa/generate"),
               with_session(server, true, [](Model& m, const std::string& email, const Json& body) {
                 if (!body.empty()) return refused(400, "message", "Invalid request");
                 if (m.users[email].totp_code)
                   return refused(409, "message", "Two-factor authentication is already on");
                 // The code the user's authenticator will show: fixed in the fake.
                 m.totp_setups[email] = "246810";
                 return Response::json(200, Json{{"status", "success"},
                                                 {"data",
                                                  {{"secret", "FAKESECRET"},
                                                   {"otpauthUrl", "otpauth://totp/Tavrenlok?secret=FAKESECRET"}}}});
               }));
  // Enabling needs the pending setup's code. On success the setup is erased, so repeating the call
  // gets "Generate a setup first". The call also issues a fresh pair of backup codes.
  server.route("POST", api("/settings/security/2fa/enable"),
               with_session(server, true, [](Model& m, const std::string& email, const Json& body) {
                 if (!has_only(body, {"code"}) || !body["code"].is_string())
                   return refused(400, "message", "Invalid request");
                 auto setup = m.totp_setups.find(email);
                 if (setup == m.totp_setups.end())
                   return refused(400, "message", "Generate a setup first");
                 if (setup->second != body["code"]) return refused(400, "message", "Invalid code");
                 auto& user = m.users[email];
                 user.totp_code = setup->second;
                 user.backup_codes = fresh_backup_codes(m);
                 m.totp_setups.erase(setup);
                 return Response::json(200, Json{{"status", "enabled"},
                                                 {"data", {{"backupCodes", user.backup_codes}}}});
               }));
  // A wrong code, or no second factor at all, gets 403 with an "error" member, unlike the 400
  // "message" answers of the other routes. Success clears the code and every backup code.
  server.route("POST", api("/settings/security/2fa/disable"),
               with_session(server, true, [](Model& m, const std::string& email, const Json& body) {
                 if (!has_only(body, {"code"}) || !body["code"].is_string())
                   return refused(400, "message", "Invalid request");
                 auto& user = m.users[email];
                 if (!user.totp_code || *user.totp_code != body["code"])
                   return refused(403, "error", "Wrong code");
                 user.totp_code.reset();
                 user.backup_codes.clear();
                 return Response::json(200, Json{{"status", "disabled"}, {"data", nullptr}});
               }));
  // Needs the current code. The new pair replaces the old list.
  server.route("POST", api("/settings/security/2fa/backup-codes/regenerate"),
               with_session(server, true, [](Model& m, const std::string& email, const Json& body) {
                 if (!has_only(body, {"code"}) || !body["code"].is_string())
                   return refused(400, "message", "Invalid request");
                 auto& user = m.users[email];
                 if (!user.totp_code || *user.totp_code != body["code"])
                   return refused(400, "message", "Invalid code");
                 user.backup_codes = fresh_backup_codes(m);
                 return Response::json(200, Json{{"status", "success"},
                                                 {"data", {{"backupCodes", user.backup_codes}}}});
               }));
  // One route serves two operations, told apart by "operation" and by the exact set of keys. Any
  // other body gets 400.
  server.route("POST", api("/session-management"),
               with_session(server, true, [](Model& m, const std::string& email, const Json& body) {
                 if (body.value("operation", "") == "getAllSessions" && has_only(body, {"operation"})) {
                   Json list = Json::array();
                   for (const auto& [session, owner] : m.sessions)
                     if (owner == email) list.push_back({{"id", public_id(m, session)}});
                   return Response::json(200, Json{{"status", "ok"}, {"sessions", list}});
                 }
                 if (body.value("operation", "") == "logoutFromSessions" &&
                     has_only(body, {"operation", "sessions"}) && body["sessions"].is_array()) {
                   // For each requested id, the loop scans the caller's own sessions and ends the
                   // first one whose public id matches. The break is needed because erase
                   // invalidates the iterator. Ids that are unknown, repeated or not text are
                   // skipped; for example, ["a","a"] with one live "a" ends one session.
                   int ended = 0;
                   for (const Json& id : body["sessions"]) {
                     for (auto it = m.sessions.begin(); it != m.sessions.end(); ++it) {
                       // Because of short-circuiting, public_id runs only for the caller's
                       // sessions with a text id, but it still assigns ids to sessions that were
                       // never listed.
                       if (it->second == email && id.is_string() && public_id(m, it->first) == id) {
                         // The session_ids entry is erased first because it->first would be gone
                         // after m.sessions.erase(it).
                         m.session_ids.erase(it->first);
                         m.sessions.erase(it);
                         ++ended;
                         break;
                       }
                     }
                   }
                   // 404 only when nothing ended. A partial match still succeeds and reports the
                   // count.
                   if (ended == 0) return refused(404, "message", "No such session");
                   return Response::json(200, Json{{"status", "done"}, {"loggedOut", ended}});
                 }
                 return refused(400, "message", "Invalid request");
               }));
  // The session's e-mail is not used here. The first stored entry equal to the "pat_id" value is
  // removed, and no match gives 404.
  server.route("POST", api("/settings/security/pat/revoke"),
               with_session(server, true, [](Model& m, const std::string&, const Json& body) {
                 if (!has_only(body, {"pat_id"})) return refused(400, "message", "Invalid request");
                 auto& tokens = m.personal_access_tokens;
                 auto it = std::find(tokens.begin(), tokens.end(), body["pat_id"]);
                 if (it == tokens.end()) return refused(404, "message", "Token not found");
                 tokens.erase(it);
                 return Response::json(200, Json{{"status", "success"}, {"data", {{"revoked", true}}}});
               }));
}

}  // namespace tavrenlok::fake_cloud
