// The one road of every request made with the user's session, for the
// account, sync and cloud-service code alike: take the session
// (restore_session, then current_session_token; "AUTH_REQUIRED" when none,
// and nothing is sent), send it as "Authorization: Bearer <token>" (a
// sensitive header, never shown), and when the service answers 401 clear
// the session and answer "AUTH_REQUIRED" (or the clearing's own error text).
// Thread-safety: any number of calls may run at once; no lock is held while
// a request is in flight.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "auth/auth_service.h"
#include "common/http.h"

namespace tavrenlok::auth {

// Sends `request` (its URL complete, e.g. auth.api_url("/sync/pull")) with
// the session. Fails with the session's error texts, "AUTH_REQUIRED", the
// client's text when no answer arrived, or the 401 rule above; any other
// answer is returned as it came, its body not looked at.
boost::asio::awaitable<Result<http::Response>> send_with_session(AuthService& auth,
                                                                 http::Request request);

}  // namespace tavrenlok::auth
