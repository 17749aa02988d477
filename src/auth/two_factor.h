// Two-factor completion: `verify_totp` (a six-digit code) and
// `recover_totp` (a backup code) finish a sign-in whose temporary token the
// session service keeps, sending the second factor with that token as the
// bearer, storing the session that comes back and forgetting the token.
// The interface only ever names the placeholder challenge.
// Thread-safety: independent coroutines; state goes through AuthService.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

#include "auth/auth_service.h"
#include "common/json.h"

namespace tavrenlok::auth {

boost::asio::awaitable<Result<json::JsonText>> verify_totp(AuthService& auth, std::string challenge,
                                                           std::string code);
boost::asio::awaitable<Result<json::JsonText>> recover_totp(AuthService& auth,
                                                            std::string challenge,
                                                            std::string backup_code);

// The shared tail: POST `body` to the API base, "/" and `path` (written
// without a leading slash) with the pending token; answers
// {"status":"success","sessionId"}.
boost::asio::awaitable<Result<json::JsonText>> complete_two_factor(AuthService& auth,
                                                                   std::string_view path,
                                                                   json::Json body);

}  // namespace tavrenlok::auth
