// Two-factor completion: see two_factor.h.
#include "auth/two_factor.h"

#include <algorithm>

#include "auth/auth_requests.h"
#include "auth/email_login.h"
#include "common/text.h"

namespace tavrenlok::auth {

namespace {

// Both paths have no leading slash, because complete_two_factor joins the API base, "/" and the
// path.
constexpr std::string_view kVerifyPath = "auth/2fa/verify";
constexpr std::string_view kRecoveryPath = "auth/2fa/recovery";

}  // namespace

boost::asio::awaitable<Result<json::JsonText>> verify_totp(AuthService& auth, std::string challenge,
                                                           std::string code) {
  // Only exactly six ASCII digits pass. For example, " 123456" is seven bytes, and the full-width
  // "１２３４５６" is eighteen UTF-8 bytes with no byte in '0'..'9'.
  const bool six_digits = code.size() == 6 && std::all_of(code.begin(), code.end(), [](char c) {
                            return c >= '0' && c <= '9';
                          });
  // The challenge and the code are checked before the pending token is looked up, so bad input
  // never reaches the network.
  if (challenge != kTwoFactorChallenge || !six_digits)
    co_return fail(std::string("Enter a valid 6-digit code"));
  // (Locals: g++ 12 miscompiles braced lists inside a co_await expression.)
  Json body = Json::object();
  body["code"] = code;
  co_return co_await complete_two_factor(auth, kVerifyPath, std::move(body));
}

boost::asio::awaitable<Result<json::JsonText>> recover_totp(AuthService& auth,
                                                            std::string challenge,
                                                            std::string backup_code) {
  // A backup code is refused only when it is empty after Unicode whitespace is trimmed. The
  // trimmed view is only tested, never sent.
  if (challenge != kTwoFactorChallenge || text::trim_unicode_whitespace(backup_code).empty())
    co_return fail(std::string("Enter a valid backup code"));
  // Sent exactly as given: the service decides what a backup code is.
  Json body = Json::object();
  body["backup_code"] = backup_code;
  co_return co_await complete_two_factor(auth, kRecoveryPath, std::move(body));
}

boost::asio::awaitable<Result<json::JsonText>> complete_two_factor(AuthService& auth,
                                                                   std::string_view path,
                                                                   json::Json body) {
  // An error from the lookup passes through unchanged. A lookup that succeeds but holds no pending
  // token answers kTwoFactorAuthError without sending anything.
  auto pending = auth.pending_two_factor_token();
  if (!pending) co_return fail(pending.error());
  if (!*pending) co_return fail(std::string(kTwoFactorAuthError));

  http::Request request = http::Request::post(auth.endpoints().api_base + "/" + std::string(path));
  // The pending sign-in token is the bearer here, not the stored session token.
  request.bearer(**pending).json(body);
  auto answer = co_await auth.http_client().send(std::move(request));
  if (!answer) co_return fail(answer.error());
  if (answer->status == 401) {
    // The stored session is not this sign-in's: only the pending token goes.
    if (auto cleared = auth.set_pending_two_factor_token(std::nullopt); !cleared)
      co_return fail(cleared.error());
    co_return fail(std::string(kTwoFactorAuthError));
  }
  // Every answer other than 401 is parsed. A parse error, a missing session id or a failed save
  // each return before the pending token is cleared, so the sign-in stays pending for another try.
  auto parsed = read_auth_response(*answer);
  if (!parsed) co_return fail(parsed.error());
  auto session_id = answer_session_id(*parsed);
  if (!session_id) co_return fail(std::string("Authentication response did not include a session"));
  // The session is saved before the pending token is cleared, so a failed save leaves the token in
  // place.
  if (auto saved = auth.save_session(*session_id); !saved) co_return fail(saved.error());
  if (auto cleared = auth.set_pending_two_factor_token(std::nullopt); !cleared)
    co_return fail(cleared.error());
  // The reply holds only the status and the session id, never the pending token.
  co_return json::OrderedWriter().string("status", "success").string("sessionId", *session_id).finish();
}

}  // namespace tavrenlok::auth
