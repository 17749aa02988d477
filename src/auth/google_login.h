// Sign-in with Google: `start_google_login` asks the service for Google's
// authorization address, checks it and opens it in the browser; the browser
// flow comes back as the program's Google callback link, which
// complete_google_callback turns into a saved session, a kept two-factor
// token or a sign-up request, recorded as a GoogleAuthCallback for the
// interface to take once.
//
// Only a callback link that carries the state of the one sign-in this
// program started, within ten minutes of its start, is acted on (and it
// ends that sign-in); any other answers "error" without touching the
// session or the two-factor token, so a link sent to the user by someone
// else cannot sign the program in to another account.
// Thread-safety: independent calls; state goes through AuthService.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "auth/auth_service.h"
#include "common/json.h"
#include "common/url.h"
#include "platform/opener.h"

namespace tavrenlok::auth {

// The message of a callback link that no pending sign-in asked for.
inline constexpr std::string_view kUnrequestedGoogleCallback =
    "Google sign-in was not started here or has expired";
inline constexpr std::string_view kInvalidGoogleResponse = "Google sign-in returned an invalid response";

// {"status", "email"?, "name"?, "message"?}: absent fields are left out.
json::JsonText serialize_google_auth_callback(const GoogleAuthCallback& c);

// The decoded value of the first query pair named `name`; absent when
// there is none or its value is blank (Unicode White_Space only). The value
// is not trimmed.
std::optional<std::string> callback_query_param(const url::Url& link, std::string_view name);

// The callback link of a sign-in: the program's scheme, host "google-auth",
// path "/callback", with the sign-in's state.
std::string google_callback_link(std::string_view state);

// Handles one Google callback link: checks its state, then saves the
// session or keeps the two-factor token it carries, and stores the
// resulting record (a failure of any step becomes status "error" with the
// failure's text). Answers the record that was stored.
GoogleAuthCallback complete_google_callback(
    AuthService& auth, const url::Url& link,
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

boost::asio::awaitable<Result<json::JsonText>> start_google_login(AuthService& auth,
                                                                  platform::Opener& opener);

// The waiting record as JSON (taking it), or null.
Result<json::JsonText> take_pending_google_auth_callback(AuthService& auth);

}  // namespace tavrenlok::auth
