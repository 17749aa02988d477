// E-mail sign-in and account creation: see email_login.h.
#include "auth/email_login.h"

#include "auth/auth_requests.h"
#include "common/text.h"

namespace tavrenlok::auth {

namespace {

// The limit applies to the address after trimming and is counted in bytes, not characters: 320
// bytes pass and 321 fail, as the tests check.
constexpr size_t kMaxEmailBytes = 320;

// A POST of `body` to the API base followed by "/login", without a session.
boost::asio::awaitable<Result<http::Response>> post_login(AuthService& auth, const Json& body) {
  // api_url joins the path to the configured API base, which the fake server in the tests sees as
  // /api/login. No authorization header is set, and the tests check that none is sent.
  http::Request request = http::Request::post(auth.api_url("/login"));
  request.json(body);
  // Only a transport failure becomes this Result's error. A non-success HTTP status still comes
  // back as a response value, so each caller decides what it means, through read_auth_response or
  // success().
  co_return co_await auth.http_client().send(std::move(request));
}

}  // namespace

std::string_view client_auth_code() { return TAVRENLOK_CLIENT_AUTH_CODE; }

// OrderedWriter keeps the fields in the order they are written: status, requiresTwoFactor,
// tempToken, message, then sessionId. The tests compare the replies byte for byte, so changing
// this order breaks them.
json::JsonText serialize_email_login_result(const EmailLoginResult& r) {
  json::OrderedWriter w;
  w.string("status", r.status).boolean("requiresTwoFactor", r.requires_two_factor);
  // tempToken and message are always written, as null when empty. sessionId is different: it is
  // left out entirely when absent, so a reply without a session has no sessionId key.
  if (r.temp_token)
    w.string("tempToken", *r.temp_token);
  else
    w.null("tempToken");
  if (r.message)
    w.string("message", *r.message);
  else
    w.null("message");
  if (r.session_id) w.string("sessionId", *r.session_id);
  return w.finish();
}

Result<std::string> validate_email(std::string_view email) {
  // Trimming covers Unicode white space such as U+00A0 and U+3000, not only ASCII. It happens
  // before both checks, so padding never counts toward the byte limit.
  std::string_view trimmed = text::trim_unicode_whitespace(email);
  // The only test on the text is whether it contains an '@' somewhere. A lone "@" passes, while an
  // empty or blank input fails because it has no '@'.
  if (trimmed.find('@') == std::string_view::npos || trimmed.size() > kMaxEmailBytes)
    return fail(std::string("Enter a valid email address"));
  // The trimmed view points into the caller's text, so it is copied into an owned string here.
  return std::string(trimmed);
}

boost::asio::awaitable<Result<json::JsonText>> initiate_email_login(AuthService& auth,
                                                                    std::string email) {
  // Validation runs before any request is built, so a malformed address is refused without
  // contacting the service.
  auto address = validate_email(email);
  if (!address) co_return fail(address.error());
  Json body = {{"operation", "initiateEmailBasedLogin"},
               {"data", {{"email", *address}, {"clientAuthCode", std::string(client_auth_code())}}}};
  auto answer = co_await post_login(auth, body);
  if (!answer) co_return fail(answer.error());
  // read_auth_response turns an unsuccessful answer into its failure text. In the tests, a 429
  // answer whose message is "Slow down" comes back as the error "Slow down".
  auto parsed = read_auth_response(*answer);
  if (!parsed) co_return fail(parsed.error());

  // Only status and message are taken from the answer. A temp_token or sessionId in the answer is
  // dropped, so this step never stores a session, never keeps a token and never shows either to
  // the interface.
  EmailLoginResult r;
  r.status = answer_status(*parsed, "success");
  r.message = answer_message(*parsed);
  co_return serialize_email_login_result(r);
}

boost::asio::awaitable<Result<json::JsonText>> verify_email_login(AuthService& auth,
                                                                  std::string email,
                                                                  std::string verification_token) {
  auto address = validate_email(email);
  if (!address) co_return fail(address.error());
  // The code is trimmed before it is sent. For example, " 123456 " goes out as "123456", and a
  // code that is blank after trimming is refused locally.
  std::string code(text::trim_unicode_whitespace(verification_token));
  if (code.empty()) co_return fail(std::string("Enter the verification code"));

  Json body = {{"operation", "verifyEmailBasedLogin"},
               {"data", {{"email", *address}, {"verificationToken", code}}}};
  auto answer = co_await post_login(auth, body);
  if (!answer) co_return fail(answer.error());
  auto parsed = read_auth_response(*answer);
  if (!parsed) co_return fail(parsed.error());

  // The two values are looked up independently, because one answer can carry both a session and a
  // temporary token. Both are acted on below.
  std::optional<std::string> session_id = answer_session_id(*parsed);
  std::optional<std::string> temp_token = answer_temp_token(*parsed);
  // The session is saved before the token is kept. If saving fails, the command returns that error
  // and no token is kept.
  if (session_id) {
    if (auto saved = auth.save_session(*session_id); !saved) co_return fail(saved.error());
  }
  std::string status;
  // Status is chosen in this order: a string "status" at the top level, then a string "status"
  // under "data", and otherwise it is derived. For example, {"data":{"status":"ok"}} gives "ok",
  // while {"temp_token":"T1"} gives "pending_2fa". A status that is not a string is ignored.
  if (const Json& p = *parsed; p.is_object() && p.contains("status") && p["status"].is_string())
    status = p["status"].get<std::string>();
  else if (p.is_object() && p.contains("data") && p["data"].is_object() &&
           p["data"].contains("status") && p["data"]["status"].is_string())
    status = p["data"]["status"].get<std::string>();
  else
    status = temp_token ? "pending_2fa" : "success";
  if (temp_token) {
    // Moving the string out leaves temp_token still engaged, holding a moved-from value. That is
    // why the check below still sees that a token existed.
    if (auto kept = auth.set_pending_two_factor_token(std::move(*temp_token)); !kept)
      co_return fail(kept.error());
  }

  EmailLoginResult r;
  r.status = std::move(status);
  r.message = answer_message(*parsed);
  // When a token exists, the session id is left out of the reply even if it was saved above. For
  // example, an answer carrying token T3 and session S3 stores S3 but reports no sessionId.
  if (temp_token) {
    r.requires_two_factor = true;
    // The interface only ever receives the fixed placeholder; the real token stays in AuthService.
    r.temp_token = std::string(kTwoFactorChallenge);
  } else {
    r.session_id = std::move(session_id);
  }
  co_return serialize_email_login_result(r);
}

boost::asio::awaitable<Result<json::JsonText>> create_new_user(AuthService& auth,
                                                               std::string email, std::string name,
                                                               std::optional<std::string> picture) {
  auto address = validate_email(email);
  if (!address) co_return fail(address.error());
  std::string trimmed_name(text::trim_unicode_whitespace(name));
  if (trimmed_name.empty()) co_return fail(std::string("Enter your name"));

  Json body = {{"operation", "createNewUser"},
               {"data",
                {{"email", *address},
                 {"name", trimmed_name},
                 {"picture", picture ? Json(*picture) : Json(nullptr)}}}};
  auto answer = co_await post_login(auth, body);
  if (!answer) co_return fail(answer.error());
  // The HTTP status is checked here, before the body is parsed. When the failed answer's body is
  // not JSON, the empty object below lets answer_failure_text fall back to "Failed to create
  // user"; a 500 answer with an HTML body gets exactly that text.
  if (!answer->success()) {
    auto parsed = http::json_body(*answer);
    co_return fail(answer_failure_text(parsed ? *parsed : Json::object(), "Failed to create user"));
  }
  // A success status whose body is not JSON still fails at this point; in the tests the error text
  // is "error decoding response body".
  auto parsed = read_auth_response(*answer);
  if (!parsed) co_return fail(parsed.error());
  std::optional<std::string> session_id = answer_session_id(*parsed);
  if (session_id) {
    if (auto saved = auth.save_session(*session_id); !saved) co_return fail(saved.error());
  }
  // This command answers with an AuthResponse, whose data is the whole answer with temporary
  // tokens removed. For example, {"status":"created","data":{"temp_token":"T9"}} yields data
  // {"data":{},"status":"created"}. No pending token is kept here.
  AuthResponse r;
  r.status = answer_status(*parsed, "success");
  r.data = without_temp_tokens(*parsed);
  r.message = answer_message(*parsed);
  r.session_id = std::move(session_id);
  co_return serialize_auth_response(r);
}

}  // namespace tavrenlok::auth
