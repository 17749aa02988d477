// The session rule of every authenticated request: see session_request.h.
#include "auth/session_request.h"

namespace tavrenlok::auth {

// Each early return below happens before any request is built, so a failed lookup or a missing
// session sends nothing.
boost::asio::awaitable<Result<http::Response>> send_with_session(AuthService& auth,
                                                                 http::Request request) {
  if (auto restored = auth.restore_session(); !restored) co_return fail(restored.error());
  auto token = auth.current_session_token();
  if (!token) co_return fail(token.error());
  // A lookup that succeeds but holds no token counts as no session and answers kAuthRequired.
  if (!*token) co_return fail(std::string(kAuthRequired));
  // The token is copied so that the 401 branch can pass clear_rejected_session the exact token
  // that was sent.
  const std::string sent_token = **token;
  request.bearer(sent_token);

  auto answer = co_await auth.http_client().send(std::move(request));
  if (!answer) co_return fail(answer.error());
  if (answer->status == 401) {
    if (auto cleared = auth.clear_rejected_session(sent_token); !cleared) co_return fail(cleared.error());
    co_return fail(std::string(kAuthRequired));
  }
  co_return std::move(*answer);
}

}  // namespace tavrenlok::auth
