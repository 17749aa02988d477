// The two account commands that need no network: `get_auth_status` (is a
// session held, and who is the cached user) and `save_session_token` (the
// interface hands over a session it received).
// Thread-safety: run on any thread; state goes through AuthService and the
// library's own locks.
#pragma once

#include <string_view>

#include "auth/account_library.h"
#include "auth/auth_service.h"
#include "common/json.h"

namespace tavrenlok::auth {

// {"state":"authenticated"|"unauthenticated","user":<cached user or null>}
Result<json::JsonText> get_auth_status(AuthService& auth, AccountLibrary& library);

// Stores the token, trimmed; answers null. "Missing session token" when
// nothing is left after trimming.
Result<json::JsonText> save_session_token(AuthService& auth, std::string_view token);

}  // namespace tavrenlok::auth
